# The rooms of the layout and what each may use. A room is a set of folders built into one
# library, tessaly_<room>; a room may include headers of, and link, only the rooms it lists
# (the lists are complete: what a room uses through another is listed too). Nothing may use
# a room above it, so the lists never form a cycle.
#
# Two checks keep the layering: tessaly_check_layer_links() fails the configuration when a
# room's library links a room it may not use, or when a library of this project belongs to
# no room; the quick test layering_check (cmake/check_layer_includes.cmake) fails when a
# source file of a room includes a header of a room it may not use.
set(TESSALY_ROOMS platform tls automation database odbc xml protocol settings sql connection
    service client tools testapp manual_page)

set(TESSALY_ROOM_platform_FOLDERS platform/eventlog platform/net platform/registry platform/sync
    platform/systemd)
set(TESSALY_ROOM_platform_USES "")
set(TESSALY_ROOM_tls_FOLDERS platform/tls)
set(TESSALY_ROOM_tls_USES platform)
set(TESSALY_ROOM_automation_FOLDERS platform/automation)
set(TESSALY_ROOM_automation_USES platform)
set(TESSALY_ROOM_database_FOLDERS platform/database)
set(TESSALY_ROOM_database_USES automation platform)
set(TESSALY_ROOM_odbc_FOLDERS platform/odbc)
set(TESSALY_ROOM_odbc_USES database automation platform)
set(TESSALY_ROOM_xml_FOLDERS xml)
set(TESSALY_ROOM_xml_USES "")
set(TESSALY_ROOM_protocol_FOLDERS protocol)
set(TESSALY_ROOM_protocol_USES xml)
set(TESSALY_ROOM_settings_FOLDERS server/settings server/diagnostics)
set(TESSALY_ROOM_settings_USES protocol xml platform)
set(TESSALY_ROOM_sql_FOLDERS server/sql)
set(TESSALY_ROOM_sql_USES settings odbc database xml protocol automation platform)
set(TESSALY_ROOM_connection_FOLDERS server/connection)
set(TESSALY_ROOM_connection_USES settings protocol xml tls platform)
set(TESSALY_ROOM_service_FOLDERS server/service)
set(TESSALY_ROOM_service_USES connection sql settings odbc database xml protocol automation tls
    platform)
set(TESSALY_ROOM_client_FOLDERS client)
set(TESSALY_ROOM_client_USES protocol xml automation tls platform)
set(TESSALY_ROOM_tools_FOLDERS tools)
set(TESSALY_ROOM_tools_USES protocol xml automation tls platform)
set(TESSALY_ROOM_testapp_FOLDERS testapp)
set(TESSALY_ROOM_testapp_USES protocol xml automation platform)
# The build's own tool that makes the manual pages and --help texts from man/.
set(TESSALY_ROOM_manual_page_FOLDERS tools/manual)
set(TESSALY_ROOM_manual_page_USES "")

# The libraries the tests share, the test doubles of testing/ among them; they may use every
# room and belong to none, and no room may use them.
set(TESSALY_TEST_SUPPORT_LIBRARIES tessaly_testing tessaly_testsupport
    tessaly_client_testsupport tessaly_server_e2e_support tessaly_recording_configuration)

# Stops with every fault named, when there are any.
function(tessaly_report_layer_faults faults)
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The layering is broken:\n  ${text}")
  endif()
endfunction()

function(_tessaly_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    _tessaly_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives each room's library an include interface of its own: a tree in the build folder that
# holds only the room's folders (as links to the sources), used by the library and by what
# links it. A room's code therefore reaches only the headers of the rooms it links. Every
# other target (executables, tests and their libraries, modules) includes from the source
# tree's root, as tests may include anything.
function(tessaly_give_include_interfaces)
  _tessaly_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    set(room "")
    if(target MATCHES "^tessaly_(.*)$" AND type STREQUAL "STATIC_LIBRARY")
      set(room ${CMAKE_MATCH_1})
    endif()
    if(room AND room IN_LIST TESSALY_ROOMS AND NOT target IN_LIST TESSALY_TEST_SUPPORT_LIBRARIES)
      set(tree ${CMAKE_BINARY_DIR}/include/${target})
      foreach(folder ${TESSALY_ROOM_${room}_FOLDERS})
        get_filename_component(parent ${tree}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT EXISTS ${tree}/${folder})
          file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
        endif()
      endforeach()
      target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${tree}>)
    else()
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    endif()
  endforeach()
endfunction()

function(tessaly_check_layer_links)
  _tessaly_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(faults "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT target MATCHES "^tessaly_(.*)$")
      continue()
    endif()
    set(room ${CMAKE_MATCH_1})
    if(target IN_LIST TESSALY_TEST_SUPPORT_LIBRARIES)
      continue()
    endif()
    if(NOT room IN_LIST TESSALY_ROOMS)
      list(APPEND faults "${target} belongs to no room (cmake/TessalyLayers.cmake)")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(link MATCHES "^tessaly_(.*)$" AND TARGET ${link})
        set(used ${CMAKE_MATCH_1})
        if(NOT used IN_LIST TESSALY_ROOM_${room}_USES)
          list(APPEND faults "${target} links ${link}, which room ${room} may not use")
        endif()
      endif()
    endforeach()
  endforeach()
  tessaly_report_layer_faults("${faults}")
endfunction()
