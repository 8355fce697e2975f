# What `cmake --install` puts into a prefix for applications: the engine
# library libkovrartc.so with its public headers (engine/rtc/api and the two
# holder types of engine/commons they use, nothing else of the engine), the
# Objective-C kit libkovra-objc-kit.so with its public headers where the kit
# is built, a pkg-config file for each and the CMake package KovraRtc
# (find_package(KovraRtc) gives KovraRtc::kovrartc and KovraRtc::objc_kit).
# Headers keep their paths below include/kovra, so that they include each
# other as they do in the source tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The engine's version text (getKovraRtcEngineVersion).
set(KOVRA_RTC_VERSION 1.9.1)
set(KOVRA_INSTALL_INCLUDE_ROOT ${CMAKE_INSTALL_INCLUDEDIR}/kovra)
set(KOVRA_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KovraRtc)

set(KOVRA_RTC_PUBLIC_HEADERS
  engine/rtc/api/i_device_manager.h
  engine/rtc/api/i_media_engine.h
  engine/rtc/api/i_packet_observer.h
  engine/rtc/api/i_rtc_engine.h
  engine/rtc/api/i_rtc_engine_event_handler.h
  engine/rtc/api/i_rtc_engine_parameter.h
  engine/rtc/api/rtc_engine_types.h
  engine/rtc/api/rtc_error_code.h
  engine/rtc/api/rtc_event.h
  engine/commons/auto_ptr.h
  engine/commons/i_string.h)
set(KOVRA_OBJC_PUBLIC_HEADERS
  engine/objc/KovraCaptureDevice.h
  engine/objc/KovraExtension.h
  engine/objc/KovraMainQueue.h
  engine/objc/KovraRtcEngineKit.h
  engine/objc/KovraRtcValueClasses.h)

foreach(_header ${KOVRA_RTC_PUBLIC_HEADERS})
  get_filename_component(_dir ${_header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${_header} DESTINATION ${KOVRA_INSTALL_INCLUDE_ROOT}/${_dir}
    COMPONENT kovrartc)
endforeach()
target_include_directories(kovrartc INTERFACE $<INSTALL_INTERFACE:${KOVRA_INSTALL_INCLUDE_ROOT}>)
install(TARGETS kovrartc EXPORT KovraRtcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kovrartc)

# pkg-config files find their prefix from where they lie (${pcfiledir}), so
# that a prefix given only at install time (cmake --install --prefix) holds.
# The engine is a shared library: Libs.private names what it is linked
# with, for a static link.
set(KOVRA_PC_LIBDIR_FROM_PREFIX ${CMAKE_INSTALL_LIBDIR})
set(KOVRA_PC_INCLUDEDIR_FROM_PREFIX ${KOVRA_INSTALL_INCLUDE_ROOT})
file(RELATIVE_PATH KOVRA_PC_PREFIX_FROM_PCDIR
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KOVRA_PC_PREFIX_FROM_PCDIR "${KOVRA_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovrartc.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/kovrartc.pc
  @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/kovrartc.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT kovrartc)

if(KOVRA_OBJC)
  foreach(_header ${KOVRA_OBJC_PUBLIC_HEADERS})
    install(FILES ${PROJECT_SOURCE_DIR}/${_header}
      DESTINATION ${KOVRA_INSTALL_INCLUDE_ROOT}/engine/objc COMPONENT objc_kit)
  endforeach()
  # The header GNUstep's configuration names and no package ships.
  install(FILES ${PROJECT_SOURCE_DIR}/engine/objc/shim/objc/blocks_runtime.h
    DESTINATION ${KOVRA_INSTALL_INCLUDE_ROOT}/gnustep-shim/objc COMPONENT objc_kit)
  target_include_directories(kovra_objc_kit INTERFACE
    $<INSTALL_INTERFACE:${KOVRA_INSTALL_INCLUDE_ROOT}>
    $<INSTALL_INTERFACE:${KOVRA_INSTALL_INCLUDE_ROOT}/gnustep-shim>)
  target_compile_options(kovra_objc_kit INTERFACE
    "$<$<COMPILE_LANGUAGE:OBJCXX>:${KOVRA_OBJC_LANGUAGE_OPTIONS}>")
  set_target_properties(kovra_objc_kit PROPERTIES EXPORT_NAME objc_kit)
  install(TARGETS kovra_objc_kit EXPORT KovraRtcTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT objc_kit)
  string(REPLACE ";" " " KOVRA_PC_OBJC_FLAGS "${KOVRA_OBJC_LANGUAGE_OPTIONS}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kovra-objc-kit.pc.in
    ${CMAKE_BINARY_DIR}/pkgconfig/kovra-objc-kit.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/kovra-objc-kit.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT objc_kit)
endif()

set_target_properties(kovrartc PROPERTIES EXPORT_NAME kovrartc)
install(EXPORT KovraRtcTargets NAMESPACE KovraRtc:: DESTINATION ${KOVRA_INSTALL_CMAKE_DIR}
  COMPONENT kovrartc)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KovraRtcConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/KovraRtcConfig.cmake INSTALL_DESTINATION ${KOVRA_INSTALL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/KovraRtcConfigVersion.cmake
  VERSION ${KOVRA_RTC_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/KovraRtcConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/KovraRtcConfigVersion.cmake
  DESTINATION ${KOVRA_INSTALL_CMAKE_DIR} COMPONENT kovrartc)
