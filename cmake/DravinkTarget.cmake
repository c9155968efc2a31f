# Warnings for one of our targets. -Werror only under DRAVINK_WERROR (CI sets it).
function(dravink_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough)
  # With sanitizers GCC 12 reports maybe-uninitialized inside the standard
  # library (std::regex, std::function) where nothing is uninitialized; the
  # warning still guards the plain build.
  if(DRAVINK_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(DRAVINK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The static library of one layer folder; headers are included as "folder/file.h".
#   dravink_library(NAME SOURCES file.cpp... [DEPENDS target...])
# DEPENDS names what the library builds on: our libraries of the layers below
# (linked PUBLIC, so a user gets them too) and outside packages.
function(dravink_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(arg_DEPENDS)
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
  endif()
  dravink_target_options(${name})
endfunction()

# A program: the daemon, dravink-init, a test program or a benchmark.
#   dravink_program(NAME SOURCES file.cpp... [DEPENDS target...])
function(dravink_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(arg_DEPENDS)
    target_link_libraries(${name} PRIVATE ${arg_DEPENDS})
  endif()
  dravink_target_options(${name})
endfunction()
