// Zeltrani's program entry: start-up, the main loop and the shut-down.
#include "gui/app/startup.h"

int main(int argc, char** argv)
{
    return app_main(argc, argv);
}
