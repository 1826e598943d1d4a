# Helpers shared by every folder's CMake file.

# The package's version: the printer driver and the port monitors state 9.10; a module whose
# own version differs passes VERSION to qv_deliverable. Every module carries the package's as its
# product version, which the installer compares before it replaces an installed file.
set(QV_PACKAGE_VERSION 9.10.0.0)
set(QV_PRODUCT_NAME "QV-4100 Card Printer")

# qv_version(TARGET DLL|APP [VERSION x.y.z.w] [PRODUCT x.y.z.w] [DESCRIPTION text])
# Gives a module a version resource (from cmake/version.rc.in, compiled like its other scripts);
# VERSION and PRODUCT default to the package's version, DESCRIPTION to the module's name.
function(qv_version target type)
  cmake_parse_arguments(QV "" "VERSION;PRODUCT;DESCRIPTION" "" ${ARGN})
  if(NOT QV_VERSION)
    set(QV_VERSION ${QV_PACKAGE_VERSION})
  endif()
  if(NOT QV_PRODUCT)
    set(QV_PRODUCT ${QV_PACKAGE_VERSION})
  endif()
  foreach(which FILE PRODUCT)
    if(which STREQUAL "FILE")
      set(text ${QV_VERSION})
    else()
      set(text ${QV_PRODUCT})
    endif()
    string(REPLACE "." ";" words "${text}")
    list(LENGTH words count)
    while(count LESS 4)
      list(APPEND words 0)
      math(EXPR count "${count} + 1")
    endwhile()
    string(REPLACE ";" "," QV_VERSION_${which}_WORDS "${words}")
    set(QV_VERSION_${which}_TEXT ${text})
  endforeach()
  set(QV_VERSION_NAME ${target})
  set(QV_VERSION_TYPE VFT_${type})
  if(type STREQUAL "APP")
    set(QV_VERSION_FILE ${target}.exe)
  else()
    set(QV_VERSION_FILE ${target}.dll)
  endif()
  if(QV_DESCRIPTION)
    set(QV_VERSION_DESCRIPTION ${QV_DESCRIPTION})
  else()
    set(QV_VERSION_DESCRIPTION ${target})
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_version/version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${script} @ONLY)
  qv_resources(${target} ${script})
endfunction()

# qv_deliverable(NAME SHARED|PROGRAM SOURCES ... [ALIASES name...] [BUILDS name...] [LINKS target...]
#                [VERSION x.y.z.w] [DESCRIPTION text] [NO_VERSION])
# A deliverable keeps its exact name on disk (libNAME.so is never used: Windows callers load
# "NAME.dll", which the loader finds as NAME.dll in an installed root and as NAME.so here). A
# library's own name for the dynamic linker is its Windows file name, so every module that links
# it imports "NAME.dll", as the DLL's import table would name it; bin/imports/NAME.dll lets the
# build tree answer to that name (bin itself keeps NAME.so only, so that a program of the build
# tree finds no NAME.dll beside itself). ALIASES become symlinks beside it (and in bin/imports).
# BUILDS are further builds of the same sources under other names (a library's x86-64 build
# NAME64 that other modules link by that name), each importable by its own name. Each carries a
# version resource (qv_version) unless NO_VERSION: the fixtures that stand in for other makers'
# components have none of ours.
function(qv_deliverable name kind)
  cmake_parse_arguments(QV "NO_VERSION" "VERSION;DESCRIPTION" "SOURCES;ALIASES;BUILDS;LINKS" ${ARGN})
  set(builds ${name})
  if(NOT kind STREQUAL "PROGRAM")
    list(APPEND builds ${QV_BUILDS})
  endif()
  foreach(build IN LISTS builds)
    if(kind STREQUAL "PROGRAM")
      add_executable(${build} ${QV_SOURCES})
      set(version_type APP)
    else()
      add_library(${build} SHARED ${QV_SOURCES})
      set_target_properties(${build} PROPERTIES PREFIX "" SUFFIX ".so" NO_SONAME ON)
      target_link_options(${build} PRIVATE ${QV_NO_UNDEFINED} -Wl,-soname,${build}.dll)
      add_custom_command(TARGET ${build} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${build}>/imports
        COMMAND ${CMAKE_COMMAND} -E create_symlink ../$<TARGET_FILE_NAME:${build}>
                $<TARGET_FILE_DIR:${build}>/imports/${build}.dll
        VERBATIM)
      set(version_type DLL)
    endif()
    if(NOT QV_NO_VERSION)
      set(version_arguments)
      if(QV_VERSION)
        list(APPEND version_arguments VERSION ${QV_VERSION})
      endif()
      if(QV_DESCRIPTION)
        list(APPEND version_arguments DESCRIPTION "${QV_DESCRIPTION}")
      endif()
      qv_version(${build} ${version_type} ${version_arguments})
    endif()
    target_link_libraries(${build} PRIVATE qvplatform ${QV_LINKS})
  endforeach()
  foreach(alias IN LISTS QV_ALIASES)
    if(kind STREQUAL "PROGRAM")
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${name}> $<TARGET_FILE_DIR:${name}>/${alias}
        VERBATIM)
    else()
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${name}> $<TARGET_FILE_DIR:${name}>/${alias}.so
        COMMAND ${CMAKE_COMMAND} -E create_symlink ../$<TARGET_FILE_NAME:${name}>
                $<TARGET_FILE_DIR:${name}>/imports/${alias}.dll
        VERBATIM)
    endif()
  endforeach()
endfunction()

# Each test program starts in a network of its own (tools/own-network.sh), so that programs run side
# by side never take each other's fixed printer ports; QV_TEST_LAUNCHER is the command to put
# before a program in a bare add_test.
set(QV_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/tools/own-network.sh)

# qv_test(NAME LABEL SOURCES ... [LINKS ...] [TIME_SCALE s] [SHARDS n] [GTEST_FILTER f]) - one
# GoogleTest binary per module, run at QV_TIME_SCALE 0.01 unless TIME_SCALE says otherwise.
# A test sees only loopback and the interfaces of the private networks tests make ("qvhost0"), so
# a printer search in it never broadcasts on the machine's network, and its windows stay in memory
# even when the shell that runs it has a display (QV_HEADLESS). A separate property, so that a
# test setting its own ENVIRONMENT keeps it.
function(qv_confine_test name)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "QV_ADAPTERS=set:lo,qvhost0;QV_HEADLESS=set:1")
endfunction()

# QV_TEST_PCH: the test programs share one precompiled header of GoogleTest and the standard
# library, which most of a test file's compile time goes into. Off by default: ccache caches
# such builds only with CCACHE_SLOPPINESS=pch_defines,time_macros (tools/run-tests.sh sets it).
option(QV_TEST_PCH "Compile the test programs with one shared precompiled header" OFF)


# The test programs' own sources are not optimised, even in an optimised build: GoogleTest's
# assertion macros make large functions whose optimisation took nearly a third of a test file's
# compile time at -O1, and more at -O2, and the tests gain nothing from it. The modules under test
# keep the build's optimisation.
#
# In the fuzzing build the test programs' own code goes without the fuzzer's coverage hooks: no
# fuzz target runs it, and the hooks cost a fifth of those files' compile time and slow the tests.
function(qv_test_optimisation name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  if(QV_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# qv_folders(OUT) - the project's folder and every folder added below it, for the functions
# that go over every target once all are defined.
function(qv_folders out)
  set(folders ${PROJECT_SOURCE_DIR})
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    list(APPEND pending ${children})
  endwhile()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# qv_targets(OUT) - every target defined in those folders.
function(qv_targets out)
  qv_folders(folders)
  set(all)
  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# QV_PCH: the modules, programs and archives that are not test programs share a precompiled header
# of the standard library too, one for libraries (-fPIC) and one for programs (-fPIE);
# qv_pch_apply gives it to every such target. With clang, parsing those headers was a third of
# their compile time and loading the header costs next to nothing; g++'s header, several times
# larger, took as long to load as it saved in an optimised build. Off by default for the same
# reason as QV_TEST_PCH.
option(QV_PCH "Compile the modules and programs with shared precompiled headers" OFF)

function(qv_pch_apply)
  if(NOT QV_PCH)
    return()
  endif()
  set(headers <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <vector>)
  # Hosts of their own, so that each header is built with exactly the flags of the targets using it.
  # Written only when changed, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qvpch.cpp CONTENT "int qvPchHost() { return 0; }\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qvpchmain.cpp CONTENT "int main() { return 0; }\n")
  add_library(qvpchlib STATIC ${CMAKE_BINARY_DIR}/qvpch.cpp)
  add_executable(qvpchexe ${CMAKE_BINARY_DIR}/qvpchmain.cpp)
  foreach(host qvpchlib qvpchexe)
    target_precompile_headers(${host} PRIVATE ${headers})
  endforeach()
  qv_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(reused OR own OR target STREQUAL "qvpchlib" OR target STREQUAL "qvpchexe")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM qvpchexe)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      target_precompile_headers(${target} REUSE_FROM qvpchlib)
    endif()
  endforeach()
endfunction()

function(qv_test_pch name)
  if(NOT QV_TEST_PCH)
    return()
  endif()
  if(NOT TARGET qvtestpch)
    # A program of its own, built like every test program, so that the header fits them all.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qvtestpch.cpp CONTENT "int main() { return 0; }\n")
    add_executable(qvtestpch ${CMAKE_BINARY_DIR}/qvtestpch.cpp)
    qv_test_optimisation(qvtestpch)
    target_link_libraries(qvtestpch PRIVATE qvplatform qvtestsupport GTest::gtest Threads::Threads)
    target_precompile_headers(qvtestpch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstring>
      <filesystem> <fstream> <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM qvtestpch)
endfunction()

# Sets QV_TIME_SCALE in the caller from its parsed TIME_SCALE and SANITIZED_TIME_SCALE: a
# hundredth unless given, and the sanitized scale in a sanitizer build.
macro(qv_time_scale)
  if(NOT QV_TIME_SCALE)
    set(QV_TIME_SCALE 0.01)
  endif()
  if((QV_SANITIZE OR QV_TSAN) AND QV_SANITIZED_TIME_SCALE)
    set(QV_TIME_SCALE ${QV_SANITIZED_TIME_SCALE})
  endif()
endmacro()

function(qv_test name label)
  cmake_parse_arguments(QV "" "TIME_SCALE;SANITIZED_TIME_SCALE;SHARDS;GTEST_FILTER" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${QV_SOURCES})
  if(QV_UNITY)
    # A test program's files share most of what they instantiate: one source for them all.
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${name} PRIVATE qvplatform qvtestsupport ${QV_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  qv_test_optimisation(${name})
  qv_test_pch(${name})
  qv_time_scale()
  set(arguments)
  if(QV_GTEST_FILTER)
    set(arguments --gtest_filter=${QV_GTEST_FILTER})
  endif()
  if(NOT QV_SHARDS OR QV_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${QV_TEST_LAUNCHER} $<TARGET_FILE:${name}> ${arguments})
    qv_test_properties(${name} ${label} ${QV_TIME_SCALE})
    return()
  endif()
  math(EXPR last "${QV_SHARDS} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}_shard${index} COMMAND ${QV_TEST_LAUNCHER} $<TARGET_FILE:${name}> ${arguments})
    qv_test_properties(${name}_shard${index} ${label} ${QV_TIME_SCALE})
    set_property(TEST ${name}_shard${index} APPEND PROPERTY ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${QV_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# qv_test_part(NAME PART FILTER gtest-filter [TIME_SCALE s] [SANITIZED_TIME_SCALE s] [LABEL label])
# - runs the cases of a test program that FILTER selects as a test of its own, NAME_PART, e.g. at
# another time scale; the program's own test then leaves them out with GTEST_FILTER.
function(qv_test_part name part)
  cmake_parse_arguments(QV "" "FILTER;TIME_SCALE;SANITIZED_TIME_SCALE;LABEL" "" ${ARGN})
  qv_time_scale()
  add_test(NAME ${name}_${part} COMMAND ${QV_TEST_LAUNCHER} $<TARGET_FILE:${name}> --gtest_filter=${QV_FILTER})
  qv_test_properties(${name}_${part} "${QV_LABEL}" ${QV_TIME_SCALE})
endfunction()

# A test whose cases wait for a printer or a peer runs at a TIME_SCALE at which a thread that a
# busy machine keeps waiting still answers in time (tools/stress-tests.sh shows it); a program whose
# cases wait out long bounds is split into SHARDS run side by side. A test that runs the system's
# own programs, which the sanitizers make several times slower to start and to answer, gives them
# longer waits in the sanitizer build with SANITIZED_TIME_SCALE.
function(qv_test_properties test label scale)
  set_tests_properties(${test} PROPERTIES LABELS "${label}"
    ENVIRONMENT "QV_TIME_SCALE=${scale};QV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  qv_confine_test(${test})
endfunction()

# qv_resources(TARGET script.rc) - compiles a module's resource script with qvrc at build time
# and links the result into the module. Files beside the script (ids header, icons, bitmaps) are
# its dependencies. A script is compiled once, into an object library of its own, however many
# modules and test programs carry it (the status monitor's eight scripts went into six programs
# in each build): the tables register themselves as their module loads, so they are objects, not
# archive members a link could leave out.
function(qv_resources target script)
  get_filename_component(script_path ${script} ABSOLUTE)
  get_filename_component(script_dir ${script_path} DIRECTORY)
  get_filename_component(script_name ${script} NAME_WE)
  string(MD5 key ${script_path})
  string(SUBSTRING ${key} 0 8 key)
  set(objects qvres_${script_name}_${key})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${objects}_rc.cpp)
  # The platform library's own script stays among its sources, after them: its tables register
  # into the library's table of modules, which must be constructed first, and a library's statics
  # are constructed in the order of its objects.
  if(target STREQUAL "qvplatform" OR NOT TARGET ${objects})
    file(GLOB script_inputs ${script_dir}/*.h ${script_dir}/*.ico ${script_dir}/*.bmp)
    add_custom_command(OUTPUT ${output}
      COMMAND qvrc ${script_path} ${output}
      DEPENDS qvrc ${script_path} ${script_inputs}
      COMMENT "Compiling resources ${script}"
      VERBATIM)
    # A table of bytes: a shared precompiled header would be most of its compile time.
    # Each script's tables have the same names, so they never share a unity source (QV_UNITY).
    set_source_files_properties(${output} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(target STREQUAL "qvplatform")
    target_sources(${target} PRIVATE ${output})
    return()
  endif()
  if(NOT TARGET ${objects})
    add_library(${objects} OBJECT ${output})
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:qvplatform,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
endfunction()
