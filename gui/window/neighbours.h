// What the window code reads and calls of the panes, menus, dialogs, rail and
// composer that draw into the window; their owners define these.
#pragma once
#include <cstdint>

struct MsgPort;
struct chat_rec;
struct AppWindow;

// ---- start-up: the window title, the AppWindow and its port ----
extern char title[80];
extern MsgPort* app_port;
extern AppWindow* app_win;

// ---- panes ----
void draw_rail();
void draw_list();
void draw_conv();
void draw_conv_header();
void draw_messages_only();
void draw_composer_only();

// Chat list: the row under window y (its index, -2 when none; the row's
// value goes to *value when given), the filter chips as last drawn.
int32_t row_at(int32_t y, int32_t* value);
extern int32_t hover_row;
extern int32_t chip_x[5], chip_w[5];

// Left rail and plug-in panels: slots shown, the panel in the list's place
// (-1 none), the panel's hover id, the title of the k-th switched-on plug-in.
int32_t plug_slots();
extern int32_t plug_view;
int32_t plug_panel_hover(int32_t x, int32_t y);
const char* plug_slot_title(int32_t k);

// Conversation: the header's buttons (0 menu, 1 search; 0 = not placed) and
// the message area's scroll-bar thumb.
extern int32_t hdr_btn_x[2];
extern int32_t sb_ty, sb_th, sb_hover;

// Composer: lines shown and its buttons' left edges as last drawn.
extern int32_t composer_lines;
extern int32_t emoji_btn_x, clip_btn_x, send_btn_x;

// Menus: the item under the pointer, the hit test and the drawing.
extern int32_t mhov;
int32_t menu_at(int32_t x, int32_t y);
void menu_draw();
void open_chat(chat_rec* c);

// Dialogs: rectangles are inclusive; x1 = 0 means absent.
struct dlg_rect {
    int32_t x0, y0, x1, y1;
    // (x, y) inside a rectangle that is present.
    bool holds(int32_t x, int32_t y) const { return x1 != 0 && x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};
extern int32_t dx0, dy0, dx1, dy1;
extern dlg_rect dlg_btn[10];
extern int32_t dlg_nbtn;
extern dlg_rect tab_rects[4];
extern int32_t set_tab;
extern dlg_rect cyc_rects[28];
extern int32_t dd_id, dd_x0, dd_x1, dd_y0, dd_y1, dd_ih, dd_n;
extern int32_t nc_row_h, nc_list_y, pick_nvis, pk_x0, pk_th;
void draw_dialog_body();
void dlg_hover_mark(int32_t id, int32_t on);

// Mouse input: repaints what shows hover id `id`.
void hover_redraw(int32_t id);

// Media viewer: its load progress.
void draw_vload();

