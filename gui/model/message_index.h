// An index of each chat's held messages, by id and by time, so that finding
// a message and placing a new one in time order cost the same however long
// the chat is. The lists themselves stay the truth: an index that no longer
// matches its list (another count or other ends) is built again from it.
#pragma once
#include "gui/model/model.h"

// The newest message of c with this id, NULL when there is none.
msg_rec* index_find(const chat_rec* c, const char* id);
// The newest message of c whose time is not greater than t (where a new
// message of time t goes after), NULL when there is none. False when the
// index cannot tell, because the list is not in time order: the caller then
// walks the list.
bool index_place(const chat_rec* c, int64_t t, msg_rec** at);
// m has just been linked into c.
void index_added(const chat_rec* c, msg_rec* m);
// m is about to be unlinked from c.
void index_removing(const chat_rec* c, const msg_rec* m);
// m, held by c, is about to take the time t.
void index_retime(const chat_rec* c, msg_rec* m, int64_t t);
// c's list has been unlinked (moved elsewhere or freed) after the calls
// above; the index records its current ends and count.
void index_settled(const chat_rec* c);
// c's messages have all gone.
void index_drop(const chat_rec* c);
