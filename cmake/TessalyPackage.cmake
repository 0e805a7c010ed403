# The Debian packages tessaly, tessaly-window and python3-rowlink, made by CPack from the
# install rules in TessalyInstall.cmake and python/: "cmake --build --preset release --target
# package".
#
# A package installs under /usr, so its system files (the settings file in /etc, the system
# user's sysusers.d entry, the copyright and changelog Debian asks for) are installed only
# for that prefix; an install into any other prefix gets the sample settings file in its
# doc folder instead.

set(TESSALY_MAINTAINER_ADDRESS "tessaly@example.org" CACHE STRING
  "Mail address of the packages' maintainer, the Tessaly maintainers")
set(TESSALY_COPYRIGHT_HOLDER "Tessaly maintainers")
set(TESSALY_PACKAGE_MAINTAINER "${TESSALY_COPYRIGHT_HOLDER} <${TESSALY_MAINTAINER_ADDRESS}>")
# The licence of LICENSE, by its Debian short name (/usr/share/common-licenses).
set(TESSALY_LICENSE Apache-2.0)
# The packages and the install components they are made from.
set(TESSALY_PACKAGES tessaly tessaly-window python3-rowlink)
set(package_components server window python)
set(TESSALY_SYSTEM_REGISTRY /etc/tessaly/registry.reg)

set(package_dir ${CMAKE_BINARY_DIR}/package)
set(deb_sources ${CMAKE_SOURCE_DIR}/packaging/deb)
string(TIMESTAMP TESSALY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP TESSALY_COPYRIGHT_YEAR "%Y" UTC)

# The installed places the maintainer scripts name.
set(TESSALY_INSTALLED_SERVER /usr/${CMAKE_INSTALL_SBINDIR}/tessaly)
set(TESSALY_INSTALLED_REGSVR /usr/${CMAKE_INSTALL_BINDIR}/regsvr)
set(TESSALY_INSTALLED_COMPONENT /usr/${CMAKE_INSTALL_LIBDIR}/${TESSALY_COMPONENT_SONAME})
foreach(script postinst postrm)
  configure_file(${deb_sources}/${script}.in ${package_dir}/${script} @ONLY)
endforeach()
configure_file(${deb_sources}/prerm ${package_dir}/prerm COPYONLY)
file(WRITE ${package_dir}/conffiles "${TESSALY_SYSTEM_REGISTRY}\n")
file(WRITE ${package_dir}/triggers "activate-noawait ldconfig\n")
configure_file(${deb_sources}/copyright.in ${package_dir}/copyright @ONLY)
set(changelogs)
foreach(TESSALY_PACKAGE_NAME ${TESSALY_PACKAGES})
  set(changelog ${package_dir}/${TESSALY_PACKAGE_NAME}/changelog)
  configure_file(${deb_sources}/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${TESSALY_GZIP} -9 -n -f -k ${changelog} DEPENDS ${changelog})
  list(APPEND changelogs ${changelog}.gz)
endforeach()
add_custom_target(tessaly_package_files ALL DEPENDS ${changelogs})

install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    # An existing registry file holds an operator's settings and the registrations: an
    # install over it keeps it (a package install keeps it as a conffile).
    if(EXISTS \"\$ENV{DESTDIR}${TESSALY_SYSTEM_REGISTRY}\")
      message(STATUS \"Keeping: \$ENV{DESTDIR}${TESSALY_SYSTEM_REGISTRY}\")
    else()
      file(INSTALL DESTINATION /etc/tessaly TYPE FILE RENAME registry.reg
           FILES \"${TESSALY_SETTINGS_SAMPLE}\")
    endif()
    file(INSTALL DESTINATION /usr/lib/sysusers.d TYPE FILE RENAME tessaly.conf
         FILES \"${deb_sources}/tessaly.sysusers\")
    file(INSTALL DESTINATION /usr/share/lintian/overrides TYPE FILE RENAME tessaly
         FILES \"${deb_sources}/tessaly.lintian-overrides\")
  endif()
" COMPONENT server)
# Each package's copyright and changelog, in its own doc folder.
foreach(package component IN ZIP_LISTS TESSALY_PACKAGES package_components)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL DESTINATION /usr/share/doc/${package} TYPE FILE
           FILES \"${package_dir}/copyright\" \"${package_dir}/${package}/changelog.gz\")
    endif()
  " COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VENDOR "${TESSALY_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server python)
if(TARGET rowprobe)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tessaly)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "unixodbc, systemd | systemd-sysusers")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libsqliteodbc, odbc-postgresql, odbc-mariadb")
# CPack indents the lines after the first itself.
set(CPACK_DEBIAN_SERVER_DESCRIPTION "SQL gateway that answers TCP clients with XML
Tessaly runs the SQL that a client sends over plain TCP, together with an ODBC
connection string, through unixODBC and answers with one XML result document.
.
This package holds the server tessaly with its systemd unit tessaly-gateway,
the client component librowlink and the command-line clients rowlink and
regsvr.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${package_dir}/postinst;${package_dir}/prerm;${package_dir}/postrm;${package_dir}/conffiles;${package_dir}/triggers")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tessaly-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "tessaly (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "window to try a Tessaly SQL gateway by hand
rowprobe is one window in which a user types the address of a Tessaly
gateway, an ODBC connection string and an SQL text, runs it and reads the
XML answer.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rowlink)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.8)")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python client of the Tessaly SQL gateway (DB-API 2.0)
rowlink runs SQL on a Tessaly gateway from Python: it follows PEP 249, speaks
the gateway's wire protocol itself and needs the standard library only.")

include(CPack)
