// Updating from the window: the check at start-up or from the menu, the
// Update dialog (a newer version with its notes; download, install,
// restart), and the dialog that offers the maker's web browser when no
// browser can open a link (download and unpack into RAM: or a chosen
// drawer). Both dialogs share the progress state and callbacks below.
#pragma once
#include <cstdint>

#include "plugins/update/update_check.h"

extern upd_info upd;            // filled by the check
extern int32_t upd_state;       // 0 waiting for the user, 1 working, 2 finished
extern int32_t upd_err;         // the last step failed (message in slot 18)
extern int32_t upd_ok;          // the Update dialog's installation succeeded
extern char upd_msg[160];       // the progress or result line
extern int64_t upd_done, upd_total;   // progress; a total of -1 or 0: unknown
extern int64_t upd_last;        // milliseconds of the last progress drawing
extern int32_t upd_bar_y;       // Update dialog: top of its bar as drawn, 0 none
extern int32_t getsl_y;         // browser dialog: top of its message line, 0 none
extern char sl_url[400];        // browser dialog: the link that failed to open
extern char sl_dest[260];       // browser dialog: "RAM:" or the chosen drawer

// interactive 1 from the menu (status-line reports), 0 at start-up.
void check_update(int32_t interactive);
// Dialog 8's buttons: 0 the first (primary), 1 the second.
void update_button(int32_t button);
int upd_dl_cb(void* ctx, int64_t done, int64_t total);
int upd_inst_cb(void* ctx, int64_t done, int64_t total, const char* name);
// Opens the browser dialog for a link no browser could open.
void browser_offer(const char* address);

// upd_msg = head, a blank and text (cut to fit).
void upd_msg_set(const char* head, const char* text);

// The restart script "T:Zeltrani_restart" for the program's full name: 1 when
// written. Names holding a double quote, a star or a control character are
// refused: they could change the script's commands.
int write_restart_script(const char* full_name);

// Starts a program with one argument (files and players).
int32_t launch(const char* program, const char* argument);
// The file requester (files and players): 1 with the path in out.
int32_t ask_file(const char* title, const char* name, int32_t save, char* out, int32_t size);
// The drawer requester of "Install to...": 1 with the drawer in out. Tests
// replace it.
extern int32_t (*browser_drawer_req)(const char* title, char* out, int32_t size);
int32_t asl_drawer(const char* title, char* out, int32_t size);   // the platform's drawer requester
