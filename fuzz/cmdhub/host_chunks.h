// Fuzz input as host reads: the first byte of each chunk gives its length
// (0 to 63), as reads of the serial port would cut the host's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

template <typename Fn>
void for_each_host_chunk(const uint8_t* data, size_t size, Fn&& fn) {
    size_t i = 0;
    while (i < size) {
        size_t len = data[i] % 64;
        ++i;
        std::string chunk(reinterpret_cast<const char*>(data + i), std::min(len, size - i));
        i += chunk.size();
        fn(chunk);
    }
}
