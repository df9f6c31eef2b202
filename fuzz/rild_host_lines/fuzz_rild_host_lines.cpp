// Command lines as rild-host reads them: each line cut into words, a request
// line into the data onRequest would get. The data is what the line says
// (lengths, texts, pointers into the record), and the escaped form of any
// line is one line of printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_lines.h"

namespace {

using rild_host::RequestJob;

void check_data(RequestJob& job) {
    void* data = nullptr;
    size_t len = 0;
    rild_host::request_data(&job, &data, &len);
    if ((data == nullptr) != (len == 0)) std::abort();
    switch (job.kind) {
        case RequestJob::Strings: {
            if (len != job.strings.size() * sizeof(char*)) std::abort();
            char** v = static_cast<char**>(data);
            for (size_t i = 0; i < job.strings.size(); i++)
                if (v[i] && std::strlen(v[i]) > job.strings[i].size()) std::abort();
            break;
        }
        case RequestJob::Text:
            if (len != job.strings[0].size() + 1 || static_cast<char*>(data)[len - 1] != '\0')
                std::abort();
            break;
        case RequestJob::Ints:
            if (len != job.ints.size() * sizeof(int)) std::abort();
            break;
        case RequestJob::Record: {
            // every text field points into the record's own texts (or is null)
            if (len % sizeof(int) != 0 || len < job.fields.size() * sizeof(int)) std::abort();
            size_t off = 0, si = 0;
            for (char f : job.fields) {
                size_t sz = f == 's' ? sizeof(char*) : sizeof(int);
                off = (off + sz - 1) / sz * sz;
                if (off + sz > len) std::abort();
                if (f == 's') {
                    char* p = nullptr;
                    std::memcpy(&p, static_cast<char*>(data) + off, sizeof p);
                    if ((p == nullptr) != static_cast<bool>(job.nulls[si])) std::abort();
                    if (p && std::strlen(p) > job.strings[si].size()) std::abort();
                    si++;
                }
                off += sz;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        std::string line = text.substr(p, q - p);
        p = q + 1;
        std::string shown = rild_host::escape(line.data(), line.size());
        for (char c : shown)
            if (c < 0x20 || c > 0x7e) std::abort();
        std::vector<std::string> w = rild_host::split(line);
        if (!rild_host::is_request_line(w)) continue;
        RequestJob job;
        if (rild_host::parse_request(w, &job)) check_data(job);
    }
    return 0;
}
