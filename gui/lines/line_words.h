// The handlers of single reply words, shared by the files of the line
// handler. Each takes the split line; `l` field 0 is the word.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "foundation/proto.h"
#include "gui/lines/line_hooks.h"

struct chat_rec;
struct msg_rec;

void line_chat(const proto_line* l);
void line_chatsend();
void line_msg(const proto_line* l, bool history);
void line_histend(const proto_line* l);
void line_ack(const proto_line* l);
void line_delmsg(const proto_line* l);
void line_delchat(const proto_line* l);
void line_typing(const proto_line* l);
void line_pres(const proto_line* l);
void line_open(const proto_line* l);

// Clears the GUI's references (first unread, reply, edit, playing) to one
// message, or to every message of c, before they are freed.
void forget(const msg_rec* m);
void forget_chat_msgs(const chat_rec* c);

// Sends a command; arguments stop at the first NULL.
int send_cmd(std::initializer_list<const char*> args);
// Copies text into buf of size bytes, cut to size - 1.
void copy_cut(char* buf, size_t size, const char* text);
// Status-line text, when the status line exists.
template <class... A>
void status(const char* format, A... args)
{
    if (hook_set_status)
        hook_set_status(format, args...);
}
