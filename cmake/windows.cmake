# The Windows tree (cmake/mingw-w64-x86_64.cmake): the Windows program
# Kovrant.exe, the engine library kovrartc.dll it loads
# (cmake/windows-engine.cmake), and their tests, which run under wine.
# KOVRA_MINGW_ROOT holds the cross-built dependencies (scripts/windows-deps).
set(KOVRA_MINGW_ROOT "" CACHE PATH "Cross-built OpenSSL, cJSON and GoogleTest (scripts/windows-deps)")
if(NOT KOVRA_MINGW_ROOT)
  message(FATAL_ERROR "KOVRA_MINGW_ROOT is not set: scripts/windows-deps prints it")
endif()
set(KOVRA_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "wine64, which runs the tests")
include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)

# websocketpp and asio through a folder that holds only them: the host's
# /usr/include must never be on the cross compiler's path.
set(_kovra_ws_dir ${CMAKE_BINARY_DIR}/websocket-include)
file(MAKE_DIRECTORY ${_kovra_ws_dir})
foreach(_n websocketpp asio asio.hpp)
  if(NOT EXISTS ${_kovra_ws_dir}/${_n})
    file(CREATE_LINK /usr/include/${_n} ${_kovra_ws_dir}/${_n} SYMBOLIC)
  endif()
endforeach()

set(_kovra_win_warnings -Wall -Wextra)
# The C library's printf of mingw (C99 forms such as %zu), not the old
# msvcrt one.
# M_PI and the other math constants, as the C library declares them on
# Linux.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 UNICODE _UNICODE
  __USE_MINGW_ANSI_STDIO=1 _USE_MATH_DEFINES)

add_library(kovra_mingw_openssl INTERFACE)
target_include_directories(kovra_mingw_openssl SYSTEM INTERFACE ${KOVRA_MINGW_ROOT}/include)
target_link_libraries(kovra_mingw_openssl INTERFACE ${KOVRA_MINGW_ROOT}/lib/libssl.a
  ${KOVRA_MINGW_ROOT}/lib/libcrypto.a ws2_32 crypt32 bcrypt)
# cJSON's objects mark its functions for export from a DLL: a copy without
# those marks, so that kovrartc.dll exports the engine's entry points only.
set(_kovra_cjson ${CMAKE_BINARY_DIR}/mingw-cjson/libcjson.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/mingw-cjson)
execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.drectve
    ${KOVRA_MINGW_ROOT}/lib/libcjson.a ${_kovra_cjson} RESULT_VARIABLE _kovra_cjson_rc)
if(NOT _kovra_cjson_rc EQUAL 0)
  message(FATAL_ERROR "cannot copy ${KOVRA_MINGW_ROOT}/lib/libcjson.a without its export marks")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVRA_MINGW_ROOT}/lib/libcjson.a)
add_library(kovra_mingw_cjson INTERFACE)
target_include_directories(kovra_mingw_cjson SYSTEM INTERFACE ${KOVRA_MINGW_ROOT}/include)
target_link_libraries(kovra_mingw_cjson INTERFACE ${_kovra_cjson})

# The media foundation: its threads, events, locks, clocks and trace are
# the POSIX forms over mingw's winpthreads (which maps them onto Win32
# threads, events and critical sections); the few calls spelt differently
# are in platform/windows/.
file(GLOB _kovra_win_media_base CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/media/base/system/*.cc
  ${PROJECT_SOURCE_DIR}/media/base/system/trace/*.cc
  ${PROJECT_SOURCE_DIR}/media/base/common_audio/*.cc
  ${PROJECT_SOURCE_DIR}/media/base/signal_processing/*.cc
  ${PROJECT_SOURCE_DIR}/media/base/data/*.cc
  ${PROJECT_SOURCE_DIR}/media/base/system/platform/linux/*_posix.cc
  ${PROJECT_SOURCE_DIR}/media/base/system/trace/platform/linux/*_posix.cc
  ${PROJECT_SOURCE_DIR}/media/base/system/platform/windows/*.cc)
add_library(kovra_media_base_windows STATIC ${_kovra_win_media_base})
target_include_directories(kovra_media_base_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_media_base_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_media_base_windows PUBLIC kovra_mingw_cjson)
set_target_properties(kovra_media_base_windows PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)

# The base library, with the Windows system helpers in place of the Linux
# ones.
file(GLOB _kovra_win_commons CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/commons/*.cc
  ${PROJECT_SOURCE_DIR}/engine/commons/net/*.cc
  ${PROJECT_SOURCE_DIR}/engine/commons/platform/windows/*.cc)
add_library(kovra_commons_windows STATIC ${_kovra_win_commons})
target_include_directories(kovra_commons_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_commons_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_commons_windows PUBLIC kovra_mingw_cjson rpcrt4 ole32 oleaut32 wbemuuid
  uuid shell32 psapi ws2_32 iphlpapi kovra_mingw_libevent kovra_mingw_zlib kovra_media_base_windows)


# The plug-in manager with its Windows loader and trust rules, over the
# cross-built OpenSSL its crypto binding links.
add_library(kovra_plugins_windows STATIC
  ${PROJECT_SOURCE_DIR}/engine/services/plugin_encryption.cc
  ${PROJECT_SOURCE_DIR}/engine/services/plugin_manager.cc
  ${PROJECT_SOURCE_DIR}/engine/services/platform/windows/plugin_platform_windows.cc)
target_include_directories(kovra_plugins_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_plugins_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_plugins_windows PUBLIC kovra_commons_windows kovra_mingw_openssl advapi32)

include(${CMAKE_CURRENT_LIST_DIR}/windows-engine.cmake)

# The agent's own sources, as on Linux, except the engine it would link: the
# Windows host binds the engine library at run time.
file(GLOB _kovra_win_agent CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/agent/*.cc)
list(REMOVE_ITEM _kovra_win_agent ${PROJECT_SOURCE_DIR}/agent/linked_engine_entry_points.cc)
add_library(kovra_agent_windows STATIC ${_kovra_win_agent})
target_include_directories(kovra_agent_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(kovra_agent_windows SYSTEM PUBLIC ${_kovra_ws_dir})
target_compile_definitions(kovra_agent_windows PUBLIC ASIO_STANDALONE _WEBSOCKETPP_CPP11_THREAD_)
target_compile_options(kovra_agent_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_agent_windows PUBLIC kovra_commons_windows kovra_mingw_openssl mswsock)

# The Windows host: engine library binding, tray window, window list, entry.
add_library(kovra_windows_host STATIC
  ${PROJECT_SOURCE_DIR}/hosts/windows/rtc_engine_library.cc
  ${PROJECT_SOURCE_DIR}/hosts/windows/tray_icon.cc
  ${PROJECT_SOURCE_DIR}/hosts/windows/window_list.cc
  ${PROJECT_SOURCE_DIR}/hosts/windows/windows_entry.cc)
target_include_directories(kovra_windows_host PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_windows_host PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_windows_host PUBLIC kovra_agent_windows user32 gdi32)

# The icon is drawn by a committed script (hosts/windows/make_icon.py).
add_executable(Kovrant WIN32 ${PROJECT_SOURCE_DIR}/hosts/windows/win_main.cc
  ${PROJECT_SOURCE_DIR}/hosts/windows/kovrant.rc)
target_include_directories(Kovrant PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(Kovrant PRIVATE ${_kovra_win_warnings} -municode)
target_link_options(Kovrant PRIVATE -municode)
target_link_libraries(Kovrant PRIVATE kovra_windows_host)
set_target_properties(Kovrant PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_source_files_properties(${PROJECT_SOURCE_DIR}/hosts/windows/kovrant.rc PROPERTIES
  OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/hosts/windows/kovrant.ico;${PROJECT_SOURCE_DIR}/hosts/windows/kovrant.manifest;${PROJECT_SOURCE_DIR}/hosts/windows/resource.h")

# The start benchmark's yardstick (bench/kovrant_exe_start.js): a program
# that only listens.
add_executable(bare_listener ${PROJECT_SOURCE_DIR}/bench/windows/bare_listener.cc)
target_link_libraries(bare_listener PRIVATE ws2_32)
set_target_properties(bare_listener PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(KOVRA_BUILD_TESTS)
  enable_testing()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/hosts/windows/wine_run.sh ${CMAKE_BINARY_DIR})
  # Fixture libraries for the binding's tests: both exports, the create
  # entry point only, neither.
  foreach(_f both create_only none)
    add_library(fixture_engine_${_f} SHARED
      ${PROJECT_SOURCE_DIR}/tests/hosts/windows/standin/kovrartc_standin.cc
      ${PROJECT_SOURCE_DIR}/tests/hosts/windows/standin/fixture_${_f}.def)
    target_include_directories(fixture_engine_${_f} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(fixture_engine_${_f} PROPERTIES PREFIX ""
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  endforeach()
  # An empty export list would make the linker export everything.
  target_link_options(fixture_engine_none PRIVATE -Wl,--exclude-all-symbols)
  # The window list's fixture programs: a launcher (built as explorer.exe and
  # under another name) and the windows it starts.
  add_executable(fixture_windows WIN32 ${PROJECT_SOURCE_DIR}/tests/hosts/windows/fixture_windows.cc)
  target_compile_options(fixture_windows PRIVATE -municode)
  target_link_options(fixture_windows PRIVATE -municode)
  target_link_libraries(fixture_windows PRIVATE user32 shell32)
  set_target_properties(fixture_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)

  # Another process addressing the running instance (the end-to-end test).
  add_executable(tray_control WIN32 ${PROJECT_SOURCE_DIR}/tests/hosts/windows/tray_control.cc)
  target_compile_options(tray_control PRIVATE -municode)
  target_link_options(tray_control PRIVATE -municode)
  target_link_libraries(tray_control PRIVATE kovra_windows_host)
  set_target_properties(tray_control PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)

  file(GLOB _kovra_win_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/hosts/windows/*_test.cc)
  # The base library's system helpers on Windows are tested in this program:
  # the data folder and module path they give are the program's own.
  set(_kovra_win_system_util_test
    ${PROJECT_SOURCE_DIR}/tests/engine/commons/platform/windows/system_util_windows_test.cc)
  list(APPEND _kovra_win_tests ${_kovra_win_system_util_test})
  # With the program's resources: the tray's icon, menu and string.
  add_executable(kovra_windows_tests ${_kovra_win_tests} ${PROJECT_SOURCE_DIR}/hosts/windows/kovrant.rc)
  target_include_directories(kovra_windows_tests PRIVATE ${PROJECT_SOURCE_DIR} ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_windows_tests PRIVATE ${_kovra_win_warnings})
  target_compile_definitions(kovra_windows_tests PRIVATE
    KOVRA_ENGINE_DLL="$<TARGET_FILE:kovrartc>"
    KOVRA_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(kovra_windows_tests PRIVATE kovra_windows_host
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a ${KOVRA_MINGW_ROOT}/lib/libgtest.a crypt32)
  add_dependencies(kovra_windows_tests fixture_engine_both fixture_engine_create_only
    fixture_engine_none fixture_windows kovrartc)
  # The engine library's export table and imports; the check itself must
  # refuse a library with other exports.
  add_test(NAME kovrartc_dll_exports
    COMMAND ${PROJECT_SOURCE_DIR}/tests/hosts/windows/check_engine_exports.sh $<TARGET_FILE:kovrartc>)
  add_test(NAME kovrartc_dll_exports_refuses
    COMMAND ${PROJECT_SOURCE_DIR}/tests/hosts/windows/check_engine_exports.sh
      $<TARGET_FILE:fixture_engine_both>)
  set_tests_properties(kovrartc_dll_exports_refuses PROPERTIES WILL_FAIL TRUE)
  add_test(NAME kovra_windows_tests COMMAND kovra_windows_tests)
  set_tests_properties(kovra_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)

  # The base library's Windows layers: the network information, routes,
  # DNS list, reachability and link kind, on records of the tests' own and
  # on the system's (in a network namespace the test sets up, so that what
  # the system reports is known).
  file(GLOB _kovra_win_commons_tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/engine/commons/platform/windows/*_test.cc)
  list(REMOVE_ITEM _kovra_win_commons_tests ${_kovra_win_system_util_test})
  add_executable(kovra_commons_windows_tests ${_kovra_win_commons_tests})
  target_include_directories(kovra_commons_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}
    ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_commons_windows_tests PRIVATE ${_kovra_win_warnings})
  target_link_libraries(kovra_commons_windows_tests PRIVATE kovra_commons_windows
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a
    ${KOVRA_MINGW_ROOT}/lib/libgtest.a)
  target_compile_definitions(kovra_commons_windows_tests PRIVATE
    KOVRA_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
  add_test(NAME kovra_commons_windows_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/engine/commons/platform/windows/run_commons_tests.sh
      ${CMAKE_BINARY_DIR} $<TARGET_FILE:kovra_commons_windows_tests> --gtest_filter=-NetworkWindowsSystem.*)
  set_tests_properties(kovra_commons_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
  # The plug-in loader: fixture plug-ins (one that imports from a library of
  # its own), and the suite on a folder made with the Linux tools.
  foreach(_f ok needsdep)
    add_library(fixture_apm_${_f} SHARED
      ${PROJECT_SOURCE_DIR}/tests/engine/services/platform/windows/apm_plugin_fixture_windows.cc)
    target_compile_definitions(fixture_apm_${_f} PRIVATE KOVRA_FIXTURE_LOAD_RESULT=0)
    set_target_properties(fixture_apm_${_f} PROPERTIES PREFIX "" OUTPUT_NAME libapm-${_f}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  endforeach()
  add_library(fixture_apm_dep SHARED
    ${PROJECT_SOURCE_DIR}/tests/engine/services/platform/windows/fixture_dep.cc)
  set_target_properties(fixture_apm_dep PROPERTIES PREFIX "" OUTPUT_NAME kovra_fixture_dep
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  target_compile_definitions(fixture_apm_needsdep PRIVATE KOVRA_FIXTURE_NEEDS_DEP)
  target_link_libraries(fixture_apm_needsdep PRIVATE fixture_apm_dep)
  file(GLOB _kovra_win_plugin_tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/engine/services/platform/windows/*_test.cc)
  add_executable(kovra_services_windows_tests ${_kovra_win_plugin_tests})
  target_include_directories(kovra_services_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}
    ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_services_windows_tests PRIVATE ${_kovra_win_warnings})
  target_compile_definitions(kovra_services_windows_tests PRIVATE
    KOVRA_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(kovra_services_windows_tests PRIVATE kovra_plugins_windows
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a
    ${KOVRA_MINGW_ROOT}/lib/libgtest.a)
  add_dependencies(kovra_services_windows_tests fixture_apm_ok fixture_apm_needsdep fixture_apm_dep)
  add_test(NAME kovra_services_windows_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/engine/services/platform/windows/run_plugin_tests.sh
      ${CMAKE_BINARY_DIR} $<TARGET_FILE:kovra_services_windows_tests>
      ${CMAKE_BINARY_DIR}/fixtures/libapm-ok.dll)
  set_tests_properties(kovra_services_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)

  # The media foundation's portable suites and its Windows calls.
  set(_kovra_win_media_base_tests)
  foreach(_t clock condition_variable_wrapper event_wrapper rw_lock_wrapper atomic32 trace/event_tracer
      platform/file_calls path_names)
    list(APPEND _kovra_win_media_base_tests ${PROJECT_SOURCE_DIR}/tests/media/base/system/${_t}_test.cc)
  endforeach()
  file(GLOB _kovra_win_media_base_platform_tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/media/base/system/platform/windows/*_test.cc
    ${PROJECT_SOURCE_DIR}/tests/media/base/system/trace/platform/windows/*_test.cc)
  add_executable(kovra_media_base_windows_tests ${_kovra_win_media_base_tests}
    ${_kovra_win_media_base_platform_tests})
  target_include_directories(kovra_media_base_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}
    ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_media_base_windows_tests PRIVATE ${_kovra_win_warnings})
  target_link_libraries(kovra_media_base_windows_tests PRIVATE kovra_media_base_windows
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a
    ${KOVRA_MINGW_ROOT}/lib/libgtest.a)
  add_test(NAME kovra_media_base_windows_tests COMMAND kovra_media_base_windows_tests)
  set_tests_properties(kovra_media_base_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)

  add_test(NAME kovra_commons_windows_netns
    COMMAND ${PROJECT_SOURCE_DIR}/tests/engine/commons/platform/windows/run_in_netns.sh
      ${CMAKE_BINARY_DIR} $<TARGET_FILE:kovra_commons_windows_tests>)
  set_tests_properties(kovra_commons_windows_netns PROPERTIES TIMEOUT 300)

  # Kovrant.exe end to end under wine on an Xvfb of the test's own: the
  # fixed ports 8921 and 8922, so one at a time with the wine prefix.
  find_program(KOVRA_NODE node REQUIRED)
  add_test(NAME e2e_kovrant_exe
    COMMAND ${KOVRA_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/kovrant_exe_e2e.test.js
      ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/scripts/gen-cert
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_kovrant_exe PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
  # Kovrant.exe in a call with the Linux agent, through the Linux tree's
  # loopback service, in a network namespace of the test's own.
  set(KOVRA_LINUX_BUILD_DIR "${PROJECT_SOURCE_DIR}/build" CACHE PATH
    "The Linux tree whose kovrant and loopback service the call test uses")
  add_test(NAME e2e_kovrant_exe_call
    COMMAND ${KOVRA_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/kovrant_exe_call_e2e.test.js
      ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/scripts/gen-cert ${KOVRA_LINUX_BUILD_DIR}/bin/kovrant
      ${KOVRA_LINUX_BUILD_DIR}/bin/kovra_loopback_service
      ${PROJECT_SOURCE_DIR}/tests/media/audio_device/test.pa
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_kovrant_exe_call PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/windows-media-devices.cmake)
