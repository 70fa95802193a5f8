// Where the program keeps its data drawer, and making drawers with every
// drawer above them.
#pragma once
#include <string>
#include <string_view>

// The data drawer: "PROGDIR:Zeltrani-Data" when the program's folder is
// writable (a copy the user unpacked or built), else the folder zeltrani in
// $XDG_DATA_HOME (by default ~/.local/share/zeltrani), for a copy installed
// where the user cannot write. The drawer exists when this returns; an empty
// text means that neither place could be made.
std::string data_drawer();

// Creates the drawer `name` (an Amiga-style name or a host path) and every
// missing drawer above it. True when it exists afterwards.
bool make_drawers(std::string_view name);
