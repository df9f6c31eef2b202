// The boot-environment records of the NV backup (fw_printenv / fw_setenv).
// The backup flag lives here; the restore counters belong beside it.
#pragma once

// True while backuprfnv_flag reads 1.
bool get_nvm_record_flag();
// Sets backuprfnv_flag to 1 unless it already is.
void set_nvm_record_flag();
// Deletes backuprfnv_flag when it reads 1.
void remove_nvm_record_flag();
