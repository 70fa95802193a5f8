// The window's pop-up menus (message, chat, main, attach and member menus,
// the reaction row and the emoticon grid), the actions their items carry,
// the confirmation's follow-up, and opening or closing a chat.
#pragma once
#include <cstdint>
#include <initializer_list>

struct chat_rec;
struct msg_rec;

// Menu kinds.
enum : int32_t {
    menu_none = 0,
    menu_message = 1,
    menu_chat_row = 2,
    menu_reactions = 3,
    menu_emoticons = 4,
    menu_main = 5,
    menu_chat_header = 6,
    menu_attach = 7,
    menu_member = 8,
};

// Dialog numbers the actions open.
constexpr int32_t dlg_about = 4;
constexpr int32_t dlg_confirm = 7;
constexpr int32_t dlg_support = 9;

struct menu_item {
    const char* text;
    int32_t id;
};
constexpr int32_t max_menu_items = 16;

// The open menu: its kind (0 none), items, the item under the pointer, what
// it acts on, its box and row height as laid out; the confirmation waiting
// for its answer; the group member chosen in the info dialog.
struct menu_state {
    int32_t menu_kind = menu_none;
    menu_item mitems[max_menu_items] = {};
    int32_t nmi = 0;
    int32_t mhov = -1;                    // item or cell under the pointer, -1 none
    msg_rec* menu_msg = nullptr;          // what kinds 1 and 3 act on
    chat_rec* menu_chat = nullptr;        // what kinds 2 and 6 act on; NULL = the open chat
    int32_t mx0_ = 0, my0_ = 0, mw_ = 0, mh_ = 0, mrow_h = 0;
    int32_t confirm_action = 0;
    char confirm_text[160] = "";
    char mjid[80] = "";                   // the group member chosen in the info dialog
};
extern menu_state menu;

inline constexpr const char* react_code[6] = {"like", "love", "haha", "wow", "sad", "pray"};
inline constexpr const char* react_txt[6] = {"(y)", "<3", ":'D", ":o", ":'(", "(pray)"};
inline constexpr const char* emotes[16] = {":)", ":D", "xD", ";)", ":P", ":*", "<3", "(y)",
                                           ":(", ":'(", ":o", "8)", ":/", ":|", "(n)", "^^"};

// Commands with a payload (the clipboard picture): the link's binary send;
// tests record them.
extern int (*menu_send_bin)(std::initializer_list<const char*> args, const void* data, long len);

void open_menu(int32_t kind, int32_t x, int32_t y);
void menu_layout(int32_t x, int32_t y);
void menu_draw();
int32_t menu_at(int32_t x, int32_t y);
// 1 when reaction cell i is the user's own reaction to menu_msg.
int32_t react_own(int32_t i);
void do_action(int32_t id);
void confirmed();
void open_chat(chat_rec* c);
// Seconds since an own message was sent, by the GUI's clock.
int64_t msg_age(const msg_rec* m);
