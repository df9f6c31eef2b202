// CMobileClient::smsHandler: the router's SMS database, one JSON request and one JSON
// reply a call. The messages live in the service's "sms" store; new messages are
// moved there from the module's store (PDU mode +CMGL, then +CMGD), and the
// service centre is the module's (+CSCA). README.md documents requests and replies.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "member_call.h"
#include "sms_pdu.h"

using namespace cellsvc;

namespace {

constexpr int kMaxText = 2047;
constexpr int kMaxPage = 20;
// Listings read in one take-over: a store of a few hundred messages, a dozen a listing.
constexpr int kMaxListings = 32;
const char* const kBoxes[] = {"in", "out", "draft"};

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

std::string msg_key(int box, long id, const char* field) {
    return std::string(kBoxes[box]) + "." + std::to_string(id) + "." + field;
}

const char* const kMsgFields[] = {"num", "text", "time", "read", "result"};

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
    bool load() { return c_.get("sms", {}, db_); }

    bool get_conf() {
        if (!load()) return false;
        bool found = false;
        std::string rest, number, set;
        if (!read_info(c_, "AT+CSCA?", "+CSCA:", found, rest)) return false;
        // The number is in the port's character set.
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
            std::string set, te;
            if (!port_charset(c_, set)) return false;
            if (!utf8_to_te(set, number, te)) return fail("bad service centre number");
            MP_Ret r{};
            if (!c_.setter("AT+CSCA=\"" + te + "\"", &r)) return false;
            if (r.result != MP_RET_OK) return fail("the module refused the service centre");
        }
        if (!c_.set("sms", {{"smsc.custom", on ? "1" : "0"}})) return false;
        return ok();
    }

    bool box_of(const cJSON* req, int& box) {
        long b = -1;
        if (!int_member(req, "box", b) || b < 0 || b > 2) return false;
        box = int(b);
        return true;
    }

    // Messages of the module's store move to the inbox: read in PDU mode, where a
    // text cannot pass for a listing's line and every character arrives, stored here
    // first, then deleted there, so a failure in between keeps them (at worst twice).
    // A listing cut at the module's reply buffer is read again once its messages
    // are gone, a bounded number of times.
    bool take_new_messages() {
        bool found = false;
        std::string urc;
        if (!c_.urc(UrcMode::Clear, "+CMTI:", found, urc)) return false;
        AtReply r;
        if (!c_.at("AT+CMGF=0", r)) return false;
        if (r.status != AtStatus::Ok) return true;  // no SIM: nothing to take
        for (int round = 0; round < kMaxListings; ++round) {
            bool took = false;
            if (!take_listed(took)) return false;
            if (!took) break;
        }
        return true;
    }

    // One listing; took: some messages were moved and all of them deleted there.
    bool take_listed(bool& took) {
        AtReply r;
        if (!c_.at("AT+CMGL=4", r)) return false;
        if (r.status != AtStatus::Ok) return true;
        auto got = received_messages(parse_sms_listing(r.text));
        if (got.empty()) return true;
        Store kv;
        long next = 1;
        parse_long(db_["next_id"], next);
        if (next < 1) next = 1;
        auto ids = id_list(db_["in.ids"]);
        for (const auto& m : got) {
            long id = next++;
            ids.push_back(id);
            kv[msg_key(0, id, "num")] = m.sender;
            kv[msg_key(0, id, "text")] = utf8_head(m.text, kMaxText);
            kv[msg_key(0, id, "time")] = m.time;
            kv[msg_key(0, id, "read")] = m.read ? "1" : "0";
        }
        kv["next_id"] = std::to_string(next);
        kv["in.ids"] = id_text(ids);
        if (!c_.set("sms", kv)) return false;
        for (const auto& [k, v] : kv) db_[k] = v;
        bool all_deleted = true;
        for (const auto& m : got) {
            for (long index : m.indexes) {
                if (!c_.at("AT+CMGD=" + std::to_string(index), r)) return false;
                all_deleted = all_deleted && r.status == AtStatus::Ok;
            }
        }
        // A message that stayed would be taken again by the next listing.
        took = all_deleted;
        return true;
    }

    bool read_box(const cJSON* req) {
        int box = 0;
        long page = 0, per = 0;
        if (!box_of(req, box) || !int_member(req, "pageNumber", page) || page < 1 ||
            !int_member(req, "amountPerPage", per) || per < 1 || per > kMaxPage)
            return fail("bad box or page");
        if (!load()) return false;
        if (box == 0 && !take_new_messages()) return false;
        auto ids = id_list(db_[std::string(kBoxes[box]) + ".ids"]);
        ok();
        cJSON_AddNumberToObject(reply_, "box", box);
        cJSON_AddNumberToObject(reply_, "pageNumber", double(page));
        cJSON_AddNumberToObject(reply_, "totalNumber", double(ids.size()));
        cJSON* list = cJSON_AddArrayToObject(reply_, "messages");
        // Newest first.
        long first = (page - 1) * per;
        for (long i = first; i < first + per && i < long(ids.size()); ++i) {
            long id = ids[ids.size() - 1 - size_t(i)];
            cJSON* m = cJSON_CreateObject();
            cJSON_AddNumberToObject(m, "index", double(id));
            cJSON_AddStringToObject(m, box == 0 ? "from" : "to",
                                    db_[msg_key(box, id, "num")].c_str());
            cJSON_AddStringToObject(m, "textContent", db_[msg_key(box, id, "text")].c_str());
            cJSON_AddStringToObject(m, "time", db_[msg_key(box, id, "time")].c_str());
            if (box == 0) cJSON_AddBoolToObject(m, "unread", db_[msg_key(box, id, "read")] != "1");
            if (box == 1) {
                long res = 1;
                parse_long(db_[msg_key(box, id, "result")], res);
                cJSON_AddNumberToObject(m, "sendResult", double(res));
            }
            cJSON_AddItemToArray(list, m);
        }
        return true;
    }

    bool save_draft(const cJSON* req) {
        const cJSON* m = cJSON_GetObjectItemCaseSensitive(req, "sendMessage");
        const char* to = string_member(m, "to");
        const char* text = string_member(m, "textContent");
        if (!to || !text) return fail("sendMessage needs to and textContent");
        if ((*to && !valid_number(to, 31)) || strlen(text) > size_t(kMaxText))
            return fail("bad number or text too long");
        if (!load()) return false;
        long id = 1;
        parse_long(db_["next_id"], id);
        if (id < 1) id = 1;
        auto ids = id_list(db_["draft.ids"]);
        ids.push_back(id);
        char now[24];
        snprintf(now, sizeof(now), "%lld", (long long)time(nullptr));
        if (!c_.set("sms", {{"next_id", std::to_string(id + 1)},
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
        if (!load()) return false;
        std::string list_key = std::string(kBoxes[box]) + ".ids";
        auto ids = id_list(db_[list_key]);
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) return fail("no such message");
        ids.erase(it);
        Store kv{{list_key, id_text(ids)}};
        for (const char* f : kMsgFields) kv[msg_key(box, id, f)] = "";
        if (!c_.set("sms", kv)) return false;
        return ok();
    }

    bool mark_read(const cJSON* req) {
        long id = 0;
        if (!int_member(req, "markReadMessage", id)) return fail("bad message");
        if (!load()) return false;
        auto ids = id_list(db_["in.ids"]);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return fail("no such message");
        if (!c_.set("sms", {{msg_key(0, id, "read"), "1"}})) return false;
        return ok();
    }

    bool last_result() {
        if (!load()) return false;
        long id = 0, res = 1;
        if (!parse_long(db_["last.id"], id)) return fail("no message sent");
        parse_long(db_["last.result"], res);
        ok();
        cJSON_AddNumberToObject(reply_, "index", double(id));
        cJSON_AddNumberToObject(reply_, "sendResult", double(res));
        return true;
    }

    bool unread_count() {
        if (!load() || !take_new_messages()) return false;
        long n = 0;
        for (long id : id_list(db_["in.ids"]))
            if (db_[msg_key(0, id, "read")] != "1") ++n;
        ok();
        cJSON_AddNumberToObject(reply_, "unreadCount", double(n));
        return true;
    }

    Call& c_;
    cJSON* reply_;
    Store db_;
};

// The reply as text within the caller's buffer; a page that does not fit loses its
// oldest messages and says so.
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
        answered = db.run(req.get(), action);
    }
    if (!answered) {
        out = new_object();
        cJSON_AddStringToObject(out.get(), "module", "message");
        cJSON_AddNumberToObject(out.get(), "action", double(action));
        SmsDb(c, out.get()).fail("no answer from the mobile service");
    }
    write_reply(out.get(), reply);
    return c.done(answered);
}
