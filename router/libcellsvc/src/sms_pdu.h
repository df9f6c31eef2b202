// Received SMS as the module lists them in PDU mode (TS 27.005 +CMGL: a header
// line, then the PDU as hex with the service centre's address first), decoded
// after TS 23.040 and TS 23.038: GSM 7-bit with the extension table, 8-bit data,
// UCS-2 with surrogate pairs, and concatenated messages (8- and 16-bit references).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cellsvc {

// One SMS-DELIVER.
struct SmsPart {
    std::string sender;  // "+<digits>" for an international number; an alphanumeric sender as text
    std::string time;    // "yy/MM/dd,hh:mm:ss+zz" (zone in quarter hours); empty when it is no date
    std::u16string text;  // UTF-16 code units; 8-bit data as its hex digits
    // The part's place in a concatenated message; total 1: a message of its own.
    unsigned ref = 0;
    bool ref16 = false;
    unsigned total = 1, seq = 1;
};

// One PDU as +CMGL/+CMGR give it; tpdu_length is the length the listing gave
// (the octets after the service centre's address). False when it is no
// well-formed SMS-DELIVER or its text cannot be decoded (compressed).
bool decode_sms_deliver(std::string_view hex, long tpdu_length, SmsPart& out);

// One message of a +CMGL listing in PDU mode: "+CMGL: <index>,<stat>,[<alpha>],<length>"
// and the PDU on the next line. A header whose PDU line is missing (a listing cut
// at the reply buffer) gives an empty pdu.
struct ListedSms {
    long index = -1;
    long stat = -1;  // 0 received unread, 1 received read, 2 and 3 stored to send
    long length = -1;
    std::string pdu;
};
std::vector<ListedSms> parse_sms_listing(const std::string& reply);

// The received messages of a listing, each put together from its parts, with the
// module's indexes it came from. A message that does not decode, and the parts of
// a message whose other parts have not come yet, are in none: they stay in the
// module's store.
struct ReceivedSms {
    std::vector<long> indexes;
    bool read = false;               // every part was read
    std::string sender, time, text;  // text in UTF-8
};
std::vector<ReceivedSms> received_messages(const std::vector<ListedSms>& listed);

}  // namespace cellsvc
