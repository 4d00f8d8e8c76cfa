# Compiles the replay program of a recorded journal against the engine's objects and the test-support
# headers, and runs it. Arguments: -DJOURNAL_BASE -DCXX -DINCLUDE -DLIBS (a ;-list) -DOUT.
file(GLOB programs "${JOURNAL_BASE}/Journal*/0001_journal.cc")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one journal program below ${JOURNAL_BASE}, found ${count}")
endif()
execute_process(COMMAND ${CXX} -std=c++20 -I${INCLUDE} ${programs} ${LIBS} -lpthread -o ${OUT}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the replay program does not compile:\n${out}\n${err}")
endif()
execute_process(COMMAND ${OUT} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the replay program failed (${ran}):\n${out}\n${err}")
endif()
message(STATUS "replayed ${programs}")
