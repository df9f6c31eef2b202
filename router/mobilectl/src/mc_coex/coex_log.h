// Log lines of the coexistence code and the Wi-Fi driver queries: through ulog,
// "(file:line:function): " in front, information only above level 5 and errors
// only above level 2 of g_mc_coex_log_level ("mc.coex" set changes it).
#pragma once

#include <libubox/ulog.h>

#include <cstring>

extern int g_mc_coex_log_level;

namespace coex_detail {
constexpr const char* base_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}
}  // namespace coex_detail

#define COEX_LOG_AT(prio, min_level, fmt, ...)                                                     \
    do {                                                                                           \
        if (g_mc_coex_log_level > (min_level))                                                     \
            ulog((prio), "(%s:%d:%s): " fmt, coex_detail::base_name(__FILE__), __LINE__, __func__, \
                 ##__VA_ARGS__);                                                                   \
    } while (0)

#define COEX_INFO(fmt, ...) COEX_LOG_AT(LOG_INFO, 5, fmt, ##__VA_ARGS__)
#define COEX_ERR(fmt, ...) COEX_LOG_AT(LOG_ERR, 2, fmt, ##__VA_ARGS__)
