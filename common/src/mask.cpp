#include "common/mask.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace common {
namespace {

// Which comma-separated fields of a command (AT+X=...) or reply (+X: ...) carry a
// secret. Field numbers count from 0.
struct SecretShape {
    const char* name;      // without '+', upper case
    bool reply;            // false: "+NAME=" set form; true: "+NAME:" reply form
    unsigned field_mask;   // bit n set: field n is secret
};

constexpr SecretShape kShapes[] = {
    {"CPIN", false, 0x3},    // AT+CPIN=<pin>[,<newpin>] / <puk>,<newpin>
    {"CPIN2", false, 0x3},
    {"CLCK", false, 0x4},    // AT+CLCK=<fac>,<mode>,<passwd>[,<class>]
    {"CPWD", false, 0x6},    // AT+CPWD=<fac>,<old>,<new>
    {"CGAUTH", false, 0xC},  // AT+CGAUTH=<cid>,<auth>,<user>,<password>
    {"MGAUTH", false, 0xC},
    {"CGPCO", false, 0x6},   // AT+CGPCO=0,<user>,<password>,<cid>,<auth>
    {"CGAUTH", true, 0x3},   // +CGAUTH: <user>,<password>,<cid>,<auth>
    {"MGAUTH", true, 0x3},
    {"CGPCO", true, 0x3},
};

bool name_matches(std::string_view text, size_t pos, const char* name) {
    size_t n = std::strlen(name);
    if (pos + n > text.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[pos + i])) != name[i]) return false;
    return true;
}

// Masks the fields of one command/reply body starting at `pos`; returns the end.
size_t mask_fields(std::string_view text, size_t pos, unsigned field_mask, std::string& out) {
    unsigned field = 0;
    bool in_quotes = false;
    bool masked_this = false;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '\r' || c == '\n' || (!in_quotes && c == ';')) break;
        bool secret = field < 32 && (field_mask & (1u << field));
        if (c == '"') {
            in_quotes = !in_quotes;
            out += c;
        } else if (!in_quotes && c == ',') {
            ++field;
            masked_this = false;
            out += c;
        } else if (secret && !(c == ' ' && !in_quotes)) {
            if (!masked_this) out += "****";
            masked_this = true;
        } else {
            out += c;
        }
        ++pos;
    }
    return pos;
}

}  // namespace

std::string mask_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '+') {
            out += text[i++];
            continue;
        }
        const SecretShape* hit = nullptr;
        size_t body = 0;
        for (const auto& s : kShapes) {
            if (!name_matches(text, i + 1, s.name)) continue;
            size_t after = i + 1 + std::strlen(s.name);
            // "+CPIN2" must not be read as "+CPIN" followed by "2".
            if (after < text.size() && std::isalnum(static_cast<unsigned char>(text[after])))
                continue;
            if (!s.reply && after < text.size() && text[after] == '=' &&
                !(after + 1 < text.size() && text[after + 1] == '?')) {
                hit = &s;
                body = after + 1;
                break;
            }
            if (s.reply && after < text.size() && text[after] == ':') {
                hit = &s;
                body = after + 1;
                break;
            }
        }
        if (!hit) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, body - i));
        i = mask_fields(text, body, hit->field_mask, out);
    }
    return out;
}

}  // namespace common
