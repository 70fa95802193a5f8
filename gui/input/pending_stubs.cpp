// Stand-ins for what pending.h names, until the pane or dialog that owns each
// one defines it: every definition is weak, does nothing and finds nothing,
// and goes once its owner has arrived.
#include "gui/input/pending.h"

#include "platform/clipboard/iffparse.h"
#include "plugins/plugin/plugin.h"

#include <cstring>

#define ZT_PENDING __attribute__((weak))

ZT_PENDING msg_rec* msel_m = nullptr;
ZT_PENDING int32_t msel_a = 0;
ZT_PENDING int32_t msel_b = 0;
ZT_PENDING int32_t drag_msg = 0;
ZT_PENDING int32_t copy_sel(ed_rec*) { return 0; }
// Copies as the clipboard's FTXT text, as the copying code will.
ZT_PENDING void copy_clip(const char* text)
{
    IFFHandle* iff = AllocIFF();
    if (!iff) return;
    if (ClipboardHandle* ch = OpenClipboard(0)) {
        iff->iff_Stream = reinterpret_cast<uintptr_t>(ch);
        InitIFFasClip(iff);
        if (OpenIFF(iff, IFFF_WRITE) == 0) {
            if (PushChunk(iff, ID_FTXT, ID_FORM, IFFSIZE_UNKNOWN) == 0) {
                if (PushChunk(iff, 0, ID_CHRS, IFFSIZE_UNKNOWN) == 0) {
                    WriteChunkBytes(iff, text, static_cast<LONG>(std::strlen(text)));
                    PopChunk(iff);
                }
                PopChunk(iff);
            }
            CloseIFF(iff);
        }
        CloseClipboard(ch);
    }
    FreeIFF(iff);
}
ZT_PENDING int32_t mline_hit(int32_t, int32_t, msg_rec*, msg_rec** out)
{
    if (out) *out = nullptr;
    return -1;
}

ZT_PENDING unsigned char* clip_image(long* length)
{
    if (length) *length = 0;
    return nullptr;
}
ZT_PENDING void download(msg_rec*, int32_t) {}
ZT_PENDING void play_voice(msg_rec*) {}
ZT_PENDING void attach_file(int32_t) {}
ZT_PENDING int32_t ask_file(const char*, const char*, int32_t, char* out, int32_t size)
{
    if (out && size > 0) out[0] = 0;
    return 0;
}
ZT_PENDING void open_url(const char*) {}

ZT_PENDING void open_settings() {}
ZT_PENDING void open_info() {}
ZT_PENDING void open_pick(int32_t) {}
ZT_PENDING void contacts_clear() {}
ZT_PENDING void dlg_submit() {}
ZT_PENDING void dialog_click(int32_t, int32_t) {}
ZT_PENDING void check_update(int32_t) {}
ZT_PENDING void update_button(int32_t) {}
ZT_PENDING void open_view_j(msg_rec*, const char*) {}
ZT_PENDING int32_t contacts_state = 0;
ZT_PENDING int32_t pick_mode = 0;
ZT_PENDING int32_t nc_scroll = 0;
ZT_PENDING int32_t info_scroll = 0;
ZT_PENDING int32_t pk_y0 = 0;
ZT_PENDING int32_t pk_y1 = 0;
ZT_PENDING int32_t pk_total = 0;
ZT_PENDING int32_t pk_vis = 0;
ZT_PENDING char fwd_src[80] = "";
ZT_PENDING char fwd_id[80] = "";
ZT_PENDING int32_t nmembers = 0;
ZT_PENDING const char* member_name(const char*) { return nullptr; }
ZT_PENDING int32_t member_admin(const char*) { return 0; }
ZT_PENDING int32_t me_admin() { return 0; }

ZT_PENDING int64_t list_scroll = 0;
ZT_PENDING int32_t lsb_ty = 0;
ZT_PENDING int32_t lsb_th = 0;
ZT_PENDING int64_t lsb_total = 0;
ZT_PENDING int32_t drag_lsb = 0;
ZT_PENDING int32_t list_rows(int32_t*, int32_t) { return 0; }
ZT_PENDING sper_rec sper[64] = {};
ZT_PENDING int32_t nsper = 0;
ZT_PENDING sres_rec sres[50] = {};
ZT_PENDING int32_t nsres = 0;
ZT_PENDING int64_t pp_scroll = 0;
ZT_PENDING int32_t pp_nhit = 0;
ZT_PENDING int32_t pp_hk[30] = {};

ZT_PENDING msg_rec* sv[64] = {};
ZT_PENDING int32_t nsv = 0;
ZT_PENDING int32_t sv_idx = 0;
ZT_PENDING char sv_name[64] = "";
ZT_PENDING void status_show() {}

ZT_PENDING int32_t drag_sb = 0;
ZT_PENDING int32_t down_btn_y = 0;
ZT_PENDING int32_t jump_tries = 0;
ZT_PENDING void try_jump() {}
ZT_PENDING int64_t conv_total() { return 0; }

ZT_PENDING link_hit lhits[64] = {};
ZT_PENDING int32_t nlhits = 0;

// Plug-ins: none until the plug-in table is linked in.
ZT_PENDING plug_rec plugs[plug_max] = {};
ZT_PENDING int32_t nplugs = 0;
ZT_PENDING int plug_run(int, const char*, const char*) { return 0; }
