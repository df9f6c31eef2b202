#include "mc_dial/mc_uci.h"

#include <uci.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_text.h"

namespace {

// A uci context that is freed with its scope.
class UciContext {
public:
    explicit UciContext(const char* confdir) : ctx_(uci_alloc_context()) {
        if (!ctx_) mc_log(MC_LOG_ERR, "uci_alloc_context failed\n");
        if (ctx_ && confdir) uci_set_confdir(ctx_, confdir);
    }
    ~UciContext() {
        if (ctx_) uci_free_context(ctx_);
    }
    UciContext(const UciContext&) = delete;
    UciContext& operator=(const UciContext&) = delete;
    uci_context* get() const { return ctx_; }

private:
    uci_context* ctx_;
};

void log_uci_error(uci_context* ctx, const char* what) {
    char* err = nullptr;
    uci_get_errorstr(ctx, &err, what);
    mc_log(MC_LOG_ERR, "%s\n", err ? err : what);
    free(err);
}

}  // namespace

int mc_uci_get(const char* path, char* out, size_t size, const char* confdir) {
    if (!path || !out || size == 0) return -1;
    UciContext ctx(confdir);
    if (!ctx.get()) return -1;
    std::string text = path;  // uci_lookup_ptr writes into its argument
    uci_ptr ptr{};
    if (uci_lookup_ptr(ctx.get(), &ptr, text.data(), true) != UCI_OK) {
        log_uci_error(ctx.get(), "lookup ptr");
        return -1;
    }
    if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) || !ptr.o || ptr.o->type != UCI_TYPE_STRING ||
        !ptr.o->v.string)
        return -1;
    strcpy_s(out, size, ptr.o->v.string);
    return 0;
}

char* mc_uci_get_package_option(const char* package, const char* section, const char* option,
                                const char* confdir) {
    if (!package || !option) return nullptr;
    UciContext ctx(confdir);
    if (!ctx.get()) return nullptr;
    uci_package* p = nullptr;
    if (uci_load(ctx.get(), package, &p) != UCI_OK || !p) {
        printf("[%s][%d] Error uci_load!\n", "src/mc_dial", __LINE__);
        fflush(stdout);
        return nullptr;
    }
    char* copy = nullptr;
    uci_element* e;
    uci_foreach_element(&p->sections, e) {
        uci_section* s = uci_to_section(e);
        if (section && strcmp(e->name, section) != 0) continue;
        const char* v = uci_lookup_option_string(ctx.get(), s, option);
        if (v) copy = strdup(v);
        break;
    }
    uci_unload(ctx.get(), p);
    return copy;
}

bool mc_valid_ifname(const char* name) {
    if (!name) return false;
    size_t n = strnlen(name, 16);
    if (n == 0 || n > 15) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c <= ' ' || c == 0x7f) return false;
    }
    return true;
}
