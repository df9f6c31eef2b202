# The router: 32-bit MIPS. The device is big-endian with uClibc; Debian packages
# no big-endian MIPS libraries, so the 32-bit MIPS ABI is checked little-endian
# with glibc.
#   cmake -S . -B build/mipsel -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
#         -DKR_BUILD_MODULE=OFF -DKR_BUILD_SIM=OFF -DKR_BUILD_BENCH=OFF
set(KR_TARGET_TRIPLET mipsel-linux-gnu)
set(KR_TARGET_PROCESSOR mipsel)
set(KR_TARGET_LOADER ld.so.1)
set(KR_QEMU qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-target.cmake)
