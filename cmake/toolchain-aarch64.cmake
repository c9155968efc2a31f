# Cross-building for 64-bit ARM with Debian's own tools (scripts/cross.sh
# installs them): the aarch64-linux-gnu compilers of crossbuild-essential-arm64
# and the :arm64 -dev packages of every dependency, which multiarch installs
# next to the amd64 ones under /usr/lib/aarch64-linux-gnu.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#
# Programs built here run on this machine under qemu-aarch64; CTest and
# gtest_discover_tests go through it on their own (CMAKE_CROSSCOMPILING_EMULATOR).
# No binfmt needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DRAVINK_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${DRAVINK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DRAVINK_TRIPLET}-g++)
# Multiarch: find_package and find_library look in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${DRAVINK_TRIPLET})

# Only the arm64 .pc files; the amd64 ones would name the wrong libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${DRAVINK_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The root the emulator takes the loader and libraries from (-L). The host's
# own: the :arm64 packages bring Debian's arm64 C library (libc6:arm64), whose
# loader /lib/ld-linux-aarch64.so.1 and libc in /lib/aarch64-linux-gnu come from
# one build. The cross compiler's copy under /usr/aarch64-linux-gnu is a
# different build of the same version: its loader would still find the
# multiarch libc first, and that mixture hangs in the first pthread_create.
set(DRAVINK_ARM64_SYSROOT / CACHE PATH "root for the emulated loader (qemu-aarch64 -L)")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${DRAVINK_ARM64_SYSROOT})

# Tools of the cross binutils, for splitting debug symbols and stripping.
set(CMAKE_OBJCOPY ${DRAVINK_TRIPLET}-objcopy)
set(CMAKE_STRIP ${DRAVINK_TRIPLET}-strip)
