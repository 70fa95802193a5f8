/*
 * Turns the player's events into queued reply lines, one function for each kind of event. Numbers
 * are first printed as decimal text, because the line fields are strings. The functions keep no
 * state between calls.
 */
#include "engine/media/video_lines.h"

#include "engine/media/media_commands.h"
#include "engine/reply_writer.h"

#include <cinttypes>
#include <cstdio>

void video_status_line(const char* chat, const char* id, const char* text)
{
    reply_fields<vstat_fields> f(reply_word::vstat);
    f[vstat_fields::chat] = chat;
    f[vstat_fields::id] = id;
    // Only the free text passes through tc; the chat and id go out unchanged.
    f[vstat_fields::text] = tc(text);
    f.queue();
}

void video_position_line(const char* chat, const char* id, int64_t ms, int64_t duration)
{
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the NUL.
    char p[24], d[24];
    std::snprintf(p, sizeof p, "%" PRId64, ms);
    std::snprintf(d, sizeof d, "%" PRId64, duration);
    reply_fields<vpos_fields> f(reply_word::vpos);
    f[vpos_fields::chat] = chat;
    f[vpos_fields::id] = id;
    f[vpos_fields::position] = p;
    f[vpos_fields::duration] = d;
    f.queue();
}

void video_sound_line(const char* chat, const char* id, int rate, const int8_t* pcm, long len)
{
    sound_line(reply_word::vpcm, chat, id, rate, pcm, len);
}

void video_picture_line(const char* key, int box_w, int w, int h, void* block, long len)
{
    char bw[16], pw[16], ph[16];
    std::snprintf(bw, sizeof bw, "%d", box_w);
    std::snprintf(pw, sizeof pw, "%d", w);
    std::snprintf(ph, sizeof ph, "%d", h);
    reply_fields<img_fields> f(reply_word::img);
    f[img_fields::kind] = "vframe";
    f[img_fields::key] = key;
    f[img_fields::size] = bw;
    f[img_fields::width] = pw;
    f[img_fields::height] = ph;
    // The pixels travel as a block attached to the line, and ownership goes with them: the caller
    // must not use or free the block afterwards.
    f.queue_block(block, len);
}
