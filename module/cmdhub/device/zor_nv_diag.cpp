// The diagnostic channel's NV item framing.
#include "zor_nv_diag.h"

char nv_diag_path[64] = NV_DIAG_PATH;
int nv_diag_fd = -1;

NvFrame* add_escape(uint32_t, const uint8_t*) { return nullptr; }
NvFrame* remove_escape(uint32_t, const uint8_t*) { return nullptr; }
NvFrame* nv_data_frame_encapsulation(const NvItem*) { return nullptr; }
NvItem* nv_data_frame_parse(uint16_t, uint32_t, const uint8_t*) { return nullptr; }
NvItem* read_one_nv(uint16_t) { return nullptr; }
bool write_one_nv(const NvFrame*) { return false; }
void nv_read_request(uint16_t, uint8_t*) {}
void nv_diag_set_writer(NvDiagWriteFn) {}
void nv_diag_set_read_timeout_ms(int) {}
