#include "common/mask.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "common/mask_apn.h"

namespace common {
namespace {

// Which comma-separated fields of a command (AT+X=...) carry a secret, by
// position (field numbers count from 0). In replies (+X: ...) the layouts differ
// between the modem and our own read forms, so there every field that is not a
// bare number (cid, type, format) is taken for a secret.
struct SecretShape {
    const char* name;     // without '+', upper case
    bool reply;           // false: "+NAME=" set form; true: "+NAME:" reply form
    unsigned field_mask;  // set form: bit n set: field n is secret
};

constexpr SecretShape kShapes[] = {
    {"CPIN", false, 0x3},  // AT+CPIN=<pin>[,<newpin>] / <puk>,<newpin>
    {"CPIN2", false, 0x3},
    {"CLCK", false, 0x4},    // AT+CLCK=<fac>,<mode>,<passwd>[,<class>]
    {"CPWD", false, 0x6},    // AT+CPWD=<fac>,<old>,<new>
    {"CACM", false, 0x1},    // AT+CACM=<passwd> (PIN2)
    {"CAMM", false, 0x2},    // AT+CAMM=<acmmax>,<passwd>
    {"CPUC", false, 0x4},    // AT+CPUC=<currency>,<ppu>,<passwd>
    {"CMAR", false, 0x1},    // AT+CMAR=<phone lock code>
    {"CGAUTH", false, 0xC},  // AT+CGAUTH=<cid>,<auth>,<user>,<password>
    {"MGAUTH", false, 0xC},
    {"CGPCO", false, 0x6},           // AT+CGPCO=0,<user>,<password>,<cid>,<auth>
    {"SPSMNW", false, 0x2},          // AT+SPSMNW=<kind>,<password>,1
    {"SPUSATTERMINAL", false, 0x1},  // AT+SPUSATTERMINAL=<response>: what the user typed
    {"KZOTA", false, 0x18},          // AT+KZOTA=<mode>,<url>,<file>,<user>,<password>
    {"CGAUTH", true, 0},
    {"MGAUTH", true, 0},
    {"CGPCO", true, 0},
};

bool name_matches(std::string_view text, size_t pos, const char* name) {
    size_t n = std::strlen(name);
    if (pos + n > text.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[pos + i])) != name[i]) return false;
    return true;
}

bool is_bare_number(std::string_view f) {
    size_t b = f.find_first_not_of(' ');
    size_t e = f.find_last_not_of(' ');
    if (b == std::string_view::npos) return false;
    for (size_t i = b; i <= e; ++i)
        if (!std::isdigit(static_cast<unsigned char>(f[i]))) return false;
    return true;
}

// One field, replaced by "****" (quotes and surrounding blanks kept) when secret.
void emit_field(std::string_view f, bool secret, std::string& out) {
    size_t b = f.find_first_not_of(' ');
    if (!secret || b == std::string_view::npos) {
        out.append(f);
        return;
    }
    out.append(f.substr(0, b));
    // The secret ends at its closing quote (or, unquoted, at the first blank): plain
    // text that follows it in a log line is kept. When that text holds quotes the
    // field boundaries are unclear, and the whole field is masked.
    size_t rest = std::string_view::npos;
    if (f[b] == '"') {
        out += "\"****\"";
        size_t q = f.find('"', b + 1);
        if (q != std::string_view::npos && f.find_first_of("\",", q + 1) == std::string_view::npos)
            rest = q + 1;
    } else {
        out += "****";
        if (f.find('"') == std::string_view::npos) rest = f.find_first_of(" \t", b);
    }
    if (rest == std::string_view::npos) rest = f.find_last_not_of(' ') + 1;
    out.append(f.substr(rest));
}

// Masks the fields of one command/reply body starting at `pos`; returns its end
// (line end, or a ';' outside quotes).
size_t mask_fields(std::string_view text, size_t pos, const SecretShape& shape, std::string& out) {
    size_t end = pos;
    bool in_quotes = false;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '\r' || c == '\n' || (!in_quotes && c == ';')) break;
        if (c == '"') in_quotes = !in_quotes;
    }
    unsigned field = 0;
    size_t start = pos;
    in_quotes = false;
    for (size_t i = pos; i <= end; ++i) {
        if (i < end && text[i] == '"') in_quotes = !in_quotes;
        if (i == end || (!in_quotes && text[i] == ',')) {
            std::string_view f = text.substr(start, i - start);
            bool secret =
                shape.reply ? !is_bare_number(f) : field < 32 && (shape.field_mask & (1u << field));
            emit_field(f, secret, out);
            if (i < end) out += ',';
            ++field;
            start = i + 1;
        }
    }
    return end;
}

// The shape of the secret-bearing command or reply whose '+' stands at `i`,
// with `body` set to where its fields begin; null when there is none.
const SecretShape* shape_at(std::string_view text, size_t i, size_t& body) {
    for (const auto& s : kShapes) {
        if (!name_matches(text, i + 1, s.name)) continue;
        size_t after = i + 1 + std::strlen(s.name);
        // "+CPIN2" must not be read as "+CPIN" followed by "2".
        if (after < text.size() && std::isalnum(static_cast<unsigned char>(text[after]))) continue;
        if (!s.reply && after < text.size() && text[after] == '=' &&
            !(after + 1 < text.size() && text[after + 1] == '?')) {
            body = after + 1;
            return &s;
        }
        if (s.reply && after < text.size() && text[after] == ':') {
            body = after + 1;
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

bool may_hold_secrets(std::string_view text) {
    if (has_init_apn_text(text)) return true;
    size_t body = 0;
    for (size_t i = text.find('+'); i != std::string_view::npos; i = text.find('+', i + 1))
        if (shape_at(text, i, body)) return true;
    return false;
}

std::string mask_secrets(std::string_view input) {
    const std::string apn_masked = mask_init_apn_texts(input);
    const std::string_view text = apn_masked;
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        // Only a "+NAME" can begin a secret: the text up to the next '+' is kept as it is.
        size_t plus = text.find('+', i);
        if (plus == std::string_view::npos) plus = text.size();
        out.append(text.substr(i, plus - i));
        i = plus;
        if (i >= text.size()) break;
        size_t body = 0;
        const SecretShape* hit = shape_at(text, i, body);
        if (!hit) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, body - i));
        i = mask_fields(text, body, *hit, out);
    }
    return out;
}

}  // namespace common
