#include <cstdio>

#include "cli.h"
#include "common/log.h"

int main(int argc, char** argv) {
    // Output is held until the command is done, so that what a command turned
    // away by a busy service would print can be dropped (celltool_main).
    static char out[64 * 1024];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    common::log_init("celltool");
    return celltool_main(argc, argv);
}
