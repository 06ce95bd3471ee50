// The OpenGL 1.1 and GLU calls the back end makes, declared here from what it
// needs (the system's GL library provides them; link with -lGL -lGLU).
#pragma once

#include <cstdint>

// Gives the back end its types, constants and prototypes for OpenGL and GLU without a system
// header. Sizes, values and signatures must agree with the library's binary interface, because C
// linkage lets the linker match names only and a wrong parameter type would go unnoticed. The
// function pointer types at the end serve entry points fetched at run time instead of linked.
typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef int GLint;
typedef int GLsizei;
typedef unsigned int GLuint;
typedef unsigned char GLubyte;
typedef float GLfloat;
// The clamp types mark values that OpenGL 1.1 limits to the range 0 to 1.
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;
typedef void GLvoid;

#define GL_FALSE 0
#define GL_TRUE 1

// GL_LINES takes vertices in separate pairs, a strip joins each to the one before, and a loop also
// joins the last to the first.
#define GL_POINTS 0x0000
#define GL_LINES 0x0001
#define GL_LINE_LOOP 0x0002
#define GL_LINE_STRIP 0x0003
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005

// Each buffer has its own bit, so one glClear can take several joined with |.
#define GL_DEPTH_BUFFER_BIT 0x00000100
#define GL_COLOR_BUFFER_BIT 0x00004000

#define GL_NOTEQUAL 0x0205
#define GL_GEQUAL 0x0206
#define GL_SRC_ALPHA 0x0302
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#define GL_FRONT 0x0404
#define GL_BACK 0x0405

#define GL_LIGHTING 0x0B50
#define GL_DEPTH_TEST 0x0B71
#define GL_ALPHA_TEST 0x0BC0
#define GL_BLEND 0x0BE2
// A query of GL_VIEWPORT or GL_SCISSOR_BOX writes four integers, so glGetIntegerv needs an array
// of at least four.
#define GL_VIEWPORT 0x0BA2
#define GL_SCISSOR_BOX 0x0C10
#define GL_SCISSOR_TEST 0x0C11
// Unpack settings govern glTexImage2D, pack settings glReadPixels. Alignment starts at 4, so a row
// of three RGB byte pixels, 9 bytes long, advances by 12 unless it is set to 1.
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_PACK_ROW_LENGTH 0x0D02
#define GL_PACK_SKIP_ROWS 0x0D03
#define GL_PACK_SKIP_PIXELS 0x0D04
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_RED_BITS 0x0D52
#define GL_GREEN_BITS 0x0D53
#define GL_BLUE_BITS 0x0D54
#define GL_ALPHA_BITS 0x0D55
#define GL_DEPTH_BITS 0x0D56
#define GL_STENCIL_BITS 0x0D57
#define GL_TEXTURE_2D 0x0DE1

#define GL_UNSIGNED_BYTE 0x1401
#define GL_FLOAT 0x1406
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03

#define GL_NEAREST 0x2600
#define GL_TEXTURE_MAG_FILTER 0x2800
// The initial minifying filter expects mipmaps; a texture with level 0 alone needs GL_NEAREST set
// here to be complete.
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_REPEAT 0x2901

#define GL_RGBA8 0x8058
#define GL_TEXTURE_BINDING_2D 0x8069
#define GL_VERTEX_ARRAY 0x8074
#define GL_NORMAL_ARRAY 0x8075
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078

// These names go to gluGetString, not glGetString.
#define GLU_VERSION 100800
#define GLU_EXTENSIONS 100801

extern "C" {
void glAlphaFunc(GLenum func, GLclampf ref);
// Up to glEnd only vertices and their attributes may be sent; a state change such as glDisable in
// between is an error.
void glBegin(GLenum mode);
void glBindTexture(GLenum target, GLuint texture);
void glBlendFunc(GLenum sfactor, GLenum dfactor);
void glClear(GLbitfield mask);
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a);
void glClearDepth(GLclampd depth);
void glClearIndex(GLfloat c);
void glColor3f(GLfloat r, GLfloat g, GLfloat b);
void glColor3ub(GLubyte r, GLubyte g, GLubyte b);
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void glDeleteTextures(GLsizei n, const GLuint *textures);
void glDisable(GLenum cap);
void glDisableClientState(GLenum array);
void glEnable(GLenum cap);
void glEnableClientState(GLenum array);
void glEnd(void);
void glFinish(void);
void glGenTextures(GLsizei n, GLuint *textures);
// Reading an error also clears it.
GLenum glGetError(void);
void glGetIntegerv(GLenum pname, GLint *params);
const GLubyte *glGetString(GLenum name);
GLboolean glIsEnabled(GLenum cap);
GLboolean glIsTexture(GLuint texture);
void glLoadIdentity(void);
void glMatrixMode(GLenum mode);
void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val, GLdouble far_val);
void glPixelStorei(GLenum pname, GLint param);
void glPopMatrix(void);
void glPushMatrix(void);
// Window y counts from the bottom row upwards, here and in glScissor and glViewport.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid *pixels);
void glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void glTexCoord2f(GLfloat s, GLfloat t);
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid *pixels);
void glTexParameteri(GLenum target, GLenum pname, GLint param);
void glTranslatef(GLfloat x, GLfloat y, GLfloat z);
void glVertex2f(GLfloat x, GLfloat y);
void glVertex2i(GLint x, GLint y);
void glVertex3f(GLfloat x, GLfloat y, GLfloat z);
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height);

const GLubyte *gluGetString(GLenum name);
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble z_near, GLdouble z_far);
}

// The GL_EXT_vertex_array entry points, as wglGetProcAddress hands them out.
typedef void (*GEN_PFN_VERTEX_POINTER)(GLint size, GLenum type, GLsizei stride, GLsizei count, const GLvoid *p);
// Has no size parameter, since a normal always has three components. The count is what sets these
// types apart from the core 1.1 array calls.
typedef void (*GEN_PFN_NORMAL_POINTER)(GLenum type, GLsizei stride, GLsizei count, const GLvoid *p);
typedef void (*GEN_PFN_COLOR_POINTER)(GLint size, GLenum type, GLsizei stride, GLsizei count, const GLvoid *p);
typedef void (*GEN_PFN_TEX_COORD_POINTER)(GLint size, GLenum type, GLsizei stride, GLsizei count,
                                          const GLvoid *p);
typedef void (*GEN_PFN_DRAW_ARRAYS)(GLenum mode, GLint first, GLsizei count);
