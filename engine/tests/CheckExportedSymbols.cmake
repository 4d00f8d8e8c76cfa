# Checks the dynamic symbol table of libVerrix15.so (run with -DNM=<nm> -DLIBRARY=<path>). -DLEAK=<name>
# adds one more symbol name to the listing, so that a test can show that a leaked internal symbol fails
# the check.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# Keep only the symbol names (drop address and type).
string(REGEX REPLACE "(^|\n)[0-9a-fA-F]+ [A-Za-z] " "\\1" names "${listing}")
string(REPLACE "\n" ";" names "${names}")
if(DEFINED LEAK)
  list(APPEND names "${LEAK}")
endif()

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
  "Verrix::Curve::Add::Batch::Batch(Verrix::IWorkMesh&)"
  "Verrix::Curve::Add::Batch::file(char const*)"
  "Verrix::Curve::BSpline::BSpline(char const*, Verrix::Invariance::Transform const&)"
  "Verrix::Curve::BSpline::save(char const*) const"
  "Verrix::Curve::Query::Query(Verrix::IWorkMesh const&)"
  "typeinfo for Verrix::Outcome"
  "vtable for Progress::IReport"
  "Test::Environment::Environment(int, unsigned int)"
  "Test::Environment::~Environment()"
  "Test::set_current_test_name(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
  "Test::Outcome::make(Verrix::Outcome const&)"
  "Test::Bridge::expect_success(char const*, Verrix::Outcome const&)"
  "Test::Bridge::expect_outcome(char const*, Verrix::Outcome const&, Verrix::Outcome::ErrorIndex)"
  "Test::Bridge::record_condition(char const*, Base::CodeLink const&, bool)"
  "Test::Bridge::Args::collect(int, char const* const*)"
  "Test::Args::child_process()"
  "Test::Bridge::Checksum::Report::write()"
  "Test::Bridge::Checksum::Report::compose(int, char const* const*)"
  "Test::Bridge::Time::report_filename()")

# The test entry points of namespace Test, by qualified name (an argument list or an ABI tag follows).
set(test_entry_points
  Environment::Environment Environment::~Environment Environment::operator=
  current_test_name set_current_test_name output_root_dir current_test_output_dir baseline_root_dir
  current_baseline_dir test_source_root_dir make_path_relative
  Outcome::make Outcome::text
  Bridge::expect_success Bridge::expect_failure Bridge::expect_outcome Bridge::record_outcome
  Bridge::ignore_outcome Bridge::record_condition
  Bridge::Args::collect Bridge::Args::collect_from_variable Bridge::Args::get Bridge::Args::process_name
  Args::child_process
  Bridge::Checksum::Report::write Bridge::Checksum::Report::compose Bridge::Time::report_filename)
# The exported solver, cross-field and map tests.
list(APPEND required
  "Test::TAVIS::Eigen::serialization()"
  "Test::TAVIS::NewtonSolver::elimination()"
  "Test::TAVIS::ConstrainedSolver::solve(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, int, int, int)"
  "Test::TAVIS::ConstrainedSolver::solve_cross_field(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, int)"
  "Test::TAVIS::MultiDimConstrainedSolver::resolve()"
  "Test::TAVIS::SubProblemSolver::resolve()"
  "Test::CrossField::split_edge(Verrix::IWorkMesh&, Test::RelativeIndex, double)"
  "Test::CrossField::collapse_uncollapse(Verrix::IWorkMesh const&)"
  "Test::Decimation::decimate(char const*)"
  "Test::IGM::quantize(char const*, Test::IGM::QuantizeOptions const&)"
  "Test::Map::collapse_uncollapse_halfedges(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
  "Test::TSpline::default_version(Verrix::IWorkMesh const&)"
  "Test::TSpline::custom_version(Verrix::IWorkMesh const&, unsigned int, unsigned int, unsigned int)"
  "Test::TSpline::invalid_version(Verrix::IWorkMesh const&)"
  "Test::TSpline::set_version(Verrix::Export::TSpline&, unsigned int, unsigned int, unsigned int)"
  "Test::TSpline::version(kurvant::Surface const&, unsigned int&, unsigned int&, unsigned int&)"
  "Test::TSpline::grip_number(kurvant::Surface const&)"
  "Test::TSpline::check_grip_correspondences(kurvant::Surface const&, kurvant::Surface const&, double)"
  "Test::TSpline::scale(kurvant::Surface&, double)"
  "Verrix::Export::TSpline::TSpline(Verrix::IWorkMesh const&)"
  "Verrix::Export::TSpline::build()"
  "Verrix::Export::TSpline::build_mirror_symmetry(int, int const*, Verrix::Plane const*)"
  "Verrix::Export::TSpline::save(char const*) const"
  "Verrix::Export::TSpline::query() const"
  "Verrix::PlaneFrame::complete()")
list(APPEND test_entry_points
  TAVIS::Eigen::serialization TAVIS::NewtonSolver::elimination TAVIS::ConstrainedSolver::solve
  TAVIS::ConstrainedSolver::solve_cross_field TAVIS::MultiDimConstrainedSolver::resolve TAVIS::SubProblemSolver::resolve
  CrossField::add_singularity_pair CrossField::erase_singularity CrossField::place_singularity
  CrossField::clear_regularity_constraints CrossField::split_all_edges CrossField::split_all_faces CrossField::split_edge
  CrossField::split_face CrossField::collapse_uncollapse CrossField::Generate::constant CrossField::Check::consistent
  CrossField::Check::constant CrossField::Collapse::random_edges
  Decimation::decimate IGM::quantize Map::collapse_uncollapse_halfedges
  TSpline::default_version TSpline::custom_version TSpline::invalid_version TSpline::set_version TSpline::version
  TSpline::grip_number TSpline::check_grip_correspondences TSpline::scale)

set(failures "")
foreach(symbol ${required})
  list(FIND names "${symbol}" found)
  if(found EQUAL -1)
    string(APPEND failures "missing export: ${symbol}\n")
  endif()
endforeach()

# Everything exported belongs to namespace Verrix, is the host's progress interface or is one of the test
# entry points.
foreach(symbol ${names})
  if(symbol STREQUAL "")
    continue()
  endif()
  if(symbol MATCHES "^Test::")
    string(REGEX REPLACE "^Test::([^([]*)[([].*$" "\\1" qualified "${symbol}")
    if(NOT qualified IN_LIST test_entry_points)
      string(APPEND failures "unexpected export: ${symbol}\n")
    endif()
  elseif(NOT symbol MATCHES "^((typeinfo|typeinfo name|vtable) for )?(Verrix::|Progress::IReport)")
    string(APPEND failures "unexpected export: ${symbol}\n")
  endif()
  if(symbol MATCHES "Verrix::(guarded_call|track_usage|Error)")
    string(APPEND failures "internal symbol exported: ${symbol}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
