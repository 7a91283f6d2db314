# Cross build for 32-bit ARM (armhf) with Debian's multiarch packages:
#   bash scripts/setup.sh armhf
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# The compilers are Debian's arm-linux-gnueabihf ones; headers and libraries
# come from the :armhf packages under /usr/lib/arm-linux-gnueabihf. The
# programs run under qemu-arm-static, which finds the armhf dynamic loader
# and libraries in their multiarch places by itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Test programs (gtest_discover_tests lists them at build time) and ctest
# run the armhf programs through the emulator.
find_program(VENNICK_QEMU_ARM qemu-arm-static qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VENNICK_QEMU_ARM})

# A 64-bit time_t and off_t: times after January 2038 and files past 2 GiB.
# Debian 12's armhf libraries were built with a 32-bit time_t; none of those
# vennick links takes a time_t in what it calls (libmicrohttpd's file
# answers are made with its 64-bit offset functions). cpp-httplib, which the
# tests use, does, and is therefore compiled in from source
# (scripts/setup.sh armhf prepares it).
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

# pkg-config reads only the armhf .pc files (plus the architecture-independent
# ones), with the header-only cpp-httplib first.
if(DEFINED ENV{VENNICK_ARMHF_DEPS})
  set(VENNICK_ARMHF_DEPS $ENV{VENNICK_ARMHF_DEPS})
else()
  set(VENNICK_ARMHF_DEPS /opt/vennick-armhf)
endif()
if(NOT EXISTS ${VENNICK_ARMHF_DEPS}/pkgconfig/cpp-httplib.pc)
  message(FATAL_ERROR "${VENNICK_ARMHF_DEPS}/pkgconfig/cpp-httplib.pc is missing: run scripts/setup.sh armhf")
endif()
set(ENV{PKG_CONFIG_LIBDIR}
    "${VENNICK_ARMHF_DEPS}/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
