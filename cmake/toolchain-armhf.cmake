# The cellular module: 32-bit ARM, hard float, glibc.
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DKR_BUILD_ROUTER=OFF -DKR_BUILD_SIM=OFF -DKR_BUILD_BENCH=OFF
set(KR_TARGET_TRIPLET arm-linux-gnueabihf)
set(KR_TARGET_PROCESSOR arm)
set(KR_TARGET_LOADER ld-linux-armhf.so.3)
set(KR_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-target.cmake)
