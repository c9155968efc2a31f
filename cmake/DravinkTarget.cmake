# Warnings for one of our targets. -Werror only under DRAVINK_WERROR (CI sets it).
function(dravink_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough)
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
