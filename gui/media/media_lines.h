// The engine's lines that carry pictures, files, sound and the playing
// video's state, incoming calls, search results, contacts and group members:
// the line handler hands each of them here.
#pragma once
#include <cstdint>

#include "foundation/proto.h"

struct chat_rec;

// Handles one of IMG, IMGRETRY, FILE, PCM, VPCM, VPOS, VSTAT, CALL, SRES,
// SRESEND, CONTACT, CONTACTSEND, GOK, MEMBER, INFOEND.
void media_line(proto_line* line, const unsigned char* payload, long length);

// The contact table, the group members, the search results and the user's
// own chat record live with the dialogs, the chat list and the rail.
#include "gui/dialogs/info.h"
#include "gui/dialogs/pickers.h"
#include "gui/panes/chat_list.h"
#include "gui/panes/rail.h"
