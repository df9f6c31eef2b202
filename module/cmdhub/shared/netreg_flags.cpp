#include "netreg_flags.h"

#include <cstring>

#include "at_api.h"
#include "common/log.h"
#include "modem_reply.h"

netreg_registered_flags_t netreg_registered_flags;

namespace {

bool is_registered_stat(const char* stat) {
    return stat && (std::strcmp(stat, "1") == 0 || std::strcmp(stat, "5") == 0);
}

const char* stat_field(const ATUrcParams* p) {
    return p && p->argc > 0 && p->argv ? p->argv[0] : nullptr;
}

// One flag from the modem's read form; false when the reply has no stat (the
// priming stops there). A failed command leaves the flag as it was.
bool prime_flag(const char* query, const char* label, std::atomic<uint8_t>& flag) {
    ModemReply r;
    if (r.send(query) != ZOR_AT_OK) return true;
    const char* stat = r.field(0, 1);
    if (!stat) {
        LOG_E("[%s]: %s stat error!\n", "zor_network_status_init", label);
        return false;
    }
    flag = is_registered_stat(stat) ? 1 : 0;
    return true;
}

}  // namespace

int zor_cs_registered_get() {
    return netreg_registered_flags.cs.load();
}
int zor_eps_registered_get() {
    return netreg_registered_flags.eps.load();
}

void zor_cs_registered_update(const ATUrcParams* params) {
    netreg_registered_flags.cs = is_registered_stat(stat_field(params)) ? 1 : 0;
}
void zor_eps_registered_update(const ATUrcParams* params) {
    netreg_registered_flags.eps = is_registered_stat(stat_field(params)) ? 1 : 0;
}

void zor_network_status_init() {
    if (!prime_flag("AT+CEREG?", "CEREG", netreg_registered_flags.eps)) return;
    if (!prime_flag("AT+CREG?", "CREG", netreg_registered_flags.cs)) return;
    LOG_D("[%s]: cs registered %d, eps registered %d", "zor_network_status_init",
          zor_cs_registered_get(), zor_eps_registered_get());
}
