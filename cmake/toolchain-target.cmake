# Shared part of the device toolchain files; they set KR_TARGET_TRIPLET,
# KR_TARGET_PROCESSOR, KR_QEMU and KR_TARGET_LOADER first.
#
# Target libraries come from Debian's multiarch packages (/usr/lib/<triplet>).
# Where those cannot be installed beside the host's (a version skew of a
# Multi-Arch: same package), scripts/test unpacks them into a private folder
# instead and passes it as KR_TARGET_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KR_TARGET_PROCESSOR})
set(CMAKE_C_COMPILER ${KR_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KR_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KR_TARGET_TRIPLET})
set(KR_DEVICE_TARGET ${KR_TARGET_TRIPLET})
# `cmake --install` with DESTDIR lays out a device image: install() destinations
# are device paths without the leading slash (see KR_INSTALL_* in helpers.cmake).
set(CMAKE_INSTALL_PREFIX / CACHE PATH "Device image root (use DESTDIR)")

# try_compile projects read this file again; hand them the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KR_TARGET_SYSROOT)
if(NOT KR_TARGET_SYSROOT AND DEFINED ENV{KR_TARGET_SYSROOT})
  set(KR_TARGET_SYSROOT $ENV{KR_TARGET_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH / /usr/${KR_TARGET_TRIPLET})
set(_kr_pc_dirs /usr/lib/${KR_TARGET_TRIPLET}/pkgconfig /usr/share/pkgconfig)
if(KR_TARGET_SYSROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KR_TARGET_SYSROOT})
  set(_kr_libdirs ${KR_TARGET_SYSROOT}/usr/lib/${KR_TARGET_TRIPLET}
                  ${KR_TARGET_SYSROOT}/lib/${KR_TARGET_TRIPLET})
  foreach(kind EXE SHARED MODULE)
    foreach(d IN LISTS _kr_libdirs)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -L${d} -Wl,-rpath-link,${d}")
    endforeach()
  endforeach()
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${KR_TARGET_SYSROOT}/usr/include")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${KR_TARGET_SYSROOT}/usr/include")
  # pkg-config puts the sysroot in front of the -I and -L it gives.
  set(_kr_pc_dirs ${KR_TARGET_SYSROOT}/usr/lib/${KR_TARGET_TRIPLET}/pkgconfig
                  ${KR_TARGET_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KR_TARGET_SYSROOT})
else()
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
endif()
# Only the target's .pc files, never the host's.
list(JOIN _kr_pc_dirs ":" _kr_pc_libdir)
set(ENV{PKG_CONFIG_LIBDIR} ${_kr_pc_libdir})
unset(ENV{PKG_CONFIG_PATH})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the target's programs under qemu-user. The loader and C library
# come from the multiarch libc6 package when it is installed (-L /), else from
# the cross compiler's own copy in /usr/<triplet>.
if(EXISTS /lib/${KR_TARGET_LOADER})
  set(_kr_qemu_prefix /)
else()
  set(_kr_qemu_prefix /usr/${KR_TARGET_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${KR_QEMU} -L ${_kr_qemu_prefix})
if(KR_TARGET_SYSROOT)
  list(JOIN _kr_libdirs ":" _kr_ld_path)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${_kr_ld_path})
endif()
