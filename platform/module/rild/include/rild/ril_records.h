// The RIL interface between the radio daemon and its vendor library: the
// environment the daemon passes to RIL_Init, the table the library returns, and
// the request, unsolicited and error numbers that cross it.
//
// Requests and responses are C records with byte lengths. Records that hold
// pointers are sized as counts times sizeof on a 64-bit host; the 32-bit device
// build checks the byte sizes it fixes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_VERSION 12

typedef void* RIL_Token;
typedef void (*RIL_TimedCallback)(void* param);

typedef struct RilHostEnv {
    void (*OnRequestComplete)(RIL_Token t, int e, void* response, size_t responselen);
    void (*OnUnsolicitedResponse)(int unsolResponse, const void* data, size_t datalen);
    void (*RequestTimedCallback)(RIL_TimedCallback callback, void* param,
                                 const struct timeval* relativeTime);
} RilHostEnv;

typedef struct RilCallbackTable {
    int version;
    void (*onRequest)(int request, void* data, size_t datalen, RIL_Token t);
    int (*currentState)(void);
    int (*supports)(int requestCode);
    void (*onCancel)(RIL_Token t);
    const char* (*getVersion)(void);
} RilCallbackTable;

// The one entry point of the vendor library.
typedef const RilCallbackTable* (*RIL_InitFunction)(const RilHostEnv* env, int argc, char** argv);

#ifdef __cplusplus
#define RIL_STATIC_ASSERT static_assert
#else
#define RIL_STATIC_ASSERT _Static_assert
#endif
// Request 28 (SIM I/O).
typedef struct RIL_SIM_IO_v6 {
    int command;  // 176 READ BINARY, 178 READ RECORD, 192 GET RESPONSE, 214, 220
    int fileid;
    char* path;  // hex, "3F007FFF"
    int p1;
    int p2;
    int p3;
    char* data;  // hex or null
    char* pin2;  // or null
    char* aidPtr;
} RIL_SIM_IO_v6;

// The answer of requests 28, 114, 117 and 125 (12 bytes on the device).
typedef struct RIL_SIM_IO_Response {
    int sw1;
    int sw2;
    char* simResponse;  // hex (base64 for 125) or null
} RIL_SIM_IO_Response;

// Requests 114 and 117.
typedef struct RIL_SIM_APDU {
    int sessionid;  // the logical channel of 117
    int cla;
    int instruction;
    int p1;
    int p2;
    int p3;      // negative: no P3
    char* data;  // hex or null
} RIL_SIM_APDU;

// Request 125.
typedef struct RIL_SimAuthentication {
    int authContext;  // 128 GSM, 129 AKA
    char* authData;   // base64
    char* aid;
} RIL_SimAuthentication;

#if UINTPTR_MAX == 0xffffffffu
RIL_STATIC_ASSERT(sizeof(RilHostEnv) == 12, "RilHostEnv is three 32-bit pointers");
RIL_STATIC_ASSERT(sizeof(RilCallbackTable) == 24, "RilCallbackTable is 24 bytes on the device");
#endif

// RIL error codes.
enum {
    RIL_E_SUCCESS = 0,
    RIL_E_RADIO_NOT_AVAILABLE = 1,
    RIL_E_GENERIC_FAILURE = 2,
    RIL_E_PASSWORD_INCORRECT = 3,
    RIL_E_REQUEST_NOT_SUPPORTED = 6,
    RIL_E_SMS_SEND_FAIL_RETRY = 10,
    RIL_E_FDN_CHECK_FAILURE = 14,
    RIL_E_MISSING_RESOURCE = 16,
    RIL_E_NO_SUCH_ELEMENT = 17,
};

// Radio states.
enum {
    RADIO_STATE_OFF = 0,
    RADIO_STATE_UNAVAILABLE = 1,
    RADIO_STATE_SIM_NOT_READY = 2,
    RADIO_STATE_SIM_LOCKED_OR_ABSENT = 3,
    RADIO_STATE_SIM_READY = 4,
    RADIO_STATE_ON = 10,
};

// Request ids (the published Android numbering).
enum {
    RIL_REQUEST_GET_SIM_STATUS = 1,
    RIL_REQUEST_ENTER_SIM_PIN = 2,
    RIL_REQUEST_ENTER_SIM_PUK = 3,
    RIL_REQUEST_ENTER_SIM_PIN2 = 4,
    RIL_REQUEST_ENTER_SIM_PUK2 = 5,
    RIL_REQUEST_CHANGE_SIM_PIN = 6,
    RIL_REQUEST_CHANGE_SIM_PIN2 = 7,
    RIL_REQUEST_GET_CURRENT_CALLS = 9,
    RIL_REQUEST_DIAL = 10,
    RIL_REQUEST_GET_IMSI = 11,
    RIL_REQUEST_HANGUP = 12,
    RIL_REQUEST_LAST_CALL_FAIL_CAUSE = 18,
    RIL_REQUEST_RADIO_POWER = 23,
    RIL_REQUEST_SETUP_DATA_CALL = 27,
    RIL_REQUEST_SIM_IO = 28,
    RIL_REQUEST_GET_IMEI = 38,
    RIL_REQUEST_GET_IMEISV = 39,
    RIL_REQUEST_DEACTIVATE_DATA_CALL = 41,
    RIL_REQUEST_QUERY_FACILITY_LOCK = 42,
    RIL_REQUEST_SET_FACILITY_LOCK = 43,
    RIL_REQUEST_QUERY_AVAILABLE_NETWORKS = 48,
    RIL_REQUEST_BASEBAND_VERSION = 51,
    RIL_REQUEST_LAST_DATA_CALL_FAIL_CAUSE = 56,
    RIL_REQUEST_DATA_CALL_LIST = 57,
    RIL_REQUEST_OEM_HOOK_STRINGS = 60,
    RIL_REQUEST_SCREEN_STATE = 61,
    RIL_REQUEST_DELETE_SMS_ON_SIM = 64,
    RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND = 69,
    RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE = 70,
    RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE = 73,
    RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE = 74,
    RIL_REQUEST_GET_SMSC_ADDRESS = 100,
    RIL_REQUEST_SET_SMSC_ADDRESS = 101,
    RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING = 103,
    RIL_REQUEST_SET_INITIAL_ATTACH_APN = 111,
    RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC = 114,
    RIL_REQUEST_SIM_OPEN_CHANNEL = 115,
    RIL_REQUEST_SIM_CLOSE_CHANNEL = 116,
    RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL = 117,
    RIL_REQUEST_ALLOW_DATA = 123,
    RIL_REQUEST_SIM_AUTHENTICATION = 125,
    RIL_REQUEST_SHUTDOWN = 129,
    RIL_REQUEST_GET_RADIO_CAPABILITY = 130,
    RIL_REQUEST_SET_RADIO_CAPABILITY = 131,
    RIL_REQUEST_GET_IMS_CURRENT_CALLS = 2001,
    RIL_REQUEST_STORE_NETWORK_ECC_LIST = 4028,
};

// Unsolicited ids.
enum {
    RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED = 1000,
    RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED = 1001,
    RIL_UNSOL_DATA_CALL_LIST_CHANGED = 1010,
    RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED = 1019,
    RIL_UNSOL_SRVCC_STATE_NOTIFY = 1039,
    RIL_UNSOL_IMS_CALL_STATE_CHANGED = 3000,
    RIL_UNSOL_VIDEO_CALL_STATUS = 5001,  // the ^DSCI record of a video call
    RIL_UNSOL_ECC_NETWORK_LIST = 5008,   // "<mcc>,<number>@<category>,...", text with its NUL
    RIL_UNSOL_RAW_AT_LINE = 5021,        // a raw unsolicited line, text with its NUL
};

// One application of the card status (32 bytes on the device).
typedef struct RIL_AppStatus {
    int app_type;        // 0 unknown, 1 SIM, 2 USIM, 5 ISIM
    int app_state;       // 1 detected, 2 PIN, 3 PUK, 4 personalization, 5 ready
    int perso_substate;  // 2 ready, 3 network ... 12 SIM PUK, 25 integrity
    char* aid_ptr;
    char* app_label_ptr;
    int pin1_replaced;
    int pin1;  // 1 enabled, not verified; 4 blocked
    int pin2;
} RIL_AppStatus;

#define RIL_CARD_MAX_APPS 8

// Requests 1 and 4037 (280 bytes on the device).
typedef struct RIL_CardStatus {
    int card_state;  // 0 absent, 1 present
    int universal_pin_state;
    int gsm_umts_subscription_app_index;
    int cdma_subscription_app_index;
    int ims_subscription_app_index;
    int num_applications;
    RIL_AppStatus applications[RIL_CARD_MAX_APPS];
} RIL_CardStatus;

// Request 47 (manual network selection): the numeric operator and the access
// technology (negative: none).
typedef struct RIL_NetworkSelection {
    char* operatorNumeric;
    int accessTechnology;
} RIL_NetworkSelection;

// Request 75's answer: an array of pointers to these.
typedef struct RIL_NeighboringCell {
    char* cid;
    int rssi;
} RIL_NeighboringCell;

// Unsolicited 5024 (network scan): result 1 with cells, 2 failed or aborted;
// the cells are 20-int records.
typedef struct RIL_NetworkScanResult {
    int result;
    int count;
    int* cells;
    int reserved;  // 0
} RIL_NetworkScanResult;

// One data call of requests 27 and 57 and of unsolicited 1010 (44 bytes on the
// device); a list is an array of these.
typedef struct RIL_Data_Call_Response_v11 {
    int status;  // a fail cause, 0 ok
    int suggestedRetryTime;
    int cid;
    int active;  // 0 inactive, 1 or 2 active
    char* type;  // "IP", "IPV6", "IPV4V6"
    char* ifname;
    char* addresses;  // blank-separated
    char* dnses;
    char* gateways;
    char* pcscf;
    int mtu;
} RIL_Data_Call_Response_v11;

// Requests 111, 2009, 2019.
typedef struct RIL_InitialAttachApn {
    char* apn;
    char* protocol;
    int authtype;
    char* username;
    char* password;
} RIL_InitialAttachApn;

// Request 10 (dial): the number and the CLIR value (1 "I", 2 "i", other nothing).
typedef struct RIL_Dial {
    char* address;
    int clir;
} RIL_Dial;

// Request 18's answer (8 bytes on the device).
typedef struct RIL_LastCallFailCauseInfo {
    int cause_code;
    char* vendor_cause;  // the modem's cause in decimal
} RIL_LastCallFailCauseInfo;

// One call of requests 9 and 2001 (84 bytes on the device); the answer is an
// array of pointers to these.
typedef struct RIL_Call_VoLTE {
    int index;
    char isMT;
    int negStatusPresent;
    int negStatus;
    char* mediaDescription;
    int mode;
    int state;  // 0 active, 1 holding, 2 dialing, 3 alerting, 4 incoming, 5 waiting
    int mpty;
    int numberType;
    int toa;
    char* number;
    int prioritypresent;
    int priority;
    int CliValidityPresent;
    int numberPresentation;
    char reserved[20];
    int reserved2;
} RIL_Call_VoLTE;

// Unsolicited 5001: a ^DSCI line of a video call (40 bytes on the device).
typedef struct RIL_VideoCallStatus {
    int id;
    int direction;
    int stat;
    int type;
    int mpty;
    char* number;
    int numberType;
    int bearerType;
    int cause;
    int location;
} RIL_VideoCallStatus;

// Request 130's answer (84 bytes).
typedef struct RIL_RadioCapability {
    int version;  // 1
    int session;
    int phase;
    int rat;  // bit n: RIL radio technology n
    char logicalModemUuid[64];
    int status;
} RIL_RadioCapability;

// Request 25, 26 and 113's answer (12 bytes on the device).
typedef struct RIL_SMS_Response {
    int messageRef;
    char* ackPDU;   // always null
    int errorCode;  // always 0
} RIL_SMS_Response;

// Request 63: write a message to the SIM store.
typedef struct RIL_SMS_WriteArgs {
    int status;  // the 27.005 storage status
    char* pdu;   // hex
    char* smsc;  // hex, null for the default
} RIL_SMS_WriteArgs;

// Request 113: an SMS over IMS; for 3GPP the message is the two strings
// {service centre hex or null, TPDU hex} of request 25.
typedef struct RIL_IMS_SMS_Message {
    int tech;  // 1 3GPP
    unsigned char retry;
    int messageRef;
    char** gsmMessage;
} RIL_IMS_SMS_Message;

// One cell-broadcast range of requests 89 and 90 (passed as an array of pointers).
typedef struct RIL_GSM_BroadcastSmsConfigInfo {
    int fromServiceId;
    int toServiceId;
    int fromCodeScheme;
    int toCodeScheme;
    unsigned char selected;  // 1 accepted
} RIL_GSM_BroadcastSmsConfigInfo;

// Requests 33 and 34 (24 bytes on the device); query answers are an array of
// pointers to these.
typedef struct RIL_CallForwardInfo {
    int status;  // 0 disable, 1 enable, 2 query, 3 registration, 4 erasure
    int reason;
    int serviceClass;
    int toa;
    char* number;
    int timeSeconds;
} RIL_CallForwardInfo;

// Requests 2010 and 2011, with the service type and rule set (32 bytes on the device).
typedef struct RIL_CallForwardInfoUri {
    int status;
    int reason;
    int serviceType;
    int toa;
    char* number;
    int serviceClass;
    char* ruleset;
    int timeSeconds;
} RIL_CallForwardInfoUri;

// Unsolicited 1011 (20 bytes on the device).
typedef struct RIL_SuppSvcNotification {
    int notificationType;  // 0 mobile originated (+CSSI), 1 mobile terminated (+CSSU)
    int code;
    int index;
    int type;
    char* number;
} RIL_SuppSvcNotification;

// Unsolicited 1017, the SIM refresh (12 bytes on the device).
typedef struct RIL_SimRefreshResponse_v7 {
    int result;
    char* ef_id;  // the refreshed files, "," between them
    char* aid;
} RIL_SimRefreshResponse_v7;

#if UINTPTR_MAX == 0xffffffffu
RIL_STATIC_ASSERT(sizeof(RIL_Data_Call_Response_v11) == 44, "a data-call record is 44 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_InitialAttachApn) == 20, "the attach record is 20 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_RadioCapability) == 84, "the radio capability is 84 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_Dial) == 8, "RIL_Dial is 8 bytes on the device");
RIL_STATIC_ASSERT(sizeof(RIL_LastCallFailCauseInfo) == 8, "the fail cause is 8 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_Call_VoLTE) == 84, "RIL_Call_VoLTE is 84 bytes on the device");
RIL_STATIC_ASSERT(sizeof(RIL_VideoCallStatus) == 40, "the ^DSCI record is 40 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_SMS_Response) == 12, "the SMS answer is 12 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_CallForwardInfo) == 24, "a call-forward record is 24 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_CallForwardInfoUri) == 32, "the extended record is 32 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_SimRefreshResponse_v7) == 12, "the refresh record is 12 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_SuppSvcNotification) == 20, "the notification is 20 bytes");
RIL_STATIC_ASSERT(sizeof(RIL_SIM_IO_Response) == 12, "the SIM I/O answer is 12 bytes");
#endif

#ifdef __cplusplus
}
#endif
