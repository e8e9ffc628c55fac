# Removes the files that the last `cmake --install` of a build tree put in place, as listed in the
# tree's install_manifest.txt, under DESTDIR when it is set (as for the install). Folders are left.
#   [DESTDIR=...] cmake -P scripts/uninstall.cmake BUILD_FOLDER
set(manifest "${CMAKE_ARGV3}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "nothing to uninstall: ${manifest} is missing (run the install first)")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
file(REMOVE "${manifest}")
