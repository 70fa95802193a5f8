// Files, players and voice notes: fetching a message's file to keep it or to
// open it in another program, playing voice messages, starting programs and
// the browser, the file requester, sending files, pictures from the
// clipboard and recorded voice notes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

struct msg_rec;

extern char pending_ext[200];    // program to start on the next FILE answer, "" = none
extern char pending_save[300];   // where the next FILE answer goes, "" = the downloads drawer
extern int64_t play_start_ms;    // start of the voice playback (day_ms) and its length
extern int64_t play_total_ms;
extern char asl_dir[256];        // the drawer last chosen in the file requester

// Commands that carry a file (PUT, PTT): the link's, or a test's recorder.
extern int (*media_send_bin)(const void* data, long length, std::initializer_list<const char*> args);
int send_bin_link(const void* data, long length, std::initializer_list<const char*> args);
// Offers to download a browser for the address (none could open it).
void browser_offer(const char* address);

// Milliseconds of the platform clock that playback times are measured in.
int64_t day_ms();

void download(msg_rec* m, int32_t save);
void play_external(msg_rec* m, const char* chat, const char* program);
void play_voice(msg_rec* m);
// Starts the program on one argument without waiting; 1 started, 0 not.
int32_t launch(const char* program, const char* argument);
// The first video player of the system's own (AmigaOS 4 only), NULL when none.
const char* os4_player();
void open_url(const char* url);
int32_t ask_file(const char* title, const char* name, int32_t save, char* out, int32_t size);
int32_t is_file(const char* path);
const char* abs_path(const char* path);
void attach_file(int32_t photo);
void send_path(const char* path, int photo);
unsigned char* clip_image(long* length);
void rec_finish(int send);

// The FILE answer: writes the payload where the request asked for it.
void file_answer(const char* chat, const char* id, const char* name, const unsigned char* data,
                 long length);
// A name received from someone else made safe to create in a drawer: its
// file part without control characters, path separators or a leading dot or
// dash, at most 100 bytes (a longer name loses the end of its stem and keeps
// its file type), "file" when nothing is left.
std::string safe_file_name(const char* name);
// A path in `drawer` for `name` that names no existing file: the name
// itself, else "stem-2.ext", "stem-3.ext"...; "" when none is free.
std::string free_path(const char* drawer, const std::string& name);
