// Stand-ins for the panes, menus, dialogs, rail and composer that the window
// draws and asks, until each of them exists: drawing does nothing and nothing
// is placed, so the window shows its frame and its pairing screen. Every
// definition is weak; the owner's own definition takes its place, and this
// file goes once all of them have arrived.
#include "gui/draw/pictures.h"
#include "gui/draw/emoticon_pictures.h"
#include "gui/window/neighbours.h"

#define ZT_STAND_IN __attribute__((weak))

ZT_STAND_IN char title[80] = "";
ZT_STAND_IN MsgPort* app_port = nullptr;
ZT_STAND_IN AppWindow* app_win = nullptr;


ZT_STAND_IN int32_t composer_lines = 1;
ZT_STAND_IN int32_t emoji_btn_x = 0;
ZT_STAND_IN int32_t clip_btn_x = 0;
ZT_STAND_IN int32_t send_btn_x = 0;

ZT_STAND_IN int32_t mhov = -1;
ZT_STAND_IN int32_t menu_at(int32_t, int32_t) { return -1; }
ZT_STAND_IN void menu_draw() {}
ZT_STAND_IN void open_chat(chat_rec*) {}

ZT_STAND_IN int32_t dx0 = 0;
ZT_STAND_IN int32_t dy0 = 0;
ZT_STAND_IN int32_t dx1 = 0;
ZT_STAND_IN int32_t dy1 = 0;
ZT_STAND_IN dlg_rect dlg_btn[10] = {};
ZT_STAND_IN int32_t dlg_nbtn = 0;
ZT_STAND_IN dlg_rect tab_rects[4] = {};
ZT_STAND_IN int32_t set_tab = 0;
ZT_STAND_IN dlg_rect cyc_rects[28] = {};
ZT_STAND_IN int32_t dd_id = -1;
ZT_STAND_IN int32_t dd_x0 = 0;
ZT_STAND_IN int32_t dd_x1 = 0;
ZT_STAND_IN int32_t dd_y0 = 0;
ZT_STAND_IN int32_t dd_y1 = 0;
ZT_STAND_IN int32_t dd_ih = 0;
ZT_STAND_IN int32_t dd_n = 0;
ZT_STAND_IN int32_t nc_row_h = 0;
ZT_STAND_IN int32_t nc_list_y = 0;
ZT_STAND_IN int32_t pick_nvis = 0;
ZT_STAND_IN int32_t pk_x0 = 0;
ZT_STAND_IN int32_t pk_th = 0;
ZT_STAND_IN void draw_dialog_body() {}
ZT_STAND_IN void dlg_hover_mark(int32_t, int32_t) {}

ZT_STAND_IN void hover_redraw(int32_t) {}
ZT_STAND_IN void draw_vload() {}

// Until the picture bookkeeping exists, the emoticon pictures are the only
// screen pictures nobody else frees.
ZT_STAND_IN void free_all_pics() { emoc_free(); }
