// Every conversion over the same input, with output buffers sized as callers size them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel/ril_conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int n = static_cast<int>(size);
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<unsigned char> bytes(size / 2 + 1);
    convertHexToBin(text.data(), n, bytes.data());
    hexStringToBytes(text.data(), bytes.data());
    std::vector<char> hex(2 * size + 1);
    convertBinToHex(data, n, hex.data());
    convertStringToHex(hex.data(), data, n);
    std::vector<unsigned char> utf8(4 * size + 4);
    convertGsm7ToUtf8(data, n, utf8.data());
    convertUcsToUtf8(data, n, utf8.data());
    convertUcs2ToUtf8(data, n / 2, utf8.data());
    std::vector<char> bcd(size + 1);
    convertBCDToString(text.data(), n, bcd.data());
    emNStrlen(text.data());
    return 0;
}
