// The option disable_export_t_spline through the exported interface: a test environment's command line
// switches it on for the rest of the process (hence a program of its own); the builds and the save then
// return Success without doing anything.
#include "ApiSphere.hh"

#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Environment.hh"
#include "Verrix/Test/TestTSpline.hh"

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(TSplineOption, DisabledExportChangesNothingAndWritesNothing)
{
    Verrix::Export::TSpline t(api_test::sphere());
    ASSERT_TRUE(t.build().ok());
    const int grips = ::Test::TSpline::grip_number(t.query());
    ASSERT_GT(grips, 0);

    const fs::path folder = fs::temp_directory_path() / ("tspline_option_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    {
        const char* arguments[] = {"tspline_option", "--", "--disable_export_t_spline-on"};
        ::Test::Bridge::Args::collect(3, arguments);
        ::Test::set_current_test_name("engine/Verrix/Export/tests/TSplineOptionTest.cc");
        ::Test::Environment environment(-1, 0);
        ASSERT_TRUE(t.set_refinement_level(2).ok());
        EXPECT_TRUE(t.build().ok());
        const int cut = -1;
        const Verrix::Plane plane {{0, 0, 0}, {1, 0, 0}};
        EXPECT_TRUE(t.build_mirror_symmetry(1, &cut, &plane).ok());
        EXPECT_EQ(::Test::TSpline::grip_number(t.query()), grips) << "the surface of the first build stays";
        EXPECT_TRUE(t.save((folder / "never").c_str()).ok());
        EXPECT_FALSE(fs::exists(folder / "never.kvf"));
        // Refusals of the setters are not affected.
        EXPECT_EQ(int(t.set_refinement_level(0).error_index()), 101);
    }
    fs::current_path(here);
    fs::remove_all(folder);
}

} // namespace
