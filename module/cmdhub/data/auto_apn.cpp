#include "auto_apn.h"

#include <atomic>
#include <memory>

#include "common/log.h"

namespace {
std::atomic<void (*)(const char*, const char*)> g_observer{nullptr};
}  // namespace

void zor_at_auto_apn_proc(intptr_t arg, int /*port*/) {
    std::unique_ptr<ZorAutoApnPlmn> plmn(reinterpret_cast<ZorAutoApnPlmn*>(arg));
    if (!plmn) {
        LOG_E("[zor_at_auto_apn_proc] p_plmn is NULL");
        return;
    }
    plmn->mcc[sizeof plmn->mcc - 1] = '\0';
    plmn->mnc[sizeof plmn->mnc - 1] = '\0';
    LOG_I("[zor_at_auto_apn_proc] mcc:[%s], mnc:[%s]", plmn->mcc, plmn->mnc);
    if (auto observer = g_observer.load()) observer(plmn->mcc, plmn->mnc);
}

void zor_at_auto_apn_set_observer(void (*observer)(const char*, const char*)) {
    g_observer = observer;
}
