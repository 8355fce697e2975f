# The sources of a subsystem folder and its rooms, shared by the Linux and
# the Windows trees: kovra_room_sources(<out> <platform> <folder> [<room>...])
# sets <out> to every .cc and .c of the folder and of each room (rooms are
# below the folder), with their platform/<platform>/ sources.
function(kovra_room_sources out platform dir)
  set(_srcs)
  foreach(_d ${dir} ${ARGN})
    if(NOT _d STREQUAL dir)
      set(_d ${dir}/${_d})
    endif()
    file(GLOB _room CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${_d}/*.cc
      ${PROJECT_SOURCE_DIR}/${_d}/*.c
      ${PROJECT_SOURCE_DIR}/${_d}/platform/${platform}/*.cc)
    list(APPEND _srcs ${_room})
  endforeach()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# The engine's services that run on the engine and call contexts (the cache
# manager, the last-mile test, the HTTP-FLV player, the recording client and
# the policy service) and the report sender and call reporter, built into
# the engine core they live on.
set(KOVRA_RTC_SERVICE_FOLDERS engine/services/cache engine/services/nettest engine/services/flv
  engine/services/recording engine/services/policy engine/report/sender engine/report/reporter)
function(kovra_rtc_service_sources out)
  set(_srcs)
  foreach(_d ${KOVRA_RTC_SERVICE_FOLDERS})
    file(GLOB _room CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_d}/*.cc)
    list(APPEND _srcs ${_room})
  endforeach()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
