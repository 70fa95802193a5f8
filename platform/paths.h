// Amiga-style names ("PROGDIR:x", "ENV:x", "ENVARC:x", "T:x", "RAM:x") mapped
// to folders of the host. Everything the program opens goes through here.
//
// With the environment variable ZELTRANI_ROOT set (or path_set_root called),
// every assign lives below that one folder: ROOT/progdir, ROOT/env,
// ROOT/envarc, ROOT/t and ROOT/ram. Tests use it to run in a temporary tree.
#pragma once
#include <string>
#include <string_view>

// Host path for an Amiga-style name. Names without a known assign are taken
// as host paths (absolute or relative to the current folder) unchanged.
std::string host_path(std::string_view name);

// Folder of the running program (what PROGDIR: names).
std::string path_progdir();

// Places every assign below `root`; an empty root restores the defaults.
void path_set_root(std::string_view root);

// Folder of the program's local sockets (the single-instance port and the
// ARexx port) when the environment's ZELTRANI_ROOT moves the tree: ROOT/ports,
// so copies in different trees never find each other. It follows the
// environment, not path_set_root, because the programs the program starts
// (the ARexx launcher) inherit it and must find the same folder. Empty when
// ZELTRANI_ROOT is not set.
std::string path_ports_folder();
