#include <stdio_ext.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cli.h"

CMobileClient mobile_clnt;

bool cli_word_is(const char* word, const char* name) {
    return strcasecmp(word, name) == 0;
}

int cli_group_entry(const char* group, void (*help)(), const CliCommand* table, size_t count,
                    int argc, char** argv) {
    if (argc == 3 && cli_word_is(argv[1], group) && strcmp(argv[2], "--help") == 0) {
        help();
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        const CliCommand& c = table[i];
        if (!cli_word_is(argv[1], c.name)) continue;
        if (argc - 2 < c.args) {
            // Without a usage text the command is not this group's after all.
            if (!c.usage) return -1;
            fputs(c.usage, stdout);
            return 0;
        }
        c.run(argc, argv);
        // Turned away as busy, the command read nothing: what it would print (an
        // empty record, "not valid") goes, and the library's busy line stands alone.
        if (mobile_clnt.ServiceBusy()) __fpurge(stdout);
        return 0;
    }
    return -1;
}

namespace {
// Commands whose arguments are PINs, PUKs or profile credentials.
const char* const kSecretArgCommands[] = {"enter_pin",    "enter_puk",  "lock_sim",
                                          "unlock_sim",   "change_pin", "add_prof",
                                          "add_prof_wzd", "edit_prof",  "edit_prof_wzd"};
}  // namespace

int celltool_main(int argc, char** argv) {
    if (argc < 2) {
        print_instruction();
        return 0;
    }
    log(0, "src/cli_main", __LINE__, "main", "CLI argument number is: %d.", argc);
    bool secret = false;
    for (const char* c : kSecretArgCommands)
        if (cli_word_is(argv[1], c)) secret = true;
    for (int i = 0; i < argc && !(secret && i >= 2); ++i)
        log(0, "src/cli_main", __LINE__, "main", "CLI argument #%d is: %s.", i, argv[i]);
    if (comm_module_entry(argc, argv) != -1) return 0;
    if (sim_module_entry(argc, argv) != -1) return 0;
    if (sms_module_entry(argc, argv) != -1) return 0;
    if (voice_module_entry(argc, argv) != -1) return 0;
    print_instruction();
    return 0;
}
