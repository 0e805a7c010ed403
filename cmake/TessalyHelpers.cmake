# tessaly_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
#
# A GoogleTest executable registered with CTest, one CTest entry per test case.
# Labels sort the tiers: quick (pure logic, the default edit-compile loop), db (needs an
# ODBC driver or database server), e2e (starts a real tessaly), slow.
function(tessaly_add_test name)
  if(NOT TESSALY_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS quick)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  # One environment variable only: the discovered tests' properties are passed on as a flat
  # list, so a second "NAME=value" after a ";" would be taken for a property name and lost.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "TESSALY_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so that a new component only
# needs its own folder. Targets may refer to each other regardless of the order.
function(tessaly_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
