#include "engine/wiring.h"

#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/media/video_lines.h"
#include "engine/stanzas.h"
#include "media/video/player.h"

void wire_engine_hooks()
{
    // The player's files come from the media fetch, its reports become
    // reply lines (its pictures without a copy).
    vid_set_source(media_fetch);
    vid_set_sink({video_status_line, video_position_line, video_sound_line, video_picture_line});
    // Frames set aside while a call waited go to the stanza dispatcher.
    link_set_frame_handler(handle_frame);
}
