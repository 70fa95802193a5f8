// The maker's update server: where the version file, the update package and
// the web browser package live. The host is a setting (the GUI's prefs, or a
// test pointing the updater at a local stand-in); the paths on it are fixed.
#pragma once

// Host of the update server (default of upd_host).
inline constexpr char upd_host_default[] = "zeltrani.app";
// Path of the version file for this program's platform.
inline constexpr char upd_version_path[] = "/update/aros-x86_64/version.txt";
// Path of the update package named when the version file names none.
inline constexpr char upd_package_path[] = "/update/aros-x86_64/Zeltrani.zip";
// Path of the web browser package.
inline constexpr char upd_browser_path[] = "/update/aros-x86_64/sparlin.zip";

// The host in use: upd_host_set's, else the environment variable
// ZT_UPDATE_HOST's, else upd_host_default. Never NULL.
const char* upd_host();
// Replaces the host for the rest of the run; NULL or "" goes back to the
// environment variable or the default. 0 (nothing changed) for a host of 256
// characters or more, or one holding a blank, '/', '?', '#' or '@'; else 1.
int upd_host_set(const char* host);

// "https://" + host + path, for the package when the version file names none
// and for the web browser package. Each call rewrites the text it returns.
const char* upd_default_package_url();
const char* upd_browser_url();
