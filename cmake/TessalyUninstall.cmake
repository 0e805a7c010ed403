# [DESTDIR=<root>] cmake -DMANIFEST=<build>/install_manifest.txt
#   -DFOLDERS=<build>/install_folders.txt -P TessalyUninstall.cmake
#
# Removes every file the install listed in MANIFEST, then the folders it created (FOLDERS),
# deepest first, where they are empty; all below $DESTDIR when it is set (give it as the
# install had it: both lists hold the paths without it). Folders that were there before the
# install, such as a shared bin or share/man/man1, stay.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at ${MANIFEST}: nothing was installed from here")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file ${installed})
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

if(FOLDERS AND EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" created)
  # A folder comes after every folder inside it when sorted by descending length.
  set(by_length)
  foreach(folder ${created})
    string(LENGTH "${folder}" length)
    math(EXPR key "100000 - ${length}")
    list(APPEND by_length "${key}|${folder}")
  endforeach()
  list(SORT by_length)
  foreach(entry ${by_length})
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
    set(folder "$ENV{DESTDIR}${folder}")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND NOT left)
      file(REMOVE "${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
endif()
