// Sound output: signed 8-bit mono sound through the custom chip or the sound
// system's device, and the synthesised notification and ring tones.
#pragma once
#include <cstdint>

int snd_init();
int snd_set_device(int mode);   // 1 = custom chip first, else sound system first
int snd_tones();
void snd_set_tone(int n);
void snd_beep();
void snd_ring();
int snd_play(const int8_t* pcm8, long length, int rate);
void snd_stop();
int snd_busy();
void snd_check();
uint32_t snd_sigmask();
void snd_cleanup();
