cmake_minimum_required(VERSION 3.25)
# Compiles tests/compile/ignored_result.cpp with the project's own flags, twice: with every result used it
# must compile (so a wrong include path or flag cannot pass for a refusal), and with the results dropped
# it must fail on the attribute, once for the Status and once for the Result.
# Inputs: COMPILER, SOURCE, INCLUDE_DIR, FLAGS ("|"-separated), WORK_DIR.
string(REPLACE "|" ";" flags "${FLAGS}")
set(base ${COMPILER} -std=gnu++23 ${flags} -I${INCLUDE_DIR} -fsyntax-only ${SOURCE})
execute_process(COMMAND ${base} -DQP_KEEP_RESULTS RESULT_VARIABLE kept_code ERROR_VARIABLE kept_output
                WORKING_DIRECTORY ${WORK_DIR})
if(NOT kept_code EQUAL 0)
  message(FATAL_ERROR "The snippet with its results used does not compile:\n${kept_output}")
endif()
execute_process(COMMAND ${base} RESULT_VARIABLE dropped_code ERROR_VARIABLE dropped_output
                WORKING_DIRECTORY ${WORK_DIR})
if(dropped_code EQUAL 0)
  message(FATAL_ERROR "A dropped Result or Status compiled:\n${dropped_output}")
endif()
string(REGEX MATCHALL "error: ignoring returned value of type[^\n]*nodiscard" refusals "${dropped_output}")
list(LENGTH refusals refusal_count)
if(NOT refusal_count EQUAL 2)
  message(FATAL_ERROR "Expected the Status and the Result both refused, found ${refusal_count}:\n${dropped_output}")
endif()
message(STATUS "Both dropped results were refused")
