# The Windows engine's sound devices (Core Audio) and screen and window
# capture (GDI), with their suites under wine: the layers' arithmetic and
# GDI pictures of a fixture program's window (kovra_media_devices_windows_tests),
# and the sound layer on a private PulseAudio daemon that wine plays and
# records through (kovra_core_audio_windows_pulse).
add_library(kovra_audio_device_windows STATIC
  ${PROJECT_SOURCE_DIR}/media/audio_device/linux/audio_stream_converter.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/linux/stream_delay_filter.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_capture_blocks.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_devices.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_stream.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_system.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_timing.cc
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/core_audio_volume.cc)
target_include_directories(kovra_audio_device_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_audio_device_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_audio_device_windows PUBLIC kovra_media_base_windows ole32 oleaut32 propsys uuid)

add_library(kovra_capture_windows STATIC
  ${PROJECT_SOURCE_DIR}/media/video_engine/capture/windows/gdi_display_source.cc)
target_include_directories(kovra_capture_windows PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(kovra_capture_windows PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovra_capture_windows PUBLIC user32 gdi32)

if(KOVRA_BUILD_TESTS)
  # A window painted with a known pattern, for the capture tests.
  add_executable(pattern_window WIN32 ${PROJECT_SOURCE_DIR}/tests/media/video_engine/capture/windows/pattern_window.cc)
  target_include_directories(pattern_window PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(pattern_window PRIVATE -municode)
  target_link_options(pattern_window PRIVATE -municode)
  target_link_libraries(pattern_window PRIVATE user32 gdi32 shell32)
  set_target_properties(pattern_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)

  file(GLOB _kovra_win_device_tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/media/audio_device/windows/*_test.cc
    ${PROJECT_SOURCE_DIR}/tests/media/video_engine/capture/windows/*_test.cc)
  # The platform device's suite runs with the engine's (kovra_engine_windows_tests).
  list(FILTER _kovra_win_device_tests EXCLUDE REGEX "audio_device_windows_test\\.cc$")
  # With the engine's screen and window capturers over the GDI sources.
  add_executable(kovra_media_devices_windows_tests ${_kovra_win_device_tests}
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/screen_capturer_linux.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/screen_capturer_helper.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/desktop_frame.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/desktop_geometry.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/desktop_region.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/desktop_configuration.cc
    ${PROJECT_SOURCE_DIR}/media/video_engine/capture/platform/windows/desktop_capturers_windows.cc)
  target_include_directories(kovra_media_devices_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}
    ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_media_devices_windows_tests PRIVATE ${_kovra_win_warnings})
  target_compile_definitions(kovra_media_devices_windows_tests PRIVATE
    KOVRA_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(kovra_media_devices_windows_tests PRIVATE kovra_audio_device_windows kovra_capture_windows
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a
    ${KOVRA_MINGW_ROOT}/lib/libgtest.a)
  add_dependencies(kovra_media_devices_windows_tests pattern_window)
  add_test(NAME kovra_media_devices_windows_tests
    COMMAND kovra_media_devices_windows_tests --gtest_filter=-CoreAudioPulse.*)
  set_tests_properties(kovra_media_devices_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
  add_test(NAME kovra_core_audio_windows_pulse
    COMMAND ${PROJECT_SOURCE_DIR}/tests/media/audio_device/windows/run_pulse_tests.sh
      ${CMAKE_BINARY_DIR} $<TARGET_FILE:kovra_media_devices_windows_tests> --gtest_filter=CoreAudioPulse.*)
  set_tests_properties(kovra_core_audio_windows_pulse PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)

  # Kovrant.exe shares the pattern window and the screen with the Linux
  # agent, as the call test runs (its own network namespace).
  add_test(NAME e2e_kovrant_exe_sharing
    COMMAND ${KOVRA_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/kovrant_exe_sharing_e2e.test.js
      ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/scripts/gen-cert ${KOVRA_LINUX_BUILD_DIR}/bin/kovrant
      ${KOVRA_LINUX_BUILD_DIR}/bin/kovra_loopback_service
      ${PROJECT_SOURCE_DIR}/tests/media/audio_device/test.pa
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_kovrant_exe_sharing PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
endif()
