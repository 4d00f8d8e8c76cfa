# Checks the dynamic symbol table of libVerrix15.so (run with -DNM=<nm> -DLIBRARY=<path>).
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# Keep only the symbol names (drop address and type).
string(REGEX REPLACE "(^|\n)[0-9a-fA-F]+ [A-Za-z] " "\\1" names "${listing}")
string(REPLACE "\n" ";" names "${names}")

set(required
  "Verrix::Outcome::error_message() const"
  "Verrix::Outcome::rethrow() const"
  "Verrix::Journal::Config::set_base_path(char const*)"
  "Verrix::Journal::Config::set_on(bool)"
  "Verrix::Journal::Config::on()"
  "Verrix::Journal::Config::base_path()"
  "Verrix::Journal::Config::output_path()"
  "Verrix::Progress::set_report(Progress::IReport*)"
  "Verrix::Progress::report()"
  "Verrix::Progress::set_sleep_duration(int)"
  "Verrix::Progress::sleep_duration()"
  "Verrix::ArrayT<int>::resize(unsigned long)"
  "Verrix::ArrayT<Verrix::Vector3T<double> >::ArrayT()"
  "typeinfo for Verrix::Outcome"
  "vtable for Progress::IReport")
set(failures "")
foreach(symbol ${required})
  list(FIND names "${symbol}" found)
  if(found EQUAL -1)
    string(APPEND failures "missing export: ${symbol}\n")
  endif()
endforeach()

# Everything exported belongs to namespace Verrix or is the host's progress interface.
foreach(symbol ${names})
  if(symbol STREQUAL "")
    continue()
  endif()
  if(NOT symbol MATCHES "^((typeinfo|typeinfo name|vtable) for )?(Verrix::|Progress::IReport)")
    string(APPEND failures "unexpected export: ${symbol}\n")
  endif()
  if(symbol MATCHES "Verrix::(guarded_call|track_usage|Error)")
    string(APPEND failures "internal symbol exported: ${symbol}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
