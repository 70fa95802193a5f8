// The GUI's handler of the engine's reply lines (and the picture, file,
// sound and contact lines it hands on), as a link delivers them: every line
// of the input is one reply, its fields separated by TABs in the line
// format; a line holding a byte 01 carries what follows it as the line's
// payload. The model starts empty and online for every input; the window's
// operations are left out, commands to the engine are dropped.
#include "foundation/mem.h"
#include "foundation/proto.h"
#include "fuzz_support.h"
#include "gui/draw/canvas.h"
#include "gui/lines/line_hooks.h"
#include "gui/lines/lines.h"
#include "gui/media/media_lines.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "platform/clock.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long window_stand_in;

int64_t fixed_now() { return 1'700'000'000; }

void reset_model()
{
    chats_clear();
    mem_free(chats.items);
    chats = {};
    mem_free(qr_rows);
    qr_rows = nullptr;
    qr_n = 0;
    conv.cur = nullptr;
    editor.focus = nullptr;
    conv.unread_first = composer.reply_to = composer.edit_msg = activity.playing_msg = nullptr;
    session.app = 4;
    session.dirty = 0;
    list_view.filter = dialogs.dlg = menu.menu_kind = info_loading = conv.new_below = 0;
    dialogs.dlg_err[0] = dialogs.dlg_ok[0] = conv.jump_id[0] = 0;
    session.zt_state[0] = my_jid[0] = logout_why[0] = session.link_err[0] = 0;
    session.chats_loaded = chats_bulk = busy_n = busy_max = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    static bool ready = false;
    if (!ready) {
        pr = prefs_defaults();
        clock_set_now(fixed_now);
        canvas.win = reinterpret_cast<Window*>(&window_stand_in);
        session.win_active = 1;
        hook_send = [](std::initializer_list<const char*>) { return 1; };
        hook_beep = nullptr;
        hook_media_line = media_line;
        ready = true;
    }
    reset_model();
    for (std::string line : fuzz::lines(data, size)) {
        std::string payload;
        bool has_payload = false;
        if (size_t at = line.find('\x01'); at != std::string::npos) {
            payload = line.substr(at + 1);
            line.resize(at);
            has_payload = true;
        }
        line = line.c_str();   // the link's lines end at a NUL
        proto_line pl;
        proto_split(line.data(), &pl);
        on_line(&pl, has_payload ? reinterpret_cast<const unsigned char*>(payload.data()) : nullptr,
                has_payload ? long(payload.size()) : 0);
        if (busy_n < 0 || busy_max < 0)
            std::abort();
    }
    reset_model();
    return 0;
}
