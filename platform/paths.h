// Amiga-style names ("PROGDIR:x", "ENV:x", "ENVARC:x", "T:x", "RAM:x") mapped
// to folders of the host. Everything the program opens goes through here.
//
// With the environment variable ZELTRANI_ROOT set (or path_set_root called),
// every assign lives below that one folder: ROOT/progdir, ROOT/env,
// ROOT/envarc, ROOT/t and ROOT/ram; T: and RAM: are made there when missing.
// Tests use it to run in a temporary tree.
//
// Without a root, T: and RAM: are the folders "t" and "ram" of a folder only
// the user can enter: "zeltrani" in $XDG_RUNTIME_DIR when that is set, else
// "zeltrani-UID" in $TMPDIR (or /tmp). Each is made 0700 and checked (a real
// folder, the user's own, closed to everyone else); one that fails is never
// used, a fresh private folder with a unique name taking its place.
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
// The root in use ("" when none).
std::string path_root();

// Tests: these folders stand in for $XDG_RUNTIME_DIR (empty: not set) and
// $TMPDIR when T: and RAM: are placed without a root; path_reset_temp_places
// goes back to the environment.
void path_set_temp_places(std::string_view runtime_dir, std::string_view tmp_dir);
void path_reset_temp_places();
// The folders set by path_set_temp_places; false when none are set.
bool path_temp_places(std::string& runtime_dir, std::string& tmp_dir);

// Folder of the program's local sockets (the single-instance port and the
// ARexx port) when the environment's ZELTRANI_ROOT moves the tree: ROOT/ports,
// so copies in different trees never find each other. It follows the
// environment, not path_set_root, because the programs the program starts
// (the ARexx launcher) inherit it and must find the same folder. Empty when
// ZELTRANI_ROOT is not set.
std::string path_ports_folder();
