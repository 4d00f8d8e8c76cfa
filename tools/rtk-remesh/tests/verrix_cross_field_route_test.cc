// The Verrix engine's cross-field map route end to end through the library's exported interface only (the
// Verrix engine of the remesh driver), beside the first route on the same input: one closed manifold piece
// of quads with the input's Euler characteristic and the face target within 10%, and a symmetric Hausdorff
// distance to the input of at most the larger of 1.5% of the diagonal and 1.5 times the first route's.
#include "mesh_io.hh"
#include "remesh_engine.hh"
#include "surface_distance.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Poly = OpenMesh::PolyMesh_ArrayKernelT<>;

const remesh::RemeshEngine& verrix_engine()
{
    for (const auto& e : remesh::remesh_engines())
        if (std::strcmp(e.name, "verrix") == 0)
            return e;
    throw std::runtime_error("no verrix engine");
}

int euler_characteristic(const remesh::TriangleMesh& _m)
{
    std::set<std::pair<int, int>> edges;
    for (const auto& t : _m.triangles)
        for (int k = 0; k < 3; ++k)
            edges.emplace(std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3]));
    return int(_m.vertices.size()) - int(edges.size()) + int(_m.triangles.size());
}

// Quads only, every quad manifold, no border, one piece; the Euler characteristic through `_euler`.
::testing::AssertionResult closed_quad_piece(const remesh::QuadMesh& _q, int& _euler)
{
    Poly out;
    for (const auto& v : _q.vertices)
        out.add_vertex(Poly::Point(v[0], v[1], v[2]));
    for (std::size_t i = 0; i < _q.faces.size(); ++i) {
        const auto& f = _q.faces[i];
        if (f[3] == f[2])
            return ::testing::AssertionFailure() << "face " << i << " is a triangle";
        std::vector<Poly::VertexHandle> corners;
        for (int k = 0; k < 4; ++k)
            corners.push_back(Poly::VertexHandle(f[k]));
        if (!out.add_face(corners).is_valid())
            return ::testing::AssertionFailure() << "quad " << i << " is not manifold";
    }
    for (auto e : out.edges())
        if (out.is_boundary(e))
            return ::testing::AssertionFailure() << "a border edge";
    std::vector<int> piece(out.n_vertices(), -1);
    int pieces = 0;
    for (auto s : out.vertices()) {
        if (piece[size_t(s.idx())] >= 0)
            continue;
        std::vector<Poly::VertexHandle> front {s};
        piece[size_t(s.idx())] = pieces;
        while (!front.empty()) {
            const auto v = front.back();
            front.pop_back();
            for (auto w : out.vv_range(v))
                if (piece[size_t(w.idx())] < 0) {
                    piece[size_t(w.idx())] = pieces;
                    front.push_back(w);
                }
        }
        ++pieces;
    }
    if (pieces != 1)
        return ::testing::AssertionFailure() << pieces << " pieces";
    _euler = int(out.n_vertices()) - int(out.n_edges()) + int(out.n_faces());
    return ::testing::AssertionSuccess();
}

class CrossFieldRoute : public ::testing::TestWithParam<const char*>
{
};

TEST_P(CrossFieldRoute, ClosedQuadPieceAsCloseAsTheFirstRoute)
{
    remesh::TriangleMesh input;
    std::string error;
    ASSERT_TRUE(remesh::read_triangle_mesh(testdata::mesh_path(GetParam()).string(), input, error)) << error;
    remesh::RemeshOptions options;
    options.target_faces = 1000;
    options.pure_quad = true;
    remesh::QuadMesh first, second;
    ASSERT_NO_THROW(first = verrix_engine().run(input, options));
    options.cross_field_route = true;
    try {
        second = verrix_engine().run(input, options);
    } catch (const std::exception& e) {
        FAIL() << GetParam() << ": " << e.what();
    }
    int euler = 0;
    ASSERT_TRUE(closed_quad_piece(second, euler)) << GetParam();
    EXPECT_EQ(euler, euler_characteristic(input)) << GetParam();
    EXPECT_NEAR(double(second.faces.size()), 1000.0, 100.0) << GetParam();
    const remesh_eval::SurfaceComparison a = remesh_eval::compare_surfaces(input, first, 20000);
    const remesh_eval::SurfaceComparison b = remesh_eval::compare_surfaces(input, second, 20000);
    std::printf("%s: first route %zu faces, Hausdorff %.3f%%; cross-field route %zu faces, Hausdorff %.3f%%\n",
                GetParam(), first.faces.size(), 100.0 * a.hausdorff, second.faces.size(), 100.0 * b.hausdorff);
    EXPECT_LE(b.hausdorff, std::max(0.015, 1.5 * a.hausdorff)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Meshes, CrossFieldRoute, ::testing::Values("sphere966", "eight", "fandisk", "pipe"));

} // namespace
