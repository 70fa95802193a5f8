#include "engine/wiring.h"

#include "engine/link.h"
#include "engine/media/media_conn.h"
#include "engine/stanzas.h"
#include "media/video/player.h"

void wire_engine_hooks()
{
    // The player's files come from the media fetch, its lines join the
    // reply queue in the client charset.
    vid_set_source(media_fetch);
    vid_set_sink({q_fields, tc});
    // Frames set aside while a call waited go to the stanza dispatcher.
    link_set_frame_handler(handle_frame);
}
