// Zeltrani's program entry. The window and the connection to the service are
// not part of this build yet: the program starts its foundation (memory pool,
// data drawer and log), says what it can do so far, and ends.
#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cstdio>

int main()
{
    if (!mem_init()) {
        std::fprintf(stderr, "Zeltrani: no memory for the pool\n");
        return 20;
    }
    dir_create("PROGDIR:Zeltrani-Data");
    dir_create("PROGDIR:Zeltrani-Data/log");
    zt_logpath = "PROGDIR:Zeltrani-Data/log/log.txt";
    zt_log("start");
    std::printf("Zeltrani, a desktop client for an end-to-end encrypted messaging service.\n"
                "This build holds the libraries the client stands on (storage, cryptography,\n"
                "TLS and HTTPS, the service's wire format and Signal encryption, the chat\n"
                "store, picture, video and sound decoding); the window and the connection\n"
                "to the service are not there yet, so the program stops here.\n"
                "Log file: %s\n",
                host_path(zt_logpath).c_str());
    zt_log("koniec");
    mem_cleanup();
    return 0;
}
