# The include check of one target, run by the build before the target is
# compiled (see dravink_check_layers in DravinkTarget.cmake):
#   cmake -DSOURCE_DIR=<repo> -DCHECK_DIR=<build>/layers -DCHECK=<target> -P DravinkLayerCheck.cmake
# Every `#include "folder/file.h"` of the target's files must name a header of
# the target or of a library it builds on. Fails, listing every offending
# include, when one does not; touches <target>.checked when all do.
cmake_minimum_required(VERSION 3.25)
include(${CHECK_DIR}/map.cmake)
include(${CHECK_DIR}/${CHECK}.cmake)

# The library that a header "folder/name.h" belongs to, into out; empty when
# the folder holds no library; "?" when no library of the folder claims it.
function(owner_of header out)
  string(REGEX MATCH "^([^/]+)/(.+)$" parts "${header}")
  set(folder ${CMAKE_MATCH_1})
  get_filename_component(stem "${CMAKE_MATCH_2}" NAME_WE)
  set(libs ${DRAVINK_LIBS_OF_${folder}})
  set(found "")
  foreach(lib ${libs})
    if(stem IN_LIST DRAVINK_STEMS_OF_${lib})
      set(found ${lib})
    endif()
  endforeach()
  list(LENGTH libs count)
  if(NOT found AND count EQUAL 1)
    set(found ${libs})
  elseif(NOT found AND count GREATER 1)
    set(found "?")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The files to read: the sources, and for a library the headers of its
# folder that belong to it.
set(pending ${SOURCES})
if(KIND STREQUAL "library")
  file(GLOB headers ${SOURCE_DIR}/${FOLDER}/*.h)
  foreach(header ${headers})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${header})
    owner_of(${rel} owner)
    if(owner STREQUAL TARGET)
      list(APPEND pending ${header})
    endif()
  endforeach()
endif()

set(seen)
set(faults)
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST seen OR NOT EXISTS ${file})
    continue()
  endif()
  list(APPEND seen ${file})
  file(RELATIVE_PATH file_rel ${SOURCE_DIR} ${file})
  get_filename_component(file_dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
    set(header ${CMAKE_MATCH_1})
    if(NOT header MATCHES "/")
      # Beside the including file: part of the same target's reading.
      list(APPEND pending ${file_dir}/${header})
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(folder STREQUAL "tests" OR folder STREQUAL "bench")
      if(KIND STREQUAL "library")
        list(APPEND faults "${file_rel} includes ${header}: a library never includes tests or "
                           "benchmarks")
      else()
        list(APPEND pending ${SOURCE_DIR}/${header})
      endif()
      continue()
    endif()
    if(NOT folder IN_LIST DRAVINK_LAYERS)
      continue()  # not one of ours
    endif()
    owner_of(${header} owner)
    if(owner STREQUAL "")
      # A folder without a library (daemon/) is open to its own programs only.
      if(NOT folder STREQUAL FOLDER)
        list(APPEND faults "${file_rel} includes ${header}: ${folder}/ holds no library")
      endif()
    elseif(owner STREQUAL "?" AND folder STREQUAL FOLDER)
      # A header of the folder's own that no library compiles (plain
      # constants, say): it is read as part of the including target.
      list(APPEND pending ${SOURCE_DIR}/${header})
    elseif(owner STREQUAL "?")
      list(APPEND faults "${file_rel} includes ${header}, which no library of ${folder}/ "
                         "claims: give it a .cpp of the same name in one of them")
    elseif(NOT owner IN_LIST ALLOWED)
      set(below ${ALLOWED})
      list(REMOVE_ITEM below ${TARGET})
      string(REPLACE ";" ", " below "${below}")
      if(NOT below)
        set(below "nothing of ours")
      endif()
      list(APPEND faults "${file_rel} includes ${header} of ${owner}, but ${TARGET} builds "
                         "only on ${below}")
    endif()
  endforeach()
endwhile()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layers: ${TARGET} reaches outside the layers it builds on:\n  ${text}\n"
                      "A layer uses only the layers below it (DRAVINK_LAYERS in CMakeLists.txt, "
                      "DEPENDS in its folder's CMakeLists.txt). A lower layer offers a hook that "
                      "the daemon's lifecycle fills instead of calling up.")
endif()
file(TOUCH ${CHECK_DIR}/${CHECK}.checked)
