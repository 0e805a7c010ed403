# [DESTDIR=<root>] cmake -DMANIFEST=<build>/install_manifest.txt -P TessalyUninstall.cmake
#
# Removes every file the install listed in MANIFEST, below $DESTDIR when it is set (give it
# as the install had it: the manifest holds the paths without it),
# then each folder named after the project (share/doc/tessaly, etc/tessaly) that is left
# empty. Shared folders such as bin or share/man/man1 stay: other software may own them.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at ${MANIFEST}: nothing was installed from here")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders)
foreach(file ${installed})
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder MATCHES "/tessaly(-[a-z]+)?$")
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder ${folders})
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
