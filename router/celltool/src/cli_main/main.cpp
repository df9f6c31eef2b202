#include "cli.h"
#include "common/log.h"

int main(int argc, char** argv) {
    common::log_init("celltool");
    return celltool_main(argc, argv);
}
