# The record classes of a Thrift schema, generated at build time into the
# build tree's gen/ by the host's Thrift compiler (the same version as the
# library, in both trees) and compiled into the target, which links
# KOVRA_THRIFT_LIBRARY.
find_program(KOVRA_THRIFT_COMPILER thrift REQUIRED)
set(KOVRA_GEN_DIR ${CMAKE_BINARY_DIR}/gen)

function(kovra_thrift_cpp target idl)
  get_filename_component(_name ${idl} NAME_WE)
  get_filename_component(_dir ${idl} DIRECTORY)
  set(_out ${KOVRA_GEN_DIR}/${_dir})
  # -nowarn: the compiler suggests binary for list<i8>, which the report
  # server's schema keeps.
  add_custom_command(OUTPUT ${_out}/${_name}_types.cpp ${_out}/${_name}_types.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${KOVRA_THRIFT_COMPILER} -nowarn --gen cpp:no_skeleton -out ${_out}
            ${PROJECT_SOURCE_DIR}/${idl}
    # Lists are read element by element, never sized for their count first.
    COMMAND ${CMAKE_COMMAND} -DFILE=${_out}/${_name}_types.cpp
            -P ${PROJECT_SOURCE_DIR}/cmake/thrift_lists_by_element.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${idl} ${PROJECT_SOURCE_DIR}/cmake/thrift_lists_by_element.cmake
    COMMENT "Generating the record classes of ${idl}" VERBATIM)
  add_custom_target(${target}_records DEPENDS ${_out}/${_name}_types.cpp ${_out}/${_name}_types.h)
  target_sources(${target} PRIVATE ${_out}/${_name}_types.cpp)
  # Line tables only for the generated classes: a third less to compile
  # (the report schema's source takes 12 s instead of 17 on one core), and
  # no one steps through them.
  set_source_files_properties(${_out}/${_name}_types.cpp TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")
  target_include_directories(${target} PUBLIC ${KOVRA_GEN_DIR})
  target_link_libraries(${target} PUBLIC ${KOVRA_THRIFT_LIBRARY})
  add_dependencies(${target} ${target}_records)
endfunction()
