# Configures with every optional package hidden, as on a machine with only a
# compiler and CMake: each part must say what it needs and be skipped, and the
# library must still build and work. Asking for a part whose package is
# missing must stop configuration with a message naming that package.
#   cmake -DSOURCE=... -DWORK=... -P check.cmake

set(hidden
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DZELMARI_GTEST_SOURCE_DIR=${WORK}/no-googletest-here
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON)

function(run_configure out_var result_var)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" ${hidden} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}${err}")
  set(${out_var} "${flat}" PARENT_SCOPE)
  set(${result_var} "${result}" PARENT_SCOPE)
endfunction()

run_configure(log result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring without the optional packages failed:\n${log}")
endif()
foreach(line
    "the test suite: skipped, it needs GoogleTest"
    "the zelmari tool: skipped, it needs CLI11"
    "the benchmark: skipped, it needs Google Benchmark and OpenSSL")
  string(FIND "${log}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no status line \"${line}\" in:\n${log}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the library alone failed:\n${out}")
endif()
if(EXISTS "${WORK}/bin/zelmari")
  message(FATAL_ERROR "the tool was built although CLI11 was hidden")
endif()
execute_process(COMMAND "${WORK}/bin/zelmari-demo" OUTPUT_VARIABLE demo RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo host failed against the library built alone:\n${demo}")
endif()

# setting asked for, what the message must say
set(asked
  "ZELMARI_BUILD_TESTS|the test suite needs GoogleTest"
  "ZELMARI_BUILD_TOOL|the zelmari tool needs CLI11"
  "ZELMARI_BUILD_BENCH|the benchmark needs Google Benchmark and OpenSSL")
foreach(case IN LISTS asked)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 pattern)
  run_configure(log result -D${name}=ON)
  string(FIND "${log}" "${name} is ON, but ${pattern}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${name}=ON with its package missing was not refused as expected:\n${log}")
  endif()
endforeach()
# A value that is neither AUTO nor a yes or a no is refused, not taken as ON.
run_configure(log result -DZELMARI_BUILD_TOOL=maybe)
string(FIND "${log}" "ZELMARI_BUILD_TOOL expects AUTO, ON or OFF" at)
if(result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "ZELMARI_BUILD_TOOL=maybe was not refused as expected:\n${log}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "optional parts: skipped when missing, refused when asked for")
