// The base complex of quad meshes made by splitting coarse polygon meshes into quads: the coarse faces
// (each split into quads around a new centre) come back as the complex's patches.
#include "Verrix/IGM/Extraction/BaseComplex.hh"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace IGM {
namespace {

using P = PolyMesh::Point;

PolyMesh polygons(const std::vector<P>& _points, const std::vector<std::vector<int>>& _faces)
{
    PolyMesh m;
    for (const P& p : _points)
        m.add_vertex(p);
    for (const auto& f : _faces) {
        std::vector<PolyMesh::VertexHandle> v;
        for (int i : f)
            v.emplace_back(i);
        EXPECT_TRUE(m.add_face(v).is_valid());
    }
    return m;
}

// Every face of n corners split into n quads around its centre, through the edges' midpoints.
PolyMesh split(const PolyMesh& _m)
{
    PolyMesh out;
    for (auto v : _m.vertices())
        out.add_vertex(_m.point(v));
    std::vector<PolyMesh::VertexHandle> mid(_m.n_edges());
    for (auto e : _m.edges()) {
        const auto h = _m.halfedge_handle(e, 0);
        mid[std::size_t(e.idx())] = out.add_vertex(0.5 * (_m.point(_m.from_vertex_handle(h)) + _m.point(_m.to_vertex_handle(h))));
    }
    for (auto f : _m.faces()) {
        std::vector<PolyMesh::HalfedgeHandle> hs(_m.fh_range(f).begin(), _m.fh_range(f).end());
        P c(0, 0, 0);
        for (auto h : hs)
            c += _m.point(_m.to_vertex_handle(h)) / double(hs.size());
        const auto centre = out.add_vertex(c);
        for (std::size_t i = 0; i < hs.size(); ++i) {
            const auto in = hs[i], on = hs[(i + 1) % hs.size()];
            EXPECT_TRUE(out.add_face(mid[std::size_t(_m.edge_handle(in).idx())], _m.to_vertex_handle(in),
                                     mid[std::size_t(_m.edge_handle(on).idx())], centre)
                            .is_valid());
        }
    }
    return out;
}

PolyMesh split(const PolyMesh& _m, int _times)
{
    PolyMesh m = _m;
    for (int i = 0; i < _times; ++i)
        m = split(m);
    return m;
}

TEST(BaseComplex, CoarseFacesComeBackAsPatches)
{
    const PolyMesh square = polygons({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    const PolyMesh triangle = polygons({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const PolyMesh cube = polygons({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                                   {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    const PolyMesh tetrahedron = polygons({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
    struct Case
    {
        const char* name;
        const PolyMesh* coarse;
        int splits;
        int faces, vertices;
    };
    // A split triangle: three patches around the valence-3 centre; its nodes are the centre, the three
    // corners and the three edge midpoints where the centre's separatrices meet the boundary.
    const Case cases[] = {
        {"square", &square, 3, 1, 4},
        {"triangle", &triangle, 2, 3, 7},
        {"cube", &cube, 2, 6, 8},
        {"tetrahedron", &tetrahedron, 2, 12, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PolyMesh quads = split(*c.coarse, c.splits);
        PolyMesh complex;
        const int regions = build_base_complex(quads, complex);
        EXPECT_EQ(regions, c.faces);
        EXPECT_EQ(int(complex.n_faces()), c.faces);
        EXPECT_EQ(int(complex.n_vertices()), c.vertices);
        for (auto f : complex.faces())
            EXPECT_EQ(complex.valence(f), 4u);
    }
}

TEST(BaseComplex, ATubeWithoutIrregularVerticesHasNoPolygon)
{
    // A ring of four quads around the z axis, open at both ends, split twice: one region, two loops.
    const PolyMesh ring = polygons({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {0, -1, 1}},
                                   {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
    PolyMesh complex;
    EXPECT_EQ(build_base_complex(split(ring, 2), complex), 1);
    EXPECT_EQ(complex.n_faces(), 0u);
}

} // namespace
} // namespace IGM
