/*
 * Puts the process-wide GUI state that conversation tests share into a known condition, and builds
 * chats and messages through the model's own line parser. SetUp freezes the clock and clears the
 * state before each test. A test then lays out a window, makes a chat, which becomes conv.cur, and
 * adds messages to that chat, so window(), chat() and msg() are called in this order. Drawing
 * fills pointer.hits and the pixels, which the counting helpers read back.
 */
#include "conversation_fixture.h"

#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/model/model_fixture.h"
#include "gui/panes/bubbles.h"
#include "gui/panes/conversation.h"
#include "gui/panes/media_blocks.h"
#include "gui/panes/selection.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/times.h"
#include "gui/window/window.h"
#include "platform/clock.h"

namespace convtest {

namespace {

int64_t clock_value = now_local;
int64_t fixed_now() { return clock_value; }

void reset()
{
    conv.unread_first = nullptr;
    conv.new_below = 0;
    conv.jump_id[0] = 0;
    conv.jump_tries = 0;
    conv.down_btn_y = 0;
    conv.sb_ty = conv.sb_th = conv.drag_sb = conv.sb_hover = 0;
    conv.hdr_btn_x[0] = conv.hdr_btn_x[1] = 0;
    activity.flash_id[0] = 0;
    activity.flash_until = 0;
    msel_m = nullptr;
    msel_a = msel_b = drag_msg = 0;
    bubble_hits_clear();
    pointer.nhits = 0;
    pointer.hov_msg = nullptr;
    activity.playing_msg = nullptr;
    status_bar.status_line[0] = 0;
    status_bar.status_until = 0;
}

} // namespace

void ConvTest::SetUp()
{
    WindowTest::SetUp();
    // The platform clock stands at now_local whatever the host's time zone;
    // with tz_off 0 a message's local time is its Unix time.
    clock_value = now_local;
    clock_set_now(fixed_now);
    // Cancels the offset that amiga_now() adds to the raw clock: if it reads 3600 seconds ahead,
    // clock_value becomes now_local - 3600 and amiga_now() then gives exactly now_local.
    clock_value = now_local - (amiga_now() - now_local);
    tz_off = 0;
    pr.lang = 1;
    reset();
}

void ConvTest::TearDown()
{
    // The globals hold pointers to message records, so they are cleared before the base class
    // tears down.
    reset();
    clock_set_now(nullptr);
    WindowTest::TearDown();
}

void ConvTest::window(int width, int height)
{
    open(width, height);
    geometry();
}

chat_rec* ConvTest::chat(const std::string& jid, int group, const std::string& name)
{
    split_line l(chat_fields(jid, now_local, 0, name));
    chat_rec* c = chat_update(l.get());
    EXPECT_NE(c, nullptr);
    c->is_group = static_cast<uint8_t>(group);
    c->hist_loaded = 1;
    c->hist_more = 0;
    conv.cur = c;
    return c;
}

msg_rec* ConvTest::msg(const std::string& id, int64_t t, const std::string& text, int mine,
                       const std::string& kind, const std::string& sender)
{
    split_line l(msg_fields(conv.cur->jid, id, static_cast<long>(t - tz_off), text, kind));
    int created = 0;
    msg_rec* m = msg_update(l.get(), &created);
    EXPECT_NE(m, nullptr);
    m->from_me = static_cast<uint8_t>(mine);
    set(m->sender_jid, mine ? "" : sender);
    set(m->sender_name, mine ? "" : "Ola");
    // Sender and side were changed behind the model's back; key 0 makes the next item_h() measure
    // the message again.
    m->layout_key = 0;
    return m;
}

void ConvTest::set(char*& field, const std::string& value)
{
    mem_free(field);
    field = value.empty() ? nullptr : mem_strdup(value.c_str());
}

void ConvTest::draw() { draw_messages_only(); }

void ConvTest::draw_column() { draw_conv(); }

int ConvTest::count_other(int x0, int y0, int x1, int y1, uint32_t value) const
{
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (at(x, y) != value) ++n;
    return n;
}

int ConvTest::count_hits(int kind) const
{
    int n = 0;
    for (int i = 0; i < pointer.nhits; ++i)
        if (pointer.hits[i].kind == kind) ++n;
    return n;
}

// The result points into pointer.hits, so it describes the latest draw and must be fetched again
// after another one.
const hit_rec* ConvTest::hit_of(const msg_rec* m, int kind) const
{
    for (int i = 0; i < pointer.nhits; ++i)
        if (pointer.hits[i].obj == m && pointer.hits[i].kind == kind) return &pointer.hits[i];
    return nullptr;
}

} // namespace convtest
