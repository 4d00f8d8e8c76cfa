// Small meshes for the mesh-toolkit tests: planar grids, a cube of grids, a tetrahedron, and real meshes
// from the test data. Every mesh has status on all element kinds.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "test_data.hh"

namespace IGM::test {

// An n x m grid of squares of side `_h` in the plane z = 0, each split into two triangles along the
// diagonal; vertex (i, j) has index j * (n + 1) + i.
inline TriMesh make_grid(int _n, int _m, double _h = 1.0)
{
    TriMesh mesh;
    make_status(mesh);
    for (int j = 0; j <= _m; ++j)
        for (int i = 0; i <= _n; ++i)
            mesh.add_vertex(Vec3(i * _h, j * _h, 0.0));
    auto v = [&](int i, int j) { return VH(j * (_n + 1) + i); };
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i) {
            mesh.add_face(v(i, j), v(i + 1, j), v(i + 1, j + 1));
            mesh.add_face(v(i, j), v(i + 1, j + 1), v(i, j + 1));
        }
    return mesh;
}

// The cube [0, n]^3 whose six faces are n x n grids of triangle pairs, outward oriented.
inline TriMesh make_cube(int _n)
{
    TriMesh mesh;
    make_status(mesh);
    std::map<std::tuple<int, int, int>, VH> vertices;
    auto vertex = [&](int x, int y, int z) {
        const auto key = std::make_tuple(x, y, z);
        auto it = vertices.find(key);
        if (it != vertices.end())
            return it->second;
        const VH v = mesh.add_vertex(Vec3(x, y, z));
        vertices.emplace(key, v);
        return v;
    };
    // Each side: a fixed axis and value, and two in-plane axes ordered so that their cross product points out.
    struct Side
    {
        int axis, value, a, b;
    };
    const Side sides[6] = {{0, _n, 1, 2}, {0, 0, 2, 1}, {1, _n, 2, 0}, {1, 0, 0, 2}, {2, _n, 0, 1}, {2, 0, 1, 0}};
    for (const Side& s : sides)
        for (int j = 0; j < _n; ++j)
            for (int i = 0; i < _n; ++i) {
                auto at = [&](int u, int w) {
                    int c[3];
                    c[s.axis] = s.value;
                    c[s.a] = u;
                    c[s.b] = w;
                    return vertex(c[0], c[1], c[2]);
                };
                mesh.add_face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                mesh.add_face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
    return mesh;
}

// Marks as FEATURE every edge whose dihedral angle exceeds `_degrees`.
inline void mark_sharp_edges(TriMesh& _mesh, double _degrees)
{
    for (EH e : _mesh.edges()) {
        if (!has_two_faces(_mesh, e))
            continue;
        const Vec3 n0 = _mesh.calc_face_normal(_mesh.face_handle(_mesh.halfedge_handle(e, 0)));
        const Vec3 n1 = _mesh.calc_face_normal(_mesh.face_handle(_mesh.halfedge_handle(e, 1)));
        const double c = (n0 | n1) / (n0.norm() * n1.norm());
        _mesh.status(e).set_feature(c < std::cos(_degrees * M_PI / 180.0));
    }
}

// Writes the x and y coordinates of every corner's vertex as its UV (a fold-free planar parametrization of a
// grid, without cuts).
template <typename Accessor> void set_planar_uv(const TriMesh& _mesh, Accessor& _uv)
{
    for (HH h : _mesh.halfedges())
        if (_mesh.face_handle(h).is_valid()) {
            const Vec3 p = _mesh.point(_mesh.to_vertex_handle(h));
            _uv.uv_ref(h) = Vec2(p[0], p[1]);
        }
}

inline TriMesh load_mesh(const std::string& _name)
{
    TriMesh mesh;
    make_status(mesh);
    if (!OpenMesh::IO::read_mesh(mesh, testdata::mesh_path(_name).string()))
        throw std::runtime_error("cannot read " + _name);
    return mesh;
}

// 1-to-4 midpoint subdivision; an edge's two halves keep its FEATURE status.
inline TriMesh subdivide(const TriMesh& _mesh)
{
    TriMesh out;
    make_status(out);
    for (VH v : _mesh.vertices())
        out.add_vertex(_mesh.point(v));
    std::vector<VH> mid(_mesh.n_edges());
    for (EH e : _mesh.edges()) {
        const HH h = _mesh.halfedge_handle(e, 0);
        mid[e.idx()] = out.add_vertex(0.5 * (_mesh.point(_mesh.from_vertex_handle(h)) + _mesh.point(_mesh.to_vertex_handle(h))));
    }
    for (FH f : _mesh.faces()) {
        VH c[3], m[3];
        int i = 0;
        for (HH h : _mesh.fh_range(f)) {
            c[i] = _mesh.to_vertex_handle(h);
            m[i] = mid[_mesh.edge_handle(_mesh.next_halfedge_handle(h)).idx()]; // the edge leaving c[i]
            ++i;
        }
        out.add_face(c[0], m[0], m[2]);
        out.add_face(c[1], m[1], m[0]);
        out.add_face(c[2], m[2], m[1]);
        out.add_face(m[0], m[1], m[2]);
    }
    for (EH e : out.edges()) {
        const HH h = out.halfedge_handle(e, 0);
        const int a = out.from_vertex_handle(h).idx(), b = out.to_vertex_handle(h).idx();
        const int nv = int(_mesh.n_vertices());
        // A half of an original edge joins an original vertex and that edge's midpoint.
        const int orig = a < nv ? a : b, m = a < nv ? b : a;
        if (orig >= nv || m < nv)
            continue;
        const EH src(m - nv);
        const HH s = _mesh.halfedge_handle(src, 0);
        if (_mesh.from_vertex_handle(s).idx() == orig || _mesh.to_vertex_handle(s).idx() == orig)
            out.status(e).set_feature(is_feature(_mesh, src));
    }
    return out;
}

inline int euler_characteristic(const TriMesh& _mesh)
{
    return int(_mesh.n_vertices()) - int(_mesh.n_edges()) + int(_mesh.n_faces());
}

} // namespace IGM::test
