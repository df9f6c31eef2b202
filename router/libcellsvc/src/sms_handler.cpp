// CMobileClient::smsHandler: the router's SMS database, one JSON request and one JSON
// reply a call. The messages live in the service's "sms" store; new messages are
// moved there from the module's store (PDU mode +CMGL or +CMGR, then +CMGD), and
// the service centre is the module's (+CSCA). README.md documents requests and
// replies. A call holds the store's lock across processes from its first read to
// its last write.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "common/text_codec.h"
#include "member_call.h"
#include "sms_pdu.h"

using namespace cellsvc;

namespace {

constexpr int kMaxText = 2047;
constexpr int kMaxPage = 20;
// Reads of the module's store in one take-over: it holds at most 255 messages, and
// each read that takes nothing ends it.
constexpr int kMaxListings = 256;
// The hub's room for a reply, and the longest line pair a listing gives a message
// (a header with no alpha field, a PDU of 175 octets).
constexpr size_t kReplyRoom = 4095;
constexpr size_t kLongestEntry = 400;
// How long the parts of a concatenated message wait for the rest before the
// message is given as what arrived.
constexpr long kMaxPartWaitS = 24 * 3600;
// A message text longer than this is cut in a reply (the buffer is 20,480 bytes);
// the inbox keeps it whole.
constexpr size_t kMaxReplyText = 16 * 1024;
// The messages given to the inbox in one store update, about this many bytes.
constexpr size_t kMaxUpdateBytes = 64 * 1024;
const char* const kBoxes[] = {"in", "out", "draft"};
const char* const kReadingKey = "module.reading";
// How many messages the module held after the last complete read that took
// nothing: those the router leaves there (stored to send, not decoding, their
// deletion refused). Empty while a walk's marks are out.
const char* const kStayingKey = "module.staying";

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using Store = std::map<std::string, std::string>;

Json new_object() {
    return Json(cJSON_CreateObject(), cJSON_Delete);
}

std::vector<long> id_list(const std::string& text) {
    std::vector<long> out;
    for (const auto& f : split_fields(text)) {
        long v = 0;
        if (parse_long(f, v) && v > 0) out.push_back(v);
    }
    return out;
}

std::string id_text(const std::vector<long>& ids) {
    std::string s;
    for (long id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

// The module's store indices whose messages a walk read (and so marked read there)
// before their parts were kept: "0-20,25". A local client may write anything
// there; what does not read as indices of a store (0 to 255) is left out.
constexpr long kLastModuleIndex = 255;

std::set<long> index_set(const std::string& text) {
    std::set<long> out;
    for (const auto& f : split_fields(text)) {
        const size_t dash = f.find('-');
        long a = 0, b = 0;
        if (!parse_long(f.substr(0, dash), a)) continue;
        b = a;
        if (dash != std::string::npos && !parse_long(f.substr(dash + 1), b)) continue;
        for (long i = std::max(a, 0L); i <= std::min(b, kLastModuleIndex); ++i) out.insert(i);
    }
    return out;
}

std::string index_ranges(const std::set<long>& set) {
    std::string s;
    for (auto it = set.begin(); it != set.end();) {
        long first = *it, last = *it;
        while (++it != set.end() && *it == last + 1) last = *it;
        s += (s.empty() ? "" : ",") + std::to_string(first);
        if (last != first) s += "-" + std::to_string(last);
    }
    return s;
}

std::string msg_key(int box, long id, const char* field) {
    return std::string(kBoxes[box]) + "." + std::to_string(id) + "." + field;
}

const char* const kMsgFields[] = {"num", "text", "time", "read", "result", "incomplete"};

// cJSON ends its strings at a NUL, which a UCS-2 message may hold: such a text
// goes in as JSON of its own, escaped as cJSON escapes.
void add_text(cJSON* o, const char* name, const std::string& text) {
    if (text.find('\0') == std::string::npos)
        cJSON_AddStringToObject(o, name, text.c_str());
    else
        cJSON_AddRawToObject(o, name, ("\"" + common::json_escaped(text) + "\"").c_str());
}

// What a byte of a text takes in its JSON form (at most: cJSON writes some
// controls shorter).
size_t json_cost(unsigned char c) {
    return c == '"' || c == '\\' ? 2 : c < 0x20 ? 6 : 1;
}

// The JSON form's length, for the reply's budget.
size_t json_length(const std::string& text) {
    size_t n = 2;
    for (unsigned char c : text) n += json_cost(c);
    return n;
}

// The longest head of text, cut before a character, whose JSON form takes at most
// cap bytes.
std::string json_head(const std::string& text, size_t cap) {
    size_t n = 2, keep = 0;
    for (; keep < text.size(); ++keep) {
        n += json_cost(static_cast<unsigned char>(text[keep]));
        if (n > cap) break;
    }
    return keep == text.size() ? text : utf8_head(text, keep);
}

// An integer member of the request; false when it is missing, not a whole
// number or out of a long's range (the range is checked before the conversion,
// which is undefined outside it).
bool int_member(const cJSON* o, const char* name, long& out) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
    if (!cJSON_IsNumber(v)) return false;
    const double d = v->valuedouble;
    constexpr double kLow = double(std::numeric_limits<long>::min());  // -2^(bits-1), exact
    if (!(d >= kLow && d < -kLow) || d != std::trunc(d)) return false;
    out = long(d);
    return true;
}

// The first octet of a hex text; -1 when it is no hex.
int hex_byte(const std::string& hex) {
    if (hex.size() < 2) return -1;
    const int hi = common::hex_value(hex[0]), lo = common::hex_value(hex[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

const char* string_member(const cJSON* o, const char* name) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

class SmsDb {
public:
    SmsDb(Call& c, cJSON* reply) : c_(c), reply_(reply) {}

    // The answer: true when the service answered (the reply then says how it went).
    bool run(const cJSON* req, long action) {
        switch (action) {
            case 0:
                return get_conf();
            case 1:
                return set_conf(req);
            case 2:
                return read_box(req);
            case 4:
                return save_draft(req);
            case 5:
                return remove(req);
            case 6:
                return mark_read(req);
            case 7:
                return last_result();
            case 8:
                return unread_count();
            default:
                return fail("unknown action");
        }
    }
    bool fail(const char* why) {
        cJSON_AddNumberToObject(reply_, "result", 1);
        cJSON_AddStringToObject(reply_, "error", why);
        return true;
    }

private:
    bool ok() {
        cJSON_AddNumberToObject(reply_, "result", 0);
        return true;
    }
    // The keys asked for, on top of what was read before; the store is read by
    // keys, since all of it may be more than one answer of the service holds.
    bool load(const std::vector<std::string>& keys) {
        Store kv;
        if (!c_.get("sms", keys, kv)) return false;
        for (const auto& k : keys) {
            auto it = kv.find(k);
            db_[k] = it == kv.end() ? std::string() : it->second;
        }
        return true;
    }
    bool store(const Store& kv) {
        if (!c_.set("sms", kv)) {
            store_refused_ = true;
            return false;
        }
        for (const auto& [k, v] : kv) db_[k] = v;
        return true;
    }
    // Every id the three boxes hold, which a new message's must not be.
    std::vector<long> box_ids() {
        std::vector<long> all;
        for (const char* b : kBoxes) {
            auto ids = id_list(db_[std::string(b) + ".ids"]);
            all.insert(all.end(), ids.begin(), ids.end());
        }
        return all;
    }

    bool get_conf() {
        if (!load({"smsc.custom"})) return false;
        bool found = false;
        std::string rest, number, set;
        // The number is in the port's character set.
        CharsetHold hold(c_);
        if (!hold.lock() || !read_info(c_, "AT+CSCA?", "+CSCA:", found, rest)) return false;
        if (found) {
            if (!port_charset(c_, set)) return false;
            if (!te_to_utf8(set, unquote(field_text(split_fields(rest), 0)), number))
                return fail("the module's service centre does not read");
        }
        ok();
        cJSON* s = cJSON_AddObjectToObject(reply_, "settings");
        cJSON_AddBoolToObject(s, "messageCenter", db_["smsc.custom"] == "1");
        cJSON_AddStringToObject(s, "messageCenterNumber", number.c_str());
        return true;
    }

    bool set_conf(const cJSON* req) {
        const cJSON* s = cJSON_GetObjectItemCaseSensitive(req, "settings");
        const cJSON* custom = cJSON_GetObjectItemCaseSensitive(s, "messageCenter");
        const char* number = string_member(s, "messageCenterNumber");
        if (!cJSON_IsBool(custom) || !number) return fail("settings missing");
        bool on = cJSON_IsTrue(custom);
        if (on) {
            if (!valid_number(number, 20)) return fail("bad service centre number");
            std::string te;
            CharsetHold hold(c_);
            if (!hold.take()) return false;
            const std::string& set = hold.set();
            if (!utf8_to_te(set, number, te)) return fail("bad service centre number");
            MP_Ret r{};
            if (!c_.setter("AT+CSCA=\"" + te + "\"", &r)) return false;
            if (r.result != MP_RET_OK) return fail("the module refused the service centre");
        }
        if (!store({{"smsc.custom", on ? "1" : "0"}})) return false;
        return ok();
    }

    // What the router holds is answered when new messages could not be taken; the
    // reply says so apart, and the messages wait on the module, unread.
    void take_failed() {
        const char* why = store_refused_ ? "the router's store took no new messages"
                                         : "the module's new messages were not taken";
        LOG_W("libcellsvc: %s", why);
        cJSON_AddStringToObject(reply_, "takeError", why);
    }

    bool box_of(const cJSON* req, int& box) {
        long b = -1;
        if (!int_member(req, "box", b) || b < 0 || b > 2) return false;
        box = int(b);
        return true;
    }

    // Messages of the module's store move to the inbox, whatever their number and
    // length. Each received message or part is first kept in the router's store
    // (part.<id>, with the module's index it came from), then deleted on the module,
    // so that the module's store empties; the messages are then put together from the
    // kept parts and given to the inbox, each with the removal of its parts in one
    // update. A stop at any moment loses nothing, and nothing comes twice: a part kept
    // from an index whose deletion was not answered OK, listed there again, is only
    // deleted there. Two identical messages (a code sent twice in one second) are two
    // messages. PDU mode, where a text cannot pass for a listing's line and every
    // character arrives.
    bool take_new_messages() {
        bool found = false;
        std::string urc;
        store_refused_ = false;
        // A +CMTI kept since the last take announces a new message (the clearing
        // says only that it cleared).
        if (!c_.urc(UrcMode::Last, "+CMTI:", found, urc)) return false;
        announced_ = found;
        if (!c_.urc(UrcMode::Clear, "+CMTI:", found, urc)) return false;
        if (!load({"next_id", "in.ids", "out.ids", "draft.ids", "part.ids", "part.next",
                   kReadingKey, kStayingKey}) ||
            !load_parts())
            return false;
        reading_ = index_set(db_[kReadingKey]);
        if (!parse_long(db_[kStayingKey], staying_) || staying_ < 0) staying_ = -1;
        AtReply r;
        if (!c_.at("AT+CMGF=0", r)) return false;
        if (r.status != AtStatus::Ok) return deliver();  // no SIM: only what is kept
        for (int round = 0; round < kMaxListings; ++round) {
            StoreView view;
            bool took = false;
            if (!read_store(view) || !take(view, took)) return false;
            if (!took) break;
        }
        return deliver();
    }

    bool load_parts() {
        std::vector<std::string> keys;
        for (long id : id_list(db_["part.ids"])) keys.push_back("part." + std::to_string(id));
        if (!keys.empty() && !load(keys)) return false;
        held_.clear();
        for (long id : id_list(db_["part.ids"])) {
            HeldPart h;
            if (parse_held_part(id, db_["part." + std::to_string(id)], h)) held_.push_back(h);
        }
        return true;
    }

    // What the module's store holds, and whether that is all of it.
    struct StoreView {
        std::vector<ListedSms> listed;
        bool complete = false;
        std::set<long> known;  // the indices whose messages the view gives as they are
        bool counted = false;  // read by +CPMS's count
    };

    // A listing's message with its whole PDU (a cut one has none).
    static bool whole(const ListedSms& m) {
        return m.length >= 0 && m.pdu.size() >= 2 &&
               m.pdu.size() == 2 * (size_t(m.length) + 1 + (hex_byte(m.pdu) & 0xFF));
    }

    // Whether a listing may have lost messages to the hub's cut of a reply: one is
    // not whole, or the reply is too near the cut for one more message to fit.
    static bool cut_listing(const std::string& text, const std::vector<ListedSms>& listed) {
        return text.size() + kLongestEntry > kReplyRoom ||
               !std::all_of(listed.begin(), listed.end(), whole);
    }

    // The store as +CPMS counts it, read by index, which gives each message with the
    // status it had. A listing marks every unread message it lists read (TS 27.005
    // 3.4.2), also those that the hub's cut of a reply at 4,095 bytes hides, and a
    // count taken before it cannot say whether it will be cut: more messages may have
    // come since, or the module miscounts. A module that does not say how full its
    // store is, listed.
    bool read_store(StoreView& v) {
        v = StoreView{};
        bool found = false;
        std::string rest;
        if (!read_info(c_, "AT+CPMS?", "+CPMS:", found, rest)) return false;
        auto f = split_fields(rest);
        const long used = found ? field_long(f, 1, -1) : -1, total = field_long(f, 2, 0);
        v.counted = used >= 0;
        if (used == 0) {
            v.complete = true;
            for (long i = 0; i <= kLastModuleIndex; ++i) v.known.insert(i);
            return true;
        }
        // A read marks the message read on the module: the indices about to be read
        // are kept first, so that one a stopped or failed take read counts as unread
        // when it is found there later. A store that holds just the messages the last
        // complete read left there, with no new one announced, gives only those: it is
        // read without marks, so a take that finds nothing new writes nothing.
        const std::set<long> read_before = reading_;
        const bool known_only = used > 0 && !announced_ && used == staying_;
        if (!known_only &&
            !mark_reading(used > 0 ? std::min(total, kLastModuleIndex) : kLastModuleIndex))
            return false;
        if (used > 0) {
            if (!read_by_index(used, total, read_before, v)) return false;
        } else {
            AtReply r;
            if (!c_.at("AT+CMGL=4", r)) return false;
            if (r.status == AtStatus::Ok) v.listed = parse_sms_listing(r.text);
            v.complete = r.status == AtStatus::Ok && !cut_listing(r.text, v.listed);
            if (v.complete)
                for (long i = 0; i <= kLastModuleIndex; ++i) v.known.insert(i);
            for (const auto& m : v.listed) v.known.insert(m.index);
        }
        for (auto& m : v.listed)
            if (m.stat == 1 && read_before.count(m.index)) m.stat = 0;
        return true;
    }

    // Adds the indices 0 to last to those a walk reads, in the store before the walk;
    // the count of messages left there no longer holds once a walk may take some.
    bool mark_reading(long last) {
        std::set<long> next = reading_;
        for (long i = 0; i <= last; ++i) next.insert(i);
        if (next == reading_ && staying_ < 0) return true;
        if (!store({{kReadingKey, index_ranges(next)}, {kStayingKey, ""}})) return false;
        reading_ = std::move(next);
        staying_ = -1;
        return true;
    }

    // The marks of the indices the view read, in the update that keeps what it gave.
    void unmark_read(const StoreView& v, Store& kv) {
        std::set<long> left;
        for (long i : reading_)
            if (!v.known.count(i)) left.insert(i);
        if (left != reading_) kv[kReadingKey] = index_ranges(left);
    }

    // The store's messages, read one by one (+CMGR) up to the number it holds, and
    // on to the last index still marked from before: what a stopped take read there
    // is found, not taken for an empty place. Every mark is then settled: an index
    // the walk did not reach was not read by it.
    bool read_by_index(long used, long total, const std::set<long>& marked_before, StoreView& v) {
        std::vector<ListedSms> out;
        const long last = std::min(total, kLastModuleIndex);
        long marked = -1;
        for (long i : marked_before)
            if (i <= last) marked = i;
        long left = used;
        for (long index = 0; index <= last && (left > 0 || index <= marked); ++index) {
            AtReply r;
            if (!c_.at("AT+CMGR=" + std::to_string(index), r)) return false;
            ListedSms m;
            if (r.status != AtStatus::Ok || !parse_sms_read(r.text, index, m)) continue;
            --left;
            out.push_back(m);
        }
        for (long i = 0; i <= kLastModuleIndex; ++i) v.known.insert(i);
        v.listed = std::move(out);
        v.complete = left <= 0;
        return true;
    }

    HeldPart* held_part(long id) {
        for (auto& h : held_)
            if (h.id == id) return &h;
        return nullptr;
    }

    // Keeps the received messages of the view that decode, then deletes them on the
    // module; took: some went from there.
    bool take(const StoreView& v, bool& took) {
        took = false;
        std::vector<std::pair<long, long>> gone;  // module index, kept part
        std::set<long> shown;                     // kept parts the view holds
        Store kv;
        auto ids = id_list(db_["part.ids"]);
        long next = next_free_id(db_["part.next"], ids);
        const long now = long(time(nullptr));
        for (const auto& m : v.listed) {
            if (m.stat != 0 && m.stat != 1) continue;  // stored to send: not received
            SmsPart part;
            if (m.index < 0 || !decode_sms_deliver(m.pdu, m.length, part)) {
                LOG_W("libcellsvc: the module's message %ld does not decode; it stays there",
                      m.index);
                continue;
            }
            // Kept before from this index, and maybe not deleted there: the same one.
            // Also one whose deletion there was answered OK: the module kept it.
            const HeldPart* same = nullptr;
            for (int pass = 0; pass < 2 && !same; ++pass)
                for (const auto& h : held_)
                    if (h.mark != HeldPart::Mark::Gone && !shown.count(h.id) && h.pdu == m.pdu &&
                        (h.index == m.index ||
                         (pass == 1 && h.index == -1 && h.mark == HeldPart::Mark::OnModule))) {
                        same = &h;
                        break;
                    }
            // Its deletion answered OK in this take, yet it is there: it waits for the
            // next take rather than be deleted once a read.
            if (deleted_.count({m.index, m.pdu})) {
                if (same) shown.insert(same->id);
                continue;
            }
            if (same) {
                shown.insert(same->id);
                gone.push_back({m.index, same->id});
                continue;
            }
            HeldPart h{next++, now, m.stat, m.length, m.pdu, m.index, HeldPart::Mark::OnModule};
            kv["part." + std::to_string(h.id)] = held_part_text(h);
            ids.push_back(h.id);
            held_.push_back(h);
            shown.insert(h.id);
            gone.push_back({m.index, h.id});
        }
        if (!kv.empty()) {
            kv["part.ids"] = id_text(ids);
            kv["part.next"] = std::to_string((long long)next);
        }
        unmark_read(v, kv);
        if (!kv.empty()) {
            if (!store(kv)) return false;
            if (kv.count(kReadingKey)) reading_ = index_set(kv[kReadingKey]);
        }
        for (const auto& [index, id] : gone) {
            AtReply r;
            if (!c_.at("AT+CMGD=" + std::to_string(index), r)) return false;
            // Still there: not given this time, or it would come again with the next read.
            if (r.status != AtStatus::Ok) continue;
            took = true;
            // Kept as deleted the moment the module says so; it counts as gone once a
            // complete read no longer shows it at that index.
            HeldPart* h = held_part(id);
            deleted_.insert({index, h->pdu});
            if (h->mark != HeldPart::Mark::OnModule) continue;
            h->mark = HeldPart::Mark::Deleted;
            if (!store({{"part." + std::to_string(id), held_part_text(*h)}})) return false;
        }
        // Parts kept from the module that it no longer holds: gone, by a deletion or
        // another way. A given one is then forgotten.
        if (v.complete) {
            Store left;
            // Nothing went: what the view holds stays there until a new message comes.
            if (v.counted && !took && staying_ != long(v.listed.size())) {
                left[kStayingKey] = std::to_string(v.listed.size());
                staying_ = long(v.listed.size());
            }
            std::set<long> forgotten;
            for (auto& h : held_) {
                if (h.mark == HeldPart::Mark::Gone || shown.count(h.id)) continue;
                if (h.mark == HeldPart::Mark::Given) {
                    forgotten.insert(h.id);
                    left["part." + std::to_string(h.id)] = "";
                    continue;
                }
                h.mark = HeldPart::Mark::Gone;
                left["part." + std::to_string(h.id)] = held_part_text(h);
            }
            if (!forgotten.empty()) {
                ids.erase(std::remove_if(ids.begin(), ids.end(),
                                         [&](long id) { return forgotten.count(id) > 0; }),
                          ids.end());
                left["part.ids"] = id_text(ids);
                held_.erase(
                    std::remove_if(held_.begin(), held_.end(),
                                   [&](const HeldPart& h) { return forgotten.count(h.id) > 0; }),
                    held_.end());
            }
            if (!left.empty() && !store(left)) return false;
        }
        return true;
    }

    // The kept parts that make messages go to the inbox, a few messages an update,
    // each update with the removal of their parts.
    bool deliver() {
        std::vector<HeldPart> ready;
        for (const auto& h : held_)
            if (h.mark == HeldPart::Mark::Gone || h.mark == HeldPart::Mark::Deleted)
                ready.push_back(h);
        AssembledSms a = assemble_parts(ready, long(time(nullptr)), kMaxPartWaitS);
        std::set<long> gone(a.repeats.begin(), a.repeats.end());
        Store kv;
        size_t bytes = 0;
        // A given part that may still be on the module stays, marked given, until a
        // complete read shows it gone.
        auto flush = [&] {
            auto parts = id_list(db_["part.ids"]);
            std::set<long> erased;
            for (long id : gone) {
                HeldPart* h = held_part(id);
                if (h && h->mark == HeldPart::Mark::Deleted) {
                    h->mark = HeldPart::Mark::Given;
                    kv["part." + std::to_string(id)] = held_part_text(*h);
                } else if (!h || h->mark != HeldPart::Mark::Given) {
                    erased.insert(id);
                    kv["part." + std::to_string(id)] = "";
                }
            }
            parts.erase(std::remove_if(parts.begin(), parts.end(),
                                       [&](long id) { return erased.count(id) > 0; }),
                        parts.end());
            kv["part.ids"] = id_text(parts);
            bool done = store(kv);
            kv.clear();
            bytes = 0;
            return done;
        };
        auto inbox = id_list(db_["in.ids"]);
        long next = next_free_id(db_["next_id"], box_ids());
        for (const auto& m : a.messages) {
            long id = next++;
            inbox.push_back(id);
            kv[msg_key(0, id, "num")] = m.sender;
            kv[msg_key(0, id, "text")] = m.text;
            kv[msg_key(0, id, "time")] = m.time;
            kv[msg_key(0, id, "read")] = m.read ? "1" : "0";
            if (m.incomplete) kv[msg_key(0, id, "incomplete")] = "1";
            kv["next_id"] = std::to_string((long long)next);
            kv["in.ids"] = id_text(inbox);
            gone.insert(m.parts.begin(), m.parts.end());
            bytes += m.text.size() + 64 * m.parts.size();
            if (bytes >= kMaxUpdateBytes && !flush()) return false;
        }
        if ((!kv.empty() || !a.repeats.empty()) && !flush()) return false;
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const HeldPart& h) {
                                       return gone.count(h.id) > 0 &&
                                              h.mark != HeldPart::Mark::Given;
                                   }),
                    held_.end());
        return true;
    }

    bool read_box(const cJSON* req) {
        int box = 0;
        long page = 0, per = 0;
        if (!box_of(req, box) || !int_member(req, "pageNumber", page) || page < 1 ||
            !int_member(req, "amountPerPage", per) || per < 1 || per > kMaxPage)
            return fail("bad box or page");
        const bool taken = box != 0 || take_new_messages();
        const std::string list_key = std::string(kBoxes[box]) + ".ids";
        if (!load({list_key})) return false;
        auto ids = id_list(db_[list_key]);
        ok();
        if (!taken) take_failed();
        cJSON_AddNumberToObject(reply_, "box", box);
        cJSON_AddNumberToObject(reply_, "pageNumber", double(page));
        cJSON_AddNumberToObject(reply_, "totalNumber", double(ids.size()));
        // Newest first; each message read on its own, since a page of long ones
        // may be more than one answer of the service holds.
        // a page past the last is empty (and its first index could not be counted)
        long first = page - 1 > long(ids.size()) / per ? long(ids.size()) : (page - 1) * per;
        std::vector<long> shown;
        for (long i = first; i < first + per && i < long(ids.size()); ++i) {
            long id = ids[ids.size() - 1 - size_t(i)];
            std::vector<std::string> keys;
            for (const char* f : kMsgFields) keys.push_back(msg_key(box, id, f));
            if (!load(keys)) return false;
            shown.push_back(id);
        }
        // Every message of the page is on it: a page that would not fit the buffer
        // has its longest texts cut (whole in the box), as a single over-long one is.
        size_t cap = kMaxReplyText;
        for (;;) {
            add_page(box, shown, cap);
            char* text = cJSON_PrintUnformatted(reply_);
            const size_t n = text ? strlen(text) : 0;
            cJSON_free(text);
            if (!text || n < MP_SMS_REPLY_MAX || cap == 0) break;
            cap = page_cap(box, shown, cap, n - (MP_SMS_REPLY_MAX - 1));
        }
        return true;
    }

    // The page's messages into the reply (again), each text cut to at most cap bytes
    // of JSON; a cut one marks the page truncated.
    void add_page(int box, const std::vector<long>& shown, size_t cap) {
        cJSON_DeleteItemFromObjectCaseSensitive(reply_, "messages");
        cJSON_DeleteItemFromObjectCaseSensitive(reply_, "truncated");
        cJSON* list = cJSON_AddArrayToObject(reply_, "messages");
        bool cut = false;
        for (long id : shown) {
            cJSON* m = cJSON_CreateObject();
            cJSON_AddNumberToObject(m, "index", double(id));
            cJSON_AddStringToObject(m, box == 0 ? "from" : "to",
                                    db_[msg_key(box, id, "num")].c_str());
            const std::string& whole = db_[msg_key(box, id, "text")];
            std::string text = json_head(whole, cap);
            cut = cut || text.size() < whole.size();
            add_text(m, "textContent", text);
            cJSON_AddStringToObject(m, "time", db_[msg_key(box, id, "time")].c_str());
            if (box == 0) cJSON_AddBoolToObject(m, "unread", db_[msg_key(box, id, "read")] != "1");
            if (box == 0 && db_[msg_key(box, id, "incomplete")] == "1")
                cJSON_AddTrueToObject(m, "incomplete");
            if (box == 1) {
                long res = 1;
                parse_long(db_[msg_key(box, id, "result")], res);
                cJSON_AddNumberToObject(m, "sendResult", double(res));
            }
            cJSON_AddItemToArray(list, m);
        }
        if (cut) cJSON_AddTrueToObject(reply_, "truncated");
    }

    // The largest cap below `cap` that takes `over` more bytes off the page's texts
    // (as cut to `cap`): the longest are cut first, to one length.
    size_t page_cap(int box, const std::vector<long>& shown, size_t cap, size_t over) {
        std::vector<size_t> lengths;
        for (long id : shown)
            lengths.push_back(std::min(cap, json_length(db_[msg_key(box, id, "text")])));
        size_t low = 0, high = cap - 1;  // the answer lies in [low, high]
        auto saved = [&](size_t limit) {
            size_t n = 0;
            for (size_t l : lengths) n += l > limit ? l - limit : 0;
            return n;
        };
        while (low < high) {
            const size_t mid = low + (high - low + 1) / 2;
            if (saved(mid) >= over)
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    }

    bool save_draft(const cJSON* req) {
        const cJSON* m = cJSON_GetObjectItemCaseSensitive(req, "sendMessage");
        const char* to = string_member(m, "to");
        const char* text = string_member(m, "textContent");
        if (!to || !text) return fail("sendMessage needs to and textContent");
        if ((*to && !valid_number(to, 31)) || strlen(text) > size_t(kMaxText))
            return fail("bad number or text too long");
        if (!load({"next_id", "in.ids", "out.ids", "draft.ids"})) return false;
        long id = next_free_id(db_["next_id"], box_ids());
        auto ids = id_list(db_["draft.ids"]);
        ids.push_back(id);
        char now[24];
        snprintf(now, sizeof(now), "%lld", (long long)time(nullptr));
        if (!store({{"next_id", std::to_string((long long)id + 1)},
                    {"draft.ids", id_text(ids)},
                    {msg_key(2, id, "num"), to},
                    {msg_key(2, id, "text"), text},
                    {msg_key(2, id, "time"), now}}))
            return false;
        ok();
        cJSON_AddNumberToObject(reply_, "index", double(id));
        return true;
    }

    bool remove(const cJSON* req) {
        int box = 0;
        long id = 0;
        if (!box_of(req, box) || !int_member(req, "deleteMessages", id))
            return fail("bad box or message");
        std::string list_key = std::string(kBoxes[box]) + ".ids";
        if (!load({list_key})) return false;
        auto ids = id_list(db_[list_key]);
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) return fail("no such message");
        ids.erase(it);
        Store kv{{list_key, id_text(ids)}};
        for (const char* f : kMsgFields) kv[msg_key(box, id, f)] = "";
        if (!store(kv)) return false;
        return ok();
    }

    bool mark_read(const cJSON* req) {
        long id = 0;
        if (!int_member(req, "markReadMessage", id)) return fail("bad message");
        if (!load({"in.ids"})) return false;
        auto ids = id_list(db_["in.ids"]);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return fail("no such message");
        if (!store({{msg_key(0, id, "read"), "1"}})) return false;
        return ok();
    }

    bool last_result() {
        if (!load({"last.id", "last.result"})) return false;
        long id = 0, res = 1;
        if (!parse_long(db_["last.id"], id)) return fail("no message sent");
        parse_long(db_["last.result"], res);
        ok();
        cJSON_AddNumberToObject(reply_, "index", double(id));
        cJSON_AddNumberToObject(reply_, "sendResult", double(res));
        return true;
    }

    bool unread_count() {
        const bool taken = take_new_messages();
        if (!load({"in.ids"})) return false;
        std::vector<std::string> keys;
        for (long id : id_list(db_["in.ids"])) keys.push_back(msg_key(0, id, "read"));
        if (!keys.empty() && !load(keys)) return false;
        long n = 0;
        for (long id : id_list(db_["in.ids"]))
            if (db_[msg_key(0, id, "read")] != "1") ++n;
        ok();
        if (!taken) take_failed();
        cJSON_AddNumberToObject(reply_, "unreadCount", double(n));
        return true;
    }

    Call& c_;
    cJSON* reply_;
    Store db_;
    bool store_refused_ = false;  // a store update of this call was refused
    std::set<long> reading_;      // kReadingKey as stored
    long staying_ = -1;           // kStayingKey as stored; -1 unknown
    bool announced_ = false;      // a +CMTI came since the last take
    std::vector<HeldPart> held_;  // the parts kept, in the order they came
    // Messages whose deletion the module answered OK in this take: module index, PDU.
    std::set<std::pair<long, std::string>> deleted_;
};

// The reply as text within the caller's buffer. A page fits once its texts are cut
// (read_box); should one still not fit, it loses its oldest messages and says so.
void write_reply(cJSON* reply, char* out) {
    for (;;) {
        char* text = cJSON_PrintUnformatted(reply);
        size_t n = text ? strlen(text) : 0;
        if (text && n < MP_SMS_REPLY_MAX) {
            memcpy(out, text, n + 1);
            cJSON_free(text);
            return;
        }
        cJSON_free(text);
        cJSON* list = cJSON_GetObjectItemCaseSensitive(reply, "messages");
        if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) break;
        cJSON_DeleteItemFromArray(list, cJSON_GetArraySize(list) - 1);
        if (!cJSON_GetObjectItemCaseSensitive(reply, "truncated"))
            cJSON_AddTrueToObject(reply, "truncated");
    }
    snprintf(out, MP_SMS_REPLY_MAX,
             "{\"module\":\"message\",\"result\":1,\"error\":\"reply too long\"}");
}

}  // namespace

bool cellsvc::take_sms_id(Call& c, long& id) {
    Store kv;
    if (!c.get("sms", {"next_id", "in.ids", "out.ids", "draft.ids"}, kv)) return false;
    std::vector<long> held;
    for (const char* b : kBoxes) {
        auto ids = id_list(kv[std::string(b) + ".ids"]);
        held.insert(held.end(), ids.begin(), ids.end());
    }
    id = next_free_id(kv["next_id"], held);
    return c.set("sms", {{"next_id", std::to_string((long long)id + 1)}});
}

bool cellsvc::store_sent_sms(Call& c, long id, const std::string& number, const std::string& text,
                             int32_t send_time, int result) {
    Store kv;
    if (!c.get("sms", {"out.ids"}, kv)) return false;
    auto ids = id_list(kv["out.ids"]);
    ids.push_back(id);
    std::string res = std::to_string(result);
    return c.set("sms", {{"out.ids", id_text(ids)},
                         {msg_key(1, id, "num"), number},
                         {msg_key(1, id, "text"), text},
                         {msg_key(1, id, "time"), std::to_string(send_time)},
                         {msg_key(1, id, "result"), res},
                         {"last.id", std::to_string(id)},
                         {"last.result", res}});
}

bool CMobileClient::smsHandler(const char* request, char* reply, int timeout, MP_CbParam* cb) {
    Call c(backend(), timeout, kDefaultTimeoutMs, cb);
    reply[0] = '\0';
    Json out = new_object();
    cJSON_AddStringToObject(out.get(), "module", "message");
    SmsDb db(c, out.get());
    Json req(request ? cJSON_ParseWithLength(request, strnlen(request, kMaxText + 1)) : nullptr,
             cJSON_Delete);
    long action = -1;
    bool answered = true;
    const char* refusal = "no answer from the mobile service";
    if (!request || strnlen(request, kMaxText + 1) > size_t(kMaxText)) {
        db.fail("request too long");
    } else if (!cJSON_IsObject(req.get())) {
        db.fail("not a JSON object");
    } else if (!string_member(req.get(), "module") ||
               strcmp(string_member(req.get(), "module"), "message") != 0 ||
               !int_member(req.get(), "action", action)) {
        db.fail("module or action missing");
    } else {
        cJSON_AddNumberToObject(out.get(), "action", double(action));
        // One caller at a time reads and writes the database, in any process.
        auto held = c.lock("sms");
        if (!held) refusal = "the SMS database is held by another caller";
        answered = held && db.run(req.get(), action);
    }
    if (!answered) {
        out = new_object();
        cJSON_AddStringToObject(out.get(), "module", "message");
        cJSON_AddNumberToObject(out.get(), "action", double(action));
        SmsDb(c, out.get()).fail(refusal);
    }
    write_reply(out.get(), reply);
    return c.done(answered);
}
