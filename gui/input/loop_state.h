// The main loop's state that input reads and sets, declared here on its own
// so that this code can sit beside the line handler's shared declarations.
#pragma once
#include <cstdint>

extern int32_t quit_req, iconify_req;
extern char zt_state[16];        // the engine's last state word
extern uint16_t click_qual;      // qualifiers of the last mouse-button event
extern int64_t typing_sent;      // a TYPING "1" is outstanding since then, 0 none
extern int64_t last_key;         // the last change of the composer's text
extern int64_t search_due;       // when the list search is sent, 0 = none
extern int32_t rec_on;           // a voice note is being recorded
extern int32_t rec_shown_sec, rec_shown_lvl;
extern char flash_id[64];        // the message highlighted after a jump
