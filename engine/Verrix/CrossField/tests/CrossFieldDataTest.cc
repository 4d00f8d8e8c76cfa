// The cross-field data's rules on work meshes made in code: states, singularity edits, the valence rule
// and the loosening of constraints after a failed parametrization; and the curve data's assignment.
#include "FieldMeshes.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cmath>
#include <memory>

namespace {

using Verrix::WorkMesh;
using Verrix::CrossField::Data;

std::unique_ptr<WorkMesh> import(const field_meshes::Soup& _soup)
{
    Verrix::Import::TriangleMesh imp;
    const Verrix::Outcome outcome = imp.setup<double, int>(int(_soup.points.size()), _soup.points.data(),
                                                           _soup.triangle_number(), _soup.triangles.data());
    EXPECT_EQ(outcome, Verrix::Outcome::SUCCESS);
    return std::unique_ptr<WorkMesh>(static_cast<WorkMesh*>(imp.release()));
}

int code_of(const std::function<void()>& _call)
{
    try {
        _call();
    } catch (const Verrix::Error& e) {
        return e.code;
    }
    return 0;
}

// A computed field on the cube, the data left in the mesh's slot.
struct ComputedCube
{
    ComputedCube() : mesh(import(field_meshes::cube(4)))
    {
        mesh->lock();
        mesh->initialize_geometry();
        mesh->cross_field_data = new Data(*mesh);
        data().compute(IGM::CrossField::AUTO);
    }
    Data& data() { return *mesh->cross_field_data; }
    // The first singular and the first regular vertex.
    int singular() const
    {
        for (int v = 0; v < int(mesh->mesh.n_vertices()); ++v)
            if (mesh->cross_field_data->is_singular(v))
                return v;
        return -1;
    }
    int regular(int _skip = -1) const
    {
        for (int v = 0; v < int(mesh->mesh.n_vertices()); ++v)
            if (v != _skip && !mesh->cross_field_data->is_singular(v))
                return v;
        return -1;
    }
    std::unique_ptr<WorkMesh> mesh;
};

TEST(CrossFieldData, StatesOfTheField)
{
    auto mesh = import(field_meshes::cube(2));
    mesh->lock();
    mesh->initialize_geometry();
    Data fresh(*mesh);
    EXPECT_EQ(code_of([&] { fresh.cross_field(); }), 87);
    EXPECT_EQ(code_of([&] { fresh.place_singularity(0, 3); }), 87);
    EXPECT_EQ(code_of([&] { fresh.update_constraints(nullptr); }), 87);
    Verrix::Singularity::Info info;
    EXPECT_EQ(code_of([&] { fresh.check_singularity_move(0, 1, info); }), 87);
    fresh.release_properties();

    ComputedCube cube;
    EXPECT_EQ(cube.data().state, Data::COMPUTED);
    cube.data().cross_field();
    EXPECT_EQ(cube.data().state, Data::PREPARED);
    cube.data().cross_field();
    EXPECT_EQ(cube.data().state, Data::PREPARED);
    const int v = cube.singular();
    ASSERT_GE(v, 0);
    cube.data().move_singularity(v, cube.regular());
    EXPECT_EQ(cube.data().state, Data::EDITED);
    EXPECT_EQ(code_of([&] { cube.data().cross_field(); }), 87);
}

// Moves add the two indices at the target; a result of valence 2 inside (below the minimum interior
// valence 3) or from a vertex to itself is refused and changes nothing.
TEST(CrossFieldData, SingularityMovesAndEdits)
{
    ComputedCube cube;
    Data& d = cube.data();
    Verrix::ArrayT<Verrix::Singularity::Info> all;
    d.singularities(all);
    ASSERT_EQ(all.size(), std::uint64_t(d.singularity_number()));
    for (std::uint64_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].vertex, all[i].vertex);
    ASSERT_GE(all.size(), 2u);
    const int a = all[0].vertex, b = all[1].vertex;
    ASSERT_EQ(all[0].valence, 3);
    ASSERT_EQ(all[1].valence, 3);

    Verrix::Singularity::Info info;
    EXPECT_EQ(code_of([&] { d.move_singularity(a, b); }), 71); // 3 + 3 would give valence 2
    EXPECT_EQ(code_of([&] { d.move_singularity(a, a); }), 71);
    EXPECT_EQ(d.state, Data::COMPUTED);
    d.min_interior_valence = 2;
    EXPECT_EQ(code_of([&] { d.check_singularity_move(a, b, info); }), 0);
    EXPECT_EQ(info.valence, 2);
    d.min_interior_valence = 3;

    // A valence-5 vertex placed by hand cancels a valence-3 one it is moved onto.
    const int r = cube.regular();
    d.place_singularity(r, 5);
    EXPECT_EQ(d.state, Data::EDITED);
    EXPECT_EQ(d.fixed_indices.at(r), -1);
    EXPECT_EQ(code_of([&] { d.move_singularity(r, a); }), 0);
    EXPECT_FALSE(d.is_singular(a));
    EXPECT_FALSE(d.is_singular(r));
    EXPECT_EQ(d.fixed_indices.at(a), 0);
    EXPECT_EQ(d.singularity_info(a, info), Verrix::Outcome::SINGULARITY_VERTEX_NOT_SINGULAR);

    const int s = cube.regular(r);
    d.add_singularity_pair(r, s);
    EXPECT_EQ(d.field().index_constraint(OpenMesh::VertexHandle(r)), 1);
    EXPECT_EQ(d.field().index_constraint(OpenMesh::VertexHandle(s)), -1);
    d.erase_singularity(s);
    EXPECT_EQ(d.field().index_constraint(OpenMesh::VertexHandle(s)), INT_MAX);
    EXPECT_EQ(d.fixed_indices.count(s), 0u);

    // The edits made outside the valence rule are loosened first after a failed parametrization.
    EXPECT_EQ(d.update_constraints(nullptr), 4);
    EXPECT_EQ(d.state, Data::EDITED);
    EXPECT_EQ(d.field().index_constraint(OpenMesh::VertexHandle(r)), INT_MAX);
}

// After a failed parametrization on a torus: with three or more singularities and no fixed index the whole
// field is made regular (64); with exactly two interior ones they are cancelled everywhere (32).
TEST(CrossFieldData, LooseningOnATorus)
{
    auto mesh = import(field_meshes::torus(3.0, 1.0, 24, 12));
    mesh->lock();
    mesh->initialize_geometry();
    mesh->cross_field_data = new Data(*mesh);
    Data& d = *mesh->cross_field_data;
    d.compute(IGM::CrossField::AUTO);
    ASSERT_GE(d.singularity_number(), 3);
    ASSERT_TRUE(d.fixed_indices.empty());
    EXPECT_EQ(d.update_constraints(nullptr), 64);
    EXPECT_EQ(d.state, Data::EDITED);
    EXPECT_EQ(d.fixed_indices.size(), mesh->mesh.n_vertices());
    d.compute(IGM::CrossField::AUTO);
    EXPECT_EQ(d.singularity_number(), 0);

    // One pair solved in: two interior singularities, both held by the valence rule.
    d.add_singularity_pair(0, 150);
    d.compute(IGM::CrossField::AUTO);
    ASSERT_EQ(d.singularity_number(), 2);
    EXPECT_EQ(d.update_constraints(nullptr), 32);
    for (auto v : mesh->mesh.vertices())
        EXPECT_EQ(d.field().index_constraint(v), 0);
    EXPECT_EQ(d.state, Data::EDITED);
}

// A sharp cone (angle sum below 3 pi / 2 but above pi) gets index 1 under the default minimum interior
// valence 3 and stays free under 2.
TEST(CrossFieldData, ValenceRuleFixesSharpCones)
{
    for (int m : {3, 2}) {
        auto soup = field_meshes::cube(2);
        soup.points[0] = {-0.25, -0.25, -0.25}; // the corner (0, 0, 0), pulled out along the diagonal
        auto mesh = import(soup);
        mesh->lock();
        mesh->initialize_geometry();
        Data d(*mesh);
        d.min_interior_valence = m;
        const OpenMesh::VertexHandle corner(0);
        const double sum = IGM::vertex_angle_sum(mesh->mesh, corner);
        ASSERT_LT(sum, 1.5 * M_PI);
        ASSERT_GT(sum, M_PI);
        d.field().clear_index_constraints();
        d.apply_valence_constraints();
        EXPECT_EQ(d.field().index_constraint(corner), m == 3 ? 1 : INT_MAX) << m;
        EXPECT_EQ(d.valence_constrained.count(0), m == 3 ? 1u : 0u) << m;
        d.release_properties();
    }
}

// The indices of a field on a closed sphere add up to 8, and under the minimum interior valence 3 no
// vertex takes more than 1: a mesh of fewer than eight vertices has no field the solve loop accepts, and
// it ends with 86 after its rounds, however regular its triangles. Eight vertices (the cube's corners)
// are enough, and so is the tetrahedron once vertices of valence 2 are allowed.
TEST(CrossFieldData, SphereWithFewerThanEightVerticesHasNoFieldOfValenceThreeOrMore)
{
    struct Case
    {
        const char* name;
        field_meshes::Soup soup;
        int min_interior_valence;
        int code;
    };
    const Case cases[] = {
        {"tetrahedron", field_meshes::tetrahedron(), 3, 86},
        {"octahedron", field_meshes::octahedron(), 3, 86},
        {"cube", field_meshes::cube(1), 3, 0},
        {"tetrahedron, valence 2 allowed", field_meshes::tetrahedron(), 2, 0},
    };
    for (const Case& c : cases) {
        auto mesh = import(c.soup);
        mesh->lock();
        mesh->initialize_geometry();
        mesh->cross_field_data = new Data(*mesh);
        Data& d = *mesh->cross_field_data;
        d.min_interior_valence = c.min_interior_valence;
        EXPECT_EQ(code_of([&] { d.compute(IGM::CrossField::AUTO); }), c.code) << c.name;
        int sum = 0, largest = INT_MIN;
        for (auto v : mesh->mesh.vertices()) {
            const int index = int(std::lround(d.field().frame_field().stored_index(v)));
            sum += index;
            largest = std::max(largest, index);
        }
        EXPECT_EQ(sum, 8) << c.name; // whatever the last round left
        if (c.code == 0)
            EXPECT_LE(largest, 4 - c.min_interior_valence) << c.name;
        else
            EXPECT_GT(largest, 4 - c.min_interior_valence) << c.name;
    }
}

// Vertices inside a symmetry cut take the cut's minimum valence when the cross-field data is made.
TEST(CrossFieldData, SymmetryCutsSetMinimumValences)
{
    auto mesh = import(field_meshes::cylinder(1.0, 12, 4));
    mesh->lock();
    mesh->symmetry_data = new Verrix::Symmetry::Data(*mesh);
    // The bottom boundary ring is the cut.
    double bottom = 1e300;
    for (auto v : mesh->mesh.vertices())
        bottom = std::min(bottom, mesh->mesh.point(v)[2]);
    std::vector<int> ring;
    for (auto e : mesh->mesh.edges()) {
        const auto h = mesh->mesh.halfedge_handle(e, 0);
        if (mesh->mesh.is_boundary(e) && std::fabs(mesh->mesh.point(mesh->mesh.to_vertex_handle(h))[2] - bottom) < 1e-9)
            ring.push_back(e.idx());
    }
    ASSERT_EQ(ring.size(), 12u);
    mesh->symmetry_data->add_cut(ring);
    Data d(*mesh);
    int inside = 0;
    for (int v = 0; v < int(mesh->mesh.n_vertices()); ++v) {
        if (mesh->symmetry_data->vertex_cut_index(v) < 0)
            continue;
        ++inside;
        EXPECT_EQ(d.vertex_valence_min(v), 3) << v;
    }
    EXPECT_EQ(inside, 12);
    EXPECT_EQ(d.minimum_valences.size(), 12u);
    d.release_properties();
}

// Assignment of a straight B-spline onto a chain of boundary vertices of a flat strip.
TEST(CurveData, AssignChecksAndWritesSegments)
{
    // A strip of 4 x 1 unit squares in the z = 0 plane; vertices 0..4 along y = 0.
    field_meshes::Soup strip;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i)
            strip.points.push_back({double(i), double(j), 0.0});
    for (int i = 0; i < 4; ++i)
        strip.triangles.insert(strip.triangles.end(), {i, i + 1, i + 6, i, i + 6, i + 5});
    auto mesh = import(strip);
    mesh->lock();
    Verrix::Curve::Data& curves = *mesh->curve_data;

    // The line y = 0 in the caller's frame, mapped into the work mesh's frame.
    const auto p0 = mesh->to_internal({0, 0, 0}), p1 = mesh->to_internal({4, 0, 0});
    const Verrix::Vector3d ends[] = {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}};
    const double knots[] = {0, 0, 1, 1};
    auto* line = new Verrix::Curve::BSpline(1, 4, knots, ends, nullptr, false);
    curves.add_definition(line);

    std::vector<int> edges;
    const int chain[] = {0, 1, 2, 3, 4};
    const int repeated[] = {2, 2};
    const int gap[] = {0, 2};
    const int off_curve[] = {5, 6};
    const int bad[] = {0, 99};
    struct Case
    {
        const char* what;
        const Verrix::Curve::IDefine* definition;
        int count;
        const int* vertices;
        int code;
    };
    const Case cases[] = {
        {"no definition", nullptr, 2, chain, 77},
        {"one vertex after merging", line, 2, repeated, 78},
        {"no vertex array", line, 2, nullptr, 78},
        {"not an edge", line, 2, gap, 79},
        {"off the curve", line, 2, off_curve, 81},
        {"bad index", line, 2, bad, 51},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_of([&] { curves.assign(edges, c.definition, c.count, c.vertices, nullptr); }), c.code) << c.what;
        EXPECT_TRUE(edges.empty()) << c.what;
    }

    ASSERT_EQ(code_of([&] { curves.assign(edges, line, 5, chain, nullptr); }), 0);
    ASSERT_EQ(edges.size(), 4u);
    for (std::size_t j = 0; j < edges.size(); ++j) {
        const Verrix::Curve::Segment& s = curves.segment(edges[j]);
        EXPECT_EQ(s.definition, line);
        const auto from = mesh->mesh.from_vertex_handle(OpenMesh::HalfedgeHandle(s.halfedge));
        EXPECT_EQ(from.idx(), chain[j]);
        EXPECT_NEAR(s.t0, 0.25 * double(j), 1e-9);
        EXPECT_NEAR(s.t1, 0.25 * double(j + 1), 1e-9);
    }
    // The curve runs straight on through vertex 2.
    double angle = -1.0;
    const auto in = mesh->mesh.find_halfedge(OpenMesh::VertexHandle(1), OpenMesh::VertexHandle(2));
    const auto out = mesh->mesh.find_halfedge(OpenMesh::VertexHandle(2), OpenMesh::VertexHandle(3));
    ASSERT_TRUE(curves.turning_angle(in.idx(), out.idx(), angle));
    EXPECT_NEAR(angle, 0.0, 1e-9);

    EXPECT_EQ(code_of([&] { curves.set_assign_tolerance(1.5); }), 83);
    EXPECT_EQ(code_of([&] { curves.drop_last_definitions(2); }), 1);
    curves.drop_last_definitions(1);
    EXPECT_EQ(curves.segment(edges[0]).definition, nullptr);
    EXPECT_EQ(curves.definition_number(), 0);
}

} // namespace
