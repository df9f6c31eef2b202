// libcellsvc: the client library of the router's mobile service.
//
// Every member blocks until the service has answered or the time-out has passed
// (then it returns false). A time-out of -1 (what every caller passes) or 0 picks
// the member's own default; other values are milliseconds. A setter succeeded when
// it returns true and the MP_Ret result word is 0.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "libcellsvc/mp_records.h"

// Result words of MP_Ret beyond 0 (success).
#define MP_RET_OK 0
#define MP_RET_FAILED 1       // the module refused or the service gave no answer
#define MP_RET_BAD_INPUT 2    // the request was not sent: a value was malformed
#define MP_RET_UNSUPPORTED 3  // the module cannot do this

namespace cellsvc {
class Backend;
}

class CMobileClient {
public:
    CMobileClient();
    ~CMobileClient();
    CMobileClient(const CMobileClient&) = delete;
    CMobileClient& operator=(const CMobileClient&) = delete;

    // SIM
    bool GetSimStatus(MP_SimStatus* st, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetSimICCID(MP_SimICCID* iccid, int timeout = -1, MP_CbParam* cb = nullptr);
    bool EnterPin(const char* pin, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool EnterPuk(const MP_SimPuk* puk, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ChangePin(const MP_ChangePin* pins, MP_Ret* ret, int timeout = -1,
                   MP_CbParam* cb = nullptr);
    bool SetSimLock(const MP_SimLock* lock, MP_Ret* ret, int timeout = -1,
                    MP_CbParam* cb = nullptr);

    // SMS and USSD
    bool SendSmsMessage(const MP_SmsOutbox* sms, MP_SmsSendResp* resp, int timeout = -1,
                        MP_CbParam* cb = nullptr);
    bool SendUssdReq(const MP_UssdMsg* msg, MP_Ret* ret, int timeout = -1,
                     MP_CbParam* cb = nullptr);
    bool CancelUssdReq(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetUssdResp(MP_MtUssdStrType* resp, int timeout = -1, MP_CbParam* cb = nullptr);

    // Data connection, status and profiles
    bool GetRtParam(MP_RtParam* rt, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetRegStat(MP_RegStat* reg, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetAllStatus(MP_StatAll* all, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetProfileList(PROF_LIST* list, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetAllConfig(const MP_CfgAll* cfg, MP_Ret* ret, int timeout = -1,
                      MP_CbParam* cb = nullptr);
    bool SetCurrProf(int index, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);

    // Module, cells and networks
    bool GetSoftVersion(MP_SoftVersion* ver, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetCellInfo(MP_CellInfo* cell, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetLTECPhyCAInfo(MP_CAInfo* ca, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetAvailableNet(MP_NetInfo* net, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetNetSel(const MP_NetSel* sel, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetAvailableBand(MP_BandInfo* band, int timeout = -1, MP_CbParam* cb = nullptr);
    bool AbortScanBand(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetSupportBand(MP_BandSel* band, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetBandSelect(const MP_BandSel* band, MP_Ret* ret, int timeout = -1,
                       MP_CbParam* cb = nullptr);

    // One raw AT command; the module's reply text (final result included).
    bool SendATcmd(const MP_SendAtcmd* cmd, MP_GetResult* result, int timeout = -1,
                   MP_CbParam* cb = nullptr);

    // Service upkeep and its data store
    bool ChangeLogLevel(int level, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ExitProcess(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ReadData(MP_UserData* data, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool WriteData(const MP_UserData* data, MP_Ret* ret, int timeout = -1,
                   MP_CbParam* cb = nullptr);
    bool SaveDataToFlash(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool LoadDataFromFlash(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ResetDataInFlash(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);

    // Status: the router's view (AP) and the module's (Modem)
    bool GetCallFailReason(int32_t* reason, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetOperatorName(MP_OperatorName* name, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetConnState(int32_t* state, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemConnState(int32_t* state, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemPrefNetType(int32_t* pref, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetPrefNetType(int32_t* pref, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetNetSelMode(int32_t* mode, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemRegStat(MP_RegStat* reg, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetDataSwitch(int32_t* on, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetRoamSwitch(int32_t* on, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemNetSel(MP_NetSel* sel, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemMobileCode(MP_MobileCode* code, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetMobileCode(MP_MobileCode* code, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetRoamStat(int32_t* roam, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetNetType(int32_t* type, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemSigLevel(int32_t* level, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetSigLevel(int32_t* level, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetPktStat(MP_PktStat* stat, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetNetSelStat(int32_t* state, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetBandSelect(MP_BandSel* band, int timeout = -1, MP_CbParam* cb = nullptr);

    // Settings and actions
    bool AbortScanNet(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetRoamSwitch(int on, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetDataSwitch(int on, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetPrefNetType(int pref, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    // 0 on, 1 off (radio off), 2 factory test mode (not supported), 3 shutdown
    bool SetModemMode(int mode, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ConnectBackHaul(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool DisconnectBackHaul(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool UpdateBackHaul(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetRatBandAuto(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);

    // Profiles (index counted from 1); the Wzd forms store without applying.
    bool AddProfile(const PROF_STRU* prof, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool AddProfileWzd(const PROF_STRU* prof, MP_Ret* ret, int timeout = -1,
                       MP_CbParam* cb = nullptr);
    bool EditProfile(const PROF_STRU* prof, int index, MP_Ret* ret, int timeout = -1,
                     MP_CbParam* cb = nullptr);
    bool EditProfileWzd(const PROF_STRU* prof, int index, MP_Ret* ret, int timeout = -1,
                        MP_CbParam* cb = nullptr);
    bool DelProfile(int index, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool ReloadIspFile(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);

    // Radio information, gathered afresh from the module
    bool GetRfSigInfo(MP_SigInfo* sig, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemSigInfo(MP_SigInfo* sig, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetRfBandInfo(MP_RfBandInfo* band, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemRfBandInfo(MP_RfBandInfo* band, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemCellLocationInfo(MP_CellLocation* loc, int timeout = -1, MP_CbParam* cb = nullptr);
    bool UpdateRfCAInfo(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetModemLTECPhyCAInfo(MP_CAInfo* ca, int timeout = -1, MP_CbParam* cb = nullptr);

    // SIM, voice and the SMS database of celltool's sim, sms and voice commands
    // detail: 0 not inserted or error, 1 not inserted, 2 error, 3 ready, 4 PIN locked,
    // 5 PIN verified, 6 PUK locked, 7 locked for ever.
    bool GetSimStatusForWebStatus(int32_t* detail, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetPinStatus(MP_PinStatus* pins, int timeout = -1, MP_CbParam* cb = nullptr);
    // -1 invalid (no card), 0 GSM card, 1 CDMA card
    bool GetCardType(int32_t* type, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetSimIMSI(MP_SimIMSI* imsi, int timeout = -1, MP_CbParam* cb = nullptr);
    bool GetSimNumber(MP_SimNumber* num, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetUimPowerDown(int slot, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool SetUimPowerUp(int slot, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool StartVoiceCall(const MP_VoiceCall* call, MP_Ret* ret, int timeout = -1,
                        MP_CbParam* cb = nullptr);
    bool EndVoiceCall(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool StartVoiceDTMF(char digit, MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    bool EndVoiceDTMF(MP_Ret* ret, int timeout = -1, MP_CbParam* cb = nullptr);
    // One JSON request of the SMS database; the JSON reply (at most MP_SMS_REPLY_MAX
    // bytes with its NUL) goes to reply. README.md has the requests and replies.
    bool smsHandler(const char* request, char* reply, int timeout = -1, MP_CbParam* cb = nullptr);

    // The last call was turned away: every client slot of the service was taken
    // (the library has said so on standard error).
    bool ServiceBusy() const;

    // Tests: talk to this service instead of the default one.
    void SetBackend(std::shared_ptr<cellsvc::Backend> backend);

private:
    std::shared_ptr<cellsvc::Backend> backend() const;
    std::shared_ptr<cellsvc::Backend> backend_;
};

// Plain functions over the default service.
bool GetSimStatus(MP_SimStatus* st, int timeout = -1, MP_CbParam* cb = nullptr);
bool GetAllStatus(MP_StatAll* all, int timeout = -1, MP_CbParam* cb = nullptr);
bool GetRtParam(MP_RtParam* rt, int timeout = -1, MP_CbParam* cb = nullptr);
bool GetRegStat(MP_RegStat* reg, int timeout = -1, MP_CbParam* cb = nullptr);
// The profile in use; 0 on success.
int GetCurrProf(PROF_STRU* prof);
// ",[pkg_name],[prof_name],[ip_ver],[apn_type],[apn_name],[usr],[psw],[auth_type]"; 0 on success.
int ParseProfData(const char* text, PROF_STRU* prof);
// Level 0 (debug) to 5; the line goes to the program's log with secrets masked.
void log(int level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// One configuration item of the mobile service: a text, read as text or integer.
class CCfgItem {
public:
    CCfgItem() = default;
    explicit CCfgItem(std::string value) : value_(std::move(value)) {}
    int GetIntVal() const;
    const char* GetStrVal() const { return value_.c_str(); }
    void SetVal(const std::string& v) { value_ = v; }
    void SetVal(int v) { value_ = std::to_string(v); }
    bool operator==(const CCfgItem& o) const { return value_ == o.value_; }
    bool operator!=(const CCfgItem& o) const { return !(*this == o); }

private:
    std::string value_;
};

// A set of configuration items by number, loaded from and stored to the service.
class CCfgHelper {
public:
    CCfgHelper() = default;
    // count item numbers follow (ints).
    CCfgHelper(int count, ...);
    void AddItem(int item);
    void AddItem(int item, const char* value);
    void Clear() { items_.clear(); }
    // 0 on success.
    int GetConfig(int timeout = -1);
    int SetConfig(int timeout = -1);
    CCfgItem& operator[](int item) { return items_[item]; }
    bool Has(int item) const { return items_.count(item) != 0; }

    // Tests: use this service instead of the default one.
    void SetBackend(std::shared_ptr<cellsvc::Backend> backend) { backend_ = std::move(backend); }

private:
    std::map<int, CCfgItem> items_;
    std::shared_ptr<cellsvc::Backend> backend_;
};
