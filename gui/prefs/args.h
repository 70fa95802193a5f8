// The command line: "HOST,PORT/N/K,PASSWORD/K,PUBSCREEN/K,FONT/K,SIZE/N/K,
// ENGLISH/S,DARK/S,RESTART/S", read the way the platform's argument parser
// reads a template. The same keys serve where other systems use an icon's
// tool types.
#pragma once
#include <cstdint>

inline constexpr const char* prefs_template =
    "HOST,PORT/N/K,PASSWORD/K,PUBSCREEN/K,FONT/K,SIZE/N/K,ENGLISH/S,DARK/S,RESTART/S";

// Overrides settings of `pr` with the values given in argv[1..argc-1]: HOST,
// PASSWORD, PUBSCREEN and FONT as text, PORT and SIZE (into FONTSIZE) as
// numbers; ENGLISH sets LANG 1 and DARK sets DARK 1; RESTART is accepted and
// ignored. When the arguments do not fit the template nothing is changed and
// 0 is returned, else 1.
int32_t prefs_args(int argc, const char* const* argv);
