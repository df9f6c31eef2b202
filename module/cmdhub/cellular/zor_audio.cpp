#include "zor_audio.h"

#include "at_numbers.h"
#include "property.h"

int zor_audio_vta_get() {
    char v[PROP_VALUE_MAX];
    property_get("persist.zor_audio.vta", v, "1");
    int vta = 1;
    if (zor_at_str_to_dec(v, &vta) != 1 || (vta != 0 && vta != 1)) vta = 1;
    return vta;
}
