// Feature-curve paths on fandisk's decimated copy after its relaxed stage: one valid path per curve,
// iso-parametric, and the working paths stay valid (and keep their end vertices) when the edges between
// feature vertices are split. Small fixtures show the validity rules and the iso-parametric check.
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "ParamFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <numeric>

namespace IGM {
namespace {

// Components of the FEATURE edges, joined at every vertex (`_at_feature_vertices`) or only at vertices
// without the FEATURE bit (the curves): the root edge index of each edge.
std::vector<int> feature_edge_components(const TriMesh& _m, bool _at_feature_vertices)
{
    std::vector<int> parent(_m.n_edges());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> find = [&](int _x) { return parent[_x] == _x ? _x : parent[_x] = find(parent[_x]); };
    for (VH v : _m.vertices()) {
        if (!_at_feature_vertices && is_feature(_m, v))
            continue;
        int first = -1;
        for (EH e : _m.ve_range(v))
            if (is_feature(_m, e)) {
                if (first < 0)
                    first = e.idx();
                else
                    parent[find(e.idx())] = find(first);
            }
    }
    for (std::size_t e = 0; e < parent.size(); ++e)
        parent[e] = find(int(e));
    return parent;
}

// One anchor per feature-edge component: the first edge's first endpoint that stands for an input vertex.
void anchor_feature_components(DifferentialRounding& _r)
{
    TriMesh& d = _r.decimated_mesh();
    const std::vector<int> component = feature_edge_components(d, true);
    std::vector<bool> anchored(d.n_edges(), false);
    for (EH e : d.edges()) {
        if (!is_feature(d, e) || anchored[std::size_t(component[std::size_t(e.idx())])])
            continue;
        for (HH h : {d.halfedge_handle(e, 0), d.halfedge_handle(e, 1)}) {
            const VH v = d.to_vertex_handle(h);
            if (d.property(_r.orig_vertex, v) != -1) {
                d.status(v).set_feature(true);
                anchored[std::size_t(component[std::size_t(e.idx())])] = true;
                break;
            }
        }
    }
}

// The curves: feature edges joined through vertices that are not feature vertices.
int count_curves(const TriMesh& _m)
{
    const std::vector<int> component = feature_edge_components(_m, false);
    int curves = 0;
    for (EH e : _m.edges())
        curves += is_feature(_m, e) && component[std::size_t(e.idx())] == e.idx();
    return curves;
}

TEST(FeaturePaths, FandiskCurvesSplitAndCollect)
{
    TriMesh mesh = test::load_mesh("fandisk");
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();
    r.build_decimated_mesh();
    anchor_feature_components(r);
    TriMesh& d = r.decimated_mesh();
    const int curves = count_curves(d);
    ASSERT_GT(curves, 10);

    // The curves as working paths, then the split of every edge between two feature vertices.
    std::vector<FeaturePath> before;
    ASSERT_NO_THROW(collect_feature_paths(ConstUVAccessor(d, r.uv), before));
    EXPECT_EQ(int(before.size()), curves);
    r.working_feature_paths = before;
    int short_edges = 0;
    for (EH e : d.edges())
        short_edges += is_feature(d, d.to_vertex_handle(d.halfedge_handle(e, 0))) &&
                       is_feature(d, d.from_vertex_handle(d.halfedge_handle(e, 0)));
    ASSERT_GT(short_edges, 0);
    const std::size_t vertices = d.n_vertices();
    ASSERT_NO_THROW(r.split_feature_edges());
    EXPECT_EQ(d.n_vertices(), vertices + std::size_t(short_edges));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const FeaturePath& now = r.working_feature_paths[i];
        EXPECT_TRUE(now.is_valid(d)) << i;
        EXPECT_EQ(d.to_vertex_handle(HH(now.start)), d.to_vertex_handle(HH(before[i].start))) << i;
        EXPECT_EQ(d.to_vertex_handle(HH(now.end)), d.to_vertex_handle(HH(before[i].end))) << i;
    }

    std::vector<FeaturePath> after;
    ASSERT_NO_THROW(collect_feature_paths(ConstUVAccessor(d, r.uv), after));
    EXPECT_EQ(int(after.size()), count_curves(d));
    for (const FeaturePath& path : after)
        EXPECT_TRUE(path.is_valid(d));
}

// A 2 x 1 strip of four triangles with its middle row of edges a feature curve between two feature
// vertices: the curve is recorded once, and an end that leaves the iso-line by 2e-4 is refused.
TEST(FeaturePaths, IsoParametricCheckAndValidity)
{
    TriMesh m = test::make_grid(2, 2);
    OpenMesh::HPropHandleT<Vec2> uv;
    m.add_property(uv);
    for (HH h : m.halfedges())
        if (m.face_handle(h).is_valid()) {
            const Vec3 q = m.point(m.to_vertex_handle(h));
            m.property(uv, h) = Vec2(q[0], q[1]);
        }
    // The curve y = 1 from vertex 3 (0, 1) over 4 (1, 1) to 5 (2, 1).
    m.status(m.edge_handle(m.find_halfedge(VH(3), VH(4)))).set_feature(true);
    m.status(m.edge_handle(m.find_halfedge(VH(4), VH(5)))).set_feature(true);
    m.status(VH(3)).set_feature(true);
    m.status(VH(5)).set_feature(true);
    std::vector<FeaturePath> paths;
    collect_feature_paths(ConstUVAccessor(m, uv), paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].is_valid(m));
    EXPECT_TRUE(paths[0].v_axis);
    EXPECT_FALSE(paths[0].closed);

    for (const auto& [offset, throws] : {std::pair {1e-4, false}, std::pair {2e-4, true}}) {
        OpenMesh::HPropHandleT<Vec2> moved;
        m.add_property(moved);
        for (HH h : m.halfedges())
            m.property(moved, h) = m.property(uv, h);
        // Vertex 5 lifted in every corner (a consistent map, off the iso-line).
        for (HH h : m.vih_range(VH(5)))
            if (m.face_handle(h).is_valid())
                m.property(moved, h)[1] += offset;
        std::vector<FeaturePath> out;
        if (throws)
            EXPECT_THROW(collect_feature_paths(ConstUVAccessor(m, moved), out), Error) << offset;
        else
            EXPECT_NO_THROW(collect_feature_paths(ConstUVAccessor(m, moved), out)) << offset;
        m.remove_property(moved);
    }

    // An end corner outside the last crossing's face, or a gap between crossings, breaks the path.
    ASSERT_FALSE(paths[0].crossings.empty());
    FeaturePath broken = paths[0];
    broken.end = broken.start;
    EXPECT_FALSE(broken.is_valid(m));
    broken = paths[0];
    broken.crossings.insert(broken.crossings.begin(), broken.crossings.back());
    EXPECT_FALSE(broken.is_valid(m));
    FeaturePath loop;
    loop.closed = true;
    EXPECT_FALSE(loop.is_valid(m)) << "a closed path needs crossings";
}

} // namespace
} // namespace IGM
