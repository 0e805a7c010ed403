# Install rules and the Debian packages.
#
#   cmake --install build --prefix /usr/local       the programs, the component, the manual
#   cmake --build build --target uninstall          removes what the last install wrote
#                                                   (with the same DESTDIR, if it had one)
#   cmake --build build --target package            build/tessaly_<version>_<arch>.deb,
#                                                   build/tessaly-window_<version>_<arch>.deb
#                                                   and build/python3-rowlink_<version>_all.deb
#
# Components: "server" (package tessaly: server, rowlink, regsvr, the component, their manual
# pages, the unit, the documentation), "window" (package tessaly-window: rowprobe), "python"
# (package python3-rowlink: the rowlink Python package, python/CMakeLists.txt), and
# "development" (the component's unversioned name, which nothing needs at run time).

include(GNUInstallDirs)

# systemd's unit folder, from systemd.pc with its root prefix set to ours, kept relative so
# that "cmake --install --prefix" moves it with the rest.
set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  execute_process(
    COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=systemdsystemunitdir
            --define-variable=root_prefix=${CMAKE_INSTALL_PREFIX}
            --define-variable=rootprefix=${CMAKE_INSTALL_PREFIX}
            --define-variable=prefix=${CMAKE_INSTALL_PREFIX} systemd
    OUTPUT_VARIABLE pkg_unit_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pkg_result
    ERROR_QUIET)
  if(pkg_result EQUAL 0 AND pkg_unit_dir MATCHES "^/")
    set(unit_dir "${pkg_unit_dir}")
  endif()
endif()
file(RELATIVE_PATH unit_dir "${CMAKE_INSTALL_PREFIX}" "${unit_dir}")
set(TESSALY_INSTALL_SYSTEMDUNITDIR "${unit_dir}" CACHE STRING
  "systemd's unit folder, relative to the install prefix")

# The component's soname: the name programs find it by, and the one the package registers.
set(TESSALY_COMPONENT_SONAME librowlink.so.${PROJECT_VERSION_MAJOR})

# The folder of the Python package rowlink, chosen at install time: an install into /usr (the
# package python3-rowlink) puts it where the system's python3 finds the packages of the
# system; any other into TESSALY_PYTHON_SITE_DIR (python/CMakeLists.txt), when there is one.
set(choose_python_site "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(python_site /usr/lib/python3/dist-packages)
  else()
    set(python_site \"${TESSALY_PYTHON_SITE_DIR}\")
  endif()")

# Before the files of these rules are copied, a full install notes the folders it is about to
# create for them, so that the uninstall can remove them again and leave folders that were
# there before alone.
set(folders ${CMAKE_INSTALL_SBINDIR} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR}
  ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man5 ${CMAKE_INSTALL_MANDIR}/man8
  ${CMAKE_INSTALL_DOCDIR} ${TESSALY_INSTALL_SYSTEMDUNITDIR})
install(CODE "
  if(NOT CMAKE_INSTALL_COMPONENT)
    set(folders)
    foreach(folder ${folders})
      list(APPEND folders \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
    endforeach()
    ${choose_python_site}
    if(python_site)
      list(APPEND folders \"\${python_site}/rowlink\")
    endif()
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      list(APPEND folders /etc/tessaly /usr/lib/sysusers.d /usr/share/lintian/overrides
        /usr/share/doc/tessaly-window /usr/share/doc/python3-rowlink)
    endif()
    set(created)
    foreach(folder \${folders})
      while(NOT IS_DIRECTORY \"\$ENV{DESTDIR}\${folder}\" AND NOT folder STREQUAL \"/\")
        list(APPEND created \"\${folder}\")
        get_filename_component(folder \"\${folder}\" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES created)
    string(REPLACE \";\" \"\\n\" created \"\${created}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/install_folders.txt\" \"\${created}\\n\")
  endif()
" COMPONENT server)

install(TARGETS tessaly RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(TARGETS rowlink_cli regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS rowlink
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT server NAMELINK_COMPONENT development)
if(TARGET rowprobe)
  install(TARGETS rowprobe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
endif()
install(CODE "
  ${choose_python_site}
  if(python_site)
    file(INSTALL DESTINATION \"\${python_site}\" TYPE DIRECTORY
         FILES \"${CMAKE_SOURCE_DIR}/python/rowlink\"
         FILES_MATCHING PATTERN \"*.py\" PATTERN \"__pycache__\" EXCLUDE)
  endif()
" COMPONENT python)

foreach(page ${TESSALY_MANUAL_PAGES})
  get_filename_component(name ${page} NAME)  # rowlink.1.gz
  string(REGEX REPLACE "^.*\\.([0-9])\\.gz$" "\\1" section ${name})
  set(component server)
  if(name MATCHES "^rowprobe\\.")
    set(component window)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()
# The documents of docs/ go beside the README, each new one with them.
file(GLOB tessaly_documents CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${tessaly_documents}
  ${TESSALY_SETTINGS_SAMPLE} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT server)

# The unit names the installed server, made at install time (when the prefix is known) by
# the same code that "tessaly -Service" writes its unit with. It reads the system's registry
# file, where the package registers the server.
install(CODE "
  set(tessaly_server \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/tessaly\")
  string(MD5 prefix_hash \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(unit_folder \"${CMAKE_BINARY_DIR}/install-units/\${prefix_hash}\")
  file(MAKE_DIRECTORY \"\${unit_folder}\")
  execute_process(
    COMMAND \"$<TARGET_FILE:tessaly_unit_file>\" \"\${tessaly_server}\" /etc/tessaly/registry.reg
    OUTPUT_FILE \"\${unit_folder}/tessaly-gateway.service\" RESULT_VARIABLE unit_result)
  if(NOT unit_result EQUAL 0)
    message(FATAL_ERROR \"Making tessaly-gateway.service failed: \${unit_result}\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TESSALY_INSTALL_SYSTEMDUNITDIR}\"
    TYPE FILE FILES \"\${unit_folder}/tessaly-gateway.service\")
" COMPONENT server)

# uninstall: removes every file of the last install's manifest (below $DESTDIR), then the
# folders that install created, where they are left empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DFOLDERS=${CMAKE_BINARY_DIR}/install_folders.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/TessalyUninstall.cmake
  COMMENT "Removing the files of the last install" VERBATIM)

include(cmake/TessalyPackage.cmake)
