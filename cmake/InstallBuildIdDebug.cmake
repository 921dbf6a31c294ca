# Install step: puts BINARY.debug where a debugger looks it up by the build
# ID of BINARY: DESTINATION/ab/cdef....debug for the ID abcdef....
# Set by the caller: binary, readelf, destination.
execute_process(COMMAND "${readelf}" -n "${binary}" OUTPUT_VARIABLE notes RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${binary} has no build ID, so its debug file has no place to go")
endif()
file(INSTALL "${binary}.debug" DESTINATION "${destination}/${CMAKE_MATCH_1}"
  RENAME "${CMAKE_MATCH_2}.debug")
