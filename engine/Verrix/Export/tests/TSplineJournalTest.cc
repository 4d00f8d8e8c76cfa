// A T-spline export recorded in the journal (this executable runs with VERRIX_JOURNAL_BASE set, so the
// journal is on from load): sphere966 imported from arrays and mapped, then the export's setters, its
// version, a mirror build and a save. The recorded program replays them (CTest entry
// VerrixTSplineJournalReplay) and must write the same file (VerrixTSplineJournalSameFile); the file of this
// run is kept as "<name>.first.kvf" for that comparison.
#include "Test/Utils/TextFile.hh"

#include "Verrix/Base/Basic.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The block around the engine work ends before any file is checked, so the export, the mesh and
// their destructors are all done by the time the journal is read. The setters use distinct values
// so that each can be found again in the recorded text.
TEST(TSplineJournal, TheExportsCallsAreRecorded)
{
    const char* base = std::getenv("VERRIX_JOURNAL_BASE");
    // A fatal check, because the path below cannot be built from a null pointer.
    ASSERT_NE(base, nullptr);
    const fs::path output = fs::path(base) / "journal_export.kvf";
    {
        // sphere966.off: comment lines, "OFF", the counts, the points, then triangles "3 a b c".
        std::vector<double> coords;
        std::vector<int> triangles;
        {
            std::ifstream file(testdata::mesh_path("sphere966"));
            std::stringstream in;
            // Lines starting with '#' would stop the numeric reads below; empty lines pass, since
            // >> skips them as whitespace.
            for (std::string line; std::getline(file, line);)
                if (line.empty() || line[0] != '#')
                    in << line << "\n";
            std::string magic;
            size_t points = 0, faces = 0, edges = 0;
            in >> magic >> points >> faces >> edges;
            coords.resize(3 * points);
            for (double& c : coords)
                in >> c;
            // The leading count of a face is read into n only to step past it; a, b and c are the
            // corner indices.
            for (size_t f = 0; f < faces; ++f) {
                int n = 0, a = 0, b = 0, c = 0;
                in >> n >> a >> b >> c;
                triangles.insert(triangles.end(), {a, b, c});
            }
            // A stream that has failed stays failed, so this one check covers a missing file, a
            // short header and a truncated list.
            ASSERT_TRUE(in && magic == "OFF") << "sphere966.off";
        }
        Verrix::Basic basic;
        {
            Verrix::Import::TriangleMesh import;
            import.set_stitch_boundary_on(false);
            ASSERT_TRUE(import.setup(int(coords.size() / 3), 0, coords.data(), int(triangles.size() / 3), triangles.data()).ok());
            basic.reset(import.release());
        }
        {
            // The scope destroys the setup after its commit and before the cross field is computed
            // on the same mesh.
            Verrix::DirectionField::Curvature::Setup setup(basic.modify());
            ASSERT_TRUE(setup.prepare().ok());
            ASSERT_TRUE(setup.set_regularity(0.5).ok());
            ASSERT_TRUE(setup.commit().ok());
        }
        ASSERT_TRUE(basic.cross_field_compute(0.0).ok());
        {
            Verrix::Map::Compute map(basic.modify());
            ASSERT_TRUE(map.prepare().ok());
            ASSERT_TRUE(map.set_target_face_number(1000).ok());
            ASSERT_TRUE(map.set_target_face_number_tolerance(100).ok());
            ASSERT_TRUE(map.commit().ok());
        }
        // Declared after basic, so it is destroyed first, while the mesh it was made from still
        // exists.
        Verrix::Export::TSpline tspline(basic.query());
        ASSERT_TRUE(tspline.set_edge_sample_number(2).ok());
        ASSERT_TRUE(tspline.set_interior_max_iteration_number(3).ok());
        // The double -1.0 is expected in the recorded program as plain -1.
        ASSERT_TRUE(tspline.set_interior_tolerance(-1.0).ok());
        ASSERT_TRUE(tspline.set_version(kurvant::VersionTag(12, 3, 0)).ok());
        // One cut index and one plane, matching the count 1 passed below; the plane goes through
        // the origin with its normal along x.
        const int cuts[] = {-1};
        const Verrix::Plane planes[] = {{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}}};
        ASSERT_TRUE(tspline.build_mirror_symmetry(1, cuts, planes).ok());
        ASSERT_TRUE(tspline.save(output.string().c_str()).ok());
    }
    // Checked first because fs::rename throws when the source is missing.
    ASSERT_TRUE(fs::exists(output));
    fs::path first = output;
    // Only the last extension is replaced: journal_export.kvf becomes journal_export.first.kvf.
    // The recorded save names the old path, so without the rename a replay would write over this
    // run's file.
    first.replace_extension(".first.kvf");
    fs::rename(output, first);

    const fs::path folder = ::Test::Utils::find_journal_folder(base);
    ASSERT_FALSE(folder.empty());
    const std::string program = ::Test::Utils::read_text_file(folder / "0001_journal.cc");
    const std::string header = ::Test::Utils::read_text_file(folder / "0000_journal.hh");
    // The includes are looked for in the header, the calls in the program.
    for (const char* include : {"Verrix/Export/ExportTSpline.hh", "kurvant/api.h", "Verrix/Base/Plane.hh"})
        EXPECT_NE(header.find(include), std::string::npos) << include << "\n" << header;
    // Each fragment is searched on its own, so their order is not checked. Variable names are cut
    // after the underscore to leave their endings open, and the save path is split so that the
    // folder does not matter.
    for (const char* call : {"new Verrix::Export::TSpline(", "->set_edge_sample_number(2));",
                             "->set_interior_max_iteration_number(3));", "->set_interior_tolerance(-1));",
                             "->set_version(kurvant::VersionTag(12, 3, 0)));", "int cut_indcs_", "[1] = {-1};",
                             "Verrix::Plane plnes_", "->build_mirror_symmetry(1, cut_indcs_", "->save(\"",
                             "journal_export.kvf\"));", "delete "})
        EXPECT_NE(program.find(call), std::string::npos) << call << "\n" << program;
}

} // namespace
