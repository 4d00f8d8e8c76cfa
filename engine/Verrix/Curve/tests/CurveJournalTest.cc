// A curve batch session recorded in the journal (this executable runs with VERRIX_JOURNAL_BASE set, so the
// journal is on from load): every call is recorded with its arrays, the definitions by the names booked
// for them and the curve file by its name; the recorded program replays them (CTest entry
// VerrixCurveJournalReplay), each call checked for success as the journal records it.
#include "Test/Utils/TextFile.hh"

#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(CurveJournal, TheOperationsCallsAreRecorded)
{
    const char* base = std::getenv("VERRIX_JOURNAL_BASE");
    ASSERT_NE(base, nullptr);
    const fs::path curve = fs::path(base) / "arc.d";
    {
        std::ofstream(curve) << "Type: nubs\nDegree: 2\nForm: open\nNumber of knots: 2\nKnots and multiplicities:\n"
                                "0 2\n1 2\nPoints:\n0 2 0\n1 2 0.02\n2 2 0\n";
        std::ofstream(fs::path(base) / "arc.cdm") << "Vertices: 6 7 8\nParameters: 0 0.5 1\n";
    }
    {
        // A 2 x 2 grid of unit squares, vertex 3j + i at (i, j, 0).
        std::vector<double> coords;
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i)
                coords.insert(coords.end(), {double(i), double(j), 0.0});
        std::vector<int> tris;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int a = 3 * j + i;
                tris.insert(tris.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
            }
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE((imp.setup<double, int>(9, 0, coords.data(), 8, tris.data()).ok()));
        Verrix::WorkMeshPtr mesh(imp.release());
        Verrix::Curve::Add::Batch batch(mesh.modify());
        ASSERT_TRUE(batch.prepare().ok());
        ASSERT_TRUE(batch.set_assign_tolerance(0.01).ok());
        const double knots[] = {0, 0, 0, 1, 1, 1};
        const Verrix::Vector3d points[] = {{0, 0, 0}, {1, 0, 0.02}, {2, 0, 0}};
        const Verrix::Curve::IDefine* spline = nullptr;
        ASSERT_TRUE(batch.b_spline(spline, 2, 6, knots, points, nullptr, false).ok());
        const int chain[] = {0, 1, 2};
        const double parameters[] = {0, 0.5, 1};
        ASSERT_TRUE(batch.assign(spline, 3, chain, parameters).ok());
        const int pairs[] = {1, 4, 4, 7};
        ASSERT_TRUE(batch.edges(2, pairs).ok());
        ASSERT_TRUE(batch.file(curve.string().c_str()).ok());
        ASSERT_TRUE(batch.commit().ok());
        ASSERT_TRUE(batch.prepare().ok());
        const Verrix::Curve::IDefine* circle = nullptr;
        ASSERT_TRUE(batch.circle(circle, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}).ok());
        ASSERT_TRUE(batch.edge(4, 5).ok());
        batch.cancel();
    }
    const fs::path folder = ::Test::Utils::find_journal_folder(base);
    ASSERT_FALSE(folder.empty());
    const std::string program = ::Test::Utils::read_text_file(folder / "0001_journal.cc");
    const std::string header = ::Test::Utils::read_text_file(folder / "0000_journal.hh");
    EXPECT_NE(header.find("Verrix/Curve/CurveAddBatch.hh"), std::string::npos) << header;
    for (const char* call : {"new Verrix::Curve::Add::Batch", "->set_assign_tolerance(0.01));", "; // referenced pointer",
                             "->b_spline(bspl_", "->assign(bspl_", "->edges(2, vrtx_indcs_", "->file(\"", "arc.d\"));",
                             "->circle(crcl_", "->edge(4, 5));", "->commit());", "->cancel();"})
        EXPECT_NE(program.find(call), std::string::npos) << call << "\n" << program;
}

} // namespace
