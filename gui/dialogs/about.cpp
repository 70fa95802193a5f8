// The About box: version, the makers, memory in use and the number of chats,
// with the program's logo at the right.
#include "gui/dialogs/dialogs.h"

#include <cstdio>

#include "foundation/mem.h"
#include "gui/dialogs/dialog_draw.h"
#include "gui/draw/canvas.h"
#include "gui/draw/text.h"
#include "gui/draw/fonts.h"
#include "gui/draw/icons.h"
#include "gui/draw/shapes.h"
#include "gui/model/model.h"
#include "gui/text/credits.h"
#include "gui/text/texts.h"

void about_draw()
{
    // Text runs down from the top while the button is placed up from the bottom edge, so another
    // line of text needs this height raised too, or the two will meet.
    int32_t y = dlg_frame(460, 9 * fonts.fh + fonts.bh + 108, S("O programie", "About"));
    const int32_t x = dialog.dx0 + 20;
    use_font(0);
    text_str(4, x, y + fonts.fb, "Zeltrani 1.33 (11.11.2026)");
    y += fonts.fh + 4;
    text_str(5, x, y + fonts.fb, S("Klient WhatsApp dla AmigaOS 3.x", "WhatsApp client for AmigaOS 3.x"));
    y += fonts.fh + 4;
    text_str(5, x, y + fonts.fb, S(author_pl, author_en));
    y += fonts.fh + 4;
    text_str(5, x, y + fonts.fb, "zeltrani.example.org");
    y += fonts.fh + 4;
    text_str(5, x, y + fonts.fb, "zeltrani@example.org");
    y += fonts.fh + 4 + 6;

    // From here on font 1 is in use, and lines must be placed with its own measures sb and sh
    // instead of fb and fh.
    use_font(1);
    char line[96];
    text_str(5, x, y + fonts.sb,
             S("Niezależny projekt, niezwiązany z Meta/WhatsApp.", "Independent project, not affiliated with Meta/WhatsApp."));
    y += fonts.sh + 3;
    // Whole kilobytes, rounded down: 2047 bytes show as 1 kB.
    std::snprintf(line, sizeof line, "%s %lu kB", S("Pamięć klienta:", "Client memory:"),
                  static_cast<unsigned long>(mem_used()) / 1024);
    text_str(5, x, y + fonts.sb, line);
    y += fonts.sh + 3;
    std::snprintf(line, sizeof line, "%s %d", S("Czaty:", "Chats:"), static_cast<int>(chats.count));
    text_str(5, x, y + fonts.sb, line);
    use_font(0);

    const int32_t cx = dialog.dx1 - 64, cy = dialog.dy0 + 68 + fonts.bh;
    // The discs share one centre and are painted from the largest to the smallest, since each
    // covers the middle of the one before. The icon starts 14 pixels left of that centre, half its
    // size of 28.
    disc(7, cx, cy, 34);
    disc(20, cx, cy, 28);
    disc(6, cx, cy, 23);
    icon(ic_chat, 20, dialog.dx1 - 78, dialog.dy0 + 55 + fonts.bh, 28);

    dlg_button(0, dialog.dx1 - 120, dialog.dy1 - fonts.fh - 30, dialog.dx1 - 20, dialog.dy1 - 16, "OK", 1);
}
