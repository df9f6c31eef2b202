#include "common/mask_apn.h"

#include <cctype>

namespace common {
namespace {

// Length of the marker word at pos ("init_apn" or "initapn", as a whole word),
// else 0.
size_t marker_at(std::string_view text, size_t pos) {
    if (pos > 0) {
        unsigned char before = static_cast<unsigned char>(text[pos - 1]);
        if (std::isalnum(before) || before == '_') return 0;
    }
    for (std::string_view word : {std::string_view("init_apn"), std::string_view("initapn")}) {
        if (pos + word.size() > text.size()) continue;
        bool same = true;
        for (size_t i = 0; i < word.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[pos + i])) == word[i];
        if (!same) continue;
        size_t after = pos + word.size();
        if (after < text.size() && (text[after] == ':' || text[after] == '=' || text[after] == ' '))
            return word.size();
    }
    return 0;
}

}  // namespace

bool has_init_apn_text(std::string_view text) {
    // Every marker begins with an "i" followed by an "n".
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if ((text[i] | 0x20) == 'i' && (text[i + 1] | 0x20) == 'n' && marker_at(text, i))
            return true;
    return false;
}

std::string mask_init_apn(std::string_view text) {
    size_t first = text.find(',');
    if (first == std::string_view::npos) return std::string(text);
    size_t last = text.rfind(',');
    size_t second_last = last > first ? text.rfind(',', last - 1) : first;
    // Fewer than five fields: everything after the APN may be secret.
    size_t commas = 0;
    for (char c : text) commas += c == ',';
    std::string_view tail = commas >= 4 ? text.substr(second_last) : std::string_view();
    std::string_view middle =
        commas >= 4 ? text.substr(first + 1, second_last - first - 1) : text.substr(first + 1);
    bool empty = middle.find_first_not_of(",") == std::string_view::npos;
    std::string out(text.substr(0, first + 1));
    out += empty ? std::string(middle) : std::string(commas >= 4 ? "****,****" : "****");
    out.append(tail);
    return out;
}

std::string mask_init_apn_texts(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Every marker begins with an "i": the text up to the next one is kept as it is.
        size_t next = text.find_first_of("iI", i);
        if (next == std::string_view::npos) next = text.size();
        out.append(text.substr(i, next - i));
        i = next;
        if (i >= text.size()) break;
        size_t n = marker_at(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        size_t body = i + n;
        while (body < text.size() && (text[body] == ':' || text[body] == '=' || text[body] == ' '))
            ++body;
        size_t end = text.find_first_of("\r\n", body);
        if (end == std::string_view::npos) end = text.size();
        out.append(text.substr(i, body - i));
        out += mask_init_apn(text.substr(body, end - body));
        i = end;
    }
    return out;
}

}  // namespace common
