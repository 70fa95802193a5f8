// Microphone recording: 16-bit mono from the sound system, first through its
// device and, when a unit stays silent, through its library with a record
// hook. The real input rate is measured and the samples box-averaged to the
// rate the caller asked for.
#pragma once
#include <cstdint>

int rec_start(int rate, int max_seconds, int unit);
int rec_poll();
int rec_level();
int64_t rec_samples();
int rec_got_data();
int64_t rec_rate();
int64_t rec_stop(int16_t** pcm);
void rec_cancel();
void rec_free(int16_t* pcm);
uint32_t rec_sigmask();
int rec_active();
// Units found silent are remembered for the rest of the run; tests start
// each case without that memory.
void rec_forget_silent_units();
