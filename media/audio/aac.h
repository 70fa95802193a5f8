// AAC Low Complexity decoder in fixed point: turns one raw AAC frame (one MP4
// sample) into 1024 mono 16-bit samples. A channel pair is mixed to mono.
// HE-AAC streams decode through their LC core at the core rate.
//
// Decoding is not re-entrant: the quantised values of a frame live in one
// static area shared by all decoders, so only one decoder may decode at a time.
#pragma once
#include <cstddef>
#include <cstdint>

struct aac_dec;

// Reads an AudioSpecificConfig; NULL when refused (not AAC-LC or an LC core,
// explicit rate, index above 12, channel configuration other than 1 or 2)
// or out of memory.
aac_dec* aac_open(const unsigned char* config, long length);

// Decodes one raw frame into out (1024 samples); returns 1024, or -1 when the
// frame cannot be decoded (refused feature or broken bitstream).
int aac_decode(aac_dec* dec, const unsigned char* frame, long length, int16_t* out);

int aac_rate(const aac_dec* dec);       // sample rate in Hz; 0 for NULL
int aac_channels(const aac_dec* dec);   // channel configuration; 0 for NULL
void aac_close(aac_dec* dec);           // NULL is allowed
