# Rewrites a Thrift-generated source (FILE) so that its readers grow each
# list by the elements they read instead of sizing it for the declared count
# first (see engine/report/thrift_list_reading.h). Fails when the generated
# code does not have the expected shape, so a new compiler cannot silently
# bring the sizing back.
file(READ "${FILE}" text)
string(REGEX MATCHALL "readListBegin\\(" lists "${text}")
list(LENGTH lists list_count)
string(REGEX MATCHALL "this->[A-Za-z0-9_]+\\.resize\\(_size[0-9]+\\)" sizings "${text}")
list(LENGTH sizings sizing_count)
string(REGEX REPLACE "this->[A-Za-z0-9_]+\\.resize\\(_size[0-9]+\\);" "" text "${text}")
string(REGEX MATCHALL "this->[A-Za-z0-9_]+\\[_i[0-9]+\\]" elements "${text}")
list(LENGTH elements element_count)
string(REGEX REPLACE "this->([A-Za-z0-9_]+)\\[_i[0-9]+\\]"
       "::kovra::report::next_element(this->\\1)" text "${text}")
if(NOT list_count EQUAL sizing_count OR NOT list_count EQUAL element_count)
  message(FATAL_ERROR "${FILE}: ${list_count} lists, ${sizing_count} sizings, "
                      "${element_count} element reads: the generated readers changed shape")
endif()
file(WRITE "${FILE}" "#include \"engine/report/thrift_list_reading.h\"\n${text}")
