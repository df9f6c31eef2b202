// Proactive commands (TS 102 223 BER-TLV of COMPREHENSION-TLV objects, TS 101
// 220 coding) into a list of data objects, and the records the SIM toolkit's
// own handlers need (BIP commands). Pure and reentrant.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Command types the library handles itself.
enum {
    STK_REFRESH = 0x01,
    STK_SEND_DTMF = 0x14,
    STK_DISPLAY_TEXT = 0x21,
    STK_OPEN_CHANNEL = 0x40,
    STK_CLOSE_CHANNEL = 0x41,
    STK_RECEIVE_DATA = 0x42,
    STK_SEND_DATA = 0x43,
    STK_GET_CHANNEL_STATUS = 0x44,
};

// Data object tags, without the comprehension-required bit.
enum {
    STK_TAG_COMMAND_DETAILS = 0x01,
    STK_TAG_DEVICE_IDENTITIES = 0x02,
    STK_TAG_ALPHA_IDENTIFIER = 0x05,
    STK_TAG_TEXT_STRING = 0x0D,
    STK_TAG_ICON_IDENTIFIER = 0x1E,
    STK_TAG_DTMF_STRING = 0x2C,
    STK_TAG_BEARER_DESCRIPTION = 0x35,
    STK_TAG_CHANNEL_DATA = 0x36,
    STK_TAG_CHANNEL_DATA_LENGTH = 0x37,
    STK_TAG_BUFFER_SIZE = 0x39,
    STK_TAG_TRANSPORT_LEVEL = 0x3C,
    STK_TAG_OTHER_ADDRESS = 0x3E,
    STK_TAG_NETWORK_ACCESS_NAME = 0x47,
};

// One COMPREHENSION-TLV data object (tTlv).
typedef struct StkTlv {
    int tag;
    int cr;  // comprehension required
    int length;
    unsigned char* value;  // owned, length bytes
    struct StkTlv* next;
} StkTlv;

// The BER-TLV of a proactive command (berTlv).
typedef struct StkBerTlv {
    int tag;  // 0xD0
    StkTlv* first;
    unsigned char lengthValid;  // the objects fill the BER length, none of 256 bytes or more
} StkBerTlv;

typedef struct StkCommandDetails {
    int commandNumber;
    int typeOfCommand;
    int commandQualifier;
    int compRequired;
} StkCommandDetails;

typedef struct StkIconId {
    int recordNumber;
    unsigned char selfExplanatory;  // 1 when the qualifier is 0
} StkIconId;

typedef struct StkDeviceIdentities {
    unsigned char source;
    unsigned char destination;
} StkDeviceIdentities;

typedef struct OpenChannelData {
    int alphaLength;
    char NetAccessName[256];
    int bufferSize;
    unsigned char BearerType;
    char BearerParam[128];
    unsigned char OtherAddressType;
    char OtherAddress[128];
    char LoginStr[2048];
    char PwdStr[2048];
    unsigned char transportType;  // 1 UDP, 2 TCP
    int portNumber;
    unsigned char DataDstAddressType;
    char DataDstAddress[128];
    char* alphaText;  // owned UTF-8, or null
    unsigned char iconSelfExplanatory;
    unsigned char noAlpha;  // an empty alpha identifier was given
} OpenChannelData;

typedef struct SendChannelData {
    unsigned char source;
    unsigned char destination;
    int channelId;
    char* alphaText;  // owned, or null
    unsigned char iconSelfExplanatory;
    char* sendDataStr;  // owned upper-case hex, or null
} SendChannelData;

typedef struct ReceiveChannelData {
    unsigned char source;
    unsigned char destination;
    int channelId;
    char* alphaText;
    unsigned char iconSelfExplanatory;
    int channelDataLength;
} ReceiveChannelData;

typedef struct CloseChannelData {
    unsigned char source;
    unsigned char destination;
    int channelId;
    char* alphaText;
    unsigned char iconSelfExplanatory;
} CloseChannelData;

// 0 parsed; 54 no text; -1 not hex or an object that cannot be decoded (or runs
// past the received bytes); 50 not a proactive command's BER-TLV.
int parseProCommand(const char* rawData, int length, StkBerTlv* berTlv);
// The hex text of a proactive command as it may be logged, into out (length
// characters and a NUL; out may be the text itself): the values of an OPEN
// CHANNEL's TEXT STRING objects (the login and password), and all that does not
// read as objects unless the command is known to be another, become '*'.
void maskProCommand(const char* hex, int length, char* out);
void freeProCommand(StkBerTlv* berTlv);
// One object at p with avail bytes left: 0 and the entry filled (consumed: its
// size), 50 for an invalid tag or length form, -1 when it runs past avail.
int decode(const unsigned char* p, int avail, StkTlv* entry, int* consumed);
int processCommandDetails(const StkTlv* list, StkCommandDetails* cmdDet);
void retrieveIconId(const unsigned char* value, StkIconId* icon);
void retrieveDeviceIdentities(const unsigned char* value, StkDeviceIdentities* ids);
void processOpenChannel(const StkTlv* list, OpenChannelData* data, int* result);
void processSendData(const StkTlv* list, SendChannelData* data, int* result);
void processReceiveData(const StkTlv* list, ReceiveChannelData* data, int* result);
void processCloseChannel(const StkTlv* list, CloseChannelData* data, int* result);
void processGetChannelStatus(int* result);
// Free the owned texts of the records (not the records).
void freeOpenChannelData(OpenChannelData* data);
void freeSendChannelData(SendChannelData* data);
void freeReceiveChannelData(ReceiveChannelData* data);
void freeCloseChannelData(CloseChannelData* data);

#ifdef __cplusplus
}
#endif
