// The T-spline version tests on sphere966 with its map at 1000 faces (the default, a custom and an invalid
// behaviour version), and the surface functions of the test interface on the surfaces of two builds: the
// version read back, the grip count (also as kvf-info reads it from the saved file), grip correspondences and the scaling round trip. Every condition holds.
#include "../Scenario.hh"
#include "../WorkMeshes.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Test/TestTSpline.hh"

#include <cstdio>
#include <filesystem>
#include <string>

// The "grips" count that kvf-info reports for a surface file (-1 when it cannot be run or read).
static int kvf_info_grips(const std::string& _file)
{
    std::string line;
    if (FILE* pipe = ::popen(("'" VERRIX_SUITE_KVF_INFO "' '" + _file + "'").c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            line += buffer;
        if (::pclose(pipe) != 0)
            return -1;
    }
    const size_t key = line.find("\"grips\"");
    if (key == std::string::npos)
        return -1;
    size_t at = line.find(':', key);
    if (at == std::string::npos)
        return -1;
    return std::atoi(line.c_str() + at + 1);
}

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(
        argc, argv, {},
        [] {
            namespace TS = Test::TSpline;
            auto sphere = Test::Suite::import_file(Test::Suite::mesh("sphere966"));
            Verrix::IWorkMesh& m = sphere->modify();
            Test::Suite::compute_map(m, 1000);
            TS::default_version(m);
            TS::custom_version(m, 12, 3, 0);
            TS::invalid_version(m);

            Verrix::Export::TSpline a(m);
            Test::Bridge::expect_success("Test::TSpline::set_version(a, 12, 3, 0)", TS::set_version(a, 12, 3, 0));
            Test::Bridge::expect_success("a.build()", a.build());
            unsigned major = 0, minor = 0, patch = 0;
            TS::version(a.query(), major, minor, patch);
            Test::Suite::check("version(a.query()) is (12, 3, 0)", major == 12 && minor == 3 && patch == 0);
            const int grips = TS::grip_number(a.query());
            Test::Suite::check("grip_number(a.query()) > 0", grips > 0);
            const std::string file = (std::filesystem::path(::Test::current_test_output_dir()) / "a.kvf").string();
            Test::Bridge::expect_success("a.save(a.kvf)", a.save(file.c_str()));
            Test::Suite::check("grip_number(a.query()) == kvf-info's grips of a.kvf", kvf_info_grips(file) == grips);

            Verrix::Export::TSpline b(m);
            Test::Bridge::expect_success("b.build()", b.build());
            // sphere966 lies in the unit sphere: diameter 2.
            const double tolerance = 1e-9 * 2.0;
            Test::Suite::check("grip_number(b.query()) == grip_number(a.query())", TS::grip_number(b.query()) == grips);
            Test::Suite::check("check_grip_correspondences(a, b, 1e-9 diameter)",
                               TS::check_grip_correspondences(a.query(), b.query(), tolerance));
            Test::Suite::check("!check_grip_correspondences(a, b, 0)",
                               !TS::check_grip_correspondences(a.query(), b.query(), 0.0));

            // The export keeps the surface it hands out; the test interface scales it in place.
            kurvant::Surface& surface = const_cast<kurvant::Surface&>(b.query());
            TS::scale(surface, 1.0);
            Test::Suite::check("scale 1.0 keeps the correspondence",
                               TS::check_grip_correspondences(a.query(), b.query(), tolerance));
            TS::scale(surface, 2.0);
            Test::Suite::check("scale 2.0 breaks it", !TS::check_grip_correspondences(a.query(), b.query(), tolerance));
            TS::scale(surface, 0.5);
            Test::Suite::check("scale 0.5 restores it", TS::check_grip_correspondences(a.query(), b.query(), tolerance));
            Test::Suite::check("the grip count is unchanged by scaling", TS::grip_number(b.query()) == grips);
        },
        Test::Suite::Expectation {16});
}
