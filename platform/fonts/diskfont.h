// Bitmap fonts by Amiga name and height, read from the X11 bitmap fonts that
// Debian installs (xfonts-base, xfonts-75dpi): "topaz.font" and "fixed.font"
// are the fixed-width fonts of the misc folder, "helvetica.font",
// "times.font", "courier.font" and "newcentury.font" the 75 dpi families.
// A height that no file has exactly gives the nearest one (the smaller on a
// tie); a bold style asks for the family's bold files. Fonts are shared:
// opening the same font again hands out the same TextFont, and it is freed
// when the last holder closes it.
#pragma once
#include "platform/graphics/gfx.h"

#include <string>
#include <vector>

TextFont* OpenDiskFont(const TextAttr* attr);
// Fonts already in memory (and the built-in topaz): the loaded font of that
// name nearest in height, or NULL.
TextFont* OpenFont(const TextAttr* attr);
void CloseFont(TextFont* font);

// The bitmap fonts there are files for, by Amiga name ("topaz.font", ...),
// and the heights a font has files of, smallest first.
std::vector<std::string> font_names();
std::vector<int> font_heights(const std::string& name);

// The host file a font was read from ("" for fonts not opened here).
std::string font_file(const TextFont* font);
// Folders searched for the families (tests); empty restores the defaults.
void font_set_folders(const std::string& misc, const std::string& dpi75);
