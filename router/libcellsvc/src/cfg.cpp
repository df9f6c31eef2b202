// Configuration items of the mobile service, kept in its "cfg" store as "item.<n>".
#include <cstdarg>
#include <cstdlib>

#include "at_text.h"
#include "libcellsvc/backend.h"
#include "libcellsvc/mobile_client.h"
#include "module_reply.h"

namespace {
constexpr int kCfgTimeoutMs = 5000;
std::string key_of(int item) {
    return "item." + std::to_string(item);
}
}  // namespace

int CCfgItem::GetIntVal() const {
    return atoi(value_.c_str());
}

CCfgHelper::CCfgHelper(int count, ...) {
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) AddItem(va_arg(ap, int));
    va_end(ap);
}

void CCfgHelper::AddItem(int item) {
    items_.emplace(item, CCfgItem());
}

void CCfgHelper::AddItem(int item, const char* value) {
    items_[item] = CCfgItem(value ? value : "");
}

namespace {

// Items 134 and 135 are the module's: the LTE bands in use and their downlink
// EARFCNs, in the same order ("3,7" and "1850,3100"), from the carrier information.
bool live_band_items(cellsvc::Backend& b, int timeout_ms, std::string& bands,
                     std::string& earfcns) {
    cellsvc::AtReply r;
    if (!b.at("AT+KZCAINFO?", timeout_ms, r) || r.status != cellsvc::AtStatus::Ok) return false;
    cellsvc::CaReport ca;
    cellsvc::parse_ca_report(r.text, ca);
    bands.clear();
    earfcns.clear();
    for (const cellsvc::CaCarrier* c : {&ca.pcc, &ca.scc}) {
        if (!c->valid) continue;
        if (!bands.empty()) {
            bands += ",";
            earfcns += ",";
        }
        bands += std::to_string(c->band);
        earfcns += std::to_string(c->earfcn);
    }
    return true;
}

}  // namespace

int CCfgHelper::GetConfig(int timeout) {
    auto b = backend_ ? backend_ : cellsvc::default_backend();
    int ms = timeout > 0 ? timeout : kCfgTimeoutMs;
    std::vector<std::string> keys;
    for (const auto& [id, v] : items_) keys.push_back(key_of(id));
    if (keys.empty()) return 0;
    std::map<std::string, std::string> kv;
    if (!b->get("cfg", keys, ms, kv)) return -1;
    if (items_.count(134) || items_.count(135)) {
        std::string bands, earfcns;
        if (!live_band_items(*b, ms, bands, earfcns)) return -1;
        kv[key_of(134)] = bands;
        kv[key_of(135)] = earfcns;
    }
    // An item never stored reads as an empty text (0 as an integer).
    for (auto& [id, v] : items_) {
        auto it = kv.find(key_of(id));
        v.SetVal(it == kv.end() ? std::string() : it->second);
    }
    return 0;
}

int CCfgHelper::SetConfig(int timeout) {
    auto b = backend_ ? backend_ : cellsvc::default_backend();
    std::map<std::string, std::string> kv;
    for (const auto& [id, v] : items_) {
        std::string s = v.GetStrVal();
        // Values are one line each in the store.
        for (char c : s)
            if (c == '\n' || c == '\r') return -1;
        kv[key_of(id)] = s;
    }
    if (kv.empty()) return 0;
    return b->set("cfg", kv, timeout > 0 ? timeout : kCfgTimeoutMs) ? 0 : -1;
}
