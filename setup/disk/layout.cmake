# Lays out the setup disk from MANIFEST, one "source|file on the disk" line each, into DISK: a file
# whose contents are already there is left alone, a changed one is put in place in one step, and a
# file the manifest no longer names goes. Tests install from the disk while another build of the
# same folder may run: a disk removed and copied anew left them without the files they were reading.
# SETUP_INI (UTF-8) becomes setup.ini in UTF-16LE through ICONV.
# Usage: cmake -DDISK=... -DMANIFEST=... -DICONV=... -DSETUP_INI=... -P layout.cmake
cmake_minimum_required(VERSION 3.21)
file(STRINGS ${MANIFEST} entries)
set(staging ${DISK}.staging)
file(MAKE_DIRECTORY ${staging})
execute_process(COMMAND ${ICONV} -f UTF-8 -t UTF-16LE ${SETUP_INI} -o ${staging}/setup.ini RESULT_VARIABLE converted)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "setup disk: ${ICONV} could not convert ${SETUP_INI}")
endif()
list(APPEND entries "${staging}/setup.ini|setup.ini")

set(laid)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(GET parts 1 name)
  list(APPEND laid ${name})
  set(target ${DISK}/${name})
  if(EXISTS ${target})
    file(SHA256 ${source} wanted)
    file(SHA256 ${target} present)
    if(wanted STREQUAL present)
      continue()
    endif()
  endif()
  get_filename_component(folder ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  # Copied beside it first, then renamed over it: a reader has the old file or the new one whole.
  file(COPY_FILE ${source} ${target}.new)
  file(RENAME ${target}.new ${target})
endforeach()
file(REMOVE_RECURSE ${staging})

file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${DISK} ${DISK}/*)
foreach(name IN LISTS present)
  if(NOT name IN_LIST laid)
    file(REMOVE ${DISK}/${name})
  endif()
endforeach()
