# Configures and builds the library and its demo host with other settings in
# a scratch tree, then checks that func4/func5 hand out the new values and
# that malformed settings stop configuration with a message naming them.
#   cmake -DSOURCE=... -DWORK=... -P check.cmake

function(run_configure out_var result_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -DZELMARI_BUILD_TESTS=OFF ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${result_var} "${result}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
run_configure(log result -DZELMARI_VALUE_A=0011223344556677 -DZELMARI_VALUE_B=8899aabbccddeeff)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with other values failed:\n${log}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target zelmari-demo
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "build with other values failed:\n${log}")
endif()
execute_process(COMMAND "${WORK}/bin/zelmari-demo" OUTPUT_VARIABLE demo RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT demo MATCHES "value A\\):[ ]+0011223344556677" OR NOT demo MATCHES "value B\\):[ ]+8899aabbccddeeff")
  message(FATAL_ERROR "func4/func5 do not follow the settings:\n${demo}")
endif()

# setting, bad value, what the message must say
set(bad_cases
  "ZELMARI_VALUE_A|0011|expects exactly 16 hex digits.*has 4 characters"
  "ZELMARI_VALUE_B|00112233445566zz|expects exactly 16 hex digits.*character 15"
  "ZELMARI_STAGING_KEY|00|expects exactly 30 hex digits.*has 2 characters")
foreach(case IN LISTS bad_cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  list(GET parts 2 pattern)
  file(REMOVE_RECURSE "${WORK}")
  run_configure(log result -D${name}=${value})
  string(REGEX REPLACE "[ \n]+" " " flat "${log}")
  if(result EQUAL 0 OR NOT flat MATCHES "${name} ${pattern}")
    message(FATAL_ERROR "${name}=${value} was not refused as expected:\n${log}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "settings: 1 good and 3 bad configurations behaved")
