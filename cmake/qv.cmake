# Helpers shared by every folder's CMake file.

# qv_deliverable(NAME SHARED|PROGRAM SOURCES ... [ALIASES name...] [LINKS target...])
# A deliverable keeps its exact name on disk (libNAME.so is never used: Windows callers load
# "NAME.dll", which the loader maps to NAME.so). ALIASES become symlinks beside it.
function(qv_deliverable name kind)
  cmake_parse_arguments(QV "" "" "SOURCES;ALIASES;LINKS" ${ARGN})
  if(kind STREQUAL "PROGRAM")
    add_executable(${name} ${QV_SOURCES})
  else()
    add_library(${name} SHARED ${QV_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${name} PRIVATE qvplatform ${QV_LINKS})
  foreach(alias IN LISTS QV_ALIASES)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${name}>
              $<TARGET_FILE_DIR:${name}>/${alias}$<$<NOT:$<STREQUAL:${kind},PROGRAM>>:.so>
      VERBATIM)
  endforeach()
endfunction()

# qv_test(NAME LABEL SOURCES ... [LINKS ...]) - one GoogleTest binary per module.
# A test sees only loopback and the interfaces of the private networks tests make ("qvhost0"), so
# a printer search in it never broadcasts on the machine's network. A separate property, so that a
# test setting its own ENVIRONMENT keeps it.
function(qv_confine_test name)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "QV_ADAPTERS=set:lo,qvhost0")
endfunction()

function(qv_test name label)
  cmake_parse_arguments(QV "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${QV_SOURCES})
  target_link_libraries(${name} PRIVATE qvplatform qvtestsupport ${QV_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT 600
    ENVIRONMENT "QV_TIME_SCALE=0.01;QV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  qv_confine_test(${name})
endfunction()

# qv_resources(TARGET script.rc) - compiles a module's resource script with qvrc at build time
# and links the result into the module. Files beside the script (ids header, icons, bitmaps) are
# its dependencies.
function(qv_resources target script)
  get_filename_component(script_path ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_path} DIRECTORY)
  get_filename_component(script_name ${script} NAME_WE)
  file(GLOB script_inputs ${script_dir}/*.h ${script_dir}/*.ico ${script_dir}/*.bmp)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${script_name}_rc.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND qvrc ${script_path} ${output}
    DEPENDS qvrc ${script_path} ${script_inputs}
    COMMENT "Compiling resources ${script}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
