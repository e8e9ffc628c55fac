# Removes the files that the last `cmake --install` of a build tree put in place, as listed in the
# tree's install_manifest.txt (which holds the paths with DESTDIR). Folders are left.
#   cmake -P scripts/uninstall.cmake BUILD_FOLDER
set(manifest "${CMAKE_ARGV3}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "nothing to uninstall: ${manifest} is missing (run the install first)")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
file(REMOVE "${manifest}")
