# The router: 32-bit big-endian MIPS. The device has uClibc, which Debian does
# not package: the build uses the cross compiler's glibc and refuses the glibc
# calls uClibc lacks (KR_LIBC_REFUSED in helpers.cmake). Its json-c and cJSON
# are built from Debian's sources by `scripts/setup --target mips`.
#   cmake -S . -B build/mips -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake \
#         -DKR_BUILD_MODULE=OFF -DKR_BUILD_SIM=OFF -DKR_BUILD_BENCH=OFF \
#         -DKR_TARGET_SYSROOT=$PWD/build/sysroot-mips
set(KR_TARGET_TRIPLET mips-linux-gnu)
set(KR_TARGET_PROCESSOR mips)
set(KR_TARGET_LOADER ld.so.1)
set(KR_QEMU qemu-mips-static)
set(KR_TARGET_UCLIBC ON)
# No GoogleTest packaged for it: Debian's sources are built with the rest.
set(KR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-target.cmake)
