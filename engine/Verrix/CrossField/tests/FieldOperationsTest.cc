/*
 * Runs the field operations on meshes made in code and checks both their results and the outcome
 * codes of refused calls. Each test turns a soup into a work mesh with `import` and then takes
 * operations through prepare, setters and commit or cancel. An active operation holds the mesh
 * lock, so the order of steps matters: curvature data must exist before the filter can prepare,
 * and a cross field before singularities can be queried or moved. Expected values come from the
 * shape itself, such as curvature 1/r on a cylinder or an index sum of 8 on a cube.
 */
#include "FieldMeshes.hh"

#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/CrossField/CrossFieldQuery.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/DirectionField/DirectionFieldQuery.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Singularity/SingularityMoveSingle.hh"
#include "Verrix/Singularity/SingularityQuery.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Verrix::Outcome;
namespace Curvature = Verrix::DirectionField::Curvature;

std::unique_ptr<Verrix::WorkMeshPtr> import(const field_meshes::Soup& _soup)
{
    Verrix::Import::TriangleMesh imp;
    const Outcome o = imp.setup<double, int>(int(_soup.points.size()), _soup.points.data(), _soup.triangle_number(),
                                             _soup.triangles.data());
    // ASSERT returns without a value and so cannot be used in a function that returns one. After a
    // failure here the run goes on to `release`.
    EXPECT_EQ(o, Outcome::SUCCESS);
    return std::make_unique<Verrix::WorkMeshPtr>(imp.release());
}

double dot(const Verrix::Vector3d& _a, const Verrix::Vector3d& _b) { return _a.x * _b.x + _a.y * _b.y + _a.z * _b.z; }

// On an evenly meshed open cylinder: the largest curvature is 1/r, mid-cylinder directions run along the
// axis, and the cross field gives one cross per face.
TEST(FieldOperations, CylinderCurvatureDirectionsAndCrossField)
{
    const double r = 2.0;
    const auto soup = field_meshes::cylinder(r, 72, 70);
    auto mesh = import(soup);
    ASSERT_FALSE(mesh->null());
    Verrix::IWorkMesh& m = mesh->modify();

    Curvature::Estimate estimate(m);
    ASSERT_EQ(estimate.prepare(), Outcome::SUCCESS);
    ASSERT_EQ(estimate.commit(), Outcome::SUCCESS);
    EXPECT_FALSE(estimate.active());

    const Curvature::Query curvature(m);
    double largest = -1.0, smallest = -1.0;
    ASSERT_EQ(curvature.magnitude_max(largest), Outcome::SUCCESS);
    ASSERT_EQ(curvature.magnitude_min(smallest), Outcome::SUCCESS);
    // Magnitudes are stored in units of `magnitude_unit`, so the product is the real curvature
    // times r. With r = 2 the largest curvature must lie between 0.45 and 0.55; along the axis a
    // cylinder is straight, so the smallest stays below 0.05.
    EXPECT_NEAR(largest * curvature.magnitude_unit() * r, 1.0, 0.1);
    EXPECT_LT(smallest * curvature.magnitude_unit() * r, 0.1);

    const Verrix::DirectionField::Query directions(m);
    const double height = soup.points.back().z;
    int checked = 0;
    for (int f = 0; f < soup.triangle_number(); ++f) {
        const double z = (soup.points[soup.triangles[3 * f]].z + soup.points[soup.triangles[3 * f + 1]].z +
                          soup.points[soup.triangles[3 * f + 2]].z) / 3.0;
        // Only the middle half of the height is checked, away from the open rims. Of the 69 strips
        // of 144 triangles, 35 have their centroids in this range, which gives 5040 faces.
        if (z < 0.25 * height || z > 0.75 * height)
            continue;
        Verrix::Vector3d d {0, 0, 0};
        // The soup's triangle number is used as the face index, so this check relies on the import
        // keeping the order of the triangles.
        ASSERT_EQ(directions.face(f, d), Outcome::SUCCESS) << f;
        // A direction has no preferred sign and need not have unit length, hence the absolute
        // value and the division. The angle to the z axis must stay under 5 degrees.
        EXPECT_GT(std::fabs(d.z) / std::sqrt(dot(d, d)), std::cos(5.0 * M_PI / 180.0)) << f;
        ++checked;
    }
    // Guards against a height filter that lets nothing through, in which case the loop would pass
    // without testing a face.
    EXPECT_GT(checked, 1000);

    Verrix::CrossField::Compute compute(m);
    ASSERT_EQ(compute.prepare(), Outcome::SUCCESS);
    ASSERT_EQ(compute.commit(), Outcome::SUCCESS);
    Verrix::ArrayT<Verrix::Cross> crosses;
    ASSERT_EQ(Verrix::CrossField::Query(m).all(crosses), Outcome::SUCCESS);
    EXPECT_EQ(crosses.size(), m.face_number());
    for (std::uint64_t f = 0; f < crosses.size(); ++f) {
        // The first check is on the squared length, the second on the right angle between the two
        // directions of a cross.
        EXPECT_NEAR(dot(crosses[f].first, crosses[f].first), 1.0, 1e-9);
        EXPECT_NEAR(dot(crosses[f].first, crosses[f].second), 0.0, 1e-9);
    }
}

// The transaction rules and the setters' codes, NaN and infinity included.
TEST(FieldOperations, OperationRules)
{
    auto mesh = import(field_meshes::cylinder(1.0, 16, 8));
    Verrix::IWorkMesh& m = mesh->modify();
    // NaN makes every ordered comparison false, so a range test written as "below minimum or above
    // maximum" would accept it. The setters below are therefore tried with it as well as with
    // infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    Curvature::Filter filter(m);
    EXPECT_EQ(filter.prepare(), Outcome::DIRECTION_FIELD_CURVATURE_MISSING);
    // A refused prepare must leave the mesh unlocked, otherwise `estimate` could not prepare
    // below.
    EXPECT_FALSE(m.locked());
    // The temporary owner lives until the end of the full expression, so the reference stays valid
    // during the call.
    EXPECT_EQ(Curvature::Query(m).magnitude_max(*std::make_unique<double>()), Outcome::DIRECTION_FIELD_CURVATURE_MISSING);

    Curvature::Estimate estimate(m);
    EXPECT_EQ(estimate.set_convolution_sigma(4.0), Outcome::OPERATION_INACTIVE);
    ASSERT_EQ(estimate.prepare(), Outcome::SUCCESS);
    // The lock also refuses a second prepare of the operation that holds it, and that refusal does
    // not end the running one.
    EXPECT_EQ(estimate.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_TRUE(estimate.active());
    for (double bad : {nan, inf, 0.0, -1.0})
        EXPECT_EQ(estimate.set_convolution_sigma(bad), Outcome::DIRECTION_FIELD_GEODESIC_RADIUS_INVALID) << bad;
    EXPECT_EQ(estimate.set_convolution_sigma(6.0), Outcome::SUCCESS);
    ASSERT_EQ(estimate.commit(), Outcome::SUCCESS);

    ASSERT_EQ(filter.prepare(), Outcome::SUCCESS);
    // The accepted range is closed: 0 and 1 themselves pass, and the values 1e-7 outside them are
    // refused.
    EXPECT_EQ(filter.set_anisotropy(0.0), Outcome::SUCCESS);
    EXPECT_EQ(filter.set_anisotropy(1.0), Outcome::SUCCESS);
    for (double bad : {1.0000001, -0.0000001, nan, inf})
        EXPECT_EQ(filter.set_anisotropy(bad), Outcome::DIRECTION_FIELD_ANISOTROPY_FILTER_INVALID) << bad;
    EXPECT_EQ(filter.set_magnitude_min(0.0), Outcome::SUCCESS);
    for (double bad : {-1.0, nan, inf})
        EXPECT_EQ(filter.set_magnitude_min(bad), Outcome::DIRECTION_FIELD_MAGNITUDE_FILTER_INVALID) << bad;
    // The four refused values left the last accepted one, 1.0, in place. Cancel then goes back to
    // 0.9, the value from before prepare.
    EXPECT_DOUBLE_EQ(filter.anisotropy(), 1.0);
    filter.cancel();
    EXPECT_DOUBLE_EQ(filter.anisotropy(), 0.9);
    ASSERT_EQ(filter.prepare(), Outcome::SUCCESS);
    EXPECT_DOUBLE_EQ(filter.anisotropy(), 0.9); // cancel restored the value prepare found
    EXPECT_DOUBLE_EQ(filter.magnitude_min(), 1.0);
    filter.cancel();

    Curvature::Setup setup(m);
    EXPECT_DOUBLE_EQ(setup.regularity(), 0.5);
    ASSERT_EQ(setup.prepare(), Outcome::SUCCESS);
    for (double bad : {1.5, -0.1, nan, inf})
        EXPECT_EQ(setup.set_regularity(bad), Outcome::DIRECTION_FIELD_CURVATURE_REGULARITY_INVALID) << bad;
    EXPECT_EQ(setup.set_regularity(0.0), Outcome::SUCCESS);
    EXPECT_EQ(setup.commit(), Outcome::SUCCESS);

    Verrix::CrossField::Compute compute(m);
    EXPECT_EQ(compute.set_min_interior_valence(3), Outcome::OPERATION_INACTIVE);
    EXPECT_EQ(compute.min_interior_valence(), 3);
    EXPECT_DOUBLE_EQ(compute.curve_direction_influence(), 0.01);
    EXPECT_ANY_THROW(compute.set_default_values()); // inactive: the engine error 55 reaches the caller
    ASSERT_EQ(compute.prepare(), Outcome::SUCCESS);
    EXPECT_EQ(compute.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_EQ(compute.set_min_interior_valence(4), Outcome::CROSS_FIELD_INTERIOR_VALENCE_MIN_INVALID);
    EXPECT_EQ(compute.set_min_interior_valence(2), Outcome::SUCCESS);
    EXPECT_EQ(compute.set_vertex_valence_min(0, 1), Outcome::CROSS_FIELD_VALENCE_MIN_INVALID);
    // The valence 3 is acceptable here, as the call for vertex 0 shows, so the code returned can
    // only concern the index.
    EXPECT_EQ(compute.set_vertex_valence_min(-1, 3), Outcome::WORK_MESH_VERTEX_INDEX_INVALID);
    EXPECT_EQ(compute.set_vertex_valence_min(0, 3), Outcome::SUCCESS);
    EXPECT_EQ(compute.vertex_valence_min(0), 3);
    EXPECT_EQ(compute.set_curve_singularity_separation(nan), Outcome::DIRECTION_FIELD_GEODESIC_RADIUS_INVALID);
    EXPECT_EQ(compute.set_curve_direction_influence(inf), Outcome::DIRECTION_FIELD_GEODESIC_RADIUS_INVALID);
    EXPECT_EQ(compute.set_curve_smooth_angle(nan), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    EXPECT_EQ(compute.set_curve_smooth_angle(0.1), Outcome::SUCCESS);
    // Both values read next were changed before this call, the valence minimum to 2 and the angle
    // to 0.1, so the reset is visible. The default angle is one degree in radians, pi / 180.
    compute.set_default_values();
    EXPECT_EQ(compute.min_interior_valence(), 3);
    EXPECT_DOUBLE_EQ(compute.curve_smooth_angle(), 0.017453292519943295);
    compute.cancel();
    EXPECT_FALSE(m.locked());
    Verrix::ArrayT<Verrix::Cross> crosses;
    // Only cancelled or refused solves have run on this mesh, so it has no field to return.
    EXPECT_EQ(Verrix::CrossField::Query(m).all(crosses), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
}

// A face target changes the field only where it weighs the curvature alignment: on a mesh with curvature
// data of more than ten triangles per target quad, below 5000 quads. Where the query says no, the field
// solved for the target is the one solved without; where it says yes, it is another.
TEST(FieldOperations, TargetChangesTheFieldOnlyWhereItWeighsTheAlignment)
{
    using Verrix::CrossField::Compute;
    auto mesh = import(field_meshes::cylinder(2.0, 72, 70));
    Verrix::IWorkMesh& m = mesh->modify();
    const int faces = int(m.face_number());
    // The mesh has 69 x 72 x 2 = 9936 faces, so `many` is 993 and `few` is 994: 9930 is below the
    // face count and 9940 above it. The two targets are neighbours on either side of the limit of
    // ten triangles per quad.
    const int many = (faces - 1) / 10, few = (faces + 9) / 10; // 10 x many < faces <= 10 x few
    EXPECT_FALSE(Compute::target_changes_field(m, many)) << "no curvature data yet";

    // Solves from the same starting state on each call: committing the setup drops the previous
    // field, so no result depends on the order of the calls. A target of 0 means the setter is not
    // called at all.
    const auto crosses_for = [&m](int _target) {
        Curvature::Setup setup(m);
        EXPECT_EQ(setup.prepare(), Outcome::SUCCESS);
        EXPECT_EQ(setup.set_regularity(0.5), Outcome::SUCCESS);
        EXPECT_EQ(setup.commit(), Outcome::SUCCESS); // drops the field
        Compute compute(m);
        EXPECT_EQ(compute.prepare(), Outcome::SUCCESS);
        if (_target > 0) {
            EXPECT_EQ(compute.set_target_face_number(_target), Outcome::SUCCESS);
        }
        EXPECT_EQ(compute.commit(), Outcome::SUCCESS);
        Verrix::ArrayT<Verrix::Cross> crosses;
        EXPECT_EQ(Verrix::CrossField::Query(m).all(crosses), Outcome::SUCCESS);
        // The crosses are flattened to six numbers each, so that whole fields can be compared with
        // the vector operators. The comparison is exact, which requires equal input to give
        // bit-identical results.
        std::vector<double> out;
        for (const Verrix::Cross& c : crosses)
            out.insert(out.end(), {c.first.x, c.first.y, c.first.z, c.second.x, c.second.y, c.second.z});
        return out;
    };
    // This first call also puts curvature data on the mesh. Without it `target_changes_field`
    // would still answer false for `many`, as it did above.
    const std::vector<double> plain = crosses_for(0);
    ASSERT_EQ(plain.size(), 6 * std::size_t(faces));
    EXPECT_FALSE(Compute::target_changes_field(m, 0));
    EXPECT_FALSE(Compute::target_changes_field(m, few));
    EXPECT_EQ(crosses_for(few), plain);
    EXPECT_TRUE(Compute::target_changes_field(m, many));
    EXPECT_NE(crosses_for(many), plain);

    // 5000 quads and more are weighed as without a target, whatever the mesh's size.
    auto large = import(field_meshes::cylinder(2.0, 250, 110));
    Verrix::IWorkMesh& l = large->modify();
    // The mesh has 109 x 250 x 2 = 54500 faces, more than ten per quad even at 5000 quads. The
    // different answers for 4999 and 5000 can therefore only come from the limit on the target.
    ASSERT_GT(l.face_number(), 50000u);
    Curvature::Setup setup(l);
    ASSERT_EQ(setup.prepare(), Outcome::SUCCESS);
    ASSERT_EQ(setup.commit(), Outcome::SUCCESS);
    EXPECT_TRUE(Compute::target_changes_field(l, 4999));
    EXPECT_FALSE(Compute::target_changes_field(l, 5000));
}

// Singularity queries and moves: the codes of every rule, and a move that the next solve keeps.
TEST(FieldOperations, SingularityMoveAndQuery)
{
    auto mesh = import(field_meshes::cube(4));
    Verrix::IWorkMesh& m = mesh->modify();
    const Verrix::Singularity::Query query(m);
    Verrix::ArrayT<Verrix::Singularity::Info> all;
    Verrix::Singularity::Info info;
    EXPECT_EQ(query.all(all), Outcome::CROSS_FIELD_MISSING);
    EXPECT_EQ(query.info(0, info), Outcome::CROSS_FIELD_MISSING);
    EXPECT_FALSE(query.singular(0));
    {
        Verrix::Singularity::Move::Single move(m);
        EXPECT_EQ(move.prepare(), Outcome::CROSS_FIELD_MISSING);
        // As the lock is free after the refused prepare, `compute` can take the mesh next.
        EXPECT_FALSE(m.locked());
    }

    Verrix::CrossField::Compute compute(m);
    ASSERT_EQ(compute.prepare(), Outcome::SUCCESS);
    ASSERT_EQ(compute.commit(), Outcome::SUCCESS);
    ASSERT_EQ(query.all(all), Outcome::SUCCESS);
    ASSERT_GT(all.size(), 0u);
    int index_sum = 0;
    for (std::uint64_t i = 0; i < all.size(); ++i)
        index_sum += 4 - all[i].valence;
    // A vertex of valence 3 adds 1 and one of valence 5 subtracts 1, so eight vertices of valence
    // 3 and no other singular ones give 8.
    EXPECT_EQ(index_sum, 8); // a sphere: indices sum to 4 x Euler characteristic in quarter turns

    // On the cube's import every input vertex is its own work-mesh vertex (no welding happens).
    const Verrix::Singularity::Info from = all[0];
    // The move below must carry this valence to its target, where 3 is expected again.
    ASSERT_EQ(from.valence, 3);
    EXPECT_TRUE(query.singular(from.vertex));
    EXPECT_FALSE(query.singular(-1));
    EXPECT_FALSE(query.singular(int(m.vertex_number())));

    // Takes the lowest-numbered regular vertex, which serves as the target of both moves.
    int regular = -1;
    for (int v = 0; v < int(m.vertex_number()) && regular < 0; ++v)
        if (!query.singular(v))
            regular = v;
    ASSERT_GE(regular, 0);
    EXPECT_EQ(query.info(regular, info), Outcome::SINGULARITY_VERTEX_NOT_SINGULAR);
    // Work-mesh indices outside the mesh are refused, not read.
    for (int bad : {-1, int(m.vertex_number()), 1 << 30})
        EXPECT_EQ(query.info(bad, info), Outcome::WORK_MESH_VERTEX_INDEX_INVALID) << bad;

    {
        // A cancelled move leaves the field as it was, and a new move starts with neither vertex set.
        Verrix::Singularity::Move::Single cancelled(m);
        ASSERT_EQ(cancelled.prepare(), Outcome::SUCCESS);
        ASSERT_EQ(cancelled.set_from_vertex(from.vertex), Outcome::SUCCESS);
        ASSERT_EQ(cancelled.set_to_vertex(regular, info), Outcome::SUCCESS);
        cancelled.cancel();
        EXPECT_FALSE(m.locked());
        EXPECT_TRUE(query.singular(from.vertex));
        EXPECT_FALSE(query.singular(regular));
        // Preparing the same object again shows that cancel forgot the source vertex: setting a
        // target now fails for want of one.
        ASSERT_EQ(cancelled.prepare(), Outcome::SUCCESS);
        EXPECT_EQ(cancelled.set_to_vertex(regular, info), Outcome::SINGULARITY_FROM_VERTEX_NOT_SET);
        cancelled.cancel();
    }

    Verrix::Singularity::Move::Single move(m);
    EXPECT_EQ(move.set_from_vertex(from.vertex), Outcome::OPERATION_INACTIVE);
    ASSERT_EQ(move.prepare(), Outcome::SUCCESS);
    EXPECT_EQ(query.all(all), Outcome::CROSS_FIELD_MISSING); // the data is checked out
    EXPECT_EQ(move.set_to_vertex(regular, info), Outcome::SINGULARITY_FROM_VERTEX_NOT_SET);
    // A refused commit keeps the operation active, so the calls that follow need no new prepare.
    EXPECT_EQ(move.commit(), Outcome::SINGULARITY_MOVE_NOT_PERMITTED); // no target yet
    EXPECT_TRUE(move.active());
    EXPECT_EQ(move.set_from_vertex(-1), Outcome::WORK_MESH_VERTEX_INDEX_INVALID);
    EXPECT_EQ(move.set_from_vertex(regular), Outcome::SINGULARITY_VERTEX_NOT_SINGULAR);
    ASSERT_EQ(move.set_from_vertex(from.vertex), Outcome::SUCCESS);
    // Source and target must differ. The refusal leaves the source set, and the next call can name
    // a proper target.
    EXPECT_EQ(move.set_to_vertex(from.vertex, info), Outcome::SINGULARITY_MOVE_NOT_PERMITTED);
    ASSERT_EQ(move.set_to_vertex(regular, info), Outcome::SUCCESS);
    EXPECT_EQ(info.vertex, regular);
    EXPECT_EQ(info.valence, 3);
    // Once a target is accepted the source is fixed for the rest of the move.
    EXPECT_EQ(move.set_from_vertex(from.vertex), Outcome::SINGULARITY_FROM_VERTEX_AFTER_TO_VERTEX);
    ASSERT_EQ(move.commit(), Outcome::SUCCESS);
    EXPECT_FALSE(m.locked());

    // The edit shows at once and survives the next solve.
    EXPECT_TRUE(query.singular(regular));
    EXPECT_FALSE(query.singular(from.vertex));
    // Solves with default settings on the edited mesh. A solve that placed its singularities
    // afresh could put one back at the old vertex, which the queries after it would show.
    Verrix::CrossField::Compute again(m);
    ASSERT_EQ(again.prepare(), Outcome::SUCCESS);
    ASSERT_EQ(again.commit(), Outcome::SUCCESS);
    ASSERT_EQ(query.info(regular, info), Outcome::SUCCESS);
    EXPECT_EQ(info.valence, 3);
    EXPECT_EQ(query.info(from.vertex, info), Outcome::SINGULARITY_VERTEX_NOT_SINGULAR);
    ASSERT_EQ(query.all(all), Outcome::SUCCESS);
    bool listed = false;
    for (std::uint64_t i = 0; i < all.size(); ++i)
        listed = listed || all[i].vertex == regular;
    EXPECT_TRUE(listed);
}

} // namespace
