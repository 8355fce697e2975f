# Unity build: each target's sources compile in batches of
# KOVRA_UNITY_BATCH_SIZE (0: all of a target's sources in one unit), which
# cuts the time spent parsing the same headers again on CI's two cores.
option(KOVRA_UNITY_BUILD "Compile each library and test program in unity batches" ON)
set(KOVRA_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: one batch per target)")
#
# The batches are made here rather than by CMake's own UNITY_BUILD, whose
# batch files include each source by its absolute path: those would differ
# between two clones and defeat the compiler cache. Ours include them by
# their path from the top folder (found through -I<top folder>, which ccache
# keys relative to the checkout). Targets are marked here and batched at the
# end of the configuration (kovra_make_unity_batches), once every source
# property is set.
function(kovra_unity_build target)
  if(KOVRA_UNITY_BUILD)
    set_property(GLOBAL APPEND PROPERTY KOVRA_UNITY_TARGETS ${target})
  endif()
endfunction()

# Writes a target's batch files and puts them in place of the sources they
# include. A source stays on its own where it has compile options,
# definitions or include folders of its own, is marked
# SKIP_UNITY_BUILD_INCLUSION, lies outside the top folder or is made in the
# build folder (made sources may name this checkout's folders).
function(kovra_unity_batches target)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_srcs ${target} SOURCES)
  set(_keep)
  set(_cc)
  set(_c)
  foreach(_s ${_srcs})
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${_dir})
    get_filename_component(_ext ${_abs} LAST_EXT)
    set(_alone FALSE)
    foreach(_p SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(_v ${_abs} DIRECTORY ${_dir} ${_p})
      if(_v)
        set(_alone TRUE)
      endif()
    endforeach()
    string(FIND "${_abs}" "${PROJECT_SOURCE_DIR}/" _under)
    string(FIND "${_abs}" "${CMAKE_BINARY_DIR}/" _made)
    if(_alone OR NOT _under EQUAL 0 OR _made EQUAL 0 OR NOT (_ext STREQUAL ".cc" OR _ext STREQUAL ".c"))
      list(APPEND _keep ${_abs})
    elseif(_ext STREQUAL ".cc")
      list(APPEND _cc ${_abs})
    else()
      list(APPEND _c ${_abs})
    endif()
  endforeach()
  set(_batches)
  foreach(_lang cc c)
    set(_list ${_${_lang}})
    list(LENGTH _list _n)
    if(_n LESS 2)
      list(APPEND _keep ${_list})
      continue()
    endif()
    set(_size ${KOVRA_UNITY_BATCH_SIZE})
    if(_size LESS_EQUAL 0)
      set(_size ${_n})
    endif()
    set(_i 0)
    set(_batch 0)
    set(_head "// Made by cmake/kovra.cmake: one unity batch of ${target}.\n")
    set(_content "${_head}")
    foreach(_s ${_list})
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_s})
      string(APPEND _content "#include \"${_rel}\"\n")
      math(EXPR _i "${_i} + 1")
      math(EXPR _left "${_i} % ${_size}")
      if(_left EQUAL 0 OR _i EQUAL _n)
        set(_file ${CMAKE_BINARY_DIR}/kovra_unity/${target}/batch_${_batch}.${_lang})
        file(CONFIGURE OUTPUT ${_file} CONTENT "${_content}")
        list(APPEND _batches ${_file})
        math(EXPR _batch "${_batch} + 1")
        set(_content "${_head}")
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${_keep} ${_batches})
endfunction()

function(kovra_make_unity_batches)
  get_property(_targets GLOBAL PROPERTY KOVRA_UNITY_TARGETS)
  foreach(_t ${_targets})
    kovra_unity_batches(${_t})
  endforeach()
endfunction()

# Every subsystem folder is one static library named after it. Sources are
# picked up by folder, so adding a file needs no edit here; platform code of
# this build sits under platform/linux/ inside the subsystem folder. A
# subsystem laid out in rooms names them after its folder
# (kovra_add_library(kovra_rtc engine/rtc core call ...)); each room is
# globbed the same way.
include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)
function(kovra_add_library name dir)
  kovra_room_sources(_srcs linux ${dir} ${ARGN})
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  kovra_unity_build(${name})
endfunction()

# The shared standard data (ITU tables and test vectors) sits beside the
# checkout, in ../shared/data. A clone made elsewhere finds it beside the
# repository it was cloned from; KOVRA_SHARED_DATA_DIR names it outright.
set(_kovra_shared_data "${PROJECT_SOURCE_DIR}/../shared/data")
if(NOT EXISTS "${_kovra_shared_data}/itu")
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" config --get remote.origin.url
    OUTPUT_VARIABLE _kovra_origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_kovra_origin AND IS_DIRECTORY "${_kovra_origin}/../shared/data/itu")
    get_filename_component(_kovra_shared_data "${_kovra_origin}/../shared/data" ABSOLUTE)
  endif()
endif()
get_filename_component(_kovra_shared_data "${_kovra_shared_data}" ABSOLUTE)
set(KOVRA_SHARED_DATA_DIR "${_kovra_shared_data}" CACHE PATH
  "Shared standard data (ITU tables and test vectors)")

# The test fakes with sources of their own (tests/fakes/*.cc), compiled once
# for every test program; a program takes from the archive only what it uses.
function(kovra_add_test_fakes)
  if(TARGET kovra_test_fakes)
    return()
  endif()
  file(GLOB _fakes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fakes/*.cc)
  add_library(kovra_test_fakes STATIC ${_fakes})
  target_include_directories(kovra_test_fakes PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(kovra_test_fakes PRIVATE -Wall -Wextra "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
endfunction()

# Gives a program the folders of tests/support/test_paths.h in a generated
# source of its own. The source names this checkout's folders, so it is kept
# out of the unity batches: the batches then compile alike in every clone.
function(kovra_test_paths target)
  set(_paths ${CMAKE_CURRENT_BINARY_DIR}/test_paths/${target}_paths.cc)
  file(CONFIGURE OUTPUT ${_paths} @ONLY CONTENT [[
// Made by cmake/kovra.cmake at configure time.
#include "tests/support/test_paths.h"

namespace kovra_test {

const char* SourceDir() { return "@PROJECT_SOURCE_DIR@"; }
const char* SharedDataDir() { return "@KOVRA_SHARED_DATA_DIR@"; }

}  // namespace kovra_test
]])
  set_source_files_properties(${_paths} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${_paths})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# One test executable per subsystem, from every *_test.cc under tests/<dir>,
# with the folders of tests/support/test_paths.h (kovra_test_paths above)
# and sox in its repeatable mode (tests/support/repeatable_tools.cc).
function(kovra_add_test name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cc)
  # The Windows layers' tests (platform/windows/, audio_device/windows/,
  # capture/windows/) are cross-built and run in the Windows tree.
  list(FILTER _srcs EXCLUDE REGEX "/windows/")
  kovra_add_test_fakes()
  set(_repeatable ${PROJECT_SOURCE_DIR}/tests/support/repeatable_tools.cc)
  add_executable(${name} ${_srcs} ${_repeatable})
  # On its own, so that the suites' batches stay as they were.
  set_source_files_properties(${_repeatable} TARGET_DIRECTORY ${name}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  kovra_test_paths(${name})
  # Line tables are all a failing test's backtrace needs; full debug info
  # of the test framework's expansions took a third of the test build. The
  # test sources themselves at -O1 (the libraries under test keep -O2): a
  # quarter less to compile, and the test framework's expansions gain
  # nothing from more.
  target_compile_options(${name} PRIVATE -Wall -Wextra "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  target_link_libraries(${name} PRIVATE ${ARGN} kovra_test_fakes GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KOVRA_PYTHON="/usr/bin/python3")
  kovra_unity_build(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Runs test files (paths from the top folder) in another suite than the one
# their folder's mirror put them in: kovra_tests_run_in(<suite> <from suite>
# <file>...). A test stays beside the tests of the code it covers, and the
# suite whose support and runs (a private server, a ThreadSanitizer row) it
# needs keeps it.
function(kovra_tests_run_in suite from)
  get_target_property(_srcs ${from} SOURCES)
  foreach(_f ${ARGN})
    list(FIND _srcs ${PROJECT_SOURCE_DIR}/${_f} _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "kovra_tests_run_in: ${_f} is not a source of ${from}")
    endif()
    list(REMOVE_AT _srcs ${_at})
    target_sources(${suite} PRIVATE ${PROJECT_SOURCE_DIR}/${_f})
  endforeach()
  set_property(TARGET ${from} PROPERTY SOURCES ${_srcs})
endfunction()

# Adds to a suite the tests of libraries without a suite of their own: every
# *_test.cc under tests/<dir> for each folder given, so that those tests
# still sit at their library's mirrored path.
function(kovra_add_test_folders name)
  foreach(_d ${ARGN})
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${_d}/*_test.cc)
    target_sources(${name} PRIVATE ${_srcs})
  endforeach()
endfunction()

# A definition that names a folder or a program of this checkout or build,
# given only to the test sources that read it (the others keep command lines
# that a clone elsewhere finds in the compiler cache).
function(kovra_test_source_definitions)
  cmake_parse_arguments(_a "" "" "SOURCES;DEFINITIONS" ${ARGN})
  foreach(_s ${_a_SOURCES})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${_s} APPEND PROPERTY COMPILE_DEFINITIONS ${_a_DEFINITIONS})
  endforeach()
endfunction()
