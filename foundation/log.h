// The log file, the stage and progress hooks the GUI installs, and the brake
// that keeps busy-waiting loops from spinning the processor.
#pragma once
#include <cstdint>

// Path (Amiga-style name) of the log file; NULL means no log file, and lines
// go to the standard error stream.
extern const char* zt_logpath;
extern void (*zt_stage_fn)(const char* text);
extern void (*zt_progress_fn)(int slot, long done, long total);

// Appends "HH:MM:SS text\n" to the log.
void zt_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "etap: text" and hands the text to the stage hook ("" = no stage).
void zt_stage(const char* text);
void zt_progress(int slot, long done, long total);
// The first 26 calls in one wall-clock second return at once; later ones in
// the same second sleep one tick (1/50 s) each.
void zt_idle_guard(int* count, int64_t* second);
