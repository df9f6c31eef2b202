// The two proactive commands the library answers partly itself: REFRESH (the
// modem's refresh result as the SIM refresh, the ISIM set up again, and the
// terminal response once the modem has refreshed) and SEND DTMF (the digits
// played into the call with AT+VTS).
#include "kestrel/ril_stk_refresh.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/at_tok.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_parser.h"
#include "kestrel/ril_stk_response.h"
#include "rild/ril_records.h"

namespace {

constexpr size_t kRefreshFilesMax = 127;
constexpr int kDtmfPauseMs = 2500;

// The last REFRESH command: written by the reader thread, read by its worker.
pthread_mutex_t s_refreshMutex = PTHREAD_MUTEX_INITIALIZER;  // guards s_refreshDetails
StkCommandDetails s_refreshDetails[SIM_COUNT];
bool s_hasRefreshDetails[SIM_COUNT] = {false};
unsigned char s_stkRefreshUnsolResponse[SIM_COUNT] = {0};  // atomic byte
int s_simIndex0 = 0;

bool refresh_details(StkCommandDetails& out) {
    pthread_mutex_lock(&s_refreshMutex);
    bool has = s_hasRefreshDetails[0];
    if (has) out = s_refreshDetails[0];
    pthread_mutex_unlock(&s_refreshMutex);
    return has;
}

void set_refresh_pending(bool v) {
    __atomic_store_n(&s_stkRefreshUnsolResponse[0], v ? 1 : 0, __ATOMIC_RELEASE);
}

// Takes the pending REFRESH: a second result line finds none, and a worker that
// ends late cannot clear the flag of the next command.
bool take_refresh_pending() {
    return __atomic_exchange_n(&s_stkRefreshUnsolResponse[0], 0, __ATOMIC_ACQ_REL) != 0;
}

void answer(const StkCommandDetails& det, int result, int addInfo, int simId) {
    StkResponseMessage m{};
    m.result = static_cast<unsigned char>(result);
    m.hasAdditionalInfo = addInfo >= 0 ? 1 : 0;
    m.additionalInfo = static_cast<unsigned char>(addInfo >= 0 ? addInfo : 0);
    sendTerminalResponse(&det, &m, simId, STK_TR_PLAIN, nullptr);
}

// The worker answers the REFRESH whose result came (its details taken then: a
// later REFRESH may replace the stored ones before the worker runs).
void processRefresh(int simId, StkCommandDetails det) {
    if (det.commandQualifier != 4) answer(det, 0x00, -1, simId);
}

void parseRefreshCmdIndResponse(int result, int simId) {
    (void)result;
    StkCommandDetails det{};
    if (!refresh_details(det) || det.typeOfCommand != STK_REFRESH || !take_refresh_pending())
        return;
    LOG_D("start processRefresh thread");
    try {
        std::thread(processRefresh, simId, det).detach();
    } catch (const std::system_error& e) {
        LOG_E("Failed to create processRefresh errno: %d", e.code().value());
    }
}

// The DTMF STRING's BCD digits in dialling order, one nibble value each.
std::vector<int> dtmf_digits(const StkTlv* t) {
    std::string hex(static_cast<size_t>(t->length) * 2 + 1, '\0');
    convertBinToHex(t->value, t->length, &hex[0]);
    hex.resize(static_cast<size_t>(t->length) * 2);
    std::string swapped(hex.size(), '\0');
    convertBCDToString(hex.c_str(), static_cast<int>(hex.size()), &swapped[0]);
    LOG_D("sendDtmfStr: %s", swapped.c_str());
    std::vector<int> out;
    for (char c : swapped) out.push_back(hexCharToInt(c));
    return out;
}

void play_digits(int simId, const std::vector<int>& digits) {
    static const char kTone[] = "0123456789*#";
    for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[i];
        char tone = 0;
        if (d >= 0 && d <= 0xB)
            tone = kTone[d];
        else if (d == 0xD)
            tone = 'w';
        else if (d == 0xC)
            kestrel::ril_clock().sleep_ms(kDtmfPauseMs);
        else if (d == 0xE && i % 2 == 0)
            ++i;  // the digit after it goes too
        if (tone && sendDtmfData(simId, tone) < 0) LOG_E("sendDtmfData error");
    }
}

void retrieveSendDtmf(int simId, std::string hex) {
    StkBerTlv ber{};
    if (parseProCommand(hex.c_str(), static_cast<int>(hex.size()), &ber) != 0) {
        LOG_E("parseProCommand error");
        return;
    }
    StkCommandDetails det{};
    if (processCommandDetails(ber.first, &det) == 0 && det.typeOfCommand == STK_SEND_DTMF) {
        if (phoneIsIdle(simId) == 0) {
            answer(det, 0x20, 0x07, simId);  // not in a speech call
        } else {
            for (const StkTlv* t = ber.first; t; t = t->next)
                if (t->tag == STK_TAG_DTMF_STRING && t->length > 0)
                    play_digits(simId, dtmf_digits(t));
            answer(det, 0x00, -1, simId);
        }
    }
    freeProCommand(&ber);
}

void initIsimAfterRefreshCallback(void* param) {
    int sim = param ? *static_cast<int*>(param) : 0;
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return;
    }
    int channelID = getChannel(sim);
    if (channelID < 0) return;
    initISIM(channelID);
    putChannel(channelID);
}

}  // namespace

namespace kestrel {

bool parse_refresh_line(const char* line, int& result, std::string& files) {
    if (line == nullptr) return false;
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int n = 0;
    char* s = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &result) < 0 ||
        at_tok_nextint(&cur, &n) < 0 || n < 0)
        return false;
    files.clear();
    for (int i = 0; i < (n == 0 ? 1 : n); ++i) {
        if (!at_tok_hasmore(&cur) || at_tok_nextstr(&cur, &s) < 0) return false;
        if (i > 0) files += ',';
        files += s;
        if (files.size() > kRefreshFilesMax) files.resize(kRefreshFilesMax);
    }
    return at_tok_hasmore(&cur) && at_tok_nextstr(&cur, &s) == 0;  // the application id
}

}  // namespace kestrel

extern "C" {

void retrieveRefresh(int simId, const char* hex) {
    StkBerTlv ber{};
    if (hex == nullptr || parseProCommand(hex, static_cast<int>(std::strlen(hex)), &ber) != 0) {
        LOG_E("parseProCommand error");
        return;
    }
    StkCommandDetails det{};
    bool has = processCommandDetails(ber.first, &det) == 0;
    freeProCommand(&ber);
    if (!has) return;
    pthread_mutex_lock(&s_refreshMutex);
    s_refreshDetails[0] = det;
    s_hasRefreshDetails[0] = true;
    pthread_mutex_unlock(&s_refreshMutex);
    if (det.commandQualifier == 4) {
        LOG_D("Type of Refresh is SIM_RESET");
        __atomic_store_n(&s_stkServiceRunning[0], 0, __ATOMIC_RELEASE);
    }
    set_refresh_pending(true);
    LOG_D("s_stkRefreshUnsolResponse[socket_id] = true");
    (void)simId;
}

void onStkRefreshResult(int simId, const char* line) {
    int result = 0;
    std::string files;
    if (!kestrel::parse_refresh_line(line, result, files)) {
        LOG_E("%s fail", line ? line : "");
        return;
    }
    // the card's ISIM application, as known before the refresh resets it
    bool isim = __atomic_load_n(&s_imsInitISIM[0], __ATOMIC_ACQUIRE) == 1;
    if (result == 2 || !files.empty()) __atomic_store_n(&s_imsInitISIM[0], -1, __ATOMIC_RELEASE);
    if (isim && result == 1) {
        __atomic_store_n(&s_imsInitISIM[0], -1, __ATOMIC_RELEASE);
        RIL_requestTimedCallback(initIsimAfterRefreshCallback, &s_simIndex0, nullptr);
    }
    LOG_D("refresh result is %d", result);
    parseRefreshCmdIndResponse(result, simId);
    char aid[] = "";
    RIL_SimRefreshResponse_v7 r = {result, &files[0], aid};
    RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_REFRESH, &r, sizeof r);
}

void startStkSendDtmf(int simId, const char* hex) {
    if (hex == nullptr || std::strlen(hex) <= 2) {
        LOG_E("Invalid input param, response == NULL");
        return;
    }
    if (stkCommandType(hex) != STK_SEND_DTMF) return;
    try {
        std::thread(retrieveSendDtmf, simId, std::string(hex)).detach();
    } catch (const std::system_error&) {
        LOG_E("Failed to create thread to process retrieveSendDtmf");
    }
}

int phoneIsIdle(int simId) {
    int channelID = getChannel(simId);
    if (channelID < 0) {
        LOG_E("channelID < 0");
        return 0;
    }
    kestrel::AtReply r;
    r.send_multiline(channelID, "AT+CLCC", "+CLCC:");
    putChannel(channelID);
    return r.ok() ? static_cast<int>(r.lines().size()) : 0;
}

int sendDtmfData(int simId, char c) {
    int channelID = getChannel(simId);
    if (channelID < 0) {
        LOG_E("get channel Failed ");
        return -1;
    }
    bool ok = kestrel::send_ok(channelID, std::string("AT+VTS=") + c);
    putChannel(channelID);
    return ok ? 0 : -1;
}

}  // extern "C"
