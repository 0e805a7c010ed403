# cmake -DSOURCE_DIR=<tree> -P check_layer_includes.cmake
#
# Fails, naming every offending line, when a source file of a room includes a header of a
# room it may not use (cmake/TessalyLayers.cmake), or when a file that is not a test includes
# a header of tests/ or a test double of testing/. Unit tests (files named *_test.cc) may
# include anything; every other file of a room is held to its room's rules.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TessalyLayers.cmake)

# The room of a path relative to the tree (the room whose folder is its longest prefix), or
# "" when it lies in none.
function(room_of path out)
  set(best "")
  set(best_length 0)
  foreach(room ${TESSALY_ROOMS})
    foreach(folder ${TESSALY_ROOM_${room}_FOLDERS})
      string(LENGTH "${folder}" length)
      if(path MATCHES "^${folder}/" AND length GREATER best_length)
        set(best ${room})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(room ${TESSALY_ROOMS})
  foreach(folder ${TESSALY_ROOM_${room}_FOLDERS})
    file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h
         ${SOURCE_DIR}/${folder}/*.cc)
    foreach(source ${sources})
      get_filename_component(name ${source} NAME)
      room_of(${source} own)
      if(name MATCHES "_test\\.cc$" OR NOT own STREQUAL room)
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        room_of(${header} used)
        if(header MATCHES "^tests/")
          list(APPEND faults "${source} includes ${header}, a test helper")
        elseif(header MATCHES "^testing/")
          list(APPEND faults "${source} includes ${header}, a test double")
        elseif(used AND NOT used STREQUAL room AND NOT used IN_LIST TESSALY_ROOM_${room}_USES)
          list(APPEND faults "${source} includes ${header}: room ${room} may not use ${used}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

tessaly_report_layer_faults("${faults}")
message(STATUS "layering holds in ${checked} files")
