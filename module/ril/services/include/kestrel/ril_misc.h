// The misc family: identity, baseband version, mute, screen state, bands and
// IMEI requests, the raw AT pass-through (request 60) with its follow-ups, and
// the +CTZV and +SPCLB lines; and the UE route-selection policy glue.
#pragma once

#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The last screen state that request 61 set lives in s_screenState (signal).
int processMiscRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processMiscUnsolicited(int simId, const char* line);

void requestSendAT(int channelID, const char* cmd, size_t datalen, RIL_Token t);
int getFastDormancyTime(int screenOn);
void onQuerySignalStrength(void* simIdPtr);
void onQuerySignalStrengthLTE(void* simIdPtr);
void reportDataCallInactive(int cid);
void downPdpInterface(int cid);

// The 15 GSM band masks; a mask's index is the last parameter of AT+SBAND.
extern const int gsmBandMap[15];

// A UE-policy command the manager asks the modem to apply.
typedef struct UePolicyCommand UePolicyCommand;
struct UePolicyCommand {
    unsigned char type;
    unsigned short length;
    char text[2176];  // hexadecimal, empty when the manager filled nothing
};
// A policy report of the modem: "...: <reporting>,<length>,<list>".
typedef struct UePolicyReport {
    int simId;
    char* text;  // heap (malloc); freed with the record
} UePolicyReport;

int uePolicyCommandHdlr(int channelID, const UePolicyCommand* command);
void upsiListPack(int channelID, int simId);
// Takes a heap UePolicyReport (new) and frees it with its text.
void commandHdlrListPackCallBack(void* param);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace kestrel {

// How request 60 sends a command and what it does afterwards.
struct RawAtForm {
    enum Kind {
        Plain,
        CgdataTest,    // AT+CGDATA=?
        CgdataUp,      // AT+CGDATA with a cid 1 to 11: bring the call up
        CgdataNoCid,   // refused: no cid, or one out of range
        CgactDownOne,  // AT+CGACT=0,<cid 1 to 11>
        CgactDownAll,  // AT+CGACT=0
        CgactUp,       // AT+CGACT=1...
        Snvm,          // AT+SNVM=1 with a PDU
        SnvmNoPdu,
        SmsRead,  // AT+CMGR
        SmsList,  // AT+CMGL (also AT+CMGLEX)
        // refused: a CR or LF before the text's end would leave what follows
        // in the modem's line buffer, in front of the channel's next command
        MoreThanOneLine,
        // refused outside a message text: no AT prefix at the start, so no
        // command line (a modem leaves one without its prefix unanswered)
        NoCommand,
    };
    Kind kind = Plain;
    int cid = -1;
    std::string command;  // what goes to the modem
    std::string pdu;      // AT+SNVM=1 only
};
RawAtForm parse_raw_at_form(const char* cmd);

// The baseband version from AT+CGMR's lines ("" when nothing is found).
std::string baseband_version(const std::vector<std::string>& lines);
// The AT+SBAND parameter of a list of GSM bands (1 to 4).
int gsm_band_index(const int* bands, size_t count);
// The five LTE mask words w0..w4 of a band list (up to the first 0); false
// when no band is set.
bool lte_band_words(const int* bands, size_t count, unsigned words[5]);

// The traffic descriptor of request 4051.
struct TrafficDescriptor {
    bool matchAll = true;
    bool hasAppId = false;
    unsigned char osId[4] = {}, appId[4] = {};
    bool hasIpv4 = false;
    unsigned char ipv4[4] = {}, ipv4Mask[4] = {};
    bool hasIpv6 = false;
    unsigned char ipv6[16] = {};
    int ipv6Prefix = 0;
    bool hasProtocol = false;
    unsigned char protocol = 0;
    bool hasPort = false, hasPortRange = false;
    unsigned char port[2] = {}, portLow[2] = {}, portHigh[2] = {};
    bool hasSpi = false;
    unsigned char spi[4] = {};
    bool hasTos = false;
    unsigned char tos = 0, tosMask = 0;
    bool hasFlowLabel = false;
    unsigned char flowLabel[3] = {};
    std::vector<std::string> dnns;  // each up to 103 bytes
    std::vector<int> capabilities;
};
// The request's data as the host lays it out: the capabilities, the component
// texts (hexadecimal, "" or null when absent) and numbers (0 when absent), and
// the DNNs. A port range has portHigh above 0.
constexpr int kUrspMaxCapabilities = 4;
constexpr int kUrspMaxDnns = 4;
struct UrspRequest {
    int capabilityNum;
    int capability[kUrspMaxCapabilities];
    char* osId;
    char* appId;
    char* ipv4;
    char* ipv4Mask;
    char* ipv6;
    int ipv6Prefix;
    int protocol;
    int portLow;
    int portHigh;
    char* spi;
    int tos;
    int tosMask;
    char* flowLabel;
    int dnnNum;
    char* dnn[kUrspMaxDnns];
};
// False when a text is not hex or does not fit its field.
bool build_traffic_descriptor(const UrspRequest& req, TrafficDescriptor& out);

}  // namespace kestrel
#endif
