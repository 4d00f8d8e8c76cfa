# Every dependency is a Debian package installed by scripts/setup.sh. Each is wrapped in a target named
# dep::<name> so that modules say what they use in one word.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(TBB REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenMesh REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(IPOPT REQUIRED IMPORTED_TARGET ipopt)
find_package(GMP QUIET)

add_library(dep_eigen INTERFACE)
target_link_libraries(dep_eigen INTERFACE Eigen3::Eigen)
add_library(dep::eigen ALIAS dep_eigen)

add_library(dep_tbb INTERFACE)
target_link_libraries(dep_tbb INTERFACE TBB::tbb Threads::Threads)
add_library(dep::tbb ALIAS dep_tbb)

add_library(dep_boost INTERFACE)
target_link_libraries(dep_boost INTERFACE Boost::headers)
add_library(dep::boost ALIAS dep_boost)

add_library(dep_openmesh INTERFACE)
target_link_libraries(dep_openmesh INTERFACE OpenMeshCore)
# OpenMesh's headers define _USE_MATH_DEFINES-style constants only with this switch.
target_compile_definitions(dep_openmesh INTERFACE _USE_MATH_DEFINES)
add_library(dep::openmesh ALIAS dep_openmesh)

add_library(dep_ipopt INTERFACE)
target_link_libraries(dep_ipopt INTERFACE PkgConfig::IPOPT)
add_library(dep::ipopt ALIAS dep_ipopt)

# LEMON's algorithms used here are header-only; its static archive is not built position-independent.
add_library(dep_lemon INTERFACE)
target_include_directories(dep_lemon SYSTEM INTERFACE /usr/include)
add_library(dep::lemon ALIAS dep_lemon)

# CGAL is header-only; it is found lazily by the modules that use it (its configuration is slow).
macro(use_cgal)
  if(NOT TARGET dep_cgal)
    find_package(CGAL REQUIRED)
    add_library(dep_cgal INTERFACE)
    target_link_libraries(dep_cgal INTERFACE CGAL::CGAL gmp mpfr)
    add_library(dep::cgal ALIAS dep_cgal)
  endif()
endmacro()
