// Stands for the host that hands the library a UE-policy report (which this
// system leaves open) with a policy manager that packs argv[1] as the
// signalled policies: the library then replaces the policy file with it. The
// report is for SIM 1, which takes no channel, so no modem is needed.
#include <cstdlib>
#include <cstring>

#include "kestrel/ril_misc.h"

namespace {
const char* g_packed = "";
}

// Takes the place of the library's empty manager.
extern "C" void upm_get_packed_signalled_ursp_info(int* length, char* text) {
    *length = static_cast<int>(std::strlen(g_packed));
    std::strcpy(text, g_packed);
}

int main(int argc, char** argv) {
    if (argc != 2 || std::strlen(argv[1]) >= 2176) return 2;
    g_packed = argv[1];
    commandHdlrListPackCallBack(new UePolicyReport{1, strdup("+CSUEPOLICY: 1,4,\"0A0B\"")});
    return 0;
}
