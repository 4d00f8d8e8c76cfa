# Compiles the replay program of a recorded journal against the engine's public headers and the
# test-support headers, links it with the shared library alone (found at run time through its folder),
# and runs it. Arguments: -DJOURNAL_BASE -DCXX -DINCLUDE -DLIBRARY (libVerrix15.so) -DOUT, and -DFLAGS
# (a list: the build's sanitizer flags, empty otherwise).
file(GLOB programs "${JOURNAL_BASE}/Journal*/0001_journal.cc")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one journal program below ${JOURNAL_BASE}, found ${count}")
endif()
get_filename_component(library_dir "${LIBRARY}" DIRECTORY)
# -DKERNEL_INCLUDE: the T-spline kernel's header folder, for journals of the T-spline export.
set(more_includes "")
if(DEFINED KERNEL_INCLUDE)
  set(more_includes -I${KERNEL_INCLUDE})
endif()
execute_process(COMMAND ${CXX} ${FLAGS} -std=c++20 -I${INCLUDE} ${more_includes} ${programs} ${LIBRARY} -Wl,-rpath,${library_dir}
                        -Wl,--no-undefined -o ${OUT}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the replay program does not compile:\n${out}\n${err}")
endif()
execute_process(COMMAND ${OUT} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the replay program failed (${ran}):\n${out}\n${err}")
endif()
message(STATUS "replayed ${programs}")
