# The libraries scripts/windows-deps cross-builds into KOVRA_MINGW_ROOT, as
# INTERFACE targets kovra_mingw_<library> carrying their static link lines
# (pkg-config's Libs and Libs.private, system libraries included) and include
# folders; and, with the tests, a program that links them all and makes one
# real call into each under wine, with a check that it imports system DLLs
# only. Included from cmake/windows.cmake.
find_package(PkgConfig REQUIRED)
# Only the mingw root's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${KOVRA_MINGW_ROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# kovra_mingw_library(<target> <pkg-config module>...). Asked again at every
# configure (pkg_check_modules would keep its first answer), so that a
# library rebuilt in the cache with other flags is seen.
function(kovra_mingw_library target)
  unset(__pkg_config_checked_${target}_pc CACHE)
  pkg_check_modules(${target}_pc REQUIRED QUIET ${ARGN})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${target}_pc_STATIC_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${target}_pc_STATIC_CFLAGS_OTHER})
  target_link_libraries(${target} INTERFACE ${${target}_pc_STATIC_LDFLAGS})
endfunction()

kovra_mingw_library(kovra_mingw_zlib zlib)
# No libevent_pthreads on Windows: evthread_use_windows_threads() is in core.
kovra_mingw_library(kovra_mingw_libevent libevent_extra libevent_core)
kovra_mingw_library(kovra_mingw_opus opus)
kovra_mingw_library(kovra_mingw_speex speex)
kovra_mingw_library(kovra_mingw_libyuv libyuv)
kovra_mingw_library(kovra_mingw_vpx vpx)
kovra_mingw_library(kovra_mingw_x264 x264)
kovra_mingw_library(kovra_mingw_avcodec libavcodec libavutil)
kovra_mingw_library(kovra_mingw_sndfile sndfile)
# Thrift's headers include Boost's: KOVRA_MINGW_ROOT/include/boost is a link
# to the host's headers (never /usr/include itself on the path).
kovra_mingw_library(kovra_mingw_thrift thrift)

if(KOVRA_BUILD_TESTS)
  add_executable(windows_deps_check ${PROJECT_SOURCE_DIR}/tests/hosts/windows/deps/windows_deps_check.cc)
  target_include_directories(windows_deps_check SYSTEM PRIVATE ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(windows_deps_check PRIVATE -Wall -Wextra)
  target_link_libraries(windows_deps_check PRIVATE
    ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a ${KOVRA_MINGW_ROOT}/lib/libgtest.a
    kovra_mingw_zlib kovra_mingw_libevent kovra_mingw_opus kovra_mingw_speex kovra_mingw_libyuv
    kovra_mingw_vpx kovra_mingw_x264 kovra_mingw_avcodec kovra_mingw_sndfile kovra_mingw_thrift
    ${KOVRA_MINGW_ROOT}/lib/libssl.a ${KOVRA_MINGW_ROOT}/lib/libcrypto.a
    ${KOVRA_MINGW_ROOT}/lib/libcjson.a ws2_32 crypt32 bcrypt)
  set_target_properties(windows_deps_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  add_test(NAME windows_deps_check
    COMMAND ${PROJECT_SOURCE_DIR}/tests/hosts/windows/wine_run.sh ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:windows_deps_check>)
  set_tests_properties(windows_deps_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
  add_test(NAME windows_deps_check_imports
    COMMAND ${PROJECT_SOURCE_DIR}/tests/hosts/windows/check_system_imports.sh
      $<TARGET_FILE:windows_deps_check>)
  # The check itself: a program importing a DLL of its own is refused, by name.
  add_library(imports_fixture_dll SHARED ${PROJECT_SOURCE_DIR}/tests/hosts/windows/deps/imports_fixture.cc)
  target_compile_definitions(imports_fixture_dll PRIVATE KOVRA_IMPORTS_FIXTURE_DLL)
  set_target_properties(imports_fixture_dll PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  add_executable(imports_fixture ${PROJECT_SOURCE_DIR}/tests/hosts/windows/deps/imports_fixture.cc)
  target_link_libraries(imports_fixture PRIVATE imports_fixture_dll)
  set_target_properties(imports_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
  add_test(NAME windows_imports_check_refuses
    COMMAND sh -c "out=$(\"$0\" \"$1\" 2>&1); rc=$?; echo \"$out\"; [ $rc -eq 1 ] && echo \"$out\" | grep -q \"not Windows' own: imports_fixture_dll.dll\""
      ${PROJECT_SOURCE_DIR}/tests/hosts/windows/check_system_imports.sh $<TARGET_FILE:imports_fixture>)
endif()
