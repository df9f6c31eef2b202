// Downlink channel ranges of the bands, and whether a channel lies in a band
// the module supports (the cell-lock defaults check EARFCN and UARFCN with it).
#include "zor_device_info.h"
#include "zor_rat_model.h"

// 3GPP TS 36.101 (Release 15), Table 5.7.3-1: N_DL of the E-UTRA operating
// bands 1-14, 17-21, 23-41, 66, 71 and 85, band codes 100 + band.
const zor_channel_range zor_lte_channel_ranges[41] = {
    {101, 0, 599},       {102, 600, 1199},    {103, 1200, 1949},   {104, 1950, 2399},
    {105, 2400, 2649},   {106, 2650, 2749},   {107, 2750, 3449},   {108, 3450, 3799},
    {109, 3800, 4149},   {110, 4150, 4749},   {111, 4750, 4949},   {112, 5010, 5179},
    {113, 5180, 5279},   {114, 5280, 5379},   {117, 5730, 5849},   {118, 5850, 5999},
    {119, 6000, 6149},   {120, 6150, 6449},   {121, 6450, 6599},   {123, 7500, 7699},
    {124, 7700, 8039},   {125, 8040, 8689},   {126, 8690, 9039},   {127, 9040, 9209},
    {128, 9210, 9659},   {129, 9660, 9769},   {130, 9770, 9869},   {131, 9870, 9919},
    {132, 9920, 10359},  {133, 36000, 36199}, {134, 36200, 36349}, {135, 36350, 36949},
    {136, 36950, 37549}, {137, 37550, 37749}, {138, 37750, 38249}, {139, 38250, 38649},
    {140, 38650, 39649}, {141, 39650, 41589}, {166, 66436, 67335}, {171, 68586, 68935},
    {185, 70366, 70545},
};

// 3GPP TS 25.101 (Release 15), Table 5.2: downlink UARFCN of the UTRA FDD
// bands I-XIV, the general channels of each band, then one row from the
// first to the last additional channel of bands II, IV, V, VI, VII, X, XII,
// XIII and XIV.
const zor_channel_range zor_wcdma_channel_ranges[23] = {
    {1, 10562, 10838}, {2, 9662, 9938},  {3, 1162, 1513},  {4, 1537, 1738},  {5, 4357, 4458},
    {6, 4387, 4413},   {7, 2237, 2563},  {8, 2937, 3088},  {9, 9237, 9387},  {10, 3112, 3388},
    {11, 3712, 3787},  {12, 3842, 3903}, {13, 4017, 4043}, {14, 4117, 4143}, {2, 412, 687},
    {4, 1887, 2087},   {5, 1007, 1087},  {6, 1037, 1062},  {7, 2587, 2912},  {10, 3412, 3687},
    {12, 3932, 3992},  {13, 4067, 4092}, {14, 4167, 4192},
};

namespace {
constexpr int kAccessLte = 12;
constexpr int kAccessWcdma = 14;
}  // namespace

int channel_in_supported_band(int access_technology, uint32_t channel) {
    if (access_technology != kAccessLte && access_technology != kAccessWcdma) return 0;
    const zor_device_info_t* dev = zor_device_info_get();
    if (!dev) return 0;
    if (access_technology == kAccessLte) {
        zor_lte_band_mask device{};
        for (int i = 0; i < 4; i++) device.word[i] = dev->lte_bands[i];
        for (const zor_channel_range& r : zor_lte_channel_ranges)
            if (channel >= r.first && channel <= r.last && lte_band_mask_has(device, r.band))
                return 1;
        return 0;
    }
    for (const zor_channel_range& r : zor_wcdma_channel_ranges)
        if (channel >= r.first && channel <= r.last && (dev->wcdma_bands & (1u << r.band)))
            return 1;
    return 0;
}
