// Entry points of the UE route-selection policy manager (empty in this system)
// and the frame's registration with it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_upm.h"

namespace {

void* upmAllocFptrT(size_t size) {
    return std::calloc(1, size);
}
void upmFreeFptrT(void* p) {
    std::free(p);
}

void* upmCpyFptrT(void* dst, const void* src, size_t n) {
    if (dst == nullptr || src == nullptr) {
        LOG_E("upm: copy with a null pointer");
        return dst;
    }
    return std::memcpy(dst, src, n);
}

void* upmMemsetFptrT(void* p, int c, size_t n) {
    if (p == nullptr) {
        LOG_E("upm: memset with a null pointer");
        return p;
    }
    return std::memset(p, c, n);
}

int upmMemcmpFptrT(const void* a, const void* b, size_t n) {
    if (a == nullptr || b == nullptr) {
        LOG_E("upm: memcmp with a null pointer");
        return -1;
    }
    return std::memcmp(a, b, n);
}

void upmTraceFptrT(const char* text) {
    LOG_D("upm: %s", text ? text : "");
}

}  // namespace

extern "C" {

OperatorInfoList s_operatorInfoList;

void initOperatorInfoList(OperatorInfoList* list) {
    if (list == nullptr) return;
    list->next = list;
    list->prev = list;
}

void list_init(ListHead* list) {
    if (list == nullptr) return;
    list->next = list;
    list->prev = list;
}

int upm_context_manager_init(int, upmAllocFptr, upmFreeFptr, upmCpyFptr, upmMemsetFptr,
                             upmMemcmpFptr, upmTraceFptr) {
    return 1;
}
void upm_manage_ue_policy_command_hdlr(int, unsigned short, const char*, const UpmPlmn*,
                                       struct UePolicyCommand*) {}
void upm_unpack_and_updt_signalled_ursp_info(const char*) {}
void upm_get_packed_signalled_ursp_info(int*, char*) {}
void upm_upsi_list_pack(int*, char*) {}
int upm_get_ue_policy_info(void) {
    return 0;
}
int ursp_evaluate_func(int, const void*, int*, UrspEvalOutput*) {
    return 4;
}
void ursp_wlan_update_list(void) {}
void ursp_pdu_rel_update_list(void) {}
void ursp_updt_ursp_update_list(void) {}
void ursp_updt_ladn_update_list(void) {}
void ursp_updt_allow_nssai_update_list(void) {}

void initUpmContext(int channelID) {
    LOG_I("init upm context");
    upm_context_manager_init(0, upmAllocFptrT, upmFreeFptrT, upmCpyFptrT, upmMemsetFptrT,
                             upmMemcmpFptrT, upmTraceFptrT);
    FILE* f = std::fopen(device_path("/mnt/vendor/productinfo/initupm/ursp.txt").c_str(), "r");
    if (f == nullptr) {
        LOG_E("fopen error no. = %d", errno);
        return;
    }
    char word[2176] = "";
    int got = std::fscanf(f, "%2175s", word);
    std::fclose(f);
    if (got != 1 || word[0] == '\0') return;
    LOG_I("upm unpack and updt signalled ursp info");
    upm_unpack_and_updt_signalled_ursp_info(word);
    int length = 0;
    char text[2176] = "";
    upm_upsi_list_pack(&length, text);
    // The command is cut at 127 characters.
    std::string full = "AT+CSUEPOLISY=2," + std::to_string(length) + "," + text + ",0";
    std::string cmd = full.substr(0, 127);
    if (channelID < 0 || channelID >= MAX_AT_CHANNELS) return;
    int err =
        at_send_command(s_ATChannels[channelID] ? s_ATChannels[channelID] : &s_ATChannel[channelID],
                        cmd.c_str(), nullptr);
    if (err < 0) LOG_E("init upm context CSUEPOLISY err = %d", err);
}

}  // extern "C"
