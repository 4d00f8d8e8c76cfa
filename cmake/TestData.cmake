# The real meshes of Debian's libcgal-demo are unpacked into the build tree once. A missing archive is an
# error: tests that need real meshes must not silently skip.
set(CGAL_DATA_ARCHIVE "/usr/share/doc/libcgal-dev/data.tar.gz" CACHE FILEPATH "libcgal-demo data archive")
set(TEST_DATA_DIR "${CMAKE_BINARY_DIR}/data")
if(NOT EXISTS "${TEST_DATA_DIR}/meshes/fandisk.off")
  if(NOT EXISTS "${CGAL_DATA_ARCHIVE}")
    message(FATAL_ERROR "Test meshes: ${CGAL_DATA_ARCHIVE} is missing; run scripts/setup.sh")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/data-unpack")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar xzf "${CGAL_DATA_ARCHIVE}" data/meshes
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/data-unpack"
    RESULT_VARIABLE untar_result)
  if(NOT untar_result EQUAL 0 OR NOT EXISTS "${CMAKE_BINARY_DIR}/data-unpack/data/meshes/fandisk.off")
    message(FATAL_ERROR "Test meshes: could not unpack ${CGAL_DATA_ARCHIVE}")
  endif()
  file(REMOVE_RECURSE "${TEST_DATA_DIR}")
  file(RENAME "${CMAKE_BINARY_DIR}/data-unpack/data" "${TEST_DATA_DIR}")
  file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/data-unpack")
endif()
