// The operator-lock code of an IMEI: the first four bytes of HMAC-SHA-256 of
// the IMEI under a key, as eight decimal digits. A keyed function, so that the
// printed IMEI alone does not give the code; the modem's lock and the radio
// library hold the same key. Needs GLib.
#pragma once

#include <glib.h>

#include <cstdio>
#include <string>

namespace common {

inline std::string operator_lock_code(const std::string& imei, const std::string& key) {
    if (key.empty()) return "";
    GHmac* h =
        g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size());
    g_hmac_update(h, reinterpret_cast<const guchar*>(imei.data()),
                  static_cast<gssize>(imei.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_hmac_get_digest(h, digest, &len);
    g_hmac_unref(h);
    unsigned long v = (static_cast<unsigned long>(digest[0]) << 24) |
                      (static_cast<unsigned long>(digest[1]) << 16) |
                      (static_cast<unsigned long>(digest[2]) << 8) | digest[3];
    char code[12];
    std::snprintf(code, sizeof code, "%08lu", v % 100000000UL);
    return code;
}

}  // namespace common
