#include "at_parser.h"

#include <cctype>

namespace modemsim {
namespace {

char up(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool is_alpha(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Extended command names: a prefix character then letters, digits and a few marks.
bool is_ext_prefix(char c) {
    return c == '+' || c == '^' || c == '$' || c == '%' || c == '*';
}
bool is_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '-' || c == '!' || c == '%';
}

}  // namespace

bool split_args(const std::string& text, std::vector<AtArg>& out) {
    out.clear();
    if (text.empty()) return true;
    AtArg cur;
    bool in_quote = false;
    bool after_quote = false;
    for (char c : text) {
        if (in_quote) {
            if (c == '"') {
                in_quote = false;
                after_quote = true;
            } else {
                cur.text += c;
            }
            continue;
        }
        if (c == ',') {
            out.push_back(cur);
            cur = AtArg{};
            after_quote = false;
        } else if (c == '"') {
            if (!cur.text.empty() || after_quote) return false;
            in_quote = true;
            cur.quoted = true;
        } else if (c == ' ' && (cur.text.empty() || after_quote)) {
            // blanks around a field carry no meaning
        } else {
            if (after_quote) return false;
            cur.text += c;
        }
    }
    if (in_quote) return false;
    while (!cur.quoted && !cur.text.empty() && cur.text.back() == ' ') cur.text.pop_back();
    out.push_back(cur);
    return true;
}

bool parse_at_line(const std::string& line, std::vector<AtCommand>& out, std::string* why) {
    out.clear();
    size_t start = 0;
    while (start < line.size() && line[start] == ' ') start++;
    if (line.size() - start < 2 || up(line[start]) != 'A' || up(line[start + 1]) != 'T')
        return fail(why, "no AT prefix");
    size_t pos = start + 2;
    const size_t n = line.size();
    while (pos < n) {
        char c = line[pos];
        if (c == ' ') {
            pos++;
            continue;
        }
        if (c == ';') {
            pos++;
            // "AT+A;AT+B" is not V.250, but modems take a repeated prefix after ';'
            if (pos + 1 < n && up(line[pos]) == 'A' && up(line[pos + 1]) == 'T') pos += 2;
            continue;
        }
        AtCommand cmd;
        if (is_ext_prefix(c)) {
            size_t name_end = pos + 1;
            while (name_end < n && is_name_char(line[name_end])) name_end++;
            if (name_end == pos + 1) return fail(why, "empty command name");
            for (size_t i = pos; i < name_end; i++) cmd.name += up(line[i]);
            pos = name_end;
            if (pos < n && line[pos] == '=') {
                if (pos + 1 < n && line[pos + 1] == '?') {
                    cmd.op = AtOp::Test;
                    pos += 2;
                } else {
                    cmd.op = AtOp::Set;
                    pos += 1;
                }
            } else if (pos < n && line[pos] == '?') {
                cmd.op = AtOp::Read;
                pos += 1;
            }
            // parameters run to the next ';' outside quotes
            bool in_quote = false;
            size_t arg_start = pos;
            while (pos < n && (in_quote || line[pos] != ';')) {
                if (line[pos] == '"') in_quote = !in_quote;
                pos++;
            }
            if (in_quote) return fail(why, "unterminated string");
            cmd.raw = line.substr(arg_start, pos - arg_start);
            if ((cmd.op == AtOp::Read || cmd.op == AtOp::Test || cmd.op == AtOp::Exec) &&
                cmd.raw.find_first_not_of(' ') != std::string::npos)
                return fail(why, "unexpected text after command");
            if (!split_args(cmd.raw, cmd.args)) return fail(why, "malformed parameters");
        } else if (up(c) == 'D') {
            // the dial string takes the rest of the line, ';' included
            cmd.name = "D";
            cmd.raw = line.substr(pos + 1);
            pos = n;
        } else if (up(c) == 'S' && pos + 1 < n && is_digit(line[pos + 1])) {
            size_t p = pos + 1;
            while (p < n && is_digit(line[p])) p++;
            cmd.name = "S" + line.substr(pos + 1, p - pos - 1);
            if (p < n && line[p] == '?') {
                cmd.op = AtOp::Read;
                p++;
            } else if (p < n && line[p] == '=') {
                cmd.op = AtOp::Set;
                p++;
                size_t v = p;
                while (p < n && is_digit(line[p])) p++;
                cmd.raw = line.substr(v, p - v);
                cmd.args.push_back(AtArg{cmd.raw, false});
            } else {
                return fail(why, "malformed S register command");
            }
            pos = p;
        } else if (c == '&' || is_alpha(c)) {
            size_t p = pos;
            if (c == '&') {
                p++;
                if (p >= n || !is_alpha(line[p])) return fail(why, "malformed & command");
                cmd.name = "&";
            }
            cmd.name += up(line[p]);
            p++;
            size_t v = p;
            while (p < n && is_digit(line[p])) p++;
            cmd.raw = line.substr(v, p - v);
            if (!cmd.raw.empty()) {
                cmd.op = AtOp::Set;
                cmd.args.push_back(AtArg{cmd.raw, false});
            }
            pos = p;
        } else {
            return fail(why, "unexpected character");
        }
        out.push_back(std::move(cmd));
    }
    return true;
}

}  // namespace modemsim
