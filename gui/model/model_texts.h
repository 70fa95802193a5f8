// Record texts of the model: pool copies, NULL for an empty text, and the
// release of a message record with everything it owns.
#pragma once
#include "gui/model/model.h"

// Sets *slot to a copy of `text` (NULL when empty) unless it already holds
// the same text. When the copy cannot be made the old text stays.
void model_set_text(char** slot, const char* text);
// Frees one text slot and empties it.
void model_drop_text(char** slot);
// Releases m's thumbnail through the hook, then its texts and the record.
void model_free_msg(msg_rec* m);
