// Starting other programs: always with an argument vector (never through a
// shell), standard input and output on /dev/null, without waiting unless
// asked to. Files and web addresses open in the desktop's own programs
// through xdg-open; a web address only when it is http or https.
#pragma once
#include "platform/amiga/types.h"

#include <string>
#include <vector>

constexpr Tag SYS_Dummy = TAG_USER + 32;
constexpr Tag SYS_Input = SYS_Dummy + 1;
constexpr Tag SYS_Output = SYS_Dummy + 2;
constexpr Tag SYS_Asynch = SYS_Dummy + 3;
constexpr Tag NP_StackSize = TAG_USER + 1000 + 11;

// Splits a command line as the Amiga shell does: words apart by blanks,
// double quotes group a word, and inside quotes *" is a quote, ** a star,
// *N a line feed and *E an escape.
std::vector<std::string> split_command_line(const std::string& line);

// Runs a command line (its first word the program, an Amiga-style or host
// path, or a name looked up in PATH). With SYS_Asynch: 0 when it started;
// otherwise its exit code. -1 when it could not be started. SYS_Input and
// SYS_Output are not used: the program's input and output are /dev/null.
// "Execute <script>" carries out a script of "Wait N" lines and one last
// "Run >NIL: <NIL: program args..." line (the program an existing executable
// file): it is checked whole first, and any other line runs nothing and
// gives -1. The program then starts detached, after the waits, in a session
// of its own.
LONG SystemTagList(const char* command, const TagItem* tags);

// True when only the user and root can change the file at this host path:
// a plain file of theirs, not writable by others, in folders (and through
// links) of theirs that others cannot write (a sticky folder such as /tmp
// excepted). A program named with a path, and a script to execute, are
// started only when this holds: a program in a folder someone else can
// write could be theirs.
bool program_trusted(const std::string& path);

// Starts a program with these arguments (argv[0] the program); true when it
// started. The program is not waited for.
bool run_program(const std::vector<std::string>& argv);
// Opens an existing file in the desktop's program for it.
bool open_file_host(const std::string& path);
// Opens an http or https address in the desktop's browser; anything else is
// refused.
bool open_url_host(const std::string& url);
// Collects programs started here that have ended.
void programs_reap();
// Tests: the program used in place of xdg-open; empty restores it.
void programs_set_opener(const std::string& program);
