#include "mc_dial/mc_hybrid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/device_path.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_log.h"

bool check_TargetRE_enable() {
    FILE* f = fopen(device_path("/tmp/fwident-device-id").c_str(), "r");
    if (!f) {
        mc_log(MC_LOG_ERR, "open /tmp/fwident-device-id error\n");
        return false;
    }
    char ident[48] = "";
    int n = fscanf(f, "%47s", ident);
    fclose(f);
    if (n != 1) return false;
    char* devid = mc_uci_get_package_option("hybrid_mesh_settings", nullptr, "deviceid");
    bool match = devid && *devid && strstr(ident, devid) != nullptr;
    free(devid);
    return match;
}

int hybrid_check_mode() {
    switch (dial_role()) {
        case 3:
            return 3;
        case 1:
            return check_TargetRE_enable() ? 2 : 1;
        default:
            return 0;
    }
}

bool hybrid_is_fap() {
    return hybrid_check_mode() == 3;
}

bool hybridmesh_support() {
    char* enable = mc_uci_get_package_option("hybrid_mesh_settings", "info", "enable");
    bool on = enable && strstr(enable, "true") != nullptr;
    free(enable);
    return on;
}
