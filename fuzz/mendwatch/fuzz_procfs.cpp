// The watchdog's readers of kernel files, fed arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "procfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    mendwatch::proc_stat_fields f;
    if (mendwatch::parse_proc_stat(text, f) == mendwatch::StatParse::Filled) {
        volatile size_t n = std::char_traits<char>::length(f.name);
        (void)n;
    }
    mendwatch::parse_cpu_total(text);
    mendwatch::parse_meminfo_total(text);
    mendwatch::parse_zoneinfo(text);
    mendwatch::parse_signalinfo(text);
    mendwatch::first_word(text);
    return 0;
}
