/*
 * Reads a decrypted Message protobuf and spreads it over the slots of a stored message.
 * parse_content first lets content_timer update the chat, then walks the top-level fields and
 * fills the message from the first one it recognises. Media kinds also go through media_extras,
 * which saves the thumbnail and the raw media protobuf under the message's record name for later
 * download. Fields are read through find_typed, which the exported pb_ helpers wrap, or by walking
 * a pb_iter where order or repetition matters.
 */
#include "engine/message_content.h"
#include "engine/link_vocabulary.h"

#include "engine/media/media_conn.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/protobuf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t compose_max = 2047;
constexpr size_t quote_max = 599;

// The first field of this number and wire type.
bool find_typed(const uint8_t* data, int64_t length, int number, int wire, pb_field* f)
{
    // A field with the right number but another wire type is passed over, and the search goes on
    // to a later one. The first full match wins, and the scan ends when pb_next stops returning 1.
    pb_iter it;
    pb_reader(&it, data, length);
    pb_field cur{};
    while (pb_next(&it, &cur) == 1)
        if (cur.number == number && cur.wire == wire) {
            *f = cur;
            return true;
        }
    return false;
}

std::string text_of(const uint8_t* data, int64_t length, int number, size_t max = compose_max)
{
    return pb_text_field(data, length, number, max);
}

uint64_t number_of(const uint8_t* data, int64_t length, int number)
{
    // An absent field and a stored zero both come back as 0; callers that must tell them apart use
    // pb_varint_field.
    uint64_t v = 0;
    pb_varint_field(data, length, number, &v);
    return v;
}

double double_of(const uint8_t* data, int64_t length, int number)
{
    pb_field f{};
    // Wire type 1 is the 64-bit fixed form. Its bits are copied into a double with memcpy, since a
    // cast would convert the integer's value instead.
    if (!find_typed(data, length, number, 1, &f))
        return 0;
    double d;
    uint64_t bits = f.value;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void set_number(dm_rec* m, int slot, uint64_t v)
{
    dm_seti(m, slot, long(v));
}

// A media message: its thumbnail, its description for the download, and the
// quoted message.
void media_extras(const char* chat, int field, const uint8_t* inner, int64_t n, dm_rec* m)
{
    const uint8_t* p;
    int64_t len;
    // The record name is built from the id slot, so the caller must have set the id before
    // parsing.
    std::string name = media_record_name(chat, dm(m, dm_id));
    // The preview flag is set only when the thumbnail was really stored, so the flag does not
    // promise a missing record.
    if (pb_len_field(inner, n, 16, &p, &len) && len > 0 && kv_put("thumb", name.c_str(), p, len))
        dm_set(m, dm_preview, "1");
    // The field number goes in front as a single byte, because the protobuf alone does not tell
    // which kind it is; mr_gcm relies on this layout to find the media key.
    std::string rec(1, char(field));
    rec.append(reinterpret_cast<const char*>(inner), size_t(n));
    kv_put("media", name.c_str(), rec.data(), long(rec.size()));
    if (pb_len_field(inner, n, 17, &p, &len))
        ctx_info(p, len, m);
}

std::string contact_text(const uint8_t* inner, int64_t n)
{
    // Field 1 gives the name, and field 16 is the card, whose telephone lines are added below it.
    // A line such as "TEL;TYPE=CELL:+123" adds "+123".
    std::string out = text_of(inner, n, 1, 199);
    std::string card = text_of(inner, n, 16, 1 << 20);
    size_t start = 0;
    // An empty card still runs once: its single empty line matches nothing, find reports no
    // newline, and the loop ends.
    while (start <= card.size()) {
        size_t end = card.find('\n', start);
        std::string line = card.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (line.size() > 4 && line.compare(0, 3, "TEL") == 0 && colon != std::string::npos) {
            out += '\n';
            out.append(line, colon + 1, std::string::npos);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out.substr(0, compose_max);
}

std::string poll_text(const uint8_t* inner, int64_t n)
{
    std::string out = text_of(inner, n, 2, 399);
    pb_iter it;
    pb_reader(&it, inner, n);
    pb_field f{};
    while (pb_next(&it, &f) == 1) {
        // Field 3 repeats, once for each option, with the option's name in its own field 1.
        // "Lunch?" with "Yes" and "No" becomes three lines: "Lunch?", "( ) Yes" and "( ) No".
        if (f.number != 3 || f.wire != 2)
            continue;
        const uint8_t* p;
        int64_t len;
        if (pb_len_field(f.data, f.length, 1, &p, &len)) {
            out += "\n( ) ";
            out.append(reinterpret_cast<const char*>(p), size_t(len));
        }
    }
    return out.substr(0, compose_max);
}

// The text a quoted Message shows: the first of its fields that gives one.
std::string quoted_text(const uint8_t* q, int64_t n)
{
    pb_iter it;
    pb_reader(&it, q, n);
    pb_field f{};
    // Fields are tried in the order they arrive, not by number, and unknown ones are skipped. A
    // picture, video or document without a caption falls back to a bracketed label, while an empty
    // text is returned as it is.
    while (pb_next(&it, &f) == 1) {
        if (f.wire != 2)
            continue;
        const uint8_t* d = f.data;
        int64_t l = f.length;
        std::string t;
        switch (f.number) {
        case 1: return std::string(reinterpret_cast<const char*>(d), size_t(l));
        case 6: t = text_of(d, l, 1); return t;
        case 3: t = text_of(d, l, 3); return t.empty() ? "[image]" : t;
        case 9: t = text_of(d, l, 7); return t.empty() ? "[video]" : t;
        case 7: t = text_of(d, l, 8); return t.empty() ? "[doc]" : t;
        case 8: return "[ptt]";
        case 26: return "[sticker]";
        case 5: return "[location]";
        default: break;
        }
    }
    return "";
}

} // namespace

// The result points into parsed data and is not a copy, so it must not outlive that buffer. On
// failure neither output is written.
bool pb_len_field(const uint8_t* data, int64_t length, int number, const uint8_t** out, int64_t* out_len)
{
    pb_field f{};
    if (!find_typed(data, length, number, 2, &f))
        return false;
    *out = f.data;
    *out_len = f.length;
    return true;
}

bool pb_varint_field(const uint8_t* data, int64_t length, int number, uint64_t* out)
{
    pb_field f{};
    if (!find_typed(data, length, number, 0, &f))
        return false;
    *out = f.value;
    return true;
}

std::string pb_text_field(const uint8_t* data, int64_t length, int number, size_t max)
{
    const uint8_t* p;
    int64_t n;
    if (!pb_len_field(data, length, number, &p, &n))
        return "";
    // The limit counts bytes, not characters.
    return std::string(reinterpret_cast<const char*>(p), std::min<size_t>(size_t(n), max));
}

void ctx_info(const uint8_t* data, int64_t length, dm_rec* m)
{
    dm_set(m, dm_qid, text_of(data, length, 1, quote_max).c_str());
    std::string from = text_of(data, length, 2, quote_max);
    if (!from.empty()) {
        char key[80];
        // The author is compared in the normalised form that chat_key produces, against both of
        // the user's identities. own_lid may be empty, so it is tested before it is compared.
        bool own = chat_key(from.c_str(), key, sizeof key) &&
                   (std::strcmp(key, own_pn) == 0 || (own_lid[0] && std::strcmp(key, own_lid) == 0));
        // An empty name marks a quote of the user's own message. When the author field is absent
        // the slot is left untouched.
        dm_set(m, dm_qfrom, own ? "" : person_name(key).c_str());
    }
    const uint8_t* q;
    int64_t n;
    // quoted_text can return plain text at full length, so the cut to 599 bytes is made here.
    if (pb_len_field(data, length, 3, &q, &n))
        dm_set(m, dm_qtext, quoted_text(q, n).substr(0, quote_max).c_str());
}

void content_timer(const char* chat, const uint8_t* data, int64_t length)
{
    // A chat without a record is left alone, and its timer is not noted.
    db_chat_rec* c = db_chat(chat, 0);
    if (!c)
        return;
    pb_iter it;
    pb_reader(&it, data, length);
    pb_field f{};
    while (pb_next(&it, &f) == 1) {
        // Field 1 is plain text and not a nested message, so it must not be parsed for a context.
        if (f.wire != 2 || f.number == 1)
            continue;
        int64_t timer = -1;
        if (f.number == 12) {
            uint64_t type = 0;
            // Here zero is a real value: type 3 with field 4 absent or 0 sets the timer to 0, and
            // 86400 sets it to a day.
            if (pb_varint_field(f.data, f.length, 2, &type) && type == 3)
                timer = int64_t(number_of(f.data, f.length, 4));
        } else {
            const uint8_t* ctx;
            int64_t n;
            uint64_t v = 0;
            // In a context info zero counts as no timer, so an ordinary message without one does
            // not clear the chat's setting.
            if (pb_len_field(f.data, f.length, 17, &ctx, &n) && pb_varint_field(ctx, n, 25, &v) && v)
                timer = int64_t(v);
        }
        if (timer >= 0) {
            // The chat list is saved only when the value changed, as the same timer may arrive
            // with message after message.
            if (c->timer != timer) {
                c->timer = timer;
                db_chat_save();
            }
            return;
        }
    }
}

int parse_content(const char* chat, const uint8_t* data, int64_t length, dm_rec* m)
{
    // This runs before the kind is known, so a message that only changes the timer still takes
    // effect although the function returns 0.
    content_timer(chat, data, length);
    pb_iter it;
    pb_reader(&it, data, length);
    pb_field f{};
    while (pb_next(&it, &f) == 1) {
        if (f.wire != 2)
            continue;
        const uint8_t* in = f.data;
        int64_t n = f.length;
        const uint8_t* p;
        int64_t len;
        switch (f.number) {
        case 1:
            dm_set(m, dm_kind, "text");
            dm_set(m, dm_text, std::string(reinterpret_cast<const char*>(in), size_t(n)).c_str());
            return 1;
        case 6:
            dm_set(m, dm_kind, "text");
            // The limit is the length of the enclosing field, which its text cannot exceed, so
            // long messages escape the usual cut at 2047 bytes.
            dm_set(m, dm_text, text_of(in, n, 1, size_t(n)).c_str());
            if (pb_len_field(in, n, 17, &p, &len))
                ctx_info(p, len, m);
            return 1;
        case 3:
            dm_set(m, dm_kind, "image");
            dm_set(m, dm_text, text_of(in, n, 3).c_str());
            set_number(m, dm_flen, number_of(in, n, 5));
            // Height has the lower field number in both pictures and videos, so the two are read
            // in reverse order: 7 and 6 here, 10 and 9 for a video.
            set_number(m, dm_width, number_of(in, n, 7));
            set_number(m, dm_height, number_of(in, n, 6));
            media_extras(chat, 3, in, n, m);
            return 1;
        case 9:
            dm_set(m, dm_kind, "video");
            dm_set(m, dm_text, text_of(in, n, 7).c_str());
            set_number(m, dm_flen, number_of(in, n, 4));
            set_number(m, dm_width, number_of(in, n, 10));
            set_number(m, dm_height, number_of(in, n, 9));
            media_extras(chat, 9, in, n, m);
            return 1;
        case 26:
            dm_set(m, dm_kind, "sticker");
            set_number(m, dm_flen, number_of(in, n, 9));
            // Stickers get a fixed size of 120 by 120 whatever the protobuf says.
            dm_seti(m, dm_width, 120);
            dm_seti(m, dm_height, 120);
            media_extras(chat, 26, in, n, m);
            return 1;
        case 8:
            dm_set(m, dm_kind, number_of(in, n, 6) ? "ptt" : "audio");
            set_number(m, dm_flen, number_of(in, n, 4));
            // Sound has no width, so this slot carries the value of field 5 instead.
            set_number(m, dm_width, number_of(in, n, 5));
            media_extras(chat, 8, in, n, m);
            return 1;
        case 7: {
            dm_set(m, dm_kind, "doc");
            dm_set(m, dm_text, text_of(in, n, 20).c_str());
            std::string name = text_of(in, n, 8);
            // Field 8 is preferred as the document's name, and field 3 stands in when it is empty.
            dm_set(m, dm_extra, (name.empty() ? text_of(in, n, 3) : name).c_str());
            set_number(m, dm_flen, number_of(in, n, 5));
            media_extras(chat, 7, in, n, m);
            return 1;
        }
        case 4:
            dm_set(m, dm_kind, "contact");
            dm_set(m, dm_text, contact_text(in, n).c_str());
            return 1;
        case 5:
        case 18: {
            dm_set(m, dm_kind, "location");
            char where[80];
            // Coordinates are kept with five decimals, such as "52.22970,21.01220"; a missing one
            // reads as 0.00000.
            std::snprintf(where, sizeof where, "%.5f,%.5f", double_of(in, n, 1), double_of(in, n, 2));
            dm_set(m, dm_extra, where);
            // The newline is written even when one or both texts are empty, so the first line is
            // always field 3 and the second field 4.
            dm_set(m, dm_text, (text_of(in, n, 3, 299) + "\n" + text_of(in, n, 4, 299)).c_str());
            return 1;
        }
        case 10:
            dm_set(m, dm_kind, "system");
            dm_set(m, dm_text, pl_of(eng_text::call_note));
            return 1;
        case 28:
            dm_set(m, dm_kind, "system");
            dm_set(m, dm_text, pl_of(eng_text::group_invitation));
            return 1;
        case 49:
        case 60:
        case 64:
            dm_set(m, dm_kind, "poll");
            dm_set(m, dm_text, poll_text(in, n).c_str());
            return 1;
        default:
            // An unrecognised field does not end the search, so content that follows it is still
            // found.
            break;
        }
    }
    return 0;
}
