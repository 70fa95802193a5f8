// Voice notes: Ogg Opus files written from recorded 16-bit mono samples
// (with a 64-point waveform) and read back as normalised signed 8-bit PCM.
#pragma once
#include <cstdint>

// Progress hook, set by the caller around a call and cleared after: encoding
// reports samples done of the total, decoding bytes consumed of the length.
extern void (*voice_tick)(long done, long total);

// Encodes `count` mono samples at `rate` (8000, 12000, 16000, 24000 or 48000
// Hz) with the given complexity (clamped to 0..10). Fills the 64-byte
// waveform (each 0..100) and returns the file length with *ogg set to a new
// pool block, or -1 with *ogg NULL.
int64_t voice_encode(const int16_t* pcm16, int64_t count, int rate, int complexity, uint8_t** ogg,
                     uint8_t wave64[64]);

// Decodes a voice note at `rate` Hz (8000, 12000 or 16000). Returns the
// sample count with *pcm8 set to a new pool block of count + 1 bytes, the
// pre-skip removed and the loudness normalised, or -1 with *pcm8 NULL.
int64_t voice_decode(const uint8_t* ogg, int64_t length, int rate, int8_t** pcm8);
