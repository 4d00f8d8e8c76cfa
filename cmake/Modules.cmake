# Module helpers.
#
# engine_module(<Module> SOURCES ... [LIBS ...])
#   Builds engine/Verrix/<Module> as the OBJECT library verrix_<Module>. Every engine module ends up in
#   libVerrix15.so, and the target Verrix15_objects hands all of them (with their dependencies) to unit
#   tests, so a test holds exactly one copy of every process-wide object.
#
# rtk_module(<name> SOURCES ... [LIBS ...])
#   Builds a toolkit module as the OBJECT library rtk_<name>; consumers list the modules they need.
#
# project_test(<name> SOURCES ... LIBS ...)
#   A GoogleTest executable registered with CTest. Test data paths come from the target test_data.

function(engine_module module)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  set(target verrix_${module})
  add_library(${target} OBJECT ${M_SOURCES})
  target_link_libraries(${target} PUBLIC verrix_includes ${M_LIBS})
  target_compile_definitions(${target} PRIVATE VERRIX_BUILDING_LIBRARY)
  set_property(GLOBAL APPEND PROPERTY VERRIX15_MODULES ${target})
endfunction()

function(rtk_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  set(target rtk_${name})
  add_library(${target} OBJECT ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/rtk)
  target_link_libraries(${target} PUBLIC ${M_LIBS})
endfunction()

function(project_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_data GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
endfunction()
