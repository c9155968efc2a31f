# The router bundle's build (scripts/package.sh): programs that need nothing
# of the router but the Linux kernel and /bin/sh. Included by the top-level
# CMakeLists.txt in place of its search for the shared libraries when
# DRAVINK_STATIC is ON, it declares the same targets (PkgConfig::MOSQUITTO,
# PkgConfig::JANSSON, PkgConfig::PROTOBUF_C, spdlog::spdlog, OpenSSL::SSL,
# OpenSSL::Crypto) over static archives:
#   - OpenSSL, jansson and protobuf-c: Debian's own archives (libssl-dev,
#     libjansson-dev, libprotobuf-c-dev);
#   - libmosquitto, which Debian ships only as a shared object: an archive built
#     from Debian's source package of the installed version, under
#     DRAVINK_STATIC_PREFIX (scripts/bundle-libs.sh);
#   - spdlog and fmt, which Debian ships only as shared objects: their headers,
#     compiled into the programs (Debian's libspdlog-dev and libfmt-dev carry
#     the whole implementation in them);
#   - the C and C++ runtime: glibc's libc.a of Debian's libc6-dev for the
#     target (for arm64 that of libc6-dev:arm64, which carries Debian's
#     current fixes, not the older build under the cross compiler's own root),
#     libstdc++.a and libgcc.a of the compiler.
# The four programs are one static position-independent executable
# (-static-pie: no loader, no shared library, its addresses still randomised
# at each start), bundle/, which carries each library once and runs as the
# program it is started as; unreferenced functions and data are dropped at the
# link (--gc-sections). The tests and benchmarks are not built here; the
# programs are the ones the ordinary build tests, linked another way.

set(DRAVINK_STATIC_PREFIX "" CACHE PATH
  "prefix with lib/libmosquitto.a and include/mosquitto.h (scripts/bundle-libs.sh)")
if(NOT EXISTS "${DRAVINK_STATIC_PREFIX}/lib/libmosquitto.a"
   OR NOT EXISTS "${DRAVINK_STATIC_PREFIX}/include/mosquitto.h")
  message(FATAL_ERROR "DRAVINK_STATIC: no lib/libmosquitto.a and include/mosquitto.h under "
                      "DRAVINK_STATIC_PREFIX (\"${DRAVINK_STATIC_PREFIX}\"); "
                      "scripts/bundle-libs.sh builds them")
endif()
if(DRAVINK_TESTS OR DRAVINK_BENCH OR DRAVINK_FUZZ OR DRAVINK_SANITIZE)
  message(FATAL_ERROR "DRAVINK_STATIC builds the programs only: set DRAVINK_TESTS, "
                      "DRAVINK_BENCH and DRAVINK_FUZZ OFF and DRAVINK_SANITIZE empty")
endif()

# The multiarch directory of the target's own Debian packages comes first, for
# libc.a and its start files (-B) as for the other archives.
set(dravink_multiarch /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT CMAKE_LIBRARY_ARCHITECTURE OR NOT EXISTS ${dravink_multiarch}/libc.a)
  message(FATAL_ERROR "DRAVINK_STATIC: no ${dravink_multiarch}/libc.a (libc6-dev for the target)")
endif()

add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static-pie -B${dravink_multiarch}/ -L${dravink_multiarch} LINKER:--gc-sections)

find_package(Threads REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)

add_library(PkgConfig::MOSQUITTO INTERFACE IMPORTED)
set_target_properties(PkgConfig::MOSQUITTO PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${DRAVINK_STATIC_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "${DRAVINK_STATIC_PREFIX}/lib/libmosquitto.a;OpenSSL::SSL;Threads::Threads")

find_library(DRAVINK_JANSSON_ARCHIVE NAMES libjansson.a REQUIRED)
find_path(DRAVINK_JANSSON_INCLUDE jansson.h REQUIRED)
add_library(PkgConfig::JANSSON INTERFACE IMPORTED)
set_target_properties(PkgConfig::JANSSON PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${DRAVINK_JANSSON_INCLUDE}
  INTERFACE_LINK_LIBRARIES ${DRAVINK_JANSSON_ARCHIVE})

find_library(DRAVINK_PROTOBUF_C_ARCHIVE NAMES libprotobuf-c.a REQUIRED)
find_path(DRAVINK_PROTOBUF_C_INCLUDE protobuf-c/protobuf-c.h REQUIRED)
add_library(PkgConfig::PROTOBUF_C INTERFACE IMPORTED)
set_target_properties(PkgConfig::PROTOBUF_C PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${DRAVINK_PROTOBUF_C_INCLUDE}
  INTERFACE_LINK_LIBRARIES ${DRAVINK_PROTOBUF_C_ARCHIVE})

find_path(DRAVINK_SPDLOG_INCLUDE spdlog/spdlog.h REQUIRED)
find_path(DRAVINK_FMT_INCLUDE fmt/format.h REQUIRED)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${DRAVINK_SPDLOG_INCLUDE};${DRAVINK_FMT_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY=1"
  INTERFACE_LINK_LIBRARIES Threads::Threads)

# What every program of the bundle carries besides its own code (see the file).
add_library(dravink_static_runtime OBJECT ${CMAKE_CURRENT_LIST_DIR}/static_runtime.c)
