# Rebuilds every network from the trial number its committed file records
# and compares the result with the committed files.
execute_process(COMMAND "${GENERATOR}" replay "${COMMITTED_BINARY}" "${COMMITTED_TERNARY}"
                        "${OUTPUT_BINARY}" "${OUTPUT_TERNARY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sbox-gates failed: ${status}")
endif()
foreach(pair "${OUTPUT_BINARY};${COMMITTED_BINARY}" "${OUTPUT_TERNARY};${COMMITTED_TERNARY}")
  list(GET pair 0 made)
  list(GET pair 1 committed)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${made}" "${committed}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${committed} is not what the generator makes; compare it with ${made}")
  endif()
endforeach()
