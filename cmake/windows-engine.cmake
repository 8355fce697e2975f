# The engine library kovrartc.dll of the Windows tree: the same libraries as
# the Linux libkovrartc.so, each from its folders' portable sources and
# their platform/windows/ forms, over the cross-built dependencies. Linux
# only rooms (X11 capture and rendering, V4L2 cameras, the sound server) stay
# out: the synthetic camera is the only camera, pages render, and the audio
# device is the Core Audio one.
set(KOVRA_THRIFT_LIBRARY kovra_mingw_thrift)
include(${CMAKE_CURRENT_LIST_DIR}/thrift.cmake)

add_library(kovra_win_engine_deps INTERFACE)
target_include_directories(kovra_win_engine_deps INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(kovra_win_engine_deps INTERFACE kovra_mingw_cjson kovra_mingw_openssl
  kovra_mingw_libevent kovra_mingw_zlib kovra_mingw_opus kovra_mingw_speex kovra_mingw_libyuv
  kovra_mingw_vpx kovra_mingw_x264 kovra_mingw_avcodec kovra_mingw_sndfile kovra_mingw_thrift
  kovra_commons_windows kovra_media_base_windows ws2_32 iphlpapi winmm)

# kovra_win_engine_library(<name> <folder> [<room>...]): kovra_win_<library> from
# the folder's and each room's sources with their platform/windows/ forms.
include(${CMAKE_CURRENT_LIST_DIR}/rooms.cmake)
function(kovra_win_engine_library name dir)
  string(REGEX REPLACE "^kovra_" "kovra_win_" _target ${name})
  kovra_room_sources(_srcs windows ${dir} ${ARGN})
  # The Linux forms beside the portable sources.
  list(FILTER _srcs EXCLUDE REGEX "_linux[a-z_]*\\.cc$")
  add_library(${_target} STATIC ${_srcs})
  target_compile_options(${_target} PRIVATE ${_kovra_win_warnings})
  target_link_libraries(${_target} PUBLIC kovra_win_engine_deps)
  set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()

kovra_win_engine_library(kovra_video_common media/video_common)
kovra_win_engine_library(kovra_audio_common media/audio_common)
kovra_win_engine_library(kovra_video_processing media/video_processing)
kovra_win_engine_library(kovra_video_coding_types media/video_coding_types)
kovra_win_engine_library(kovra_video_engine media/video_engine send receive render
  capture capture/camera capture/camera/synthetic)
# The camera module over the camera registry holds nothing of Linux but its
# name.
target_sources(kovra_win_video_engine PRIVATE
  ${PROJECT_SOURCE_DIR}/media/video_engine/capture/camera/video_capture_linux.cc
  ${PROJECT_SOURCE_DIR}/media/video_engine/capture/camera/device_info_linux.cc)
# The screen and window capturers are the same as on Linux over the GDI
# display and window sources (cmake/windows-media-devices.cmake).
target_sources(kovra_win_video_engine PRIVATE
  ${PROJECT_SOURCE_DIR}/media/video_engine/capture/screen_capturer_linux.cc)
target_link_libraries(kovra_win_video_engine PUBLIC kovra_capture_windows)
kovra_win_engine_library(kovra_h264_parser media/video_coding/codecs/h264/parser)
kovra_win_engine_library(kovra_video_coding media/video_coding receiver codecs/i420)
kovra_win_engine_library(kovra_video_transport media/video_transport private_fec back_channel
  rtp_rtcp rtp_rtcp/rtcp rtp_rtcp/format congestion fec remote_bitrate_estimator)
kovra_win_engine_library(kovra_video_denoiser media/video_coding/codecs/denoiser)
kovra_win_engine_library(kovra_vp8 media/video_coding/codecs/vp8)
kovra_win_engine_library(kovra_video_toolbox media/platform/video_toolbox)
kovra_win_engine_library(kovra_h264 media/video_coding/codecs/h264)
kovra_win_engine_library(kovra_h264_hardware media/video_coding/codecs/h264/hardware)
kovra_win_engine_library(kovra_video_codecs media/video_coding/codecs/factory)
kovra_win_engine_library(kovra_transport engine/transport)
kovra_win_engine_library(kovra_audio_engine media/audio_engine)
kovra_win_engine_library(kovra_audio_file media/audio_file)
kovra_win_engine_library(kovra_raw_audio media/audio_engine/raw_audio)
kovra_win_engine_library(kovra_audio_mixer media/audio_engine/mixer)
kovra_win_engine_library(kovra_audio_processing media/audio_processing aec aecm ns agc additions
  intelligibility delay_estimator)
kovra_win_engine_library(kovra_audio_device media/audio_device)
# The platform device over the Core Audio layer (cmake/windows-media-devices.cmake).
target_sources(kovra_win_audio_device PRIVATE
  ${PROJECT_SOURCE_DIR}/media/audio_device/windows/audio_device_windows.cc)
target_link_libraries(kovra_win_audio_device PUBLIC kovra_audio_device_windows)
kovra_win_engine_library(kovra_report engine/report)
kovra_thrift_cpp(kovra_win_report engine/report/zeldk_report_items.thrift)
kovra_win_engine_library(kovra_services engine/services)
kovra_thrift_cpp(kovra_win_services engine/services/cache_items.thrift)
kovra_win_engine_library(kovra_rtc engine/rtc front core call peers media monitors packets)
kovra_rtc_service_sources(_kovra_win_rtc_services)
target_sources(kovra_win_rtc PRIVATE ${_kovra_win_rtc_services})
kovra_win_engine_library(kovra_netob engine/netob)
kovra_win_engine_library(kovra_pcm16b media/codecs/pcm16b)
kovra_win_engine_library(kovra_g722 media/codecs/g722)
kovra_win_engine_library(kovra_g7221c media/codecs/g7221c)
kovra_win_engine_library(kovra_hvxc media/codecs/hvxc)
kovra_win_engine_library(kovra_silk media/codecs/silk)
kovra_win_engine_library(kovra_ruva media/codecs/ruva)
kovra_win_engine_library(kovra_codecs media/codecs)
kovra_win_engine_library(kovra_signal_analysis media/signal_analysis)
kovra_win_engine_library(kovra_vad media/audio_processing/vad)
kovra_win_engine_library(kovra_neteq media/audio_coding/neteq)
kovra_win_engine_library(kovra_acm2 media/audio_coding/acm2)
kovra_win_engine_library(kovra_audio_coding media/audio_coding)
kovra_win_engine_library(kovra_voice_engine media/audio_engine/voice_engine)
kovra_win_engine_library(kovra_jitter_buffer media/audio_coding/jitter_buffer decoders playout
  buffers control)
set(_kovra_win_engine_libraries)
foreach(_l video_common audio_common video_processing video_coding_types video_engine h264_parser
    video_coding video_transport video_denoiser vp8 video_toolbox h264 h264_hardware video_codecs
    transport audio_engine audio_file raw_audio audio_mixer audio_processing audio_device report
    services netob pcm16b g722 g7221c hvxc silk ruva codecs signal_analysis vad neteq acm2
    audio_coding voice_engine jitter_buffer)
  list(APPEND _kovra_win_engine_libraries kovra_win_${_l})
endforeach()
# The engine core over all of them (and their generated record classes).
target_link_libraries(kovra_win_rtc PUBLIC ${_kovra_win_engine_libraries})
target_link_libraries(kovra_win_netob PUBLIC kovra_win_rtc)

# kovrartc.dll beside Kovrant.exe: the engine archive in whole, exporting
# the five entry points by their plain names (kovrartc.def) and nothing
# else; every library static, so it imports system DLLs only.
add_library(kovrartc SHARED ${PROJECT_SOURCE_DIR}/engine/rtc/library/kovrartc_library.cc
  ${PROJECT_SOURCE_DIR}/engine/rtc/library/kovrartc.def)
target_compile_options(kovrartc PRIVATE ${_kovra_win_warnings})
target_link_libraries(kovrartc PRIVATE kovra_win_netob)
# The engine's libraries call each other in every direction: one group,
# searched until nothing more resolves.
set(_kovra_win_engine_group)
foreach(_l kovra_win_netob ${_kovra_win_engine_libraries} kovra_audio_device_windows
    kovra_commons_windows kovra_media_base_windows)
  list(APPEND _kovra_win_engine_group "$<TARGET_FILE:${_l}>")
endforeach()
target_link_options(kovrartc PRIVATE
  "LINKER:--whole-archive" "$<TARGET_FILE:kovra_win_rtc>" "LINKER:--no-whole-archive"
  "LINKER:--start-group" ${_kovra_win_engine_group} "LINKER:--end-group"
  "LINKER:--no-undefined")
set_target_properties(kovrartc PROPERTIES PREFIX "" OUTPUT_NAME kovrartc
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The engine's join and 640 x 480 VP8 frame pairs under wine, from the same
# source as the Linux tree's engine_speed (bench/windows/engine_speed.sh
# runs both in one go); built only when that script asks.
add_executable(engine_speed EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/windows/engine_speed.cc
  ${PROJECT_SOURCE_DIR}/tests/fakes/recording_chat_engine.cc)
target_compile_options(engine_speed PRIVATE ${_kovra_win_warnings})
# The engine core in whole as in kovrartc.dll, then its libraries as one
# group after the program's objects.
target_link_libraries(engine_speed PRIVATE kovra_win_netob
  -Wl,--whole-archive $<TARGET_FILE:kovra_win_rtc> -Wl,--no-whole-archive
  -Wl,--start-group ${_kovra_win_engine_group} -Wl,--end-group)
set_target_properties(engine_speed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

if(KOVRA_BUILD_TESTS)
  # The engine's Windows forms that the library's own tests do not reach.
  file(GLOB _kovra_win_engine_tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/media/audio_device/platform/windows/*_test.cc
    ${PROJECT_SOURCE_DIR}/tests/media/audio_device/windows/audio_device_windows_test.cc
    ${PROJECT_SOURCE_DIR}/tests/media/audio_file/platform/windows/*_test.cc)
  add_executable(kovra_engine_windows_tests ${_kovra_win_engine_tests})
  target_include_directories(kovra_engine_windows_tests PRIVATE ${KOVRA_MINGW_ROOT}/include)
  target_compile_options(kovra_engine_windows_tests PRIVATE ${_kovra_win_warnings})
  target_link_libraries(kovra_engine_windows_tests PRIVATE kovra_win_audio_device kovra_win_audio_file
    kovra_win_g7221c kovra_win_audio_common
    ${KOVRA_MINGW_ROOT}/lib/libgmock.a ${KOVRA_MINGW_ROOT}/lib/libgtest_main.a
    ${KOVRA_MINGW_ROOT}/lib/libgtest.a)
  # Included before the tree sets its test runner: wine named here. Wine's
  # sound driver finds no server in the first run (wine_run.sh names none)
  # and the test's private daemon in the second.
  add_test(NAME kovra_engine_windows_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/hosts/windows/wine_run.sh ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:kovra_engine_windows_tests> --gtest_filter=-*Pulse.*)
  set_tests_properties(kovra_engine_windows_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
  add_test(NAME kovra_engine_windows_pulse
    COMMAND ${PROJECT_SOURCE_DIR}/tests/media/audio_device/windows/run_pulse_tests.sh ${CMAKE_BINARY_DIR}
      $<TARGET_FILE:kovra_engine_windows_tests> --gtest_filter=*Pulse.*)
  set_tests_properties(kovra_engine_windows_pulse PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix)
endif()
