// The dialogs drawn inside the window over a dimmed picture of it, one at a
// time: the frame, the widget kit (buttons, tabs, cycle gadgets with their
// drop-down lists, labelled fields), the hit geometry they record and the
// routing every dialog shares (drawing, hover repaint, clicks, Enter, Esc).
// Rectangles are inclusive window coordinates; x1 = 0 means absent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gui/app/loop.h"

struct ed_rec;
struct chat_rec;
struct RexxMsg;

// The dialog ids kept in `dlg`.
enum : int32_t {
    dlg_id_settings = 1,
    dlg_id_new_chat = 2,
    dlg_id_info = 3,
    dlg_id_about = 4,
    dlg_id_viewer = 5,
    dlg_id_confirm = 7,
    dlg_id_update = 8,
    dlg_id_support = 9,
    dlg_id_picker = 10,
    dlg_id_input = 11,
    dlg_id_browser = 12,
    dlg_id_call = 13,
};

// A rectangle of a dialog: inclusive corners; x1 = 0 means absent.
struct dlg_rect {
    int32_t x0, y0, x1, y1;
    // (x, y) inside a rectangle that is present.
    bool holds(int32_t x, int32_t y) const { return x1 != 0 && x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

// ---- shared state ----
// The geometry the dialogs share: the panel, the form's field column and the
// widgets as last drawn, which the hover, click and repaint code read.
struct dialog_geometry {
    int32_t dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;   // the panel as dlg_frame placed it
    // Left edge of a form's fields; the labels end before it. dlg_frame sets
    // it to 160 pixels right of the panel's left edge; a form may move it.
    int32_t form_x = 0;
    dlg_rect dlg_btn[10] = {};         // the buttons as last drawn
    int32_t dlg_nbtn = 0;
    char btn_txt[10][64] = {};
    uint8_t btn_pri[10] = {};
    dlg_rect tab_rects[4] = {};        // the settings' tabs
    int32_t set_tab = 0;               // the settings' tab shown
    dlg_rect cyc_rects[28] = {};       // the cycle gadgets and their values
    char cyc_val[28][80] = {};
    dlg_rect ed_rects[6] = {};         // the form's text fields
    // The open drop-down list (dd_id -1 none): the gadget it belongs to,
    // its box, the height of one item and the item count.
    int32_t dd_id = -1, dd_x0 = 0, dd_x1 = 0, dd_y0 = 0, dd_y1 = 0, dd_ih = 0, dd_n = 0;
};
extern dialog_geometry dialog;

// The open dialog (0 none) with the error and the confirmation its form
// shows ("" none).
struct dialog_shown {
    int32_t dlg = 0;
    char dlg_err[160] = "";
    char dlg_ok[160] = "";
};
extern dialog_shown dialogs;

// ---- frame and widgets ----
// Places the panel (w x h, centred in the drawable area), resets the button
// and tab tables and, with a title, dims the window and draws the panel.
// Returns the y where the content starts (0 without a title).
int32_t dlg_frame(int32_t w, int32_t h, const char* title);
void btn_paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* label, int32_t primary,
               int32_t hovered);
// Draws button i and records it in the button table.
void dlg_button(int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const char* label,
                int32_t primary);
void tab_paint(int32_t i, int32_t hovered);
const char* tab_name(int32_t i);
void cyc_paint(int32_t x0, int32_t y0, int32_t x1, const char* text, int32_t hovered);
int32_t form_cycle(int32_t i, int32_t y, const char* label, const char* text);
int32_t form_opt(int32_t i, int32_t y, const char* label);
void form_edit(int32_t i, int32_t y, const char* label);
void dd_draw();
void dd_item_paint(int32_t i, int32_t hovered);

// ---- routing ----
void draw_dialog_body();
void draw_dialog();
void dlg_hover_mark(int32_t id, int32_t on);
void dialog_click(int32_t x, int32_t y);
void dlg_submit();
void dlg_cancel();
// The focus after a dialog closes: the composer with a chat open, else none.
void dlg_focus_back();

// ---- settings ----
extern int32_t set_cs, set_lang, set_dark, set_sound, set_upd, set_temo, set_vq, set_vs, set_ico,
    set_ttf, set_aud, set_pop, set_mic, set_calls, set_tone, set_micunit, set_ttsize, set_plug;
extern int32_t set_plugon[8];
extern char set_font[40];
extern int32_t set_fsize;
extern char set_ttfile[200], set_browser[200], set_extvid[200], set_extaud[200];
extern const int32_t tt_sizes[12];
int32_t cyc_get(int32_t i);
// The choices of gadget i into texts (at most 12); size texts are built in
// buf (12 x 48 bytes). Returns the count.
int32_t cyc_opts(int32_t i, const char** texts, char* buf);
const char* cyc_label(int32_t i);
void open_settings();
void settings_draw();
// 1 when the click was taken by the settings dialog (lists, tabs, its own
// buttons); the shared steps follow otherwise.
int32_t settings_click(int32_t x, int32_t y);
void settings_cycle_click(int32_t x, int32_t y);
void settings_save();
// Requesters the settings dialog opens (the platform's file and font
// requesters; tests put their own): 1 with the choice, 0 when nothing was
// chosen. The font requester's `font` buffer holds font_name_max bytes and
// receives a bitmap font's name or a TrueType file's path (with a ':').
constexpr int32_t font_name_max = 200;
extern int32_t (*settings_file_req)(const char* title, const char* drawer, const char* pattern,
                                    int32_t drawers_only, char* out, int32_t size);
extern int32_t (*settings_font_req)(const char* title, char* font, int32_t font_size,
                                    int32_t* size_out);
// The platform's requesters behind them.
int32_t asl_file(const char* title, const char* drawer, const char* pattern, int32_t drawers_only, char* out,
                 int32_t size);
int32_t asl_font(const char* title, char* font, int32_t size, int32_t* out);

// ---- confirmation, text input, incoming call ----
extern RexxMsg* ask_msg;
extern char ask_title[64], ask_label[64];
extern char call_chat[80], call_creator[80];
extern int32_t call_video;
void confirm_draw();
void input_draw();
void input_submit();
int32_t input_click(int32_t x, int32_t y);
void ask_done(const char* text);
void call_draw();
int32_t call_click(int32_t x, int32_t y);

// ---- about and support ----
void about_draw();
void support_draw();
void ball_step();
void ball_draw();
extern int32_t bl_x0, bl_y0, bl_x1, bl_y1, bl_r;
extern int64_t bl_x, bl_y, bl_vx, bl_vy, bl_rot, bl_last;
// The time of day in ms that the ball's motion reads; tests replace it.
extern int64_t (*ball_clock)();

// ---- dialogs drawn by their own modules (pickers, info, viewer, update) ----
void newchat_draw();
void picker_draw();
void info_draw();
void viewer_draw();
void update_draw();
void browser_dl_draw();
// Their own clicks inside the panel: 1 when taken.
int32_t picker_click(int32_t x, int32_t y);
int32_t info_click(int32_t x, int32_t y);
// Dialogs 5, 8 and 12 take every click themselves.
void viewer_click(int32_t x, int32_t y);
void update_click(int32_t x, int32_t y);
void browser_dl_click(int32_t x, int32_t y);
void newchat_submit();
void picker_submit();
void info_cancel_step();
void pick_row_draw(int32_t k, int32_t y, int32_t hovered);
int32_t pick_src(int32_t k, const char** jid, const char** label);
int32_t pick_count();
