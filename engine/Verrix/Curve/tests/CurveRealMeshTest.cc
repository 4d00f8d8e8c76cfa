// The curve batch operation on real meshes: fandisk's sharp edges added as plain edges, and a half great
// circle on sphere966 read from a ".d" and a ".kvs" file with its companion.
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapData.hh"

#include "CurveFileFixtures.hh"
#include "SphereArc.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace {

using Verrix::Outcome;
using Verrix::Curve::Add::Batch;
using namespace curve_files;

// The returned pointer owns the mesh that release() hands over. A failed setup is only recorded by
// EXPECT_TRUE, so execution still reaches release() and the cast.
std::unique_ptr<Verrix::WorkMesh> import(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

// For each work-mesh vertex the first imported index that maps to it.
std::vector<int> imported_index(const Verrix::WorkMesh& _w)
{
    // Stays -1 for a work vertex that no imported index maps to.
    std::vector<int> out(_w.mesh.n_vertices(), -1);
    // Negative entries have no work vertex and are skipped, and the lowest imported index wins
    // among duplicates. With three work vertices, input_vertices {2, 0, 2} gives {1, -1, 0}.
    for (std::size_t i = 0; i < _w.input_vertices.size(); ++i)
        if (_w.input_vertices[i] >= 0 && out[_w.input_vertices[i]] < 0)
            out[_w.input_vertices[i]] = int(i);
    return out;
}

// Builds a cross field and map data first so that the null checks at the end show that commit()
// discards them. The expected edges are found from the geometry alone, independently of the batch.
TEST(CurveBatchRealMesh, FandiskSharpEdgesThroughEdges)
{
    auto w = import("fandisk");
    Verrix::TriMesh& m = w->mesh;
    {
        Verrix::CrossField::Compute cross_field(*w);
        ASSERT_TRUE(cross_field.prepare().ok());
        ASSERT_TRUE(cross_field.commit().ok());
    }
    ASSERT_NE(w->cross_field_data, nullptr);
    w->map_data = new Verrix::Map::Data(*w);

    // Sharp edges: the normals of the two faces differ by more than 30 degrees.
    const std::vector<int> imported = imported_index(*w);
    // Two numberings are kept: `sharp` holds work-mesh edge indices for the final check, `pairs`
    // holds imported vertex indices, the numbering the batch is called with.
    std::set<int> sharp;
    std::vector<int> pairs;
    for (auto e : m.edges()) {
        // A boundary edge has a face on one side only, so there is no second normal to compare.
        if (m.is_boundary(e))
            continue;
        const auto h = m.halfedge_handle(e, 0);
        const auto n0 = m.calc_face_normal(m.face_handle(h));
        const auto n1 = m.calc_face_normal(m.opposite_face_handle(h));
        // The dot product of unit normals is the cosine of their angle, and cosine falls as the
        // angle grows. A right-angled crease gives 0, below cos 30 = 0.866, and counts as sharp.
        if ((n0 | n1) < std::cos(30.0 * M_PI / 180.0)) {
            sharp.insert(e.idx());
            pairs.push_back(imported[m.from_vertex_handle(h).idx()]);
            pairs.push_back(imported[m.to_vertex_handle(h).idx()]);
        }
    }
    ASSERT_GT(sharp.size(), 100u);
    std::vector<bool> before;
    for (auto e : m.edges()) {
        // Clears marks left by earlier steps, so the features found after commit come from the
        // batch.
        m.status(e).set_feature(false);
        before.push_back(false);
    }

    Batch b(*w);
    ASSERT_TRUE(b.prepare().ok());
    // Two indices describe one edge, hence half the array size.
    ASSERT_TRUE(b.edges(int(pairs.size() / 2), pairs.data()).ok());
    ASSERT_TRUE(b.commit().ok());
    // Compared for every edge, so an extra mark fails as well as a missing one.
    for (auto e : m.edges())
        EXPECT_EQ(m.status(e).feature(), sharp.count(e.idx()) == 1) << e.idx();
    EXPECT_EQ(w->cross_field_data, nullptr);
    EXPECT_EQ(w->map_data, nullptr);
    EXPECT_EQ(w->curvature_data, nullptr);
}

struct SphereArcTest : ::testing::Test
{
    std::unique_ptr<Verrix::WorkMesh> w = import("sphere966");
    std::vector<sphere_arc::P3> vertices;
    std::vector<std::array<int, 3>> triangles;
    sphere_arc::Arc arc;
    sphere_arc::Chain chain;
    fs::path dir = folder();
    double tolerance = 0;

    void SetUp() override
    {
        // Reads the same mesh file separately from the import, so the chain is in file numbering
        // and the arc in the file's coordinates.
        ASSERT_TRUE(sphere_arc::read_off(testdata::mesh_path("sphere966").string(), vertices, triangles));
        arc = sphere_arc::arc_on(vertices);
        chain = sphere_arc::nearest_chain(arc, vertices, triangles);
        ASSERT_GT(chain.vertices.size(), 10u);
        write(dir / "arc.d", arc.d_text());
        write(dir / "arc.cdm", chain.cdm_text());
        write(dir / "arc2.cdm", chain.cdm_text());
        // The same curve as a scene file, saved in the caller's frame from the array constructor.
        const auto p = arc.points();
        const auto wt = arc.weights();
        std::vector<Verrix::Vector3d> points;
        for (const auto& q : p)
            points.push_back({q[0], q[1], q[2]});
        // Degree 2 with 8 knots needs 8 - 2 - 1 = 5 control points and weights. The double knot at
        // 1 joins two quadratic pieces at a shared control point.
        const double knots[] = {0, 0, 0, 1, 1, 2, 2, 2};
        Verrix::Curve::BSpline(2, 8, knots, points.data(), wt.data(), false).save((dir / "arc2.kvs").c_str());
        // Work-mesh distances are model distances times 100 / the length unit (the bounding diameter).
        tolerance = 1.5 * chain.max_distance / (2 * arc.radius);
    }

    std::vector<Verrix::TriMesh::Point> positions() const
    {
        std::vector<Verrix::TriMesh::Point> out;
        for (auto v : w->mesh.vertices())
            out.push_back(w->mesh.point(v));
        return out;
    }
    // Largest distance of the chain's vertices from the circle, as a fraction of the diameter.
    double chain_error() const
    {
        double worst = 0;
        for (int v : chain.vertices) {
            // Chain indices go through input_vertices to reach the work vertex, then to_input()
            // returns the point to the frame in which the arc is defined.
            const Verrix::Vector3d p =
                w->to_input(w->mesh.point(Verrix::TriMesh::VertexHandle(w->input_vertices[v])));
            worst = std::max(worst, arc.distance({p.x, p.y, p.z}));
        }
        return worst / (2 * arc.radius);
    }
};

TEST_F(SphereArcTest, FilePutsTheChainOnTheCircleAndCancelRestoresIt)
{
    // Without this the small error expected after file() could hold without any vertex having
    // moved.
    ASSERT_GT(chain_error(), 1e-4); // the chain is off the circle before
    // Taken once before both files, so anything the first cancel leaves behind also fails the
    // second round.
    const auto start = positions();
    for (const char* file : {"arc.d", "arc2.kvs"}) {
        Batch b(*w);
        ASSERT_TRUE(b.prepare().ok());
        ASSERT_TRUE(b.set_assign_tolerance(tolerance).ok());
        const Outcome o = b.file((dir / file).c_str());
        ASSERT_TRUE(o.ok()) << file << " " << int(o.error_index()) << " tolerance " << tolerance << " chain "
                            << chain.vertices.size() << " unit ratio " << 100.0 / w->scale / (2 * arc.radius);
        // Checked before any commit: file() already moves the vertices in the mesh, which is why
        // cancel() has positions to restore.
        EXPECT_LT(chain_error(), 1e-6) << file;
        b.cancel();
        const auto after = positions();
        ASSERT_EQ(after.size(), start.size());
        // Compares bytes, so even a rounding difference from moving back fails. The size check
        // above keeps the read within both arrays.
        EXPECT_EQ(std::memcmp(after.data(), start.data(), sizeof(after[0]) * after.size()), 0) << file;
        for (const auto& s : w->curve_data->segments())
            EXPECT_EQ(s.definition, nullptr);
    }
}

TEST_F(SphereArcTest, CancelledReassignmentKeepsTheCommittedArc)
{
    Batch b(*w);
    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(tolerance).ok());
    ASSERT_TRUE(b.file((dir / "arc.d").c_str()).ok());
    ASSERT_TRUE(b.commit().ok());
    const auto committed = positions();
    // Keeps the definition's address, so cancel() must bring back the same object and not merely
    // an equal curve.
    std::vector<std::tuple<int, const void*, double, double>> segments;
    for (const auto& s : w->curve_data->segments())
        segments.emplace_back(s.halfedge, s.definition, s.t0, s.t1);
    int on_curve = 0;
    for (auto e : w->mesh.edges())
        on_curve += w->mesh.status(e).feature();
    // An open chain of n vertices has n - 1 edges, 11 for 12 vertices. The count runs over the
    // whole mesh, so a feature edge elsewhere would also fail.
    EXPECT_EQ(on_curve, int(chain.vertices.size()) - 1);

    ASSERT_TRUE(b.prepare().ok());
    ASSERT_TRUE(b.set_assign_tolerance(tolerance).ok());
    // arc2.cdm names the same chain as arc.cdm, so this assigns a new definition to edges that
    // already carry the committed one.
    ASSERT_TRUE(b.file((dir / "arc2.kvs").c_str()).ok());
    b.cancel();
    // Exact equality with the committed state, not the imported one: cancel() undoes only the
    // session begun by the second prepare().
    EXPECT_EQ(positions(), committed);
    std::vector<std::tuple<int, const void*, double, double>> again;
    for (const auto& s : w->curve_data->segments())
        again.emplace_back(s.halfedge, s.definition, s.t0, s.t1);
    EXPECT_EQ(again, segments);
}

} // namespace
