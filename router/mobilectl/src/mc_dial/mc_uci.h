// uci lookups of the dial, backup and mesh code: a fresh uci context per lookup,
// so that a change made by another program is always seen.
#pragma once

#include <cstddef>

// "package.section.option" (extended syntax allowed) from the configuration
// directory `confdir` (null: /etc/config). Copies at most size - 1 characters:
// 0. -1 when the option is missing or cannot be read (logged).
int mc_uci_get(const char* path, char* out, size_t size, const char* confdir = nullptr);

// An option of a whole package: of the section named `section`, or of the first
// section when that is null. A new copy the caller frees (free()), or null.
char* mc_uci_get_package_option(const char* package, const char* section, const char* option,
                                const char* confdir = nullptr);

// A name the kernel takes as an interface name: 1 to 15 characters, no '/',
// blank or control character, not "." or "..".
bool mc_valid_ifname(const char* name);
