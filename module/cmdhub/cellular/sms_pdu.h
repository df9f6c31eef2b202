// SMS PDU codec: SMS-SUBMIT building for +SENDPDU and SMS-DELIVER decoding for
// +RECVPDU (PDUs as hex text, layout of TS 23.040, coding of TS 23.038). Pure
// code: no file, no lock; the message reference counter is the only state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Longest destination number the builder accepts: the TS 23.040 address limit.
constexpr int ZOR_SMS_NUMBER_MAX = 20;
// Longest user-data text of one PDU, in hex digits (140 octets).
constexpr int ZOR_SMS_TEXT_HEX_MAX = 280;
// Octets taken from a PDU text at most.
constexpr int ZOR_SMS_PDU_OCTETS_MAX = 176;

enum : uint8_t { ZOR_SMS_ALPHABET_GSM7 = 0, ZOR_SMS_ALPHABET_8BIT = 1, ZOR_SMS_ALPHABET_UCS2 = 2 };

struct zor_sms_submit_pdu {
    uint8_t tpdu_length;  // octets after the service-centre field (AT+CMGS=<n>)
    char pdu[361];        // lowercase hex, NUL-terminated
};

// Concatenation information of one segment.
struct zor_sms_concat {
    uint8_t total;
    uint8_t sequence;  // from 1
    uint8_t header;    // 1: carry the concatenation header
    uint8_t reference;
};

struct zor_sms_deliver_info {
    uint8_t alphabet;
    uint16_t length;  // TP-UDL, later the reported text's length (up to 280)
    uint8_t coding;   // 1: text is hex of octets
    uint8_t header;   // 1: message carries a user-data header
    char time_stamp[25];
    char sender[41];
    char text[281];
};

struct zor_sms_address {
    uint8_t length;  // semi-octets, at most 20
    uint8_t type;
    uint8_t octets[10];
};

struct zor_sms_deliver_tpdu {
    uint8_t first_octet;
    zor_sms_address orig;
    uint8_t pid;
    uint8_t dcs;
    uint8_t scts[7];
    uint8_t udl;
    uint8_t ud_count;  // at most 140
    uint8_t ud[140];
};

// TP-MR of the PDUs this process builds: 1, 2, ..., 255, 255, 1, ...
extern std::atomic<uint8_t> zor_sms_mr_counter;

// Builds one SMS-SUBMIT with UCS2 user data given as hex text. 1 built, 0
// refused (missing argument, text above 280 hex digits, number above 20 digits).
int zor_sms_submit_pdu_build(const char* number, const char* text, int text_len,
                             zor_sms_submit_pdu* out, const zor_sms_concat* concat);

// Segments of a message of `length` hex digits (UCS2 only).
uint8_t sms_fragments_compute(int length, uint8_t alphabet);

// Decodes one SMS-DELIVER hex text. 1 decoded, 0 refused (record left cleared).
int sms_decode(const char* pdu, zor_sms_deliver_info* info);

// The sender text of an originating address; 0 for missing arguments.
int sms_orig_address_convert(const zor_sms_address* addr, char* out, size_t out_size);

// Text-mode read reply: the sender, time stamp and body. The body ends at the
// reply's final OK line, whether or not an empty line precedes it.
void zor_sms_text_body_extract(const char* reply, char* body, size_t body_size, char* sender,
                               size_t sender_size, char* time_stamp, size_t ts_size);

// Small parts.
int zor_sms_hex_to_octets(const char* hex, uint8_t* out, int out_max);  // count or -1
void zor_sms_octets_to_hex(const uint8_t* in, int n, char* out);        // 2n+1 bytes
int zor_sms_bcd_encode(const char* digits, int n, uint8_t* out, int out_max);
void zor_sms_bcd_decode(const uint8_t* octets, int octet_count, int semi_octets, char* out,
                        size_t out_size);
int zor_sms_septets_unpack(const uint8_t* octets, int octet_count, int septets, char* out,
                           size_t out_size);
uint8_t zor_sms_dcs_alphabet(uint8_t dcs, bool* compressed);
void zor_sms_scts_format(const uint8_t scts[7], char* out, size_t out_size);
