// The cross-field steps on sphere966 with its computed cross field (singularity edits, splits, collapses,
// the collapse-and-undo round trip) and the constant field on a flat square: every condition holds.
#include "../Scenario.hh"
#include "../WorkMeshes.hh"
#include "Verrix/Test/TestCrossField.hh"

TEST_MAIN_FUNCTION
{
    return Test::Suite::run(argc, argv, {}, [] {
        namespace CF = Test::CrossField;
        auto sphere = Test::Suite::import_file(Test::Suite::mesh("sphere966"));
        Verrix::IWorkMesh& m = sphere->modify();
        Test::Suite::compute_cross_field(m);
        CF::add_singularity_pair(m, 0, 1);
        CF::place_singularity(m, 2, 5);
        CF::erase_singularity(m, 2);
        CF::clear_regularity_constraints(m);
        CF::Check::consistent(m);

        const std::uint64_t faces = m.face_number();
        CF::split_edge(m, Test::FIRST, 0.5);
        CF::split_edge(m, Test::MIDDLE, 0.25);
        CF::split_edge(m, Test::LAST, 0.75);
        CF::split_face(m, 7);
        CF::split_face(m, 11, 0.2, 0.3);
        Test::Suite::check("three edge splits and two face splits add 10 faces", m.face_number() == faces + 10);
        CF::split_all_edges(m);
        CF::Check::consistent(m);
        const std::uint64_t before = m.face_number();
        CF::split_all_faces(m);
        Test::Suite::check("split_all_faces ends with 3F faces", m.face_number() == 3 * before);
        CF::Check::consistent(m);
        Test::Suite::check("collapse_uncollapse returns true", CF::collapse_uncollapse(m));
        CF::Collapse::random_edges(m, 50);
        CF::Check::consistent(m);

        auto square = Test::Suite::import_flat_square(8);
        CF::Generate::constant(square->modify());
        CF::Check::constant(square->modify());
        CF::Check::consistent(square->modify());
    });
}
