// Uses of the reply writers that must not compile, one per MISUSE number;
// without MISUSE the correct uses must. Compiled by reply_writer.cmake.
#include "engine/reply_writer.h"

// Has to build when MISUSE is not set; only then does a failed build under a number point to that
// one misuse and not to the header itself.
void correct_uses()
{
    reply(reply_word::err, "send", "text");
    reply(reply_word::reload);
    reply_fields<ack_fields> ack(reply_word::ack);
    ack[ack_fields::chat] = "c";
    ack[ack_fields::id] = "i";
    ack[ack_fields::status] = "3";
    ack.queue();
    reply_fields<file_fields> file(reply_word::file);
    file.queue_bin(nullptr, 0);
    using msg_line = reply_fields<msg_fields>;
    msg_line m(msg_line::word(reply_word::hmsg));
}

#if MISUSE == 1
void misspelt() { reply(reply_word::opne, "jid"); }
#elif MISUSE == 2
// The same word is accepted with two texts in correct_uses, so here only the number of fields is
// wrong.
void too_few_fields() { reply(reply_word::err, "send"); }
#elif MISUSE == 3
void long_line_in_order() { reply(reply_word::ack, "c", "i", "3"); }
#elif MISUSE == 4
void fields_of_another_word() { reply_fields<img_fields> f(reply_word::file); }
#elif MISUSE == 5
void position_of_another_line()
{
    reply_fields<ack_fields> f(reply_word::ack);
    // ack_fields has a chat of its own, so the type of the index has to tell the two apart, not
    // its name.
    f[msg_fields::chat] = "c";
}
#elif MISUSE == 6
void position_by_number()
{
    reply_fields<ack_fields> f(reply_word::ack);
    f[2] = "i";
}
#elif MISUSE == 7
void payload_on_a_line_without_one()
{
    reply_fields<ack_fields> f(reply_word::ack);
    f.queue_bin(nullptr, 0);
}
#endif
