// The modem's band replies (AT+SPFDDBAND=0,n and AT+SPLBAND=0) as the mode
// load reads them, and the band lists of the read replies written from what
// they gave into a buffer that is too small as often as not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "at_rsp.h"
#include "zor_rat_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // the first byte sizes the reply buffer
    uint16_t capacity = static_cast<uint16_t>(data[0] % 96 + 1);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    if (!zor_at_rsp_parse(&rsp, false, text.c_str())) return 0;
    bool wcdma = zor_spfddband_reply_has_band(zor_at_rsp_field_get(&rsp, 0, 2));
    const char* fields[5];
    for (int f = 0; f < 5; f++) fields[f] = zor_at_rsp_field_get(&rsp, 0, f);
    zor_lte_band_mask lte = zor_splband_fields_to_mask(fields);
    zor_at_rsp_free(&rsp);

    uint32_t mask32 = wcdma ? ZOR_BAND_MASK_UNCHANGED : lte.word[0];
    char* out = new char[capacity];
    out[0] = '\0';
    zor_reply_buf buf{capacity, 0, out};
    zor_band_lists_write(&buf, mask32, lte);
    zor_band_codes_write(&buf, mask32, &lte);
    zor_mode_list_write(&buf, static_cast<int>(lte.word[1] & 15), zor_kzact_mode_table);
    zor_prio_list_write(&buf, static_cast<int>(lte.word[2] & 63));
    if (buf.length >= capacity || std::strlen(out) != buf.length) __builtin_trap();
    delete[] out;
    return 0;
}
