// The recovery hand-over that every firmware road ends in: the package is put
// into /mnt/data/recovery, the boot environment is set for recovery and the
// module reboots; +DELTA does only that, for a package already in place. A
// marker file bridges the reboot so that the hub reports the outcome after
// the next start.
#pragma once

#include <cstddef>
#include <string>

#include "at_cmd_table.h"

// Device paths of the recovery files.
#define ZOR_FOTA_DIR "/mnt/data/recovery"
#define ZOR_FOTA_DELTA_TMP ZOR_FOTA_DIR "/.delta.tmp"
#define ZOR_FOTA_DELTA_LOG ZOR_FOTA_DIR "/.delta.log"
#define ZOR_FOTA_OTA_SWU ZOR_FOTA_DIR "/ota.swu"
#define ZOR_FOTA_FULL_OTA ZOR_FOTA_DIR "/full_ota.tgz"
#define ZOR_FOTA_RESULT ZOR_FOTA_DIR "/fota_result"
#define ZOR_FOTA_KEY_COPY ZOR_FOTA_DIR "/public.pem"
#define ZOR_FOTA_SWULOG ZOR_FOTA_DIR "/swulog.txt"
#define ZOR_FOTA_KEY_ORIGINAL "/etc/swupdate_key/public.pem"
#define ZOR_FOTA_MARKER_TEXT "fota_download:true"

// +DELTA: reboots into recovery to install the package in place.
int zor_at_exec_delta(ATCmdContext* ctx);

// The report after the reboot, on the timer thread: "FOTA_UPDATE_SUCCESS" or
// "FOTA_UPDATE_FAILED" when the marker is there, nothing otherwise. The
// start-up step (fota_result_init) has it called only when it found a marker
// itself and no hand-over began since.
void fota_result_report(int port);
// 0 when the marker begins with its text, -1 for other text, -2 when nothing
// can be read.
int get_download_result();
// 0 when the first "l" of fw_printenv's recovery_status line is followed by
// "ok", else -1.
int get_fw_printenv();

// Makes the recovery directory (0755) when it is missing; false when it
// cannot be made.
bool fota_recovery_dir_make();
// The key copy beside the package, made and checked byte for byte against the
// read-only original. false when there is no original or the copy differs.
bool fota_key_copy();
// The step before every switch to recovery: the key copy, and exactly one
// package in place. With `package` (a device path), that one must be there and
// the other package name is removed; without, exactly one of the two must be.
bool fota_recovery_ready(const char* package);
// A hand-over (download, upload, +DELTA) began: a report still due from the
// start-up is given now, its marker and the recovery's status cleared (the
// package files are left to the hand-over), so that the report never takes the
// new package for its own and no later start gives it again.
void fota_handover_begun();
// Writes the marker (created or truncated) and forces it to storage; a
// hand-over, as above.
bool fota_marker_write();
// "fw_setenv mode boot-recovery"; false when it fails.
bool fota_boot_recovery_set();
// Waits 1 s, 1 s again, then runs "reboot"; on a thread of its own when
// `detach`, so that the caller can answer first.
void fota_reboot(bool detach);
// The whole file (a host path), at most `cap` bytes; false when it cannot be
// opened or read, or is longer.
bool fota_read_file(const std::string& path, std::string& out, size_t cap);
// Forces a file (by device path) and its directory to storage.
void fota_sync_file(const std::string& path);

// The waits of the firmware roads (seconds of the device); a test or the
// hub's test build shortens them. nullptr restores the real clock.
void zor_fota_set_sleep(void (*sleep_ms)(unsigned ms));
void zor_fota_sleep_ms(unsigned ms);
// How long after the start-up step the report comes (5 s); for the hub's test
// build, so that a test can begin a hand-over while the report is still due.
void zor_fota_set_report_delay(unsigned seconds);
