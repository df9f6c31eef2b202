// The misc and data-event families in process against the modem simulator:
// the library's channels on a simulator's devices, every completion, unsolicited
// response and timed callback recorded, and the tables put back between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_data_unsol.h"
#include "kestrel/ril_misc.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "modemsim/testrig.h"
#include "modemsim/wildcard.h"
#include "modemsim_channels.h"
#include "property.h"
#include "rild/ril_support.h"

namespace mtest {

struct Done {
    int error = -1;
    size_t length = 0;
    std::string text;  // request 60's text, or the data as text
    std::vector<int> ints;
};

struct Unsol {
    int id;
    size_t length;
    std::string text;       // the data as text (NUL-terminated data)
    std::vector<int> ints;  // the data as ints
    std::vector<int> cids;  // 1010: the cid of each record (status -1: inactive)
};

struct Timed {
    RIL_TimedCallback fn;
    void* param;
};

inline std::mutex g_mutex;  // guards the lists below
inline std::vector<Done> g_done;
inline std::vector<Unsol> g_unsols;
inline std::vector<Timed> g_timed;
inline bool g_text_pointer = false;  // request 60 answers a pointer to its text

inline std::vector<int> ints_of(const void* data, size_t len) {
    std::vector<int> v(data ? len / sizeof(int) : 0);
    if (!v.empty()) std::memcpy(v.data(), data, v.size() * sizeof(int));
    return v;
}

inline void on_complete(RIL_Token, int e, void* data, size_t len) {
    Done d;
    d.error = e;
    d.length = len;
    if (g_text_pointer && data && len == sizeof(char*))
        d.text = *static_cast<char**>(data);
    else if (data)
        d.text.assign(static_cast<char*>(data), strnlen(static_cast<char*>(data), len));
    d.ints = ints_of(data, len);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(d);
}

inline void on_unsol(int id, const void* data, size_t len) {
    Unsol u{id, len, {}, ints_of(data, len), {}};
    if (data && id == 1006 && len >= sizeof(char*)) {
        u.text = static_cast<char* const*>(data)[0];
    } else if (data && id == RIL_UNSOL_DATA_CALL_LIST_CHANGED) {
        auto* r = static_cast<const RIL_Data_Call_Response_v11*>(data);
        for (size_t i = 0; i < len / sizeof *r; ++i)
            u.cids.push_back(r[i].status == -1 && r[i].active == 0 ? -r[i].cid : r[i].cid);
    } else if (data && len > 0 && static_cast<const char*>(data)[len - 1] == '\0') {
        u.text = static_cast<const char*>(data);
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsols.push_back(u);
}

inline void on_timed(RIL_TimedCallback fn, void* param, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_timed.push_back({fn, param});
}

inline const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
inline void on_line(int, const char*, const char*) {}

inline std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

constexpr int kCh = 1;
inline modemsim::TestRig* g_rig = nullptr;
inline RIL_Token kToken = reinterpret_cast<RIL_Token>(0x60);

class MiscModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        s_channelsOpened[0] = 1;  // the pool of the timed callbacks
        ASSERT_EQ(at_send_command(s_ATChannels[0], "AT+CGPIAF=1", nullptr), 0);
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        ASSERT_NE(g_rig, nullptr);
        auto& c = g_rig->control();
        c.clear_rules();
        at_send_command(s_ATChannels[0], "AT+CGACT=0", nullptr);
        c.clear_transcript();
        for (int i = 0; i < MAX_PDP; ++i) {
            putPDP(i);
            s_PDP[i].socketId = -1;
            s_openchannelInfo[i] = {-1, 2, 0, 0};
        }
        ps_service_init();
        for (int i = 0; i < 11; ++i)
            for (const char* f : {"ip_type", "ip", "ipv6_ip"})
                property_set(("net.veth" + std::to_string(i) + "." + f).c_str(), "");
        property_set("ctl.stop", "");
        s_isLTE = 1;
        s_isNR = 0;
        s_modemConfig = 0;
        s_radioState[0] = RADIO_STATE_SIM_READY;
        s_activeCid = -1;
        s_swapCardInProcess = 0;
        s_maybeAddCall = 0;
        s_in4G[0] = 0;
        s_callFailCause[0] = 65535;
        std::filesystem::remove(g_rig->path("/run/rild/ifc.log"));
        clear();
    }
    void TearDown() override { free_timed(); }

    static void clear() {
        free_timed();
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_unsols.clear();
    }
    // Records of the data family's callbacks that the test did not run.
    static void free_timed() {
        std::lock_guard<std::mutex> lk(g_mutex);
        for (const auto& t : g_timed)
            if (t.fn == queryVideoCid || t.fn == onDataReAttach || t.fn == sendDataCallListCallback)
                delete static_cast<DataEventRecord*>(t.param);
        g_timed.clear();
    }
    // Takes the recorded callbacks (the test owns their records now).
    static std::vector<Timed> take_timed() {
        std::lock_guard<std::mutex> lk(g_mutex);
        std::vector<Timed> out;
        out.swap(g_timed);
        return out;
    }
    static std::vector<Unsol> unsols() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_unsols;
    }
    static std::vector<int> unsol_ids() {
        std::vector<int> out;
        for (const auto& u : unsols()) out.push_back(u.id);
        return out;
    }
    Done request(int id, const void* data, size_t len) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        g_text_pointer = id == RIL_REQUEST_OEM_HOOK_STRINGS;
        EXPECT_EQ(processMiscRequests(id, const_cast<void*>(data), len, kToken, kCh), 1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "request " << id << " completes once";
        Done d = g_done.empty() ? Done{} : g_done.front();
        g_done.clear();
        return d;
    }
    Done raw(const std::string& cmd) {
        const char* v[1] = {cmd.c_str()};
        return request(RIL_REQUEST_OEM_HOOK_STRINGS, v, sizeof v);
    }
    Done ints(int id, std::vector<int> v) {
        return request(id, v.empty() ? nullptr : v.data(), v.size() * sizeof(int));
    }
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    static void rule(const std::string& pattern, std::vector<std::string> lines) {
        g_rig->control().add_rule(pattern, lines);
    }
    static void define_active(int cid) {
        std::string c = std::to_string(cid);
        at_send_command(s_ATChannels[0], ("AT+CGDCONT=" + c + ",\"IP\",\"internet\"").c_str(),
                        nullptr);
        at_send_command(s_ATChannels[0], ("AT+CGACT=1," + c).c_str(), nullptr);
    }
};

}  // namespace mtest
