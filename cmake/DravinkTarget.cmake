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

# A static library for one subsystem folder: headers are included as "folder/file.h".
function(dravink_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  dravink_target_options(${name})
endfunction()
