// Shared pieces of the animation tests: a clock the test steps by hand and
// the reference decoder's frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Puts a hand-stepped clock behind GetTickCount (restored by anim_clock_real).
void anim_clock_manual(uint32_t start);
void anim_clock_set(uint32_t tick);
uint32_t anim_clock_get();
void anim_clock_real();

// Runs a shell command; returns its exit status.
int anim_run(const std::string &command);

// Every frame ffmpeg decodes from `path` as raw bytes of `frame_bytes` each,
// in the pixel format given (pal8 gives indices followed by 256 B, G, R, A
// entries; rgba gives R, G, B, A). Empty when ffmpeg fails.
std::vector<std::string> anim_ffmpeg_frames(const std::string &path, const char *pix_fmt, size_t frame_bytes);
