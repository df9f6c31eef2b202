// The data family in process against the modem simulator: the library's channels
// on a simulator's devices, completions and 1010 lists copied field by field, and
// every table put back between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "modemsim/testrig.h"
#include "modemsim/wildcard.h"
#include "modemsim_channels.h"
#include "property.h"
#include "rild/ril_support.h"

namespace dtest {

// One data-call record with its texts.
struct Call {
    int status, retry, cid, active;
    std::string type, ifname, addresses, dnses, gateways, pcscf;
    int mtu;
    bool operator==(const Call& o) const {
        return status == o.status && retry == o.retry && cid == o.cid && active == o.active &&
               type == o.type && ifname == o.ifname && addresses == o.addresses &&
               dnses == o.dnses && gateways == o.gateways && pcscf == o.pcscf && mtu == o.mtu;
    }
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.status << "," << c.retry << "," << c.cid << "," << c.active << ","
              << c.type << "," << c.ifname << "," << c.addresses << "," << c.dnses << ","
              << c.gateways << "," << c.pcscf << "," << c.mtu << "}";
}

enum class Payload { None, Calls, Ints, Strings, Text };

struct Done {
    int error = -1;
    size_t length = 0;
    std::vector<Call> calls;
    std::vector<int> ints;
    std::vector<std::string> strs;
};

inline std::mutex g_mutex;  // guards the lists below
inline std::vector<Done> g_done;
inline std::vector<std::vector<Call>> g_lists;  // unsolicited 1010
inline Payload g_shape = Payload::None;

inline std::vector<Call> calls_of(const void* data, size_t len) {
    std::vector<Call> out;
    auto* r = static_cast<const RIL_Data_Call_Response_v11*>(data);
    auto s = [](const char* t) { return std::string(t ? t : "<null>"); };
    for (size_t i = 0; data && i < len / sizeof *r; ++i)
        out.push_back({r[i].status, r[i].suggestedRetryTime, r[i].cid, r[i].active, s(r[i].type),
                       s(r[i].ifname), s(r[i].addresses), s(r[i].dnses), s(r[i].gateways),
                       s(r[i].pcscf), r[i].mtu});
    return out;
}

inline void on_complete(RIL_Token, int e, void* data, size_t len) {
    Done d;
    d.error = e;
    d.length = len;
    switch (g_shape) {
        case Payload::Calls:
            d.calls = calls_of(data, len);
            break;
        case Payload::Ints:
            for (size_t i = 0; data && i < len / sizeof(int); ++i)
                d.ints.push_back(static_cast<int*>(data)[i]);
            break;
        case Payload::Strings:
            for (size_t i = 0; data && i < len / sizeof(char*); ++i)
                d.strs.push_back(static_cast<char**>(data)[i]);
            break;
        case Payload::Text:
            if (data) d.strs.push_back(static_cast<char*>(data));
            break;
        case Payload::None:
            break;
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(d);
}
inline void on_unsol(int id, const void* data, size_t len) {
    if (id != RIL_UNSOL_DATA_CALL_LIST_CHANGED) return;
    std::lock_guard<std::mutex> lk(g_mutex);
    g_lists.push_back(calls_of(data, len));
}
inline void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
inline const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
inline void on_line(int, const char*, const char*) {}

// Waits cost nothing.
class NoWaitClock : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override { now_ += ms; }
    int64_t now_ms() override { return now_; }

private:
    int64_t now_ = 0;
};

inline std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

// SETUP_DATA_CALL's texts: entries 0 and 1 unread, then APN, user, password,
// auth, type and (when given) the cid.
struct SetupTexts {
    std::vector<std::string> texts;
    std::vector<char*> ptrs;
    SetupTexts(std::initializer_list<std::string> from_apn) : texts{"16", "0"} {
        texts.insert(texts.end(), from_apn);
        for (auto& t : texts) ptrs.push_back(&t[0]);
    }
    void* data() { return ptrs.data(); }
    size_t len() const { return ptrs.size() * sizeof(char*); }
};

constexpr int kCh = 1;
inline modemsim::TestRig* g_rig = nullptr;
inline RIL_Token kToken = reinterpret_cast<RIL_Token>(0x27);

class DataEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rig = new modemsim::TestRig;
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        rtest::open_library_channels(*g_rig, on_line);
        if (HasFatalFailure()) return;
        s_rilEnv = &kEnv;
        ASSERT_EQ(at_send_command(s_ATChannels[0], "AT+CGPIAF=1", nullptr), 0);
    }
    static void TearDownTestSuite() {
        s_rilEnv = nullptr;
        delete g_rig;
        g_rig = nullptr;
    }
    void SetUp() override {
        kestrel::ril_set_clock(&clock_);
        auto& c = g_rig->control();
        c.clear_rules();
        at_send_command(s_ATChannels[0], "AT+CGACT=0", nullptr);
        for (int cid = 1; cid <= 16; ++cid)
            at_send_command(s_ATChannels[0], ("AT+CGDCONT=" + std::to_string(cid)).c_str(),
                            nullptr);
        c.set_state("spactfb.cause", "0");
        // a re-attach of an earlier test is over
        ASSERT_TRUE(rtest::eventually(
            [] {
                AtResponseRecord* r = nullptr;
                at_send_command_singleline(s_ATChannels[0], "AT+CGATT?", "+CGATT:", &r);
                bool up = r && r->p_intermediates &&
                          std::strcmp(r->p_intermediates->line, "+CGATT: 1") == 0;
                at_response_free(r);
                return up;
            },
            3000));
        c.clear_transcript();
        for (int i = 0; i < MAX_PDP; ++i) {
            putPDP(i);
            s_PDP[i].socketId = -1;
            s_openchannelInfo[i] = {-1, 2, 0, 0};
        }
        for (auto& p : s_PDN) p = {-1, "", ""};
        ps_service_init();
        for (int i = 0; i < 6; ++i)
            for (const char* f : {"ip_type", "ip", "ipv6_ip", "dns1", "dns2"})
                property_set(("net.veth" + std::to_string(i) + "." + f).c_str(), "");
        s_isLTE = 1;
        s_modemConfig = 0;
        s_multiModeSim = 0;
        s_lastPdpFailCause[0] = 65535;
        s_failCount = 0;
        s_desiredRadioState[0] = 1;
        s_radioState[0] = 4;
        s_PSRegState[0] = 1;
        s_PSRegStateDetail[0] = 1;
        s_in4G[0] = 0;
        s_dataAllowed[0] = 1;
        s_manualSearchNetworkId = -1;
        s_swapCardInProcess = 0;
        s_setupDataCallRunning = 0;
        s_forceDefaultPDN[0] = 0;
        s_sessionId[0] = 0;
        s_isSimPresent[0] = 1;
        s_needReattach = 0;
        s_trafficClass[0] = 2;
        std::filesystem::create_directories(g_rig->path("/proc/net"));
        write_inet6("");
        std::filesystem::remove(g_rig->path("/run/rild/ifc.log"));
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_lists.clear();
    }
    void TearDown() override { kestrel::ril_set_clock(nullptr); }

    static void write_inet6(const std::string& text) {
        std::ofstream(g_rig->path("/proc/net/if_inet6")) << text;
    }
    // A context the modem has, as the initial attach or the hub defined it.
    static void define(int cid, const char* type, const char* apn = "internet") {
        std::string cmd = "AT+CGDCONT=" + std::to_string(cid) + ",\"" + type + "\",\"" + apn + "\"";
        ASSERT_EQ(at_send_command(s_ATChannels[0], cmd.c_str(), nullptr), 0);
    }
    static void rule(const std::string& pattern, std::vector<std::string> lines, int times = 0) {
        modemsim::RuleOptions o;
        o.times = times;
        g_rig->control().add_rule(pattern, lines, o);
    }
    Done request(int id, void* data, size_t len, Payload shape = Payload::Calls) {
        g_shape = shape;
        EXPECT_EQ(processDataRequest(id, data, len, kToken, kCh), 1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "request " << id << " completes once";
        Done d = g_done.empty() ? Done{} : g_done.back();
        g_done.clear();
        return d;
    }
    Done setup(SetupTexts t) { return request(RIL_REQUEST_SETUP_DATA_CALL, t.data(), t.len()); }
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    static int count_sent(const std::string& pattern) {
        int n = 0;
        for (const auto& l : sent()) n += modemsim::wildcard_match(pattern, l);
        return n;
    }

    NoWaitClock clock_;
};

}  // namespace dtest
