// The uci file parser on arbitrary text; what parses must export and parse
// again to the same text.
#include <uci.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string export_text(uci_context* ctx, uci_package* p) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) return {};
    uci_export(ctx, f, p, false);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

uci_package* import(uci_context* ctx, const char* name, const void* data, size_t size) {
    if (size == 0) return nullptr;
    FILE* f = fmemopen(const_cast<void*>(data), size, "r");
    if (!f) return nullptr;
    uci_package* p = nullptr;
    if (uci_import(ctx, f, name, &p, true) != UCI_OK) p = nullptr;
    fclose(f);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uci_context* ctx = uci_alloc_context();
    if (!ctx) return 0;
    uci_package* p = import(ctx, "fuzz", data, size);
    if (!p) {
        char* err = nullptr;
        uci_get_errorstr(ctx, &err, "uci");
        free(err);
    } else {
        std::string text = export_text(ctx, p);
        uci_package* again = import(ctx, "again", text.data(), text.size());
        if (!again || export_text(ctx, again) != text) abort();
        // Walk and look up what was parsed.
        uci_element* e;
        uci_foreach_element(&p->sections, e) {
            uci_section* s = uci_to_section(e);
            uci_element* o;
            uci_foreach_element(&s->options, o) uci_lookup_option_string(ctx, s, o->name);
        }
    }
    uci_free_context(ctx);
    return 0;
}
