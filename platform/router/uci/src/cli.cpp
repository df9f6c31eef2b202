// uci: command-line access to the configuration packages.
#include <getopt.h>
#include <sys/stat.h>
#include <uci.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/device_path.h"

namespace {

uci_context* g_ctx;
bool g_quiet = false;
const char* g_name = "uci";

int fail(const char* what = nullptr) {
    if (!g_quiet) uci_perror(g_ctx, what ? what : g_name);
    return 1;
}

std::string quote(const char* v) {
    std::string out = "'";
    for (const char* c = v; *c; c++) {
        if (*c == '\'')
            out += "'\\''";
        else
            out += *c;
    }
    return out + "'";
}

// "pkg.@type[n]" for anonymous sections, as people read them.
std::string section_label(uci_section* s) {
    if (!s->anonymous) return s->e.name;
    int idx = 0;
    uci_element* e;
    uci_foreach_element(&s->package->sections, e) {
        uci_section* other = uci_to_section(e);
        if (other == s) break;
        if (strcmp(other->type, s->type) == 0) idx++;
    }
    return "@" + std::string(s->type) + "[" + std::to_string(idx) + "]";
}

std::string option_value(uci_option* o, bool quoted) {
    if (o->type == UCI_TYPE_STRING) return quoted ? quote(o->v.string) : o->v.string;
    std::string out;
    uci_element* e;
    uci_foreach_element(&o->v.list, e) {
        if (!out.empty()) out += " ";
        out += quoted ? quote(e->name) : e->name;
    }
    return out;
}

void show_option(const std::string& prefix, uci_option* o) {
    printf("%s.%s=%s\n", prefix.c_str(), o->e.name, option_value(o, true).c_str());
}

void show_section(uci_section* s) {
    std::string prefix = std::string(s->package->e.name) + "." + section_label(s);
    printf("%s=%s\n", prefix.c_str(), s->type);
    uci_element* e;
    uci_foreach_element(&s->options, e) show_option(prefix, uci_to_option(e));
}

void show_package(uci_package* p) {
    uci_element* e;
    uci_foreach_element(&p->sections, e) show_section(uci_to_section(e));
}

// Each argument is looked up on its own copy (lookup cuts the text up).
struct Lookup {
    std::vector<char> buf;
    uci_ptr ptr{};
    int rc;
    explicit Lookup(const char* arg) : buf(arg, arg + strlen(arg) + 1) {
        rc = uci_lookup_ptr(g_ctx, &ptr, buf.data(), true);
    }
};

int cmd_get(int argc, char** argv) {
    if (argc != 1) return -1;
    Lookup l(argv[0]);
    if (l.rc != UCI_OK) return fail();
    if (!(l.ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) || l.ptr.value) {
        g_ctx->err = l.ptr.value ? UCI_ERR_INVAL : UCI_ERR_NOTFOUND;
        return fail();
    }
    switch (l.ptr.last->type) {
        case UCI_TYPE_SECTION:
            printf("%s\n", l.ptr.s->type);
            break;
        case UCI_TYPE_OPTION:
            printf("%s\n", option_value(l.ptr.o, false).c_str());
            break;
        default:
            g_ctx->err = UCI_ERR_INVAL;
            return fail();
    }
    return 0;
}

int cmd_show(int argc, char** argv) {
    if (argc > 1) return -1;
    if (argc == 0) {
        char** configs = nullptr;
        if (uci_list_configs(g_ctx, &configs) != UCI_OK) return fail();
        int ret = 0;
        for (char** c = configs; *c; c++) {
            uci_package* p = nullptr;
            if (uci_load(g_ctx, *c, &p) != UCI_OK) {
                ret = fail();
                continue;
            }
            show_package(p);
        }
        free(configs);
        return ret;
    }
    Lookup l(argv[0]);
    if (l.rc != UCI_OK) return fail();
    if (!(l.ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) {
        g_ctx->err = UCI_ERR_NOTFOUND;
        return fail();
    }
    switch (l.ptr.last->type) {
        case UCI_TYPE_PACKAGE:
            show_package(l.ptr.p);
            break;
        case UCI_TYPE_SECTION:
            show_section(l.ptr.s);
            break;
        case UCI_TYPE_OPTION:
            show_option(std::string(l.ptr.p->e.name) + "." + section_label(l.ptr.s), l.ptr.o);
            break;
        default:
            break;
    }
    return 0;
}

int cmd_export(int argc, char** argv) {
    if (argc > 1) return -1;
    if (argc == 1) {
        uci_package* p = nullptr;
        if (uci_load(g_ctx, argv[0], &p) != UCI_OK) return fail();
        return uci_export(g_ctx, stdout, p, true) == UCI_OK ? 0 : fail();
    }
    char** configs = nullptr;
    if (uci_list_configs(g_ctx, &configs) != UCI_OK) return fail();
    for (char** c = configs; *c; c++) {
        uci_package* p = nullptr;
        if (uci_load(g_ctx, *c, &p) == UCI_OK) uci_export(g_ctx, stdout, p, true);
    }
    free(configs);
    return 0;
}

enum class Change { Set, AddList, DelList, Delete, Rename };

int cmd_change(Change what, int argc, char** argv) {
    if (argc != 1) return -1;
    Lookup l(argv[0]);
    if (l.rc != UCI_OK) return fail();
    int r;
    switch (what) {
        case Change::Set:
            if (!l.ptr.value) {
                g_ctx->err = UCI_ERR_INVAL;
                return fail();
            }
            r = uci_set(g_ctx, &l.ptr);
            break;
        case Change::AddList:
            r = uci_add_list(g_ctx, &l.ptr);
            break;
        case Change::DelList:
            r = uci_del_list(g_ctx, &l.ptr);
            break;
        case Change::Delete:
            r = uci_delete(g_ctx, &l.ptr);
            break;
        case Change::Rename:
            r = uci_rename(g_ctx, &l.ptr);
            break;
    }
    if (r != UCI_OK) return fail();
    return uci_save(g_ctx, l.ptr.p) == UCI_OK ? 0 : fail();
}

int cmd_add(int argc, char** argv) {
    if (argc != 2) return -1;
    uci_package* p = nullptr;
    if (uci_load(g_ctx, argv[0], &p) != UCI_OK) return fail();
    uci_section* s = nullptr;
    if (uci_add_section(g_ctx, p, argv[1], &s) != UCI_OK) return fail();
    if (uci_save(g_ctx, p) != UCI_OK) return fail();
    printf("%s\n", s->e.name);
    return 0;
}

// Packages with saved changes: the files of the save folder.
std::vector<std::string> changed_packages() {
    std::vector<std::string> out;
    char** configs = nullptr;
    char* confdir = strdup(g_ctx->confdir);
    uci_set_confdir(g_ctx, g_ctx->savedir);
    if (uci_list_configs(g_ctx, &configs) == UCI_OK) {
        for (char** c = configs; *c; c++) out.push_back(*c);
        free(configs);
    }
    uci_set_confdir(g_ctx, confdir);
    free(confdir);
    return out;
}

int cmd_commit(int argc, char** argv) {
    if (argc > 1) return -1;
    std::vector<std::string> names;
    if (argc == 1)
        names.push_back(argv[0]);
    else
        names = changed_packages();
    int ret = 0;
    for (const std::string& n : names) {
        uci_package* p = nullptr;
        if (uci_load(g_ctx, n.c_str(), &p) != UCI_OK || uci_commit(g_ctx, &p, false) != UCI_OK)
            ret = fail();
    }
    return ret;
}

int cmd_changes(int argc, char** argv) {
    if (argc > 1) return -1;
    std::vector<std::string> names;
    if (argc == 1)
        names.push_back(argv[0]);
    else
        names = changed_packages();
    for (const std::string& n : names) {
        std::string path = g_ctx->savedir;
        if (!path.empty() && path[0] == '/') path = device_path(path);
        FILE* f = fopen((path + "/" + n).c_str(), "r");
        if (!f) continue;
        char line[4096];
        while (fgets(line, sizeof line, f)) fputs(line, stdout);
        fclose(f);
    }
    return 0;
}

int cmd_revert(int argc, char** argv) {
    if (argc != 1) return -1;
    Lookup l(argv[0]);
    if (l.rc != UCI_OK && l.rc != UCI_ERR_NOTFOUND) return fail();
    return uci_revert(g_ctx, &l.ptr) == UCI_OK ? 0 : fail();
}

int usage() {
    fprintf(stderr,
            "Usage: %s [<options>] <command> [<arguments>]\n\n"
            "Commands:\n"
            "\tcommit     [<config>]\n"
            "\tchanges    [<config>]\n"
            "\texport     [<config>]\n"
            "\tshow       [<config>[.<section>[.<option>]]]\n"
            "\tget        <config>.<section>[.<option>]\n"
            "\tset        <config>.<section>[.<option>]=<value>\n"
            "\tadd        <config> <section-type>\n"
            "\tadd_list   <config>.<section>.<option>=<string>\n"
            "\tdel_list   <config>.<section>.<option>=<string>\n"
            "\tdelete     <config>.<section>[.<option>]\n"
            "\trename     <config>.<section>[.<option>]=<name>\n"
            "\trevert     <config>\n\n"
            "Options:\n"
            "\t-c <path>  set the search path for config files (default: /etc/config)\n"
            "\t-P <path>  set the path for saved changes (default: /tmp/.uci)\n"
            "\t-q         quiet mode (don't print error messages)\n",
            g_name);
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    g_ctx = uci_alloc_context();
    if (!g_ctx) {
        fprintf(stderr, "Out of memory\n");
        return 1;
    }
    int ch;
    while ((ch = getopt(argc, argv, "c:P:p:qsSX")) != -1) {
        switch (ch) {
            case 'c':
                uci_set_confdir(g_ctx, optarg);
                break;
            case 'P':
            case 'p':
                uci_set_savedir(g_ctx, optarg);
                break;
            case 'q':
                g_quiet = true;
                break;
            case 's':
            case 'S':
            case 'X':
                break;
            default:
                uci_free_context(g_ctx);
                return usage();
        }
    }
    argc -= optind;
    argv += optind;
    if (argc < 1) {
        uci_free_context(g_ctx);
        return usage();
    }
    std::string cmd = argv[0];
    int n = argc - 1;
    char** a = argv + 1;
    int ret;
    if (cmd == "get")
        ret = cmd_get(n, a);
    else if (cmd == "show")
        ret = cmd_show(n, a);
    else if (cmd == "export")
        ret = cmd_export(n, a);
    else if (cmd == "set")
        ret = cmd_change(Change::Set, n, a);
    else if (cmd == "add_list")
        ret = cmd_change(Change::AddList, n, a);
    else if (cmd == "del_list")
        ret = cmd_change(Change::DelList, n, a);
    else if (cmd == "delete")
        ret = cmd_change(Change::Delete, n, a);
    else if (cmd == "rename")
        ret = cmd_change(Change::Rename, n, a);
    else if (cmd == "add")
        ret = cmd_add(n, a);
    else if (cmd == "commit")
        ret = cmd_commit(n, a);
    else if (cmd == "changes")
        ret = cmd_changes(n, a);
    else if (cmd == "revert")
        ret = cmd_revert(n, a);
    else
        ret = -1;
    uci_free_context(g_ctx);
    return ret < 0 ? usage() : ret;
}
