// celltool: one command against the router's mobile service per run.
#pragma once

#include <cstring>
#include <string>

#include "common/text.h"
#include "libcellsvc/mobile_client.h"

// The one client of the run, made before main runs.
extern CMobileClient mobile_clnt;

// Status number to text: row v + k of a table; a number outside the rows gives the first.
extern const char card_stat_text[5][8];
extern const char pin_stat_text[7][32];
extern const char card_type_text[3][32];
extern const char detail_sim_text[8][32];
extern const char pref_net_text[7][32];
extern const char fail_reason_text[4][32];
extern const char conn_stat_text[7][16];
extern const char net_type_text[8][32];
extern const char reg_stat_text[6][40];
extern const char net_sel_text[3][32];
extern const char roam_stat_text[3][8];

template <size_t Rows, size_t Width>
const char* stat_text(const char (&table)[Rows][Width], int k, long v) {
    long row = v + k;
    return row >= 0 && row < long(Rows) ? table[row] : table[0];
}

// Group entries: -1 when the command word is not the group's, else 0.
int comm_module_entry(int argc, char** argv);
int sim_module_entry(int argc, char** argv);
int sms_module_entry(int argc, char** argv);
int voice_module_entry(int argc, char** argv);

void print_instruction();
void print_comm_instruction();
void print_sim_instruction();
void print_sms_instruction();
void print_voice_instruction();

// Writes uci sysmode.sysmode.current_access_mode and prints what it set; on a
// failed step nothing is printed and -1 returned.
int mobile_set_current_access_mode(const char* value);

// main's work; returns the exit status (always 0).
int celltool_main(int argc, char** argv);

// One command of a group: the words it needs after the command word, the usage text
// printed when they are missing (null: none), and the work.
struct CliCommand {
    const char* name;
    int args;
    const char* usage;
    void (*run)(int argc, char** argv);
};

// Copies an argument into a fixed field: at most size - 1 characters and a NUL.
inline void copy_arg(char* dst, size_t size, const char* src) {
    memset(dst, 0, size);
    strncpy(dst, src, size - 1);
}
template <size_t N>
void copy_arg(char (&dst)[N], const char* src) {
    copy_arg(dst, N, src);
}

// A text of the network (an operator's name) for a line of output: at most max
// bytes of it, its control characters (C0, DEL, C1) escaped as the log escapes
// them, so that it stays on its line and drives no terminal.
inline std::string plain_text(const char* s, size_t max) {
    return common::escape_controls(std::string_view(s, strnlen(s, max)));
}

// Case-blind word compare.
bool cli_word_is(const char* word, const char* name);
// The group entry's common steps over its command table.
int cli_group_entry(const char* group, void (*help)(), const CliCommand* table, size_t count,
                    int argc, char** argv);

template <size_t N>
int cli_entry(const char* group, void (*help)(), const CliCommand (&table)[N], int argc,
              char** argv) {
    return cli_group_entry(group, help, table, N, argc, argv);
}
