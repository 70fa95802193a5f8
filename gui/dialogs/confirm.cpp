// The confirmation dialog: a yes/no question before a destructive or costly
// action; Yes hands the action to the menus' `confirmed`.
#include "gui/dialogs/dialogs.h"

#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/draw/text.h"
#include "gui/menus/menus.h"
#include "gui/text/texts.h"

void confirm_draw()
{
    const int32_t y = dlg_frame(440, 3 * fonts.fh + fonts.bh + 90, S("Potwierdź", "Confirm"));
    use_font(0);
    text_fit(4, dialog.dx0 + 20, y + fonts.fb + 8, menu.confirm_text, (dialog.dx1 - dialog.dx0) - 40);
    const int32_t top = dialog.dy1 - fonts.fh - 30;
    dlg_button(0, dialog.dx1 - 140, top, dialog.dx1 - 20, dialog.dy1 - 16, S("Tak", "Yes"), 1);
    dlg_button(1, dialog.dx1 - 250, top, dialog.dx1 - 150, dialog.dy1 - 16, S("Anuluj", "Cancel"), 0);
}
