#include "cgdcont.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "common/log.h"
#include "kv_file.h"
#include "kv_storage.h"
#include "pdp_store.h"

namespace {

const char* const kParser = "cgdcont_cmd_parameter_parser";

// A copy of the field with double quotes cut from both ends.
std::string unquoted(const char* field) {
    std::string s = field ? field : "";
    char* copy = s.data();
    return zor_str_trim(copy, "\"");
}

// A numeric parameter: quotes cut, digits only, within [lo, hi].
bool number_param(const char* field, int lo, int hi, int* out, const char* not_number,
                  const char* out_of_range) {
    std::string s = unquoted(field);
    int v = 0;
    if (!zor_str_is_digits(s.c_str()) || !zor_at_str_to_int(s.c_str(), &v, 10)) {
        LOG_D(not_number, kParser);
        return false;
    }
    if (v < lo || v > hi) {
        LOG_D(out_of_range, kParser, v);
        return false;
    }
    *out = v;
    return true;
}

// Checks every parameter given; false at the first refusal.
bool check(int argc, char** argv, CgdcontParams* p) {
    if (argc < 1 || argc > 8 || !argv) {
        LOG_D("[%s]: parameter failed, args_found = %d, range:[1,8].", kParser, argc);
        return false;
    }
    LOG_D("[%s]: args_found = %d", kParser, argc);
    std::string cid = unquoted(argv[0]);
    if (!zor_str_is_digits(cid.c_str()) || cid.size() > 9) {
        LOG_D("[%s]: cid:[%s] not number", kParser, cid.c_str());
        return false;
    }
    int n = 0;
    zor_at_str_to_int(cid.c_str(), &n, 10);
    if (n < 0 || n > 11) return false;
    p->cid = n == 0 ? 1 : n;
    if (argc == 1) return true;

    std::string type = argv[1] ? argv[1] : "";
    zor_str_toupper(type.data());
    if (!pdp_type_is_valid(type.c_str())) {
        LOG_D("[%s]: pdp_type:[%s] error.", kParser, type.c_str());
        return false;
    }
    std::snprintf(p->pdp_type, sizeof p->pdp_type, "%s", unquoted(type.c_str()).c_str());
    if (argc == 2) return true;

    const char* apn = argv[2] ? argv[2] : "";
    int apn_len = static_cast<int>(std::strlen(apn));
    std::string apn_text = unquoted(apn);
    if (apn_len > 101 || !zor_at_quotable(apn_text)) {
        LOG_D("[%s]: APN:[%s] length:[%d] error.", kParser, apn, apn_len);
        return false;
    }
    std::snprintf(p->apn, sizeof p->apn, "%s", apn_text.c_str());
    if (argc == 3) return true;

    const char* addr = argv[3] ? argv[3] : "";
    int addr_len = static_cast<int>(std::strlen(addr));
    std::string addr_text = unquoted(addr);
    if (addr_len > 128 || !zor_at_quotable(addr_text)) {
        LOG_D("[%s]: pdp_addr:[%s] length:[%d] error.", kParser, addr, addr_len);
        return false;
    }
    std::snprintf(p->pdp_addr, sizeof p->pdp_addr, "%s", addr_text.c_str());
    if (argc == 4) return true;

    if (!number_param(argv[4], 0, 3, &p->d_comp, "[%s]: d_comp not number",
                      "[%s]: d_comp:[%d] error, range:[0,3]"))
        return false;
    if (argc == 5) return true;
    if (!number_param(argv[5], 0, 4, &p->h_comp, "[%s]: h_comp not number",
                      "[%s]: h_comp:[%d] error, range:[0,4]"))
        return false;
    if (argc == 6) return true;
    if (!number_param(argv[6], 0, 1, &p->ipv4_alloc, "[%s] ipv4_addr_alloc not number",
                      "[%s]: ipv4_addr_alloc:[%d] error, range:[0,1]"))
        return false;
    if (argc == 7) return true;
    return number_param(argv[7], 0, 4, &p->request_type, "[%s]: request_type not number",
                        "[%s]: request_type:[%d] error, range:[0,4]");
}

}  // namespace

int pdp_type_is_valid(const char* text) {
    if (!text) return 0;
    return std::strcmp(text, "\"IP\"") == 0 || std::strcmp(text, "\"IPV6\"") == 0 ||
           std::strcmp(text, "\"IPV4V6\"") == 0;
}

char* zor_str_toupper(char* text) {
    if (!text) return text;
    for (char* c = text; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    return text;
}

int zor_str_is_digits(const char* text) {
    if (!text || !*text) return 0;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return 0;
    return 1;
}

int cgdcont_cmd_parameter_parser(int argc, char** argv, CgdcontParams* out,
                                 PdpGroupBackup* before) {
    if (!out) return 0;
    CgdcontParams p;
    if (!check(argc, argv, &p)) return 0;
    *out = p;
    char group[PDP_GROUP_NAME_SIZE];
    pdp_group_name(p.cid, group, sizeof group);
    // The command's turn on the group, until its answer.
    if (before) before->turn = pdp_group_turn(p.cid);
    // Saved at once; a failed save changes nothing and fails the command, and
    // so does a put-back record that could not be written first.
    const int saved = zor_kv_storage_usr_save_now([&](GKeyFile* kf) {
        if (before && !pdp_group_backup(kf, p.cid, before)) return;
        if (argc == 1) {
            if (p.cid == 1) {
                zor_kv_file_set(kf, group, CID_KEY, "%d", 1);
                zor_kv_file_set(kf, group, PDP_TYPE_KEY, "%s", "IPV4V6");
                zor_kv_file_set(kf, group, APN_KEY, "%s", "");
            } else {
                zor_kv_file_remove(kf, group, nullptr);
            }
            return;
        }
        zor_kv_file_set(kf, group, CID_KEY, "%d", p.cid);
        zor_kv_file_set(kf, group, PDP_TYPE_KEY, "%s", p.pdp_type);
        if (argc >= 3) zor_kv_file_set(kf, group, APN_KEY, "%s", p.apn);
        if (argc >= 4) zor_kv_file_set(kf, group, PDP_ADDR_KEY, "%s", p.pdp_addr);
        if (argc >= 5) zor_kv_file_set(kf, group, DCOMP_KEY, "%d", p.d_comp);
        if (argc >= 6) zor_kv_file_set(kf, group, HCOMP_KEY, "%d", p.h_comp);
        if (argc >= 7) zor_kv_file_set(kf, group, IPV4_ALLOC_KEY, "%d", p.ipv4_alloc);
        if (argc >= 8) zor_kv_file_set(kf, group, REQ_TYPE_KEY, "%d", p.request_type);
    });
    if (!before) return saved;
    if (saved && before->recorded) return 1;
    pdp_group_answered(*before);  // nothing new stored
    return 0;
}

int cgdcont_parameter_package(int count, char* out, size_t size, const CgdcontParams& p, int pcscf,
                              int im_cn) {
    LOG_D("[cgdcont_parameter_package]cgdcont_at_send_cp,args_found = %d", count);
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (count < 1 || count > 10) {
        LOG_D("[cgdcont_parameter_package]cgdcont_at_send_cp,parameter faileds");
        return 0;
    }
    int n;
    if (count == 1) {
        n = std::snprintf(out, size, "AT+CGDCONT=%d,\"IPV4V6\",,,0,0,0,0,0,0\r\n", p.cid);
    } else {
        std::string line = "AT+CGDCONT=" + std::to_string(p.cid) + ",\"" + p.pdp_type + "\"";
        if (count >= 3) line += ",\"" + std::string(p.apn) + "\"";
        if (count >= 4) line += ",\"" + std::string(p.pdp_addr) + "\"";
        const int nums[6] = {p.d_comp, p.h_comp, p.ipv4_alloc, p.request_type, pcscf, im_cn};
        for (int i = 0; i + 5 <= count; ++i) line += "," + std::to_string(nums[i]);
        line += "\r\n";
        n = std::snprintf(out, size, "%s", line.c_str());
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int cgdcont_holdback_verdict(const char* urc) {
    if (!urc) return 2;
    // By the URC's name only: a message's text (+CMT) may hold any of these.
    urc += std::strspn(urc, "\r\n");
    auto named = [urc](const char* name) {
        return std::strncmp(urc, name, std::strlen(name)) == 0;
    };
    if (!named("+CREG:") && !named("+CEREG:") && !named("+CGREG:") && !named("+CGEV:")) return 2;
    if (named("+CEREG: 1") || named("+CEREG: 5")) {
        LOG_D("[zor_at_urc_forbid_network_state_string_reporting_cb],urc %s: attached again", urc);
        return 0;
    }
    LOG_D("[zor_at_urc_forbid_network_state_string_reporting_cb],urc %s", urc);
    return 1;
}

int cgeqos_params_valid(int argc, char** argv) {
    if (argc < 0 || (argc > 0 && !argv)) return 0;
    for (int i = 0; i < argc && i < 6; ++i) {
        int v = 0;
        if (!zor_at_str_to_int(argv[i], &v, 10)) return 0;
        bool ok;
        if (i == 0)
            ok = v >= 1 && v <= 11;
        else if (i == 1)
            ok = (v >= 0 && v <= 9) || (v >= 128 && v <= 254) || v == 65 || v == 66 || v == 69 ||
                 v == 70;
        else
            ok = v >= 0 && v <= 65535;
        if (!ok) return 0;
    }
    return 1;
}
