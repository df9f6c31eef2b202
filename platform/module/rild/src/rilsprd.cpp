// Support library of the radio daemon, as the vendor library sees it.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "rild/ril_support.h"
#include "rild/rild_host_state.h"

extern "C" {
int s_modemConfig = 0;
int s_multiModeSim = 0;
char g_cmd_hub_connected = 0;
}

namespace {

std::atomic<int> g_channel_state{-1};
std::mutex g_record_mutex;  // serialises appends to the interface record

const char* const kRequestNames[] = {
    nullptr,
    "GET_SIM_STATUS",
    "ENTER_SIM_PIN",
    "ENTER_SIM_PUK",
    "ENTER_SIM_PIN2",
    "ENTER_SIM_PUK2",
    "CHANGE_SIM_PIN",
    "CHANGE_SIM_PIN2",
    "ENTER_NETWORK_DEPERSONALIZATION",
    "GET_CURRENT_CALLS",
    "DIAL",
    "GET_IMSI",
    "HANGUP",
    "HANGUP_WAITING_OR_BACKGROUND",
    "HANGUP_FOREGROUND_RESUME_BACKGROUND",
    "SWITCH_WAITING_OR_HOLDING_AND_ACTIVE",
    "CONFERENCE",
    "UDUB",
    "LAST_CALL_FAIL_CAUSE",
    "SIGNAL_STRENGTH",
    "VOICE_REGISTRATION_STATE",
    "DATA_REGISTRATION_STATE",
    "OPERATOR",
    "RADIO_POWER",
    "DTMF",
    "SEND_SMS",
    "SEND_SMS_EXPECT_MORE",
    "SETUP_DATA_CALL",
    "SIM_IO",
    "SEND_USSD",
    "CANCEL_USSD",
    "GET_CLIR",
    "SET_CLIR",
    "QUERY_CALL_FORWARD_STATUS",
    "SET_CALL_FORWARD",
    "QUERY_CALL_WAITING",
    "SET_CALL_WAITING",
    "SMS_ACKNOWLEDGE",
    "GET_IMEI",
    "GET_IMEISV",
    "ANSWER",
    "DEACTIVATE_DATA_CALL",
    "QUERY_FACILITY_LOCK",
    "SET_FACILITY_LOCK",
    "CHANGE_BARRING_PASSWORD",
    "QUERY_NETWORK_SELECTION_MODE",
    "SET_NETWORK_SELECTION_AUTOMATIC",
    "SET_NETWORK_SELECTION_MANUAL",
    "QUERY_AVAILABLE_NETWORKS",
    "DTMF_START",
    "DTMF_STOP",
    "BASEBAND_VERSION",
    "SEPARATE_CONNECTION",
    "SET_MUTE",
    "GET_MUTE",
    "QUERY_CLIP",
    "LAST_DATA_CALL_FAIL_CAUSE",
    "DATA_CALL_LIST",
    "RESET_RADIO",
    "OEM_HOOK_RAW",
    "OEM_HOOK_STRINGS",
    "SCREEN_STATE",
    "SET_SUPP_SVC_NOTIFICATION",
    "WRITE_SMS_TO_SIM",
    "DELETE_SMS_ON_SIM",
    "SET_BAND_MODE",
    "QUERY_AVAILABLE_BAND_MODE",
    "STK_GET_PROFILE",
    "STK_SET_PROFILE",
    "STK_SEND_ENVELOPE_COMMAND",
    "STK_SEND_TERMINAL_RESPONSE",
    "STK_HANDLE_CALL_SETUP_REQUESTED_FROM_SIM",
    "EXPLICIT_CALL_TRANSFER",
    "SET_PREFERRED_NETWORK_TYPE",
    "GET_PREFERRED_NETWORK_TYPE",
    "GET_NEIGHBORING_CELL_IDS",
    "SET_LOCATION_UPDATES",
    "CDMA_SET_SUBSCRIPTION_SOURCE",
    "CDMA_SET_ROAMING_PREFERENCE",
    "CDMA_QUERY_ROAMING_PREFERENCE",
    "SET_TTY_MODE",
    "QUERY_TTY_MODE",
    "CDMA_SET_PREFERRED_VOICE_PRIVACY_MODE",
    "CDMA_QUERY_PREFERRED_VOICE_PRIVACY_MODE",
    "CDMA_FLASH",
    "CDMA_BURST_DTMF",
    "CDMA_VALIDATE_AND_WRITE_AKEY",
    "CDMA_SEND_SMS",
    "CDMA_SMS_ACKNOWLEDGE",
    "GSM_GET_BROADCAST_SMS_CONFIG",
    "GSM_SET_BROADCAST_SMS_CONFIG",
    "GSM_SMS_BROADCAST_ACTIVATION",
    "CDMA_GET_BROADCAST_SMS_CONFIG",
    "CDMA_SET_BROADCAST_SMS_CONFIG",
    "CDMA_SMS_BROADCAST_ACTIVATION",
    "CDMA_SUBSCRIPTION",
    "CDMA_WRITE_SMS_TO_RUIM",
    "CDMA_DELETE_SMS_ON_RUIM",
    "DEVICE_IDENTITY",
    "EXIT_EMERGENCY_CALLBACK_MODE",
    "GET_SMSC_ADDRESS",
    "SET_SMSC_ADDRESS",
    "REPORT_SMS_MEMORY_STATUS",
    "REPORT_STK_SERVICE_IS_RUNNING",
    "CDMA_GET_SUBSCRIPTION_SOURCE",
    "ISIM_AUTHENTICATION",
    "ACKNOWLEDGE_INCOMING_GSM_SMS_WITH_PDU",
    "STK_SEND_ENVELOPE_WITH_STATUS",
    "VOICE_RADIO_TECH",
    "GET_CELL_INFO_LIST",
    "SET_UNSOL_CELL_INFO_LIST_RATE",
    "SET_INITIAL_ATTACH_APN",
    "IMS_REGISTRATION_STATE",
    "IMS_SEND_SMS",
    "SIM_TRANSMIT_APDU_BASIC",
    "SIM_OPEN_CHANNEL",
    "SIM_CLOSE_CHANNEL",
    "SIM_TRANSMIT_APDU_CHANNEL",
    "NV_READ_ITEM",
    "NV_WRITE_ITEM",
    "NV_WRITE_CDMA_PRL",
    "NV_RESET_CONFIG",
    "SET_UICC_SUBSCRIPTION",
    "ALLOW_DATA",
    "GET_HARDWARE_CONFIG",
    "SIM_AUTHENTICATION",
    "GET_DC_RT_INFO",
    "SET_DC_RT_INFO_RATE",
    "SET_DATA_PROFILE",
    "SHUTDOWN",
    "GET_RADIO_CAPABILITY",
    "SET_RADIO_CAPABILITY",
    "START_LCE",
    "STOP_LCE",
    "PULL_LCEDATA",
    "GET_ACTIVITY_INFO",
};

// Interface changes are real only where a test asked for it inside a network
// namespace of its own (KR_IFC_REAL=1), or on the device (no device root).
bool ifc_real() {
    if (!common::on_build_host()) return true;
    const char* v = std::getenv("KR_IFC_REAL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Appends one line to /run/rild/ifc.log under the device root.
int ifc_record(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_record_mutex);
    mkdir(device_path("/run").c_str(), 0755);
    mkdir(device_path("/run/rild").c_str(), 0755);
    FILE* f = std::fopen(device_path("/run/rild/ifc.log").c_str(), "a");
    if (f == nullptr) return -1;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
    return 0;
}

bool valid_ifname(const char* name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) >= IFNAMSIZ) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == ' ' || *p == '\n') return false;
    return true;
}

int ifc_socket(int family = AF_INET) {
    return socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int set_flags(const char* name, short set, short clear) {
    int s = ifc_socket();
    if (s < 0) return -1;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int ret = -1;
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags = static_cast<short>((ifr.ifr_flags | set) & ~clear);
        ret = ioctl(s, SIOCSIFFLAGS, &ifr) == 0 ? 0 : -1;
    }
    close(s);
    return ret;
}

struct In6Ifreq {  // the kernel's in6_ifreq
    struct in6_addr addr;
    uint32_t prefixlen;
    int ifindex;
};

}  // namespace

extern "C" {

const char* requestToString(int request) {
    constexpr int n = static_cast<int>(sizeof kRequestNames / sizeof kRequestNames[0]);
    if (request > 0 && request < n) return kRequestNames[request];
    if (request >= 2000) return "VENDOR_REQUEST";
    return "<unknown request>";
}

int isPrimaryCardWorkMode(int workMode) {
    // Work modes of a primary card: the LTE-capable multi-mode values.
    return workMode >= 6 && workMode != 10 ? 1 : 0;
}

void g_tarvo_channel_state_set(int state) {
    g_channel_state = state;
    LOG_D("channel state %d", state);
}

int rild_channel_state_get(void) {
    return g_channel_state.load();
}

int socket_local_client(const char* name, int namespaceId, int type) {
    (void)namespaceId;  // the abstract name maps to a path socket under the device root
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return -1;
    int sock_type = type == 1 ? SOCK_STREAM : type == 2 ? SOCK_DGRAM : SOCK_SEQPACKET;
    std::string path = device_path(std::string("/dev/socket/") + name);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, sock_type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ifc_init(void) {
    return 0;
}
void ifc_close(void) {}

int ifc_enable(const char* ifname) {
    if (!valid_ifname(ifname)) return -1;
    if (!ifc_real()) return ifc_record(std::string("enable ") + ifname);
    return set_flags(ifname, IFF_UP, 0);
}

int ifc_disable(const char* ifname) {
    if (!valid_ifname(ifname)) return -1;
    if (!ifc_real()) return ifc_record(std::string("disable ") + ifname);
    return set_flags(ifname, 0, IFF_UP);
}

int ifc_add_address(const char* ifname, const char* address, int prefixlen) {
    if (!valid_ifname(ifname) || address == nullptr) return -1;
    struct in_addr a4;
    struct in6_addr a6;
    bool v4 = inet_pton(AF_INET, address, &a4) == 1;
    bool v6 = !v4 && inet_pton(AF_INET6, address, &a6) == 1;
    if (!v4 && !v6) return -1;
    if (prefixlen < 0 || prefixlen > (v4 ? 32 : 128)) return -1;
    if (!ifc_real())
        return ifc_record(std::string("add_address ") + ifname + " " + address + "/" +
                          std::to_string(prefixlen));
    if (v4) {
        int s = ifc_socket();
        if (s < 0) return -1;
        struct ifreq ifr {};
        std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
        auto* sin = reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr);
        sin->sin_family = AF_INET;
        sin->sin_addr = a4;
        int ret = ioctl(s, SIOCSIFADDR, &ifr);
        if (ret == 0) {
            sin->sin_addr.s_addr = prefixlen ? htonl(~0u << (32 - prefixlen)) : 0;
            ret = ioctl(s, SIOCSIFNETMASK, &ifr);
        }
        close(s);
        return ret == 0 ? 0 : -1;
    }
    int s = ifc_socket(AF_INET6);
    if (s < 0) return -1;
    In6Ifreq req{};
    req.addr = a6;
    req.prefixlen = static_cast<uint32_t>(prefixlen);
    req.ifindex = static_cast<int>(if_nametoindex(ifname));
    int ret = req.ifindex > 0 ? ioctl(s, SIOCSIFADDR, &req) : -1;
    close(s);
    return ret == 0 ? 0 : -1;
}

int ifc_clear_addresses(const char* ifname) {
    if (!valid_ifname(ifname)) return -1;
    if (!ifc_real()) return ifc_record(std::string("clear_addresses ") + ifname);
    int s = ifc_socket();
    if (s < 0) return -1;
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    auto* sin = reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    int ret = ioctl(s, SIOCSIFADDR, &ifr);
    close(s);
    return ret == 0 ? 0 : -1;
}

int ifc_get_ifindex(const char* ifname, int* if_indexp) {
    if (!valid_ifname(ifname) || if_indexp == nullptr) return -1;
    if (!ifc_real()) {
        // Recorded interfaces get a stable made-up index.
        *if_indexp = 100 + static_cast<int>(std::strlen(ifname));
        return 0;
    }
    unsigned idx = if_nametoindex(ifname);
    if (idx == 0) return -1;
    *if_indexp = static_cast<int>(idx);
    return 0;
}

static int default_route(const char* ifname, in_addr_t gateway, unsigned long op) {
    int s = ifc_socket();
    if (s < 0) return -1;
    struct rtentry rt {};
    auto* dst = reinterpret_cast<struct sockaddr_in*>(&rt.rt_dst);
    auto* gw = reinterpret_cast<struct sockaddr_in*>(&rt.rt_gateway);
    auto* mask = reinterpret_cast<struct sockaddr_in*>(&rt.rt_genmask);
    dst->sin_family = gw->sin_family = mask->sin_family = AF_INET;
    gw->sin_addr.s_addr = gateway;
    rt.rt_flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
    char dev[IFNAMSIZ];
    std::strncpy(dev, ifname, IFNAMSIZ - 1);
    dev[IFNAMSIZ - 1] = '\0';
    rt.rt_dev = dev;
    int ret = ioctl(s, op, &rt);
    close(s);
    return ret == 0 ? 0 : -1;
}

int ifc_create_default_route(const char* ifname, in_addr_t gateway) {
    if (!valid_ifname(ifname)) return -1;
    if (!ifc_real()) {
        char text[INET_ADDRSTRLEN] = "";
        struct in_addr a;
        a.s_addr = gateway;
        inet_ntop(AF_INET, &a, text, sizeof text);
        return ifc_record(std::string("default_route ") + ifname + " " + text);
    }
    return default_route(ifname, gateway, SIOCADDRT);
}

int ifc_remove_default_route(const char* ifname) {
    if (!valid_ifname(ifname)) return -1;
    if (!ifc_real()) return ifc_record(std::string("remove_default_route ") + ifname);
    return default_route(ifname, 0, SIOCDELRT);
}

}  // extern "C"
