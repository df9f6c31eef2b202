// Configuration items of the mobile service, kept in its "cfg" store as "item.<n>".
#include <cstdarg>
#include <cstdlib>

#include "libcellsvc/backend.h"
#include "libcellsvc/mobile_client.h"

namespace {
constexpr int kCfgTimeoutMs = 5000;
std::string key_of(int item) { return "item." + std::to_string(item); }
}  // namespace

int CCfgItem::GetIntVal() const { return atoi(value_.c_str()); }

CCfgHelper::CCfgHelper(int count, ...) {
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) AddItem(va_arg(ap, int));
    va_end(ap);
}

void CCfgHelper::AddItem(int item) { items_.emplace(item, CCfgItem()); }

void CCfgHelper::AddItem(int item, const char* value) {
    items_[item] = CCfgItem(value ? value : "");
}

int CCfgHelper::GetConfig(int timeout) {
    auto b = backend_ ? backend_ : cellsvc::default_backend();
    std::vector<std::string> keys;
    for (const auto& [id, v] : items_) keys.push_back(key_of(id));
    if (keys.empty()) return 0;
    std::map<std::string, std::string> kv;
    if (!b->get("cfg", keys, timeout > 0 ? timeout : kCfgTimeoutMs, kv)) return -1;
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
