// The OpenGL 1.1 calls and names the world renderer needs beyond those the
// back end declares for itself (the system's GL library provides them).
#pragma once

#include "gen_gl.h"
#include "ks_types.h"

#ifndef GL_POLYGON
#define GL_POLYGON 0x0009
#endif
#ifndef GL_CURRENT_COLOR
#define GL_CURRENT_COLOR 0x0B00
#endif
#ifndef GL_CULL_FACE
#define GL_CULL_FACE 0x0B44
#endif
#ifndef GL_MATRIX_MODE
#define GL_MATRIX_MODE 0x0BA0
#endif

extern "C" {
void glVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
void glGetFloatv(GLenum pname, GLfloat *params);
}

// A real quotient truncated toward zero as the projection wants it, held to
// a range where every later sum stays inside 32 bits (a NaN reads as 0), so a
// wild camera or object position cannot make the conversion undefined.
inline i32 render_trunc(double value) {
  if (!(value == value)) return 0;
  if (value > 1.0e9) return 1000000000;
  if (value < -1.0e9) return -1000000000;
  return (i32)value;
}

// Both matrices become the identity for drawing in normalised coordinates;
// the back end's own pixel projection and the caller's matrix mode return
// afterwards.
inline void render_identity_begin(GLint *mode) {
  *mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, mode);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

inline void render_identity_end(GLint mode) {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode((GLenum)mode);
}
