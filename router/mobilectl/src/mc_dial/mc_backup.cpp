// WAN backup and the hybrid mesh are not built yet: backup is never supported and
// the mesh is off, so the dial supervision runs as on a router without them. The
// switch only keeps the flag that "mc.dial" reports.
#include "mc_dial/mc_backup.h"

#include "mc_dial/dial_ctx.h"

bool dial_backup_supported() {
    return false;
}

void dial_backup_sw_on(_DIAL_CTX* ctx) {
    if (ctx) ctx->backup = 1;
}

void dial_backup_sw_off(_DIAL_CTX* ctx) {
    if (ctx) ctx->backup = 0;
}

bool hybrid_mesh_enabled() {
    return false;
}

int hybrid_state() {
    return 0;
}

void hybrid_state_reset(_DIAL_CTX*) {}
