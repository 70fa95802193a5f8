// The line handler on its own: a fresh pool, model and settings, a fixed
// clock, the link marked up, and recorders in place of the window, status
// line, pop-up, dialogs and the engine's command input.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "../model/model_fixture.h"
#include "engine/link.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "platform/clock.h"

// One call of the pop-up hook. The texts are copied, so they stay readable after the handler's own
// buffers are gone, while c points at the live chat and is valid only until the chats are cleared.
struct popup_call {
    chat_rec* c;
    std::string id, sender, text;
    int kind;
};

// The recorders are static functions, so they fit hooks that are plain function pointers, and what
// they collect has to be static too. Static data outlives a test, which is why SetUp empties it
// each time.
class LinesTest : public ::testing::Test {
protected:
    // The program's own sending and beep, as they were before the test.
    decltype(hook_send) program_send = hook_send;
    decltype(hook_beep) program_beep = hook_beep;
    static inline void (*open_chat_before)(chat_rec*) = nullptr;   // the hook as the test found it
    static inline std::vector<std::vector<std::string>> sent;   // commands to the engine
    static inline std::vector<std::string> statuses;
    static inline std::vector<popup_call> popups;
    static inline std::vector<std::string> media;               // words handed on
    // -1 means that the last word came without a payload, so a payload of length 0 can still be
    // told from none.
    static inline long media_payload = -1;
    static inline int beeps, flashes, draw_alls, draw_msgs, jumps, geometries, disconnects,
        settings_opened, opens;
    static inline std::vector<chat_rec*> opened;
    static inline std::vector<int64_t> heights;                 // conv_total answers in turn
    // SetUp doesn't reset this. A test that moves the clock leaves the later time to the next one,
    // so times are compared with amiga_now() and not with a fixed number.
    static inline int64_t clock_value = 1'700'000'000;
    // Only its address is used, to make canvas.win not null. There is no real window behind it, so
    // nothing may be read or drawn through it.
    static inline long win_storage;

    static int record_send(std::initializer_list<const char*> args)
    {
        std::vector<std::string> v;
        for (const char* a : args) {
            // A null pointer ends the list early, as with trailing arguments left out: {"HIST",
            // "a", nullptr, "0"} is kept as two words.
            if (!a)
                break;
            v.emplace_back(a);
        }
        sent.push_back(v);
        return 1;
    }
    static void record_status(const char* format, ...)
    {
        char buf[160];
        va_list ap;
        va_start(ap, format);
        // vsnprintf cuts the text to 159 characters and a zero, so a longer status line would be
        // compared in its cut form.
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        statuses.emplace_back(buf);
    }
    static void record_popup(chat_rec* c, const char* id, const char* sender, int kind, const char* text)
    {
        popups.push_back({c, id ? id : "", sender ? sender : "", text ? text : "", kind});
    }
    static void record_open(chat_rec* c)
    {
        opens++;
        opened.push_back(c);
        // The chat becomes the open one here too, since code that runs afterwards reads conv.cur.
        // A null c closes the open chat.
        conv.cur = c;
    }
    static int64_t next_height()
    {
        if (heights.empty())
            return 0;
        int64_t h = heights.front();
        heights.erase(heights.begin());
        return h;
    }
    static void record_disconnect()
    {
        disconnects++;
        session.app = 0;
        session.zt_state[0] = 0;
        // The refused hello must end with a retry an hour away. As this sets 5 seconds, the
        // handler passes only if it writes its own delay after the disconnect.
        session.next_retry = amiga_now() + 5;
    }
    static void record_settings()
    {
        settings_opened++;
        dialogs.dlg = 1;
        // Opening clears the error, so the handler has to put its text in afterwards for a test to
        // find it.
        dialogs.dlg_err[0] = 0;
    }
    static void record_media(proto_line* l, const unsigned char* payload, long length)
    {
        media.emplace_back(pl_s(l, 0));
        media_payload = payload ? length : -1;
    }

    void SetUp() override
    {
        mem_init();
        chats = {};
        pr = prefs_defaults();
        pr.lang = 1;
        clock_set_now([] { return clock_value; });
        sent.clear();
        statuses.clear();
        popups.clear();
        media.clear();
        opened.clear();
        heights.clear();
        media_payload = -1;
        beeps = flashes = draw_alls = draw_msgs = jumps = geometries = disconnects =
            settings_opened = opens = 0;

        // This is the state an answered hello leaves, with the link up but not yet online; a STATE
        // online line takes it to 4.
        session.app = 2;
        session.dirty = 0;
        session.restore_req = iconified = 0;
        session.win_active = 1;
        session.next_retry = 0;
        canvas.win = reinterpret_cast<Window*>(&win_storage);
        conv.cur = nullptr;
        list_view.filter = dialogs.dlg = menu.menu_kind = info_loading = conv.new_below = 0;
        dialogs.dlg_err[0] = dialogs.dlg_ok[0] = conv.jump_id[0] = 0;
        editor.focus = nullptr;
        conv.unread_first = composer.reply_to = composer.edit_msg = activity.playing_msg = nullptr;
        session.last_rx = 0;
        session.zt_state[0] = my_jid[0] = logout_why[0] = session.link_err[0] = 0;
        qr_rows = nullptr;
        qr_n = 0;
        session.chats_loaded = chats_bulk = busy_n = busy_max = 0;
        tz_off = 0;
        link_on = 1;

        hook_send = record_send;
        hook_set_status = record_status;
        hook_popup_show = record_popup;
        open_chat_before = hook_open_chat;
        hook_open_chat = record_open;
        hook_draw_all = [] { draw_alls++; };
        hook_draw_messages_only = [] { draw_msgs++; };
        hook_conv_total = next_height;
        hook_try_jump = [] { jumps++; };
        hook_geometry = [] { geometries++; };
        hook_on_disconnect = record_disconnect;
        hook_open_settings = record_settings;
        hook_flash = [] { flashes++; };
        hook_beep = [] { beeps++; };
        // Slot 9 has a colour with leading zeros and hex letters, so a test can see that 0x00ab12
        // is sent as the six digits 00AB12.
        hook_rgbc = [](int32_t slot) { return uint32_t(slot == 9 ? 0x00ab12 : 0xffffff); };
        hook_media_line = record_media;
    }
    void TearDown() override
    {
        // The chats go first, then the array that held them; both have to be given back before
        // mem_cleanup runs.
        chats_clear();
        mem_free(chats.items);
        chats = {};
        mem_free(qr_rows);
        qr_rows = nullptr;
        scache_clear();
        mem_cleanup();
        clock_set_now(nullptr);
        link_on = 0;
        conv.cur = nullptr;
        canvas.win = nullptr;
        my_jid[0] = 0;
        tz_off = 0;
        pr = prefs_defaults();
        // Sending and the beep have the program's own defaults: put them back.
        hook_send = program_send;
        hook_beep = program_beep;
        hook_set_status = nullptr;
        hook_popup_show = nullptr;
        hook_open_chat = open_chat_before;   // the program's own, which other tests rely on
        hook_draw_all = hook_draw_messages_only = hook_try_jump = hook_geometry = nullptr;
        hook_conv_total = nullptr;
        hook_on_disconnect = hook_open_settings = hook_flash = nullptr;
        hook_rgbc = nullptr;
        hook_media_line = nullptr;
    }

    // Hands one line to the handler as the link does.
    static void feed(const std::vector<std::string>& fields, const unsigned char* payload = nullptr,
                     long length = 0)
    {
        // l owns the split words and must live until on_line returns, since the handler works on
        // what l.get() points to.
        split_line l(fields);
        on_line(const_cast<proto_line*>(l.get()), payload, length);
    }
    // The engine's present Unix time as the handler sees it.
    static int64_t engine_now() { return amiga_now() - tz_off; }

    // A chat known to the GUI; `held` makes its messages kept (history
    // loaded), `open` makes it the open chat.
    static chat_rec* chat(const std::string& jid, bool held = true, bool open = false, int muted = 0)
    {
        // The record is made by the handler from a chat line and then looked up, so it is set up
        // as in the program. Field 6 carries the mute.
        auto f = chat_fields(jid, 100);
        f[6] = std::to_string(muted);
        feed(f);
        chat_rec* c = chat_find(jid.c_str());
        c->hist_loaded = held;
        if (open)
            conv.cur = c;
        return c;
    }
    // An incoming message line from someone else, at `age` seconds before now.
    static std::vector<std::string> incoming(const std::string& jid, const std::string& id,
                                             long age = 0, const std::string& kind = "text")
    {
        return msg_fields(jid, id, long(engine_now() - age), "hello " + id, kind);
    }
    static std::vector<std::string> own(const std::string& jid, const std::string& id)
    {
        auto f = msg_fields(jid, id, long(engine_now()), "mine");
        f[4] = "1";
        return f;
    }
    static std::vector<std::vector<std::string>> words_sent(const std::string& word)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& s : sent)
            if (!s.empty() && s[0] == word)
                out.push_back(s);
        return out;
    }
};
