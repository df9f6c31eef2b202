#include "host_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace rild_host {

namespace {

// Lays the fields out as the host's compiler lays out a C record of them.
void build_record(RequestJob* job) {
    std::vector<unsigned char>& out = job->bytes;
    size_t si = 0, ii = 0, align = 1;
    for (char f : job->fields) {
        size_t size = f == 's' ? sizeof(char*) : sizeof(int);
        align = std::max(align, size);
        out.resize((out.size() + size - 1) / size * size);
        if (f == 's') {
            char* p = job->nulls[si] ? nullptr : &job->strings[si][0];
            ++si;
            out.insert(out.end(), reinterpret_cast<unsigned char*>(&p),
                       reinterpret_cast<unsigned char*>(&p) + sizeof p);
        } else {
            int v = job->ints[ii++];
            out.insert(out.end(), reinterpret_cast<unsigned char*>(&v),
                       reinterpret_cast<unsigned char*>(&v) + sizeof v);
        }
    }
    out.resize((out.size() + align - 1) / align * align);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes \\ \r \n \t \s (space) \xHH; false on a bad escape. The whole
// words \e (an empty text) and \0 (a null pointer) are taken by
// unescape_word.
bool unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case '\\':
                out += '\\';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 's':
                out += ' ';
                break;
            case 'x': {
                if (i + 2 >= in.size()) return false;
                int hi = hex_digit(in[i + 1]);
                int lo = hex_digit(in[i + 2]);
                if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// One text argument: \e is an empty text, \0 a null pointer.
bool unescape_word(const std::string& in, std::string& out, bool& null) {
    null = in == "\\0";
    out.clear();
    if (null || in == "\\e") return true;
    return unescape(in, out);
}

}  // namespace

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

std::string escape(const char* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

bool parse_int(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool is_request_line(const std::vector<std::string>& w) {
    if (w.size() < 2) return false;
    const std::string& cmd = w[0];
    long v = 0;
    return (cmd == "REQ" || cmd == "REQS" || cmd == "REQI" || cmd == "REQR" || cmd == "REQT") &&
           parse_int(w[1], v) && v >= 0 && v <= 0x7fffffff;
}

bool parse_request(const std::vector<std::string>& w, RequestJob* job) {
    if (!is_request_line(w)) return false;
    const std::string& cmd = w[0];
    long v = 0;
    parse_int(w[1], v);
    job->id = static_cast<int>(v);
    bool ok = true;
    if (cmd == "REQ") {
        job->kind = w.size() > 2 ? RequestJob::Bytes : RequestJob::None;
        if (w.size() > 3 || (w.size() == 3 && w[2].size() % 2)) ok = false;
        for (size_t i = 0; ok && w.size() == 3 && i < w[2].size(); i += 2) {
            int hi = hex_digit(w[2][i]), lo = hex_digit(w[2][i + 1]);
            if (hi < 0 || lo < 0)
                ok = false;
            else
                job->bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
    } else if (cmd == "REQS") {
        job->kind = RequestJob::Strings;
        for (size_t i = 2; ok && i < w.size(); ++i) {
            std::string s;
            bool null = false;
            ok = unescape_word(w[i], s, null);
            job->strings.push_back(s);
            job->nulls.push_back(null);
        }
    } else if (cmd == "REQT") {
        job->kind = RequestJob::Text;
        std::string s;
        bool null = false;
        ok = w.size() == 3 && unescape_word(w[2], s, null) && !null;
        job->strings.push_back(s);
    } else if (cmd == "REQR") {
        job->kind = RequestJob::Record;
        for (size_t i = 2; ok && i < w.size(); ++i) {
            const std::string& f = w[i];
            if (f.rfind("i:", 0) == 0) {
                long n = 0;
                ok = parse_int(f.substr(2), n);
                job->ints.push_back(static_cast<int>(n));
                job->fields += 'i';
            } else if (f.rfind("s:", 0) == 0) {
                std::string s;
                bool null = false;
                ok = unescape_word(f.substr(2), s, null);
                job->strings.push_back(s);
                job->nulls.push_back(null);
                job->fields += 's';
            } else {
                ok = false;
            }
        }
        ok = ok && !job->fields.empty();
    } else {
        job->kind = RequestJob::Ints;
        for (size_t i = 2; ok && i < w.size(); ++i) {
            long n;
            ok = parse_int(w[i], n);
            job->ints.push_back(static_cast<int>(n));
        }
    }
    return ok;
}

void request_data(RequestJob* job, void** data_out, size_t* len_out) {
    void* data = nullptr;
    size_t len = 0;
    switch (job->kind) {
        case RequestJob::Bytes:
            data = job->bytes.data();
            len = job->bytes.size();
            break;
        case RequestJob::Strings:
            for (size_t i = 0; i < job->strings.size(); ++i)
                job->pointers.push_back(job->nulls[i] ? nullptr : &job->strings[i][0]);
            data = job->pointers.data();
            len = job->pointers.size() * sizeof(char*);
            break;
        case RequestJob::Record:
            build_record(job);
            data = job->bytes.data();
            len = job->bytes.size();
            break;
        case RequestJob::Text:
            data = &job->strings[0][0];
            len = job->strings[0].size() + 1;
            break;
        case RequestJob::Ints:
            data = job->ints.data();
            len = job->ints.size() * sizeof(int);
            break;
        case RequestJob::None:
            break;
    }
    if (len == 0) data = nullptr;
    *data_out = data;
    *len_out = len;
}

}  // namespace rild_host
