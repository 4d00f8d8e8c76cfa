// Verrix::Export::TSpline through the exported interface alone (the shared library), on sphere966 with its
// map at 1000 faces: settings and their refusals, builds and their refusals, the surface kept or replaced,
// and the files `save` writes.
#include "ApiSphere.hh"

#include <gtest/gtest.h>

#include <functional>

#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Test/TestTSpline.hh"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using Verrix::Outcome;
using Verrix::Export::TSpline;



// Drives the export object through its public calls and checks the error number of each refusal,
// the state kept after it, and the files written. Saved files serve as fingerprints: equal bytes
// show that a refused build left the surface alone, different bytes that a new build replaced it.
// Files go to a folder owned by the running test. Within a test the steps build on each other,
// since setters, builds and scaling change the same object for the steps that follow.
std::string read_bytes(const fs::path& _path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder that lives as long as the object. The process id keeps parallel runs apart and
// the test name keeps tests apart. It must be created inside a running test, because
// current_test_info() is null outside one.
struct Folder
{
    Folder()
    {
        path = fs::temp_directory_path() / ("tspline_api_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left behind.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

TEST(TSplineExportApi, NewObjectAndItsSetters)
{
    TSpline t(api_test::sphere());
    EXPECT_EQ(t.refinement_level(), 1);
    EXPECT_EQ(t.edge_sample_number(), 3);
    // The value packs the three parts in decimal: 12 * 1000000 + 4 * 1000 + 0 = 12004000.
    EXPECT_EQ(t.version().value, 12004000u) << "the kernel's current behaviour version";
    EXPECT_EQ(::Test::TSpline::grip_number(t.query()), 0) << "empty before a build";
    EXPECT_EQ(t.save("never"), Outcome::EXPORT_TSPLINE_NOT_BUILT);

    struct Case
    {
        const char* what;
        // Stored as a function so that the setter runs in the loop below, in table order, and not
        // while the table is built.
        std::function<Outcome()> call;
        int expected;
    };
    // An expected 0 means accepted. The negative tolerance is accepted, while counts and levels
    // below their minimum are refused.
    const Case cases[] = {
        {"refinement 0", [&] { return t.set_refinement_level(0); }, 101},
        {"refinement -2", [&] { return t.set_refinement_level(-2); }, 101},
        {"interior iterations 0", [&] { return t.set_interior_max_iteration_number(0); }, 108},
        {"boundary iterations -3", [&] { return t.set_boundary_max_iteration_number(-3); }, 108},
        {"interior iterations -3", [&] { return t.set_interior_max_iteration_number(-3); }, 108},
        {"edge samples -1", [&] { return t.set_edge_sample_number(-1); }, 121},
        {"version 1002", [&] { return t.set_version(kurvant::VersionTag(0, 1, 2)); }, 112},
        {"version newer than the kernel", [&] { return t.set_version(kurvant::VersionTag(99, 0, 0)); }, 112},
        {"interior tolerance -5", [&] { return t.set_interior_tolerance(-5.0); }, 0},
        {"boundary tolerance 0.25", [&] { return t.set_boundary_tolerance(0.25); }, 0},
        {"edge samples 0", [&] { return t.set_edge_sample_number(0); }, 0},
        {"refinement 1 (unchanged)", [&] { return t.set_refinement_level(1); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(c.call().error_index()), c.expected) << c.what;
    // Refused values leave the stored ones.
    EXPECT_EQ(t.refinement_level(), 1);
    // Not the initial 3: the table's refused -1 changed nothing, but its accepted 0 was stored.
    EXPECT_EQ(t.edge_sample_number(), 0);
    EXPECT_EQ(t.version().value, 12004000u);
    EXPECT_TRUE(t.set_refinement_level(2).ok());
    EXPECT_EQ(t.refinement_level(), 2);
    // A version older than the kernel's is accepted, unlike the newer one in the table.
    EXPECT_TRUE(t.set_version(kurvant::VersionTag(12, 3, 0)).ok());
    EXPECT_EQ(t.version().value, 12003000u);
}

TEST(TSplineExportApi, BuildsRefusalsAndTheSurfaceTheyKeep)
{
    Folder folder;
    TSpline t(api_test::sphere());
    const Verrix::Plane plane {{0, 0, 0}, {1, 0, 0}};
    const int no_cut = -1;
    const int bad_cut = 5;
    // Plane number 0 (or below) with no arrays is a plain build.
    ASSERT_TRUE(t.build_mirror_symmetry(0, nullptr, nullptr).ok());
    // The baseline for the build at refinement level 2 at the end.
    const int grips = ::Test::TSpline::grip_number(t.query());
    EXPECT_GT(grips, 0);
    ASSERT_TRUE(t.save((folder.path / "first").c_str()).ok());
    const std::string first = read_bytes(folder.path / "first.kvf");
    {
        TSpline plain(api_test::sphere());
        ASSERT_TRUE(plain.build().ok());
        EXPECT_TRUE(::Test::TSpline::check_grip_correspondences(plain.query(), t.query(), 1e-9));
        // A negative plane number is a plain build even when the arrays are given.
        ASSERT_TRUE(t.build_mirror_symmetry(-4, &no_cut, &plane).ok());
        EXPECT_TRUE(::Test::TSpline::check_grip_correspondences(plain.query(), t.query(), 1e-9));
    }

    struct Case
    {
        const char* what;
        std::function<Outcome()> call;
        int expected;
    };
    // All cases run on the same built object, so each one must leave it ready for the next.
    const Case refusals[] = {
        {"null cut indices", [&] { return t.build_mirror_symmetry(1, nullptr, &plane); }, 115},
        {"null planes", [&] { return t.build_mirror_symmetry(1, &no_cut, nullptr); }, 116},
        {"cut index beyond the cuts", [&] { return t.build_mirror_symmetry(1, &bad_cut, &plane); }, 69},
        {"a tolerance in a mirror build",
         [&] {
             t.set_boundary_tolerance(0.1);
             const Outcome o = t.build_mirror_symmetry(1, &no_cut, &plane);
             // Reset after the build but before returning: the remaining steps share this object,
             // and the later plain build must not run with 0.1.
             t.set_boundary_tolerance(-1.0);
             return o;
         },
         117},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(int(c.call().error_index()), c.expected) << c.what;
        // The previous surface is kept.
        ASSERT_TRUE(t.save((folder.path / "again").c_str()).ok());
        // Compared after every refusal, so a failure names the case that touched the surface.
        EXPECT_EQ(read_bytes(folder.path / "again.kvf"), first) << c.what;
    }

    // A second build replaces the surface.
    ASSERT_TRUE(t.set_refinement_level(2).ok());
    ASSERT_TRUE(t.build().ok());
    // The higher refinement level must give more grips, which shows that the new surface was
    // really built with it.
    EXPECT_GT(::Test::TSpline::grip_number(t.query()), grips);
    ASSERT_TRUE(t.save((folder.path / "again").c_str()).ok());
    EXPECT_NE(read_bytes(folder.path / "again.kvf"), first);
}

TEST(TSplineExportApi, SaveNamesTheFileByItsLastComponentAndNeverSpoilsAnExistingOne)
{
    Folder folder;
    TSpline t(api_test::sphere());
    ASSERT_TRUE(t.build().ok());
    fs::create_directories(folder.path / "a.b");
    // The .obj ending and a bare final dot give way to .kvf, whereas .1 counts as part of the
    // name: out.1 becomes out.1.kvf. The dot in the folder a.b must not be taken for the start of
    // an ending.
    const struct
    {
        const char* given;
        const char* written;
    } names[] = {{"out", "out.kvf"},     {"out.obj", "out.kvf"}, {"out.", "out.kvf"},
                 {"out.1", "out.1.kvf"}, {"a.b/out", "a.b/out.kvf"}};
    for (const auto& n : names) {
        // Three rows write the same out.kvf. Without the removal, a file left by an earlier row
        // would satisfy the check below.
        fs::remove(folder.path / n.written);
        EXPECT_TRUE(t.save((folder.path / n.given).c_str()).ok()) << n.given;
        EXPECT_TRUE(fs::is_regular_file(folder.path / n.written)) << n.given;
    }
    // This file would appear if the ending were cut at the folder's dot.
    EXPECT_FALSE(fs::exists(folder.path / "a.kvf"));
    EXPECT_FALSE(fs::exists(folder.path / "out"));

    // No name, or an empty one: 1, nothing written.
    EXPECT_EQ(t.save(nullptr), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    EXPECT_EQ(t.save(""), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    // A relative path: an empty name with the ending added would land in the working directory.
    EXPECT_FALSE(fs::exists(".kvf"));

    // A folder that does not exist: 1.
    EXPECT_EQ(t.save((folder.path / "missing" / "out").c_str()), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    EXPECT_FALSE(fs::exists(folder.path / "missing"));

    // A write that fails part-way (the file size limit) leaves an existing file as it was, and no
    // temporary file behind.
    const fs::path kept = folder.path / "kept.kvf";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // size limit applies.
    std::ofstream(kept) << "an earlier file";
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process. When it is
    // ignored, the write fails with an error that save can report.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit drops, to 64 bytes. The hard limit stays, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The outcome is only stored here and checked once the limit is lifted, because the limit
    // holds for every file the process writes, including test output sent to a file.
    const Outcome o = t.save(kept.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(o, Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    EXPECT_EQ(read_bytes(kept), "an earlier file");
    int files = 0;
    // Counts names that begin with "kept", so the target itself makes 1 and a leftover temporary
    // file named after it would make 2.
    for (const auto& entry : fs::directory_iterator(folder.path))
        files += entry.path().filename().string().rfind("kept", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1) << "no temporary file left";
}

// The temporary file beside the target is created exclusively: files that already hold the names it
// would take are passed over, neither overwritten nor moved onto the target.
TEST(TSplineExportApi, SaveNeverTakesOverAFileAtItsTemporaryName)
{
    Folder folder;
    TSpline t(api_test::sphere());
    ASSERT_TRUE(t.build().ok());
    const fs::path target = folder.path / "out.kvf";
    std::vector<fs::path> others;
    // Occupies the names with this process's id and the numbers 0 to 63. They match only because
    // save runs in the same process.
    for (int k = 0; k < 64; ++k) {
        others.push_back(folder.path / ("out.kvf.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(k)));
        std::ofstream(others.back()) << "someone else's " << k;
    }
    ASSERT_TRUE(t.save(target.c_str()).ok());
    // A result of 0 would mean the target starts with the text of an occupying file, so one of
    // them had been moved onto it.
    EXPECT_NE(read_bytes(target).rfind("someone else's", 0), 0u);
    // Each file carries its own number, so an exchange between two of them would show as well.
    for (std::size_t k = 0; k < others.size(); ++k)
        EXPECT_EQ(read_bytes(others[k]), "someone else's " + std::to_string(k)) << others[k];
}

TEST(TSplineExportApi, VersionFunctionsOfTheTestInterface)
{
    TSpline t(api_test::sphere());
    ASSERT_TRUE(::Test::TSpline::set_version(t, 12, 3, 0).ok());
    EXPECT_EQ(::Test::TSpline::set_version(t, 0, 1, 2), Outcome::EXPORT_TSPLINE_VERSION_INVALID);
    // Starts from nonzero values, so the zero sum below shows that the call wrote all three.
    unsigned major = 9, minor = 9, patch = 9;
    ::Test::TSpline::version(t.query(), major, minor, patch);
    EXPECT_EQ(major + minor + patch, 0u) << "no surface yet";
    ASSERT_TRUE(t.build().ok());
    ::Test::TSpline::version(t.query(), major, minor, patch);
    // The refused 0.1.2 left 12.3.0 in place, and the build made the surface with it.
    EXPECT_EQ(major, 12u);
    EXPECT_EQ(minor, 3u);
    EXPECT_EQ(patch, 0u);

    TSpline u(api_test::sphere());
    ASSERT_TRUE(u.build().ok());
    const double diameter = 2.0; // sphere966 lies in the unit sphere
    // t was built with version 12.3.0 and u with the default one; their grips agree within 2e-9.
    EXPECT_TRUE(::Test::TSpline::check_grip_correspondences(t.query(), u.query(), 1e-9 * diameter));
    // With no tolerance the same pair fails, so the two are close but not identical and the check
    // does compare positions.
    EXPECT_FALSE(::Test::TSpline::check_grip_correspondences(t.query(), u.query(), 0.0));
    // Scale by 1 makes no edit; 2 breaks the correspondence and 0.5 brings it back. The surface the export
    // keeps is the object's own (query hands out a reference to it).
    kurvant::Surface& surface = const_cast<kurvant::Surface&>(u.query());
    EXPECT_NO_THROW(::Test::TSpline::scale(surface, 1.0));
    EXPECT_TRUE(::Test::TSpline::check_grip_correspondences(t.query(), u.query(), 1e-9 * diameter));
    // Edits u's own surface in place, so each check from here on depends on the scalings before
    // it: 2 * 0.5 restores the original size.
    EXPECT_NO_THROW(::Test::TSpline::scale(surface, 2.0));
    EXPECT_FALSE(::Test::TSpline::check_grip_correspondences(t.query(), u.query(), 1e-9 * diameter));
    EXPECT_NO_THROW(::Test::TSpline::scale(surface, 0.5));
    EXPECT_TRUE(::Test::TSpline::check_grip_correspondences(t.query(), u.query(), 1e-9 * diameter));
    EXPECT_EQ(::Test::TSpline::grip_number(u.query()), ::Test::TSpline::grip_number(t.query()));
}

} // namespace
