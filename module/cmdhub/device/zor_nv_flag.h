// The boot-environment records of the NV backup (fw_printenv / fw_setenv).
// The backup flag lives here; the restore counters belong beside it.
#pragma once

// True while backuprfnv_flag reads 1.
bool get_nvm_record_flag();
// Sets backuprfnv_flag to 1 unless it already is.
void set_nvm_record_flag();
// Deletes backuprfnv_flag when it reads 1.
void remove_nvm_record_flag();

// The restore counters: auto_errfatal and manu_errfatal.
constexpr int NVM_AUTO = 1;
constexpr int NVM_MANUAL = 2;
// The count of that type, 0 when absent or unreadable (and for another type).
unsigned get_nvm_record_times(int type);
// The count plus one (0xFFFFFFFF wraps to 1), stored; false for another type
// or when the boot environment was not written.
bool set_nvm_record_times(int type);
