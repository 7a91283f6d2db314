# Static router build: Zig's clang with musl and libc++, libraries built from
# Debian's sources into a per-target prefix by scripts/router-deps.sh.
# scripts/build-router.sh TARGET configures a build with it:
#   -DCMAKE_TOOLCHAIN_FILE=cmake/router.cmake -DVENNICK_ROUTER_TARGET=armv7
#   -DVENNICK_ROUTER_PREFIX=<prefix> -DVENNICK_ROUTER_BIN=<compiler wrappers>
#   -DVENNICK_ROUTER_HEADERS=<CLI11 and nlohmann-json from the host>
set(CMAKE_SYSTEM_NAME Linux)
set(VENNICK_ROUTER ON CACHE BOOL "static router build")
foreach(v VENNICK_ROUTER_TARGET VENNICK_ROUTER_PREFIX VENNICK_ROUTER_BIN VENNICK_ROUTER_HEADERS)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set: configure through scripts/build-router.sh")
  endif()
endforeach()
# try_compile reads this file again: hand the settings on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  VENNICK_ROUTER_TARGET VENNICK_ROUTER_PREFIX VENNICK_ROUTER_BIN VENNICK_ROUTER_HEADERS)

set(_qemu_arm qemu-arm)
if(VENNICK_ROUTER_TARGET STREQUAL "armv7")
  set(CMAKE_SYSTEM_PROCESSOR arm)
elseif(VENNICK_ROUTER_TARGET STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_qemu_arm qemu-aarch64)
elseif(VENNICK_ROUTER_TARGET STREQUAL "mipsel")
  set(CMAKE_SYSTEM_PROCESSOR mipsel)
  set(_qemu_arm qemu-mipsel)
elseif(VENNICK_ROUTER_TARGET STREQUAL "mips")
  set(CMAKE_SYSTEM_PROCESSOR mips)
  set(_qemu_arm qemu-mips)
elseif(VENNICK_ROUTER_TARGET STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_qemu_arm "")
else()
  message(FATAL_ERROR "unknown router target ${VENNICK_ROUTER_TARGET}")
endif()

set(CMAKE_C_COMPILER ${VENNICK_ROUTER_BIN}/cc)
set(CMAKE_CXX_COMPILER ${VENNICK_ROUTER_BIN}/c++)
set(CMAKE_AR ${VENNICK_ROUTER_BIN}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VENNICK_ROUTER_BIN}/ranlib CACHE FILEPATH "")

# Test programs and ctest run the target's programs through the emulator
# (x86_64 ones run as they are).
if(_qemu_arm)
  find_program(VENNICK_QEMU NAMES ${_qemu_arm}-static ${_qemu_arm} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VENNICK_QEMU})
endif()

# Everything static, unused sections dropped (the compiler wrappers give
# -Os, -fPIC and the section flags on every call: see router-deps.sh).
# mimalloc's object comes first on every program's link line: its malloc,
# free and operator new are then the ones linked, not musl's or libc++'s.
set(_mimalloc ${VENNICK_ROUTER_PREFIX}/lib/mimalloc.o)
if(NOT EXISTS ${_mimalloc})
  message(FATAL_ERROR "${_mimalloc} is missing: run scripts/router-deps.sh ${VENNICK_ROUTER_TARGET}")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections ${_mimalloc}")

# Libraries and headers from the target's prefix only (and the host's
# header-only CLI11 and nlohmann-json, copied beside it); programs from
# the host.
set(CMAKE_FIND_ROOT_PATH ${VENNICK_ROUTER_PREFIX} ${VENNICK_ROUTER_HEADERS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} "${VENNICK_ROUTER_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
