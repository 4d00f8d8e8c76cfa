// What the cross-field steps refuse, each before changing anything.
#include "../Scenario.hh"
#include "../WorkMeshes.hh"
#include "Verrix/Test/TestCrossField.hh"

TEST_MAIN_FUNCTION
{
    using Test::Suite::expect_refusal;
    return Test::Suite::run(
        argc, argv, {},
        [] {
            namespace CF = Test::CrossField;
            auto sphere = Test::Suite::import_file(Test::Suite::mesh("sphere966"));
            Verrix::IWorkMesh& m = sphere->modify();
            const std::uint64_t faces = m.face_number(), vertices = m.vertex_number();
            expect_refusal("a negative index without a cross field: 51", "Verrix::Error", 51,
                           [&] { CF::add_singularity_pair(m, -1, 0); });
            expect_refusal("a second index past the map: 51", "Verrix::Error", 51,
                           [&] { CF::add_singularity_pair(m, 0, 1 << 30); });
            expect_refusal("valid indices without a cross field: 87", "Verrix::Error", 87,
                           [&] { CF::add_singularity_pair(m, 0, 1); });
            expect_refusal("erase without a cross field: 87", "Verrix::Error", 87, [&] { CF::erase_singularity(m, 3); });
            expect_refusal("place with a bad index: 51", "Verrix::Error", 51, [&] { CF::place_singularity(m, -5, 3); });
            expect_refusal("clear without a cross field: 87", "Verrix::Error", 87, [&] { CF::clear_regularity_constraints(m); });
            {
                Verrix::CrossField::Compute holding(m);
                Test::Bridge::expect_success("CrossField::Compute::prepare", holding.prepare());
                expect_refusal("a constant field while an operation holds the lock: 50", "Verrix::Error", 50,
                               [&] { CF::Generate::constant(m); });
            }
            expect_refusal("an enum value outside RelativeIndex", "std::runtime_error", 0,
                           [&] { CF::split_edge(m, Test::RelativeIndex(3), 0.5); }, "Unhandled enum value for RelativeIndex");
            expect_refusal("a split parameter outside (0, 1): IGM::Error 1", "IGM::Error", 1,
                           [&] { CF::split_edge(m, Test::FIRST, 1.0); });
            expect_refusal("a face index out of range", "std::runtime_error", 0, [&] { CF::split_face(m, 1 << 30); });
            expect_refusal("weights (0.5, 0.5, 0): IGM::Error 1", "IGM::Error", 1, [&] { CF::split_face(m, 0, 0.5, 0.5); });
            expect_refusal("k = 0: Test::Error 1", "Test::Error", 1, [&] { CF::Collapse::random_edges(m, 0); });
            Test::Suite::check("the refusals changed nothing", m.face_number() == faces && m.vertex_number() == vertices);
        },
        Test::Suite::Expectation {13});
}
