#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <uci.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/stale_temps.h"

// Parsing, export, change tracking and atomic commits of uci packages.
//
// A change is kept as a delta line, as in the save directory:
//   "pkg.sec.opt='v'" (set), "-pkg.sec[.opt]" (delete), "+pkg.sec='type'"
//   (add anonymous section), "|pkg.sec.opt='v'" (add to list),
//   "~pkg.sec.opt='v'" (remove from list), "@pkg.sec[.opt]='name'" (rename).

namespace {

struct Delta {
    char op;  // '=' set, '-' delete, '+' add section, '|' list add, '~' list del, '@' rename
    std::string section, option, value;
    bool has_value;
};

struct PackageState {
    std::vector<Delta> unsaved;
    unsigned next_anon = 0;
};

struct ContextState {
    uci_parse_context pctx{};
};

PackageState* pstate(uci_package* p) {
    return static_cast<PackageState*>(p->priv);
}

void list_init(uci_list* l) {
    l->next = l->prev = l;
}

void list_add_tail(uci_list* item, uci_list* head) {
    item->prev = head->prev;
    item->next = head;
    head->prev->next = item;
    head->prev = item;
}

void list_del(uci_list* item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    list_init(item);
}

int set_error(uci_context* ctx, int err, const char* func) {
    ctx->err = err;
    ctx->func = func;
    return err;
}

#define UCI_FAIL(ctx, err) set_error(ctx, err, __func__)

char* dup(const char* s) {
    return strdup(s ? s : "");
}

// ---- element allocation ----

uci_package* new_package(uci_context* ctx, const char* name) {
    uci_package* p = static_cast<uci_package*>(calloc(1, sizeof(uci_package)));
    if (!p) return nullptr;
    list_init(&p->e.list);
    p->e.type = UCI_TYPE_PACKAGE;
    p->e.name = dup(name);
    list_init(&p->sections);
    p->ctx = ctx;
    p->priv = new PackageState;
    return p;
}

void free_item_list(uci_list* l) {
    while (l->next != l) {
        uci_element* e = list_to_element(l->next);
        list_del(&e->list);
        free(e->name);
        free(e);
    }
}

void clear_option_value(uci_option* o) {
    if (o->type == UCI_TYPE_LIST)
        free_item_list(&o->v.list);
    else
        free(o->v.string);
    o->v.string = nullptr;
}

void free_option(uci_option* o) {
    list_del(&o->e.list);
    clear_option_value(o);
    free(o->e.name);
    free(o);
}

void free_section(uci_section* s) {
    list_del(&s->e.list);
    while (s->options.next != &s->options)
        free_option(uci_to_option(list_to_element(s->options.next)));
    free(s->e.name);
    free(s->type);
    free(s);
}

void free_package(uci_package* p) {
    list_del(&p->e.list);
    while (p->sections.next != &p->sections)
        free_section(uci_to_section(list_to_element(p->sections.next)));
    delete pstate(p);
    free(p->e.name);
    free(p->path);
    free(p);
}

uci_section* find_section(uci_package* p, const char* name) {
    uci_element* e;
    uci_foreach_element(&p->sections, e) {
        if (strcmp(e->name, name) == 0) return uci_to_section(e);
    }
    return nullptr;
}

uci_option* find_option(uci_section* s, const char* name) {
    uci_element* e;
    uci_foreach_element(&s->options, e) {
        if (strcmp(e->name, name) == 0) return uci_to_option(e);
    }
    return nullptr;
}

unsigned type_hash(const char* type) {
    unsigned h = 0x1505;
    for (const char* c = type; *c; c++) h = (h * 33) ^ static_cast<unsigned char>(*c);
    return h & 0xffff;
}

uci_section* new_section(uci_package* p, const char* type, const char* name) {
    uci_section* s = static_cast<uci_section*>(calloc(1, sizeof(uci_section)));
    if (!s) return nullptr;
    list_init(&s->e.list);
    s->e.type = UCI_TYPE_SECTION;
    list_init(&s->options);
    s->package = p;
    s->type = dup(type);
    PackageState* st = pstate(p);
    if (name && *name) {
        s->e.name = dup(name);
    } else {
        // Anonymous sections get a name that is stable for an unchanged file.
        char buf[32];
        do {
            snprintf(buf, sizeof buf, "cfg%02x%04x", st->next_anon & 0xff, type_hash(type));
            st->next_anon++;
        } while (find_section(p, buf));
        s->e.name = dup(buf);
        s->anonymous = true;
    }
    list_add_tail(&s->e.list, &p->sections);
    p->n_section++;
    return s;
}

uci_option* new_option(uci_section* s, const char* name, enum uci_option_type type) {
    uci_option* o = static_cast<uci_option*>(calloc(1, sizeof(uci_option)));
    if (!o) return nullptr;
    list_init(&o->e.list);
    o->e.type = UCI_TYPE_OPTION;
    o->e.name = dup(name);
    o->section = s;
    o->type = type;
    if (type == UCI_TYPE_LIST)
        list_init(&o->v.list);
    else
        o->v.string = dup("");
    list_add_tail(&o->e.list, &s->options);
    return o;
}

void add_list_item(uci_option* o, const char* value) {
    uci_element* e = static_cast<uci_element*>(calloc(1, sizeof(uci_element)));
    if (!e) return;
    list_init(&e->list);
    e->type = UCI_TYPE_ITEM;
    e->name = dup(value);
    list_add_tail(&e->list, &o->v.list);
}

void set_option_string(uci_option* o, const char* value) {
    clear_option_value(o);
    o->type = UCI_TYPE_STRING;
    o->v.string = dup(value);
}

void option_to_list(uci_option* o) {
    if (o->type == UCI_TYPE_LIST) return;
    char* old = o->v.string;
    o->type = UCI_TYPE_LIST;
    list_init(&o->v.list);
    add_list_item(o, old);
    free(old);
}

// ---- names ----

bool valid_name(const char* s) {
    if (!s || !*s) return false;
    for (; *s; s++)
        if (!isalnum(static_cast<unsigned char>(*s)) && *s != '_') return false;
    return true;
}

// Package names become file names: no separators, no dots.
bool valid_package(const char* s) {
    if (!s || !*s) return false;
    for (; *s; s++)
        if (!isalnum(static_cast<unsigned char>(*s)) && *s != '_' && *s != '-') return false;
    return true;
}

bool valid_type(const char* s) {
    return valid_package(s);
}

// ---- lexer ----

struct Lexer {
    const char* s;
    size_t n;
    size_t pos = 0;
    int line = 1;
    size_t line_start = 0;
    const char* error = nullptr;
    int error_line = 0;
    size_t error_byte = 0;

    Lexer(const char* text, size_t len) : s(text), n(len) {}

    void fail(const char* why) {
        error = why;
        error_line = line;
        error_byte = pos - line_start + 1;
    }

    // An unterminated quote is reported where it opened.
    void fail_at(const char* why, int at_line, size_t at_byte) {
        error = why;
        error_line = at_line;
        error_byte = at_byte;
    }

    void newline() {
        line++;
        line_start = pos;
    }

    bool read_word(std::string& w) {
        while (pos < n) {
            char c = s[pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
            if (c == '\0') {
                fail("invalid character");
                return false;
            }
            int qline = line;
            size_t qbyte = pos - line_start + 1;
            if (c == '\'') {
                pos++;
                while (pos < n && s[pos] != '\'') {
                    if (s[pos] == '\0') {
                        fail("invalid character");
                        return false;
                    }
                    w += s[pos++];
                    if (w.back() == '\n') newline();
                }
                if (pos >= n) {
                    fail_at("unterminated '", qline, qbyte);
                    return false;
                }
                pos++;
            } else if (c == '"') {
                pos++;
                while (pos < n && s[pos] != '"') {
                    char d = s[pos++];
                    if (d == '\0') {
                        fail("invalid character");
                        return false;
                    }
                    if (d == '\\' && pos < n) {
                        d = s[pos++];
                        if (d == '\n') {
                            newline();
                            continue;
                        }
                    }
                    if (d == '\n') newline();
                    w += d;
                }
                if (pos >= n) {
                    fail_at("unterminated \"", qline, qbyte);
                    return false;
                }
                pos++;
            } else if (c == '\\') {
                pos++;
                if (pos >= n) break;
                char d = s[pos++];
                if (d == '\n') {
                    newline();
                    continue;
                }
                w += d;
            } else {
                w += c;
                pos++;
            }
        }
        return true;
    }

    // 1: a statement (maybe empty), 0: end of input, -1: error.
    int statement(std::vector<std::string>& words, int& start_line) {
        words.clear();
        start_line = line;
        for (;;) {
            while (pos < n && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r')) pos++;
            if (pos >= n) return words.empty() ? 0 : 1;
            char c = s[pos];
            if (c == '\n') {
                pos++;
                newline();
                return 1;
            }
            if (c == '#') {
                while (pos < n && s[pos] != '\n') pos++;
                continue;
            }
            std::string w;
            if (!read_word(w)) return -1;
            words.push_back(w);
        }
    }
};

uci_parse_context* ctx_pctx(uci_context* ctx) {
    return &static_cast<ContextState*>(ctx->priv)->pctx;
}

int parse_error(uci_context* ctx, const char* reason, int line, size_t byte) {
    uci_parse_context* pc = ctx_pctx(ctx);
    pc->reason = reason;
    pc->line = line;
    pc->byte = static_cast<int>(byte);
    ctx->pctx = pc;
    return set_error(ctx, UCI_ERR_PARSE, "uci_parse");
}

// Parses a package text into p (which may already hold sections).
int parse_into(uci_context* ctx, uci_package* p, const char* text, size_t len) {
    Lexer lx(text, len);
    std::vector<std::string> w;
    uci_section* cur = nullptr;
    int line;
    for (;;) {
        int r = lx.statement(w, line);
        if (r < 0) return parse_error(ctx, lx.error, lx.error_line, lx.error_byte);
        if (r == 0) break;
        if (w.empty()) continue;
        const std::string& cmd = w[0];
        if (cmd == "package") {
            if (w.size() != 2 || !valid_package(w[1].c_str()))
                return parse_error(ctx, "invalid package name", line, 1);
        } else if (cmd == "config") {
            if (w.size() < 2 || w.size() > 3)
                return parse_error(ctx, "invalid section header", line, 1);
            if (!valid_type(w[1].c_str())) return parse_error(ctx, "invalid section type", line, 1);
            const char* name = w.size() == 3 ? w[2].c_str() : nullptr;
            if (name && !valid_name(name)) return parse_error(ctx, "invalid section name", line, 1);
            // A named section given twice is one section: later options add to it.
            cur = name ? find_section(p, name) : nullptr;
            if (cur) {
                free(cur->type);
                cur->type = dup(w[1].c_str());
            } else {
                cur = new_section(p, w[1].c_str(), name);
                if (!cur) return UCI_FAIL(ctx, UCI_ERR_MEM);
            }
        } else if (cmd == "option" || cmd == "list") {
            if (!cur)
                return parse_error(ctx, "option/list command found before the first section", line,
                                   1);
            if (w.size() != 3)
                return parse_error(ctx, w.size() < 3 ? "missing value" : "too many arguments", line,
                                   1);
            if (!valid_name(w[1].c_str())) return parse_error(ctx, "invalid option name", line, 1);
            uci_option* o = find_option(cur, w[1].c_str());
            if (cmd == "option") {
                if (!o) o = new_option(cur, w[1].c_str(), UCI_TYPE_STRING);
                if (!o) return UCI_FAIL(ctx, UCI_ERR_MEM);
                set_option_string(o, w[2].c_str());
            } else {
                if (!o) o = new_option(cur, w[1].c_str(), UCI_TYPE_LIST);
                if (!o) return UCI_FAIL(ctx, UCI_ERR_MEM);
                option_to_list(o);
                add_list_item(o, w[2].c_str());
            }
        } else {
            return parse_error(ctx, "invalid command", line, 1);
        }
    }
    return UCI_OK;
}

// ---- paths and files ----

std::string dir_path(const char* dir) {
    std::string d = dir ? dir : "";
    if (!d.empty() && d[0] == '/') d = device_path(d);
    return d;
}

bool read_file(const std::string& path, std::string& out, int& err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    out.clear();
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    err = n < 0 ? errno : 0;
    close(fd);
    return n >= 0;
}

std::string quote(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string export_text(uci_package* p, bool header) {
    std::string out;
    if (header) out += "package " + std::string(p->e.name) + "\n";
    uci_element* se;
    uci_foreach_element(&p->sections, se) {
        uci_section* s = uci_to_section(se);
        out += "\nconfig " + std::string(s->type);
        if (!s->anonymous) out += " " + quote(s->e.name);
        out += "\n";
        uci_element* oe;
        uci_foreach_element(&s->options, oe) {
            uci_option* o = uci_to_option(oe);
            if (o->type == UCI_TYPE_STRING) {
                out += "\toption " + std::string(o->e.name) + " " + quote(o->v.string) + "\n";
            } else {
                uci_element* ie;
                uci_foreach_element(&o->v.list, ie) {
                    out += "\tlist " + std::string(o->e.name) + " " + quote(ie->name) + "\n";
                }
            }
        }
    }
    out += "\n";
    return out;
}

// Writes path so that it is either the old or the whole new text, never a
// mix: temporary file in the same folder, fsync, rename, fsync the folder.
bool write_atomically(const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = dir + "/." + base + ".XXXXXX";
    // What a commit killed before its rename left here goes first.
    common::remove_stale_temps(
        dir, [&base](const std::string& n) { return common::is_temp_of(n, base); });
    std::vector<char> name;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 3; ++tries) {
        name.assign(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        if (!common::lock_temp_file(fd, name.data())) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return false;
    struct stat st;
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = fchmod(fd, mode) == 0;
    size_t off = 0;
    while (ok && off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            off += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Parents are made as ordinary folders; only the last one gets mode.
void make_dirs(const std::string& path, mode_t mode) {
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
    mkdir(path.c_str(), mode);
}

// ---- deltas ----

std::string delta_line(const char* pkg, const Delta& d) {
    std::string line;
    if (d.op != '=') line += d.op;
    line += pkg;
    line += "." + d.section;
    if (!d.option.empty()) line += "." + d.option;
    if (d.has_value) line += "=" + quote(d.value);
    return line;
}

// Applies one change; returns false when it no longer fits the package.
bool apply_delta(uci_package* p, const Delta& d) {
    uci_section* s = find_section(p, d.section.c_str());
    uci_option* o = s && !d.option.empty() ? find_option(s, d.option.c_str()) : nullptr;
    switch (d.op) {
        case '=':
            if (d.option.empty()) {
                if (s) {
                    free(s->type);
                    s->type = dup(d.value.c_str());
                } else {
                    new_section(p, d.value.c_str(), d.section.c_str());
                }
                return true;
            }
            if (!s) return false;
            if (!o) o = new_option(s, d.option.c_str(), UCI_TYPE_STRING);
            if (o) set_option_string(o, d.value.c_str());
            return o != nullptr;
        case '+':
            if (s) return false;
            s = new_section(p, d.value.c_str(), d.section.c_str());
            if (s) s->anonymous = true;
            return s != nullptr;
        case '|':
            if (!s || d.option.empty()) return false;
            if (!o) o = new_option(s, d.option.c_str(), UCI_TYPE_LIST);
            if (!o) return false;
            option_to_list(o);
            add_list_item(o, d.value.c_str());
            return true;
        case '~': {
            if (!o || o->type != UCI_TYPE_LIST) return false;
            uci_element *e, *tmp;
            uci_foreach_element_safe(&o->v.list, tmp, e) {
                if (d.value == e->name) {
                    list_del(&e->list);
                    free(e->name);
                    free(e);
                }
            }
            return true;
        }
        case '-':
            if (!d.option.empty()) {
                if (!o) return false;
                free_option(o);
            } else {
                if (!s) return false;
                free_section(s);
            }
            return true;
        case '@':
            if (!d.option.empty()) {
                if (!o || find_option(s, d.value.c_str())) return false;
                free(o->e.name);
                o->e.name = dup(d.value.c_str());
            } else {
                if (!s || find_section(p, d.value.c_str())) return false;
                free(s->e.name);
                s->e.name = dup(d.value.c_str());
                s->anonymous = false;
            }
            return true;
        default:
            return false;
    }
}

// Reads the save directory's changes of a package; bad lines are skipped.
std::vector<Delta> read_saved(uci_context* ctx, const char* pkg) {
    std::vector<Delta> out;
    std::string text;
    int err;
    if (!read_file(dir_path(ctx->savedir) + "/" + pkg, text, err)) return out;
    Lexer lx(text.data(), text.size());
    std::vector<std::string> w;
    int line;
    while (lx.statement(w, line) > 0) {
        if (w.size() != 1) continue;
        std::string s = w[0];
        Delta d{'=', "", "", "", false};
        if (!s.empty() && strchr("-+|~@", s[0])) {
            d.op = s[0];
            s.erase(0, 1);
        }
        size_t eq = s.find('=');
        if (eq != std::string::npos) {
            d.value = s.substr(eq + 1);
            d.has_value = true;
            s.resize(eq);
        }
        std::string prefix = std::string(pkg) + ".";
        if (s.compare(0, prefix.size(), prefix) != 0) continue;
        s.erase(0, prefix.size());
        size_t dot = s.find('.');
        d.section = s.substr(0, dot);
        if (dot != std::string::npos) d.option = s.substr(dot + 1);
        if (!valid_name(d.section.c_str()) || (!d.option.empty() && !valid_name(d.option.c_str())))
            continue;
        out.push_back(d);
    }
    return out;
}

void record(uci_package* p, char op, const char* section, const char* option, const char* value) {
    Delta d{op, section ? section : "", option ? option : "", value ? value : "", value != nullptr};
    pstate(p)->unsaved.push_back(d);
    p->has_delta = true;
}

uci_package* find_loaded(uci_context* ctx, const char* name) {
    uci_element* e;
    uci_foreach_element(&ctx->root, e) {
        if (strcmp(e->name, name) == 0) return uci_to_package(e);
    }
    return nullptr;
}

// Builds a package from its file (a missing file is an empty package when
// allow_missing) and the saved changes.
int load_fresh(uci_context* ctx, const char* name, bool allow_missing, uci_package** out) {
    std::string path = dir_path(ctx->confdir) + "/" + name;
    std::string text;
    int err = 0;
    bool have = read_file(path, text, err);
    if (!have && !(allow_missing && err == ENOENT))
        return UCI_FAIL(ctx, err == ENOENT ? UCI_ERR_NOTFOUND : UCI_ERR_IO);
    uci_package* p = new_package(ctx, name);
    if (!p) return UCI_FAIL(ctx, UCI_ERR_MEM);
    p->path = dup(path.c_str());
    int r = parse_into(ctx, p, text.data(), text.size());
    if (r != UCI_OK) {
        free_package(p);
        return r;
    }
    for (const Delta& d : read_saved(ctx, name)) apply_delta(p, d);
    *out = p;
    return UCI_OK;
}

uci_section* lookup_extended(uci_package* p, const char* spec) {
    // "@type[index]" or "@type"; a negative index counts from the end.
    std::string s = spec + 1;
    long idx = 0;
    size_t br = s.find('[');
    std::string type = s.substr(0, br);
    if (br != std::string::npos) {
        if (s.back() != ']') return nullptr;
        std::string num = s.substr(br + 1, s.size() - br - 2);
        if (num.empty()) return nullptr;
        char* end = nullptr;
        idx = strtol(num.c_str(), &end, 10);
        if (!end || *end) return nullptr;
    }
    if (!type.empty() && !valid_type(type.c_str())) return nullptr;
    std::vector<uci_section*> match;
    uci_element* e;
    uci_foreach_element(&p->sections, e) {
        uci_section* sec = uci_to_section(e);
        if (type.empty() || type == sec->type) match.push_back(sec);
    }
    if (idx < 0) idx += static_cast<long>(match.size());
    if (idx < 0 || idx >= static_cast<long>(match.size())) return nullptr;
    return match[static_cast<size_t>(idx)];
}

}  // namespace

extern "C" {

struct uci_context* uci_alloc_context(void) {
    uci_context* ctx = static_cast<uci_context*>(calloc(1, sizeof(uci_context)));
    if (!ctx) return nullptr;
    list_init(&ctx->root);
    ctx->flags = static_cast<uci_flags>(UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA);
    ctx->confdir = dup(UCI_CONFDIR);
    ctx->savedir = dup(UCI_SAVEDIR);
    ctx->priv = new ContextState;
    return ctx;
}

void uci_free_context(struct uci_context* ctx) {
    if (!ctx) return;
    while (ctx->root.next != &ctx->root)
        free_package(uci_to_package(list_to_element(ctx->root.next)));
    free(ctx->confdir);
    free(ctx->savedir);
    delete static_cast<ContextState*>(ctx->priv);
    free(ctx);
}

void uci_get_errorstr(struct uci_context* ctx, char** dest, const char* prefix) {
    static const char* const texts[UCI_ERR_LAST] = {
        "Success",   "Out of memory", "Invalid argument", "Entry not found",
        "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
    };
    int err = ctx ? ctx->err : UCI_ERR_INVAL;
    const char* text = (err >= 0 && err < UCI_ERR_LAST) ? texts[err] : texts[UCI_ERR_UNKNOWN];
    std::string out;
    if (prefix && *prefix) out += std::string(prefix) + ": ";
    out += text;
    if (err == UCI_ERR_PARSE && ctx && ctx->pctx) {
        char buf[256];
        snprintf(buf, sizeof buf, " (%s) at line %d, byte %d",
                 ctx->pctx->reason ? ctx->pctx->reason : "?", ctx->pctx->line, ctx->pctx->byte);
        out += buf;
    }
    if (dest) *dest = strdup(out.c_str());
}

void uci_perror(struct uci_context* ctx, const char* str) {
    char* s = nullptr;
    uci_get_errorstr(ctx, &s, str);
    if (s) fprintf(stderr, "%s\n", s);
    free(s);
}

int uci_set_confdir(struct uci_context* ctx, const char* dir) {
    if (!dir || !*dir) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    free(ctx->confdir);
    ctx->confdir = dup(dir);
    return UCI_OK;
}

int uci_set_savedir(struct uci_context* ctx, const char* dir) {
    if (!dir || !*dir) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    free(ctx->savedir);
    ctx->savedir = dup(dir);
    return UCI_OK;
}

int uci_load(struct uci_context* ctx, const char* name, struct uci_package** package) {
    ctx->err = UCI_OK;
    if (!valid_package(name)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_package* p = find_loaded(ctx, name);
    if (!p) {
        int r = load_fresh(ctx, name, false, &p);
        if (r != UCI_OK) return r;
        list_add_tail(&p->e.list, &ctx->root);
    }
    if (package) *package = p;
    return UCI_OK;
}

int uci_unload(struct uci_context* ctx, struct uci_package* p) {
    if (!p) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    free_package(p);
    return UCI_OK;
}

int uci_export(struct uci_context* ctx, FILE* stream, struct uci_package* package, bool header) {
    if (!stream) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    std::vector<uci_package*> pkgs;
    if (package) {
        pkgs.push_back(package);
    } else {
        uci_element* e;
        uci_foreach_element(&ctx->root, e) pkgs.push_back(uci_to_package(e));
    }
    for (uci_package* p : pkgs) {
        std::string text = export_text(p, header);
        if (fwrite(text.data(), 1, text.size(), stream) != text.size())
            return UCI_FAIL(ctx, UCI_ERR_IO);
    }
    return UCI_OK;
}

int uci_list_configs(struct uci_context* ctx, char*** list) {
    std::string dir = dir_path(ctx->confdir);
    DIR* d = opendir(dir.c_str());
    if (!d) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    std::vector<std::string> names;
    while (dirent* de = readdir(d)) {
        if (!valid_package(de->d_name)) continue;
        struct stat st;
        if (stat((dir + "/" + de->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(de->d_name);
    }
    closedir(d);
    // One block: the pointer array, then the names; free() it once.
    size_t size = (names.size() + 1) * sizeof(char*);
    for (const auto& n : names) size += n.size() + 1;
    char** out = static_cast<char**>(malloc(size));
    if (!out) return UCI_FAIL(ctx, UCI_ERR_MEM);
    char* text = reinterpret_cast<char*>(out + names.size() + 1);
    for (size_t i = 0; i < names.size(); i++) {
        out[i] = text;
        memcpy(text, names[i].c_str(), names[i].size() + 1);
        text += names[i].size() + 1;
    }
    out[names.size()] = nullptr;
    *list = out;
    return UCI_OK;
}

int uci_lookup_ptr(struct uci_context* ctx, struct uci_ptr* ptr, char* str, bool extended) {
    ctx->err = UCI_OK;
    if (!ptr) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    if (str) {
        memset(ptr, 0, sizeof(*ptr));
        char* eq = strchr(str, '=');
        if (eq) {
            *eq = 0;
            ptr->value = eq + 1;
        }
        ptr->package = str;
        char* dot = strchr(str, '.');
        if (dot) {
            *dot = 0;
            ptr->section = dot + 1;
            char* dot2 = strchr(dot + 1, '.');
            if (dot2) {
                *dot2 = 0;
                ptr->option = dot2 + 1;
                if (strchr(ptr->option, '.')) return UCI_FAIL(ctx, UCI_ERR_INVAL);
            }
        }
    } else {
        ptr->flags = static_cast<decltype(ptr->flags)>(0);
        ptr->s = nullptr;
        ptr->o = nullptr;
    }
    if (!valid_package(ptr->package)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    if (ptr->section && ptr->section[0] == '@') {
        if (!extended) return UCI_FAIL(ctx, UCI_ERR_INVAL);
        ptr->flags = static_cast<decltype(ptr->flags)>(ptr->flags | uci_ptr::UCI_LOOKUP_EXTENDED);
    } else if (ptr->section && !valid_name(ptr->section)) {
        return UCI_FAIL(ctx, UCI_ERR_INVAL);
    }
    if (ptr->option && !valid_name(ptr->option)) return UCI_FAIL(ctx, UCI_ERR_INVAL);

    uci_package* p = ptr->p && strcmp(ptr->p->e.name, ptr->package) == 0 ? ptr->p : nullptr;
    if (!p) {
        int r = uci_load(ctx, ptr->package, &p);
        if (r != UCI_OK) return r;
    }
    ptr->p = p;
    ptr->last = &p->e;
    ptr->target = UCI_TYPE_PACKAGE;
    bool complete = true;
    if (ptr->section) {
        ptr->target = ptr->option ? UCI_TYPE_OPTION : UCI_TYPE_SECTION;
        uci_section* s;
        if (ptr->flags & uci_ptr::UCI_LOOKUP_EXTENDED) {
            s = lookup_extended(p, ptr->section);
            if (!s) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
            ptr->section = s->e.name;
        } else {
            s = find_section(p, ptr->section);
        }
        if (s) {
            ptr->s = s;
            ptr->last = &s->e;
            if (ptr->option) {
                uci_option* o = find_option(s, ptr->option);
                if (o) {
                    ptr->o = o;
                    ptr->last = &o->e;
                } else {
                    complete = false;
                }
            }
        } else {
            complete = false;
        }
    }
    int flags = ptr->flags | uci_ptr::UCI_LOOKUP_DONE;
    if (complete) flags |= uci_ptr::UCI_LOOKUP_COMPLETE;
    ptr->flags = static_cast<decltype(ptr->flags)>(flags);
    return UCI_OK;
}

int uci_add_section(struct uci_context* ctx, struct uci_package* p, const char* type,
                    struct uci_section** res) {
    if (!p || !valid_type(type)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_section* s = new_section(p, type, nullptr);
    if (!s) return UCI_FAIL(ctx, UCI_ERR_MEM);
    record(p, '+', s->e.name, nullptr, type);
    if (res) *res = s;
    return UCI_OK;
}

static uci_section* ptr_section(uci_ptr* ptr) {
    if (ptr->s) return ptr->s;
    if (ptr->p && ptr->section) ptr->s = find_section(ptr->p, ptr->section);
    return ptr->s;
}

int uci_set(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->p || !ptr->section || !ptr->value) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    if (!uci_validate_text(ptr->value)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_package* p = ptr->p;
    if (ptr->option) {
        if (!valid_name(ptr->option)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
        uci_section* s = ptr_section(ptr);
        if (!s) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
        // Take the value first: it may point into the option's old value.
        std::string value = ptr->value;
        uci_option* o = find_option(s, ptr->option);
        if (!o) o = new_option(s, ptr->option, UCI_TYPE_STRING);
        if (!o) return UCI_FAIL(ctx, UCI_ERR_MEM);
        set_option_string(o, value.c_str());
        record(p, '=', s->e.name, o->e.name, value.c_str());
        ptr->o = o;
        ptr->last = &o->e;
        ptr->value = o->v.string;
    } else {
        if (!valid_type(ptr->value)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
        std::string type = ptr->value;
        uci_section* s = ptr_section(ptr);
        if (s) {
            free(s->type);
            s->type = dup(type.c_str());
        } else {
            if (!valid_name(ptr->section)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
            s = new_section(p, type.c_str(), ptr->section);
            if (!s) return UCI_FAIL(ctx, UCI_ERR_MEM);
        }
        record(p, '=', s->e.name, nullptr, type.c_str());
        ptr->s = s;
        ptr->last = &s->e;
        ptr->value = s->type;
    }
    ptr->flags = static_cast<decltype(ptr->flags)>(ptr->flags | uci_ptr::UCI_LOOKUP_COMPLETE);
    return UCI_OK;
}

int uci_add_list(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->p || !ptr->option || !ptr->value) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    if (!valid_name(ptr->option) || !uci_validate_text(ptr->value))
        return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_section* s = ptr_section(ptr);
    if (!s) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    std::string value = ptr->value;
    uci_option* o = find_option(s, ptr->option);
    if (!o) o = new_option(s, ptr->option, UCI_TYPE_LIST);
    if (!o) return UCI_FAIL(ctx, UCI_ERR_MEM);
    option_to_list(o);
    add_list_item(o, value.c_str());
    record(ptr->p, '|', s->e.name, o->e.name, value.c_str());
    ptr->o = o;
    ptr->last = &o->e;
    return UCI_OK;
}

int uci_del_list(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->p || !ptr->option || !ptr->value) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_section* s = ptr_section(ptr);
    uci_option* o = s ? find_option(s, ptr->option) : nullptr;
    if (!o) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    if (o->type != UCI_TYPE_LIST) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    Delta d{'~', s->e.name, o->e.name, ptr->value, true};
    apply_delta(ptr->p, d);
    record(ptr->p, '~', d.section.c_str(), d.option.c_str(), d.value.c_str());
    return UCI_OK;
}

int uci_rename(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->p || !ptr->section || !valid_name(ptr->value))
        return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_section* s = ptr_section(ptr);
    if (!s) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    std::string section = s->e.name;
    std::string option = ptr->option ? ptr->option : "";
    if (!option.empty() && !find_option(s, option.c_str())) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    Delta d{'@', section, option, ptr->value, true};
    if (!apply_delta(ptr->p, d)) return UCI_FAIL(ctx, UCI_ERR_DUPLICATE);
    record(ptr->p, '@', section.c_str(), option.empty() ? nullptr : option.c_str(),
           d.value.c_str());
    return UCI_OK;
}

int uci_delete(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->p || !ptr->section) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_section* s = ptr_section(ptr);
    if (!s) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
    if (ptr->option) {
        uci_option* o = find_option(s, ptr->option);
        if (!o) return UCI_FAIL(ctx, UCI_ERR_NOTFOUND);
        // With a value, only matching entries of a list go.
        if (ptr->value && *ptr->value && o->type == UCI_TYPE_LIST) return uci_del_list(ctx, ptr);
        std::string section = s->e.name, option = o->e.name;
        free_option(o);
        record(ptr->p, '-', section.c_str(), option.c_str(), nullptr);
        ptr->o = nullptr;
        ptr->last = &s->e;
    } else {
        std::string section = s->e.name;
        free_section(s);
        record(ptr->p, '-', section.c_str(), nullptr, nullptr);
        ptr->s = nullptr;
        ptr->o = nullptr;
        ptr->last = &ptr->p->e;
    }
    return UCI_OK;
}

int uci_revert(struct uci_context* ctx, struct uci_ptr* ptr) {
    if (!ptr || !ptr->package || !valid_package(ptr->package)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    // Only whole packages are reverted: their saved and unsaved changes go.
    std::string path = dir_path(ctx->savedir) + "/" + ptr->package;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return UCI_FAIL(ctx, UCI_ERR_IO);
    uci_package* p = find_loaded(ctx, ptr->package);
    if (p) {
        free_package(p);
        ptr->p = nullptr;
        ptr->s = nullptr;
        ptr->o = nullptr;
    }
    return UCI_OK;
}

int uci_save(struct uci_context* ctx, struct uci_package* p) {
    if (!p) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    PackageState* st = pstate(p);
    if (st->unsaved.empty()) return UCI_OK;
    std::string dir = dir_path(ctx->savedir);
    make_dirs(dir, UCI_DIRMODE);
    std::string path = dir + "/" + p->e.name;
    std::string text;
    for (const Delta& d : st->unsaved) text += delta_line(p->e.name, d) + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, UCI_FILEMODE);
    if (fd < 0) return UCI_FAIL(ctx, UCI_ERR_IO);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0) ok = false;
    if (!ok) return UCI_FAIL(ctx, UCI_ERR_IO);
    st->unsaved.clear();
    return UCI_OK;
}

int uci_commit(struct uci_context* ctx, struct uci_package** package, bool overwrite) {
    if (!package || !*package) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    uci_package* p = *package;
    uci_package* out = p;
    if (!overwrite) {
        // Start again from the file as it is now, so that commits of other
        // writers since our load are kept, then add our changes.
        int r = load_fresh(ctx, p->e.name, true, &out);
        if (r != UCI_OK) return r;
        for (const Delta& d : pstate(p)->unsaved) apply_delta(out, d);
    }
    std::string path = dir_path(ctx->confdir) + "/" + p->e.name;
    if (!write_atomically(path, export_text(out, false))) {
        if (out != p) free_package(out);
        return UCI_FAIL(ctx, UCI_ERR_IO);
    }
    unlink((dir_path(ctx->savedir) + "/" + p->e.name).c_str());
    pstate(out)->unsaved.clear();
    out->has_delta = false;
    if (out != p) {
        // The new package takes the old one's place in the context.
        list_add_tail(&out->e.list, &p->e.list);
        free_package(p);
        *package = out;
    }
    return UCI_OK;
}

struct uci_section* uci_lookup_section(struct uci_context*, struct uci_package* p,
                                       const char* name) {
    return p && name ? find_section(p, name) : nullptr;
}

struct uci_option* uci_lookup_option(struct uci_context*, struct uci_section* s, const char* name) {
    return s && name ? find_option(s, name) : nullptr;
}

const char* uci_lookup_option_string(struct uci_context*, struct uci_section* s, const char* name) {
    uci_option* o = s && name ? find_option(s, name) : nullptr;
    return o && o->type == UCI_TYPE_STRING ? o->v.string : nullptr;
}

bool uci_validate_text(const char* str) {
    if (!str) return false;
    for (; *str; str++) {
        unsigned char c = static_cast<unsigned char>(*str);
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

int uci_import(struct uci_context* ctx, FILE* stream, const char* name,
               struct uci_package** package, bool single) {
    (void)single;
    if (!stream || !valid_package(name)) return UCI_FAIL(ctx, UCI_ERR_INVAL);
    std::string text;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0) text.append(buf, n);
    uci_package* p = new_package(ctx, name);
    if (!p) return UCI_FAIL(ctx, UCI_ERR_MEM);
    int r = parse_into(ctx, p, text.data(), text.size());
    if (r != UCI_OK) {
        free_package(p);
        return r;
    }
    list_add_tail(&p->e.list, &ctx->root);
    if (package) *package = p;
    return UCI_OK;
}

}  // extern "C"
