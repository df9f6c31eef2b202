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

// A +CMGR reply in PDU mode: "+CMGR: <stat>,[<alpha>],<length>" and the PDU on
// the next line; false when it holds none.
bool parse_sms_read(const std::string& reply, long index, ListedSms& out);

// A received part the router keeps in its own store (key part.<id>) from the
// moment it is taken off the module until its message is whole, or has waited
// long enough to be given as what arrived.
struct HeldPart {
    long id = 0;
    long taken = 0;  // the router's clock, in seconds, when it was taken
    long stat = 0;   // 0 unread, 1 read
    long length = -1;
    std::string pdu;
    // The module's index it was taken from (-1: not known, kept before the index was
    // recorded), and where its copy there stands.
    enum class Mark {
        Gone = 0,      // the module answered its deletion OK and no longer lists it,
                       // or no longer holds it at all
        OnModule = 1,  // kept, its deletion not (yet) answered OK
        Deleted = 2,   // its deletion answered OK, and no complete read since has shown
                       // it gone: a module may answer OK and keep the message
        Given = 3,     // as Deleted, and its message is in the inbox: kept only to know
                       // the copy at that index as this part
    };
    long index = -1;
    Mark mark = Mark::Gone;
};
// "<taken>,<stat>,<length>,<pdu>,<index>,<mark 0..3>"; the four fields of before read
// as index -1, still on the module.
std::string held_part_text(const HeldPart& p);
bool parse_held_part(long id, std::string_view text, HeldPart& out);

// One message put together from held parts.
struct ReceivedSms {
    std::vector<long> parts;         // the held parts it is made of
    bool read = false;               // every part was read
    bool incomplete = false;         // some parts never came
    std::string sender, time, text;  // text in UTF-8
};
struct AssembledSms {
    std::vector<ReceivedSms> messages;  // in the order their first parts came
    std::vector<long> repeats;          // parts that only repeat one held before them
};
// Parts belong together by sender, reference and total (TS 23.040), in the order
// held, and only parts of one message: the service centre's time stamps of its
// parts lie within stamp_window_s of each other (a reference comes round again
// after 256 long messages of a sender, and parts may come in any order); a part
// without a time stamp, or with a group without one, joins by the router's clock
// within max_wait_s instead. A part joins the nearest such group that lacks its
// number; one whose number every near group holds with another text starts a new
// message. A part stamped past a group's window starts a new message too, and
// what that group held is then given as incomplete. A group whose newest
// part is max_wait_s old (by `now`, or by a clock set back as far) is given as what
// arrived. Parts that do not decode stay held, in none.
constexpr long kPartStampWindowS = 3 * 3600;
AssembledSms assemble_parts(const std::vector<HeldPart>& held, long now, long max_wait_s,
                            long stamp_window_s = kPartStampWindowS);

// A time stamp as SmsPart::time gives it, in seconds since the epoch (UTC); false
// when it is no date.
bool scts_seconds(std::string_view text, long long& out);

}  // namespace cellsvc
