# Manual pages, --help texts and the sample settings file, each made at build time from one
# source in man/ by tools/manual, so that a program's --help and its page cannot drift apart.
#
#   man/<name>.<section>.page  ->  <build>/man/<name>.<section>.gz  (installed)
#                                  <build>/generated/manual/<help>.h (constexpr kHelp...)
#
# A new program adds its page with tessaly_manual_page() below and its target to the
# consumers; a new setting adds an item to the SETTINGS section of
# man/tessaly-settings.5.page (the page and the sample settings file follow).

find_program(TESSALY_GZIP gzip REQUIRED)
string(TIMESTAMP TESSALY_MANUAL_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
set(TESSALY_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(TESSALY_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${TESSALY_GENERATED_DIR}/manual ${TESSALY_MAN_DIR})

# The project's one version number, for every program's --version.
file(CONFIGURE OUTPUT ${TESSALY_GENERATED_DIR}/tessaly_version.h CONTENT
  "// Generated from the project's version in CMakeLists.txt.\n#pragma once\n\n#include <string_view>\n\nnamespace tessaly {\n\ninline constexpr std::string_view kTessalyVersion = \"@PROJECT_VERSION@\";\n\n}  // namespace tessaly\n"
  @ONLY)

set(TESSALY_MANUAL_OUTPUTS)
set(TESSALY_MANUAL_PAGES)  # the compressed pages, for the install rules

# tessaly_manual_page(<name> <section> [HELP <constant>] [SETTINGS_SAMPLE <file>])
function(tessaly_manual_page name section)
  cmake_parse_arguments(M "" "HELP;SETTINGS_SAMPLE" "" ${ARGN})
  set(source ${CMAKE_SOURCE_DIR}/man/${name}.${section}.page)
  set(page ${TESSALY_MAN_DIR}/${name}.${section})
  set(outputs ${page})
  set(arguments ${source} --date ${TESSALY_MANUAL_DATE} --version ${PROJECT_VERSION} --roff ${page})
  if(M_HELP)
    string(REPLACE "-" "_" header ${name})
    list(APPEND outputs ${TESSALY_GENERATED_DIR}/manual/${header}_help.h)
    list(APPEND arguments --help-header ${TESSALY_GENERATED_DIR}/manual/${header}_help.h ${M_HELP})
  endif()
  if(M_SETTINGS_SAMPLE)
    list(APPEND outputs ${M_SETTINGS_SAMPLE})
    list(APPEND arguments --settings-sample ${M_SETTINGS_SAMPLE} "SOFTWARE\\Tessaly")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND tessaly_manual ${arguments}
    DEPENDS tessaly_manual ${source}
    COMMENT "Making the manual of ${name}(${section})" VERBATIM)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${TESSALY_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page}
    COMMENT "Compressing ${name}.${section}")
  set(TESSALY_MANUAL_OUTPUTS ${TESSALY_MANUAL_OUTPUTS} ${outputs} ${page}.gz PARENT_SCOPE)
  set(TESSALY_MANUAL_PAGES ${TESSALY_MANUAL_PAGES} ${page}.gz PARENT_SCOPE)
endfunction()

set(TESSALY_SETTINGS_SAMPLE ${CMAKE_BINARY_DIR}/registry.reg.sample)
tessaly_manual_page(tessaly 8 HELP kTessalyHelp)
tessaly_manual_page(rowlink 1 HELP kRowlinkHelp)
tessaly_manual_page(regsvr 1 HELP kRegsvrHelp)
tessaly_manual_page(rowprobe 1 HELP kRowprobeHelp)
tessaly_manual_page(tessaly-settings 5 SETTINGS_SAMPLE ${TESSALY_SETTINGS_SAMPLE})
add_custom_target(tessaly_manual_files ALL DEPENDS ${TESSALY_MANUAL_OUTPUTS})

# The code that prints a help text or the version: it includes "manual/<name>_help.h" and
# "tessaly_version.h".
foreach(consumer tessaly_service tessaly_tools rowlink_cli rowprobe
                 regsvr_test)
  if(TARGET ${consumer})
    target_include_directories(${consumer} PRIVATE ${TESSALY_GENERATED_DIR})
    add_dependencies(${consumer} tessaly_manual_files)
  endif()
endforeach()
