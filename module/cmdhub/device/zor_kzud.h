// A full package pushed through the AT port: +KZUDSET announces its size and
// 64-bit check value, then each +KZUD announces one packet, whose raw bytes
// the data-mode receiver checks and appends. The whole package checked, it is
// put in place as full_ota.tgz and the module reboots into recovery.
#pragma once

#include <cstdint>

#include "at_cmd_table.h"

// Where the upload is written until it is complete.
#define ZOR_KZUD_PART_FILE "/mnt/data/recovery/.full_ota.tgz.part"

// One upload for the whole hub. +KZUDSET and +KZUD run on the command thread
// and the receiver on the port's read thread, never at the same time (the
// host sends the bytes only after ">"), so there is no lock.
struct ota_upload_state {
    int active = 1;
    int file = -1;
    unsigned set_mode = 0;
    uint64_t check_value = 0;
    uint32_t file_size = 0;
    uint32_t packet_remaining = 0;
    uint32_t packet_sum = 0;
    uint32_t packet_number = 0;
    uint32_t packet_sum_so_far = 0;
    uint32_t written = 0;
    uint64_t running_sum = 0;
};

int zor_at_exec_kzudset(ATCmdContext* ctx);
int zor_at_exec_kzud(ATCmdContext* ctx);
// The data-mode receiver: 1 to stay in data mode, 0 to give the port back.
int zor_at_data_mode(int port, const char* data, int len);
// Appends to the upload file and forces it to storage; 1 when all was written.
int write_data_to_flash(int port, const char* data, int len);

// A strict unsigned decimal (digits only) within 0..max; false otherwise.
bool zor_kzud_number(const char* text, uint64_t max, uint64_t& out);
// For tests: the upload as it stands, and a fresh one (file closed).
const ota_upload_state& zor_kzud_state();
void zor_kzud_reset();
