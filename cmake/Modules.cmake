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
# project_test(<name> [UNITY] SOURCES ... LIBS ... [LABELS ...])
#   A GoogleTest executable registered with CTest, its tests carrying the given CTest labels (`threads`:
#   the tests that scripts/test-sanitize.sh thread runs under ThreadSanitizer). Test data paths come from
#   the target test_data.
#   UNITY compiles its sources in unity batches of RETOPO_UNITY_TEST_BATCH: most of a test unit's cost is
#   the headers (GoogleTest, OpenMesh, the engine's) and the template instantiations every unit of the
#   program pays again, so a batch of eight costs about what three sources cost on their own. Only for
#   programs whose sources share no file-scope names (anonymous namespaces included) and put no
#   using-directive or macro at file scope, so that no source sees another's names;
#   -DRETOPO_UNITY_TESTS=OFF compiles every source on its own.
#
# retopo_unity_groups(<target> GROUP <source>... [GROUP <source>...]...)
#   Compiles each GROUP of the target's sources as one unit (a batch file in the build folder that
#   includes them), for modules of many small units whose cost is mostly the headers every unit parses
#   again. A group may only hold sources whose file-scope names (anonymous namespaces, static functions,
#   namespace-scope constants and aliases) no other source of the group uses, and that put no
#   using-directive or macro at file scope; cmake/unity_groups.py checks a list of sources and proposes
#   such groups, and the test UnityGroups runs its --check on every group (an edit that gives two sources
#   of a group a shared file-scope name fails it). Sources in no group are compiled on their own, as are all of them with
#   -DRETOPO_UNITY_MODULES=OFF.

option(RETOPO_UNITY_TESTS "Compile the sources of test programs marked UNITY in unity batches" ON)
option(RETOPO_UNITY_MODULES "Compile the unity groups of library modules as one unit each" ON)
set(RETOPO_UNITY_TEST_BATCH 8 CACHE STRING "Sources per unity batch of a test program")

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

# The unity batches of a test program: <build folder>/<name>_unity_<i>.cc, each including up to
# RETOPO_UNITY_TEST_BATCH of the sources in `sources_var` by paths relative to the build folder. The batches
# are the same text in every checkout, so the compiler cache serves them to a clone in another folder (CMake's
# own unity sources name each source by its absolute path). Replaces the C++ sources in `sources_var` by the
# batches; a batch file is rewritten only when its text changes.
function(project_test_unity_batches name sources_var)
  set(kept "")
  set(batches "")
  set(text "")
  set(count 0)
  foreach(src IN LISTS ${sources_var})
    if(NOT src MATCHES "\\.(cc|cpp|cxx)$")
      list(APPEND kept ${src})
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${path})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL RETOPO_UNITY_TEST_BATCH)
      list(LENGTH batches index)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity_${index}.cc)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}" @ONLY)
      list(APPEND batches ${batch})
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH batches index)
    set(batch ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity_${index}.cc)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${text}" @ONLY)
    list(APPEND batches ${batch})
  endif()
  set(${sources_var} ${batches} ${kept} PARENT_SCOPE)
endfunction()

# Writes <build folder>/<file> including `sources` (absolute paths) by paths relative to the build folder,
# so that the text, and with it the compiler cache's key, is the same in every checkout. The file is
# rewritten only when its text changes.
function(retopo_write_batch file)
  set(text "")
  foreach(path IN LISTS ARGN)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${path})
    string(APPEND text "#include \"${relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${file} CONTENT "${text}" @ONLY)
endfunction()

function(retopo_unity_groups target)
  if(NOT RETOPO_UNITY_MODULES)
    return()
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "retopo_unity_groups: no target ${target}")
  endif()
  set_property(GLOBAL APPEND PROPERTY RETOPO_UNITY_GROUP_FILES ${CMAKE_CURRENT_LIST_FILE})
  get_target_property(sources ${target} SOURCES)
  set(absolute "")
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND absolute ${path})
  endforeach()
  set(group "")
  set(index 0)
  foreach(arg IN LISTS ARGN ITEMS GROUP)
    if(arg STREQUAL "GROUP")
      if(group)
        list(LENGTH group size)
        if(size GREATER 1)
          set(batch ${target}_group_${index}.cc)
          retopo_write_batch(${batch} ${group})
          list(REMOVE_ITEM absolute ${group})
          list(APPEND absolute ${CMAKE_CURRENT_BINARY_DIR}/${batch})
          math(EXPR index "${index} + 1")
        endif()
      endif()
      set(group "")
      continue()
    endif()
    get_filename_component(path ${arg} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT path IN_LIST absolute)
      message(FATAL_ERROR "retopo_unity_groups(${target}): ${arg} is not a source of ${target} (or in two groups)")
    endif()
    get_source_file_property(options ${path} COMPILE_OPTIONS)
    get_source_file_property(definitions ${path} COMPILE_DEFINITIONS)
    if(options OR definitions)
      message(FATAL_ERROR "retopo_unity_groups(${target}): ${arg} has flags of its own and cannot join a group")
    endif()
    list(APPEND group ${path})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${absolute})
endfunction()

function(project_test name)
  cmake_parse_arguments(T "UNITY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(sources ${T_SOURCES})
  if(T_UNITY AND RETOPO_UNITY_TESTS)
    project_test_unity_batches(${name} sources)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_data GTest::gtest GTest::gtest_main GTest::gmock)
  math(EXPR timeout "900 * ${RETOPO_TEST_TIMEOUT_SCALE}")
  if(T_LABELS)
    if("threads" IN_LIST T_LABELS)
      set_property(GLOBAL APPEND PROPERTY RETOPO_THREADS_TEST_TARGETS ${name})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout} LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  endif()
endfunction()
