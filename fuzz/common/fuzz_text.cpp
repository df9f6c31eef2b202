// The shared text helpers read every modem reply and AT argument.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string t = common::trim(in);
    if (common::trim(t) != t) std::abort();  // trimming is idempotent
    if (common::unquote(in).size() > in.size() || common::strip_quotes(in).size() > in.size())
        std::abort();
    for (bool parens : {false, true}) {
        size_t total = 0;
        auto fields = common::split_fields(in, parens);
        for (const auto& f : fields) total += f.size();
        // fields and the commas between them never add up to more than the text
        if (!fields.empty() && total + fields.size() - 1 > in.size()) std::abort();
    }
    long v = 0;
    if (common::decimal_in(in, -999999999, 999999999, v) && (v < -999999999 || v > 999999999))
        std::abort();
    return 0;
}
