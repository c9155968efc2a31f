# Targets of the gateway and the one-way layer order they keep.
#
# The layer folders are listed in DRAVINK_LAYERS (top-level CMakeLists.txt),
# lowest first. A new subsystem folder (custom/, directmethods/, init/ ...)
# joins the build as soon as it holds a CMakeLists.txt, and takes its layer
# from its place in that list. It declares its targets with:
#
#   dravink_library(dravink_custom
#     SOURCES custom_msg.cpp ...
#     DEPENDS dravink_engine dravink_mqtt ... PkgConfig::JANSSON)
#   dravink_program(dravink-init SOURCES main.cpp ... DEPENDS dravink_ini)
#
# DEPENDS names the libraries the target builds on (ours and outside
# packages); they are linked, a library's PUBLIC, so its users get them too.
# Two rules then hold, and a break of either stops the build:
#   - at configure time: a library of a layer folder builds only on libraries
#     of folders before its own in DRAVINK_LAYERS (or declared before it in
#     the same folder);
#   - at build time: every `#include "folder/file.h"` of a target's sources and
#     of its folder's headers names a header of the target itself or of a
#     library it builds on, directly or through others. A header belongs to
#     the library of its folder that compiles the .cpp of the same name, or,
#     without such a file, to the folder's only library (in a folder of
#     several, to whichever of them includes it). Test programs and
#     benchmarks are held to the same rule through their DEPENDS; they alone
#     may include tests/ and bench/ headers.

# Warnings for one of our targets. -Werror only under DRAVINK_WERROR (CI sets it).
function(dravink_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough)
  # With sanitizers GCC 12 reports maybe-uninitialized inside the standard
  # library (std::regex, std::function) where nothing is uninitialized; the
  # warning still guards the plain build.
  if(DRAVINK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(DRAVINK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Records a target for the layer checks (dravink_check_layers).
function(dravink_record_target name kind sources depends)
  set(absolute)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND absolute ${path})
  endforeach()
  set(ours)
  foreach(dep ${depends})
    if(dep MATCHES "^dravink_")
      list(APPEND ours ${dep})
    endif()
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY DRAVINK_CHECKED_TARGETS ${name})
  set_target_properties(${name} PROPERTIES
    DRAVINK_KIND ${kind}
    DRAVINK_FOLDER "${folder}"
    DRAVINK_SOURCES "${absolute}"
    DRAVINK_DEPENDS "${ours}")
endfunction()

# Link-time optimisation and direct calls into shared libraries (-fno-plt)
# for the daemon's programs (the daemon, daemon/, and dravink-check, check/)
# and the benchmarks, which measure them: only in an optimised GCC build
# without sanitizers. The libraries are compiled to fat LTO objects, so the
# test programs link their ordinary code as before. dravink-init and tokmint
# (init/) gain nothing from it (the same size, run once) and stay as they
# are.
function(dravink_release_options name kind)
  if(NOT DRAVINK_LTO OR DRAVINK_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(init|tests|fuzz)(/|$)")
    return()
  endif()
  if(kind STREQUAL "library")
    target_compile_options(${name} PRIVATE -flto=auto -ffat-lto-objects -fno-plt)
  else()
    target_compile_options(${name} PRIVATE -flto=auto -fno-plt)
    target_link_options(${name} PRIVATE -flto=auto -fno-plt)
  endif()
endfunction()

# What every target of ours gets: the repository root as include folder
# (headers are included as "folder/file.h"), its DEPENDS linked with the given
# visibility, the warnings, and its place in the layer checks.
function(dravink_setup name kind visibility sources depends)
  target_include_directories(${name} ${visibility} ${PROJECT_SOURCE_DIR})
  if(depends)
    target_link_libraries(${name} ${visibility} ${depends})
  endif()
  dravink_target_options(${name})
  dravink_release_options(${name} ${kind})
  dravink_record_target(${name} ${kind} "${sources}" "${depends}")
endfunction()

# The static library of one layer folder.
#   dravink_library(NAME SOURCES file.cpp... [DEPENDS target...])
function(dravink_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  add_library(${name} STATIC ${arg_SOURCES})
  dravink_setup(${name} library PUBLIC "${arg_SOURCES}" "${arg_DEPENDS}")
endfunction()

# The programs of the router bundle. Each defines an entry function in place
# of main(), named after the program (dravink_main, dravink_init_main,
# tokmint_main, dravink_check_main: int NAME(int argc, char **argv)), and
# dravink_program gives it a main() that only calls that function
# (cmake/program_main.cpp.in). The static build (DRAVINK_STATIC) makes no
# program of them: each is an object library of the same name, and bundle/
# links the four into one executable that picks the entry by the name it is
# started under. Their folders' install(TARGETS) then install nothing.
set(DRAVINK_BUNDLE_PROGRAMS dravink dravink-init tokmint dravink-check)

# A program: the daemon, dravink-init, a test program or a benchmark.
#   dravink_program(NAME SOURCES file.cpp... [DEPENDS target...])
function(dravink_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
  if(name IN_LIST DRAVINK_BUNDLE_PROGRAMS)
    if(DRAVINK_STATIC)
      # PUBLIC: the one executable links what the entry builds on.
      add_library(${name} OBJECT ${arg_SOURCES})
      dravink_setup(${name} program PUBLIC "${arg_SOURCES}" "${arg_DEPENDS}")
      return()
    endif()
    string(REPLACE "-" "_" entry "${name}_main")
    set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${name}_program_main.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program_main.cpp.in ${wrapper} @ONLY)
  else()
    set(wrapper)
  endif()
  add_executable(${name} ${arg_SOURCES} ${wrapper})
  dravink_setup(${name} program PRIVATE "${arg_SOURCES}" "${arg_DEPENDS}")
  if(DRAVINK_STATIC)
    target_link_libraries(${name} PRIVATE dravink_static_runtime)
  endif()
endfunction()

# The libraries a target builds on, directly or through others.
function(dravink_closure target out)
  set(result)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(deps ${current} DRAVINK_DEPENDS)
    foreach(dep ${deps})
      if(NOT dep IN_LIST result)
        list(APPEND result ${dep})
        list(APPEND pending ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Called once, at the end of the top-level CMakeLists.txt, when every target
# is declared: checks the order of the libraries now and sets up the include
# check that every build runs before compiling a target.
function(dravink_check_layers)
  get_property(targets GLOBAL PROPERTY DRAVINK_CHECKED_TARGETS)
  set(libraries)
  set(map "# Written by dravink_check_layers: the libraries of each layer folder and\n")
  string(APPEND map "# the sources that decide which of them a header belongs to.\n")
  string(APPEND map "set(DRAVINK_LAYERS \"${DRAVINK_LAYERS}\")\n")
  foreach(target ${targets})
    get_target_property(kind ${target} DRAVINK_KIND)
    if(NOT kind STREQUAL "library")
      continue()
    endif()
    get_target_property(folder ${target} DRAVINK_FOLDER)
    if(NOT folder IN_LIST DRAVINK_LAYERS)
      message(FATAL_ERROR "layers: ${target} is declared in ${folder}/, which is not a layer "
                          "folder; add the folder to DRAVINK_LAYERS in CMakeLists.txt")
    endif()
    list(FIND DRAVINK_LAYERS ${folder} level)
    # A library may build on those of lower folders and on those declared
    # before it in its own folder.
    get_target_property(deps ${target} DRAVINK_DEPENDS)
    foreach(dep ${deps})
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "layers: ${target} builds on ${dep}, which no folder declares")
      endif()
      get_target_property(dep_folder ${dep} DRAVINK_FOLDER)
      list(FIND DRAVINK_LAYERS ${dep_folder} dep_level)
      if(dep_level GREATER level OR (dep_level EQUAL level AND NOT dep IN_LIST libraries))
        message(FATAL_ERROR "layers: ${target} (${folder}/) may not build on ${dep} "
                            "(${dep_folder}/): a layer builds only on the layers below it, in "
                            "the order of DRAVINK_LAYERS in CMakeLists.txt")
      endif()
    endforeach()
    list(APPEND libraries ${target})
    get_target_property(sources ${target} DRAVINK_SOURCES)
    set(stems)
    foreach(source ${sources})
      get_filename_component(stem ${source} NAME_WE)
      list(APPEND stems ${stem})
    endforeach()
    string(APPEND map "list(APPEND DRAVINK_LIBS_OF_${folder} ${target})\n")
    string(APPEND map "set(DRAVINK_STEMS_OF_${target} \"${stems}\")\n")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/layers)
  # Written only when it changes, so that a new configure run does not repeat
  # every check.
  file(CONFIGURE OUTPUT ${dir}/map.cmake CONTENT "${map}" @ONLY)

  set(script ${PROJECT_SOURCE_DIR}/cmake/DravinkLayerCheck.cmake)
  foreach(target ${targets})
    get_target_property(kind ${target} DRAVINK_KIND)
    get_target_property(folder ${target} DRAVINK_FOLDER)
    get_target_property(sources ${target} DRAVINK_SOURCES)
    dravink_closure(${target} allowed)
    # The files whose change calls for a new check: the sources, the
    # target's folder's headers and, for programs, the tests' shared ones.
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    if(kind STREQUAL "program")
      file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.h)
      list(APPEND headers ${support})
    endif()
    file(CONFIGURE OUTPUT ${dir}/${target}.cmake
      CONTENT "set(TARGET ${target})\nset(KIND ${kind})\nset(FOLDER \"${folder}\")\nset(SOURCES \"${sources}\")\nset(ALLOWED \"${target};${allowed}\")\n"
      @ONLY)
    add_custom_command(
      OUTPUT ${dir}/${target}.checked
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DCHECK_DIR=${dir}
              -DCHECK=${target} -P ${script}
      DEPENDS ${sources} ${headers} ${script} ${dir}/${target}.cmake ${dir}/map.cmake
      COMMENT "Checking the layers of ${target}"
      VERBATIM)
    add_custom_target(${target}_layers DEPENDS ${dir}/${target}.checked)
    add_dependencies(${target} ${target}_layers)
  endforeach()
endfunction()
