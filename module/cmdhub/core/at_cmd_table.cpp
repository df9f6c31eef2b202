#include "at_cmd_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "at_port.h"
#include "common/log.h"

// Bounds of the row section, provided by the linker.
extern "C" {
extern const ATCmdRowDecl __start_zor_at_rows[] __attribute__((weak));
extern const ATCmdRowDecl __stop_zor_at_rows[] __attribute__((weak));
}

namespace {

struct Tables {
    std::vector<ATCmdEntry> fixed;
    std::vector<ATCmdEntry> section;  // "ZORSTART", rows, "ZOREND"
    std::vector<int> section_order;
};

const ATCmdEntry kStart = {ZOR_AT_MARKER, "ZORSTART", sizeof("ZORSTART"), nullptr};
const ATCmdEntry kEnd = {ZOR_AT_MARKER, "ZOREND", sizeof("ZOREND"), nullptr};

const Tables& tables() {
    static const Tables t = [] {
        Tables out;
        // A row's source: its file's place in the link, its own in the file.
        struct Source {
            const ATCmdRowDecl* row;
            size_t file;
        };
        std::vector<Source> rows;
        std::vector<const char*> files;
        for (const ATCmdRowDecl* r = __start_zor_at_rows; r && r < __stop_zor_at_rows; ++r) {
            auto f = std::find_if(files.begin(), files.end(),
                                  [r](const char* name) { return strcmp(name, r->file) == 0; });
            if (f == files.end()) f = files.insert(files.end(), r->file);
            rows.push_back({r, static_cast<size_t>(f - files.begin())});
        }
        std::sort(rows.begin(), rows.end(), [](const Source& a, const Source& b) {
            if (a.row->order != b.row->order) return a.row->order < b.row->order;
            if (a.file != b.file) return a.file < b.file;
            return a.row->place < b.row->place;
        });
        out.section.push_back(kStart);
        out.section_order.push_back(-1);
        for (const Source& s : rows) {
            const ATCmdRowDecl* r = s.row;
            if (r->table == 0) {
                out.fixed.push_back(r->entry);
            } else {
                out.section.push_back(r->entry);
                out.section_order.push_back(r->order);
            }
        }
        out.section.push_back(kEnd);
        out.section_order.push_back(-1);
        return out;
    }();
    return t;
}

std::atomic<int> g_section_state{0};  // 0 not validated, 1 good, -1 failed
std::once_flag g_hooks_once;

}  // namespace

const ATCmdEntry* zor_at_fixed_cmd_table(int* rows) {
    if (rows) *rows = static_cast<int>(tables().fixed.size());
    return tables().fixed.data();
}

const ATCmdEntry* zor_at_section_cmd_table(int* rows) {
    if (rows) *rows = static_cast<int>(tables().section.size());
    return tables().section.data();
}

int zor_at_section_row_order(const ATCmdEntry* row) {
    const auto& s = tables().section;
    if (row < s.data() || row >= s.data() + s.size()) return -1;
    return tables().section_order[static_cast<size_t>(row - s.data())];
}

int zor_at_section_load() {
    int expected = 0;
    if (g_section_state.compare_exchange_strong(expected, 1)) {
        const auto& s = tables().section;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            LOG_D("LOAD AT SECTION:%s", s[i].name);
            if (strlen(s[i].name) + 1 != s[i].name_len) {
                g_section_state = -1;
                break;
            }
        }
        if (g_section_state == 1) LOG_D("LOAD AT SECTION");
    }
    if (g_section_state == 1) return 1;
    LOG_E("LOAD AT FAILED");
    return 0;
}

const ATCmdEntry* zor_at_cmd_table_lookup(const ATCmdEntry* first, const ATCmdEntry* end,
                                          const char* name, int prefix) {
    if (!first || !name) return nullptr;
    unsigned n = static_cast<unsigned>(strlen(name)) + 1;
    const ATCmdEntry* best = nullptr;
    for (const ATCmdEntry* r = first; r < end; ++r) {
        if (r->type != ZOR_AT_CMD) continue;
        if (!prefix) {
            if (r->name_len == n && strcmp(r->name, name) == 0) return r;
            continue;
        }
        if (r->name_len == 0 || r->name_len > n) continue;
        if (strncmp(r->name, name, r->name_len - 1) != 0) continue;
        if (r->name_len == n) return r;
        if (!best || r->name_len > best->name_len) best = r;
    }
    return best;
}

const ATCmdEntry* zor_at_fixed_lookup(const char* name, int prefix) {
    int rows = 0;
    const ATCmdEntry* t = zor_at_fixed_cmd_table(&rows);
    return zor_at_cmd_table_lookup(t, t + rows, name, prefix);
}

const ATCmdEntry* zor_at_section_lookup(const char* name, int prefix) {
    if (!zor_at_section_load()) return nullptr;
    int rows = 0;
    const ATCmdEntry* t = zor_at_section_cmd_table(&rows);
    return zor_at_cmd_table_lookup(t + 1, t + rows - 1, name, prefix);
}

const ATCmdEntry* zor_at_cmd_find(const char* name, int prefix) {
    const ATCmdEntry* r = zor_at_fixed_lookup(name, prefix);
    return r ? r : zor_at_section_lookup(name, prefix);
}

int zor_at_iter_init(ATCmdIter* it, int type) {
    if (!it) return 0;
    int rows = 0;
    const ATCmdEntry* t = zor_at_section_cmd_table(&rows);
    it->cur = t + 1;
    it->end = t + rows - 1;
    it->type = type;
    return 1;
}

const ATCmdEntry* zor_at_iter_next(ATCmdIter* it) {
    if (!it) return nullptr;
    while (it->cur < it->end) {
        const ATCmdEntry* r = it->cur++;
        if (r->type == it->type) return r;
    }
    return nullptr;
}

const ATCmdEntry* zor_at_iter_find(const char* name, ATCmdIter* it) {
    if (!name) return nullptr;
    ATCmdIter local;
    if (!it) {
        zor_at_iter_init(&local, ZOR_AT_URC);
        it = &local;
    }
    unsigned n = static_cast<unsigned>(strlen(name)) + 1;
    while (const ATCmdEntry* r = zor_at_iter_next(it))
        if (r->name_len == n && strcmp(r->name, name) == 0) return r;
    return nullptr;
}

void zor_at_run_init_hooks() {
    std::call_once(g_hooks_once, [] {
        for (char phase : {'0', '1', '2'}) {
            ATCmdIter it;
            zor_at_iter_init(&it, ZOR_AT_HOOK);
            while (const ATCmdEntry* r = zor_at_iter_next(&it))
                if (r->name[0] == phase && r->handler.is_set())
                    r->handler.run_hook(zor_at_port_index());
        }
    });
}
