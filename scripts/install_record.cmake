# The records of installs, one per destination: the files one install put in place under
# DESTDIR and a prefix, in BUILD_FOLDER/install-records/. CMake's own install_manifest.txt holds
# only the last install, wherever it went; an uninstall that read it would forget an earlier
# install to another place.

# The record's file for `prefix` under the DESTDIR of the environment.
function(trz_install_record_file build prefix out)
  set(destination "$ENV{DESTDIR}${prefix}")
  string(SHA1 hash "${destination}")
  string(SUBSTRING "${hash}" 0 16 hash)
  set(${out} "${build}/install-records/${hash}.txt" PARENT_SCOPE)
endfunction()

# Adds `files` (as CMake lists the installed files: without DESTDIR) to the record of their
# destination. The first line names the destination.
function(trz_keep_install_record build prefix files)
  trz_install_record_file("${build}" "${prefix}" record)
  set(kept "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" kept)
    list(REMOVE_AT kept 0)
  endif()
  list(APPEND kept ${files})
  list(REMOVE_DUPLICATES kept)
  list(SORT kept)
  string(REPLACE ";" "\n" lines "${kept}")
  file(WRITE "${record}" "# installed to $ENV{DESTDIR}${prefix}\n${lines}\n")
endfunction()
