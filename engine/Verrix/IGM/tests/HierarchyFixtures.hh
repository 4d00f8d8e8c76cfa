// Shared checks of the split, collapse and hierarchy tests: a bit-exact snapshot of a mesh's connectivity,
// status bits and frame-field values, and small queries over the frame field.
#pragma once

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/Splitter.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <vector>

namespace IGM::test {

// Puts a value (a tuning option) back when the scope ends.
template <typename T> struct Restore
{
    T& value;
    const T saved;
    explicit Restore(T& _value) : value(_value), saved(_value) {}
    ~Restore() { value = saved; }
};

struct MeshSnapshot
{
    std::vector<int> connectivity; // per halfedge: face, target, next, previous
    std::vector<unsigned int> status;
    std::vector<unsigned char> field; // the ten frame-field values as bytes

    explicit MeshSnapshot(const TriMesh& _m, const FrameField* _ff = nullptr)
    {
        for (HH h : _m.halfedges())
            for (int x : {_m.face_handle(h).idx(), _m.to_vertex_handle(h).idx(), _m.next_halfedge_handle(h).idx(),
                          _m.prev_halfedge_handle(h).idx()})
                connectivity.push_back(x);
        for (VH v : _m.vertices())
            status.push_back(_m.status(v).bits());
        for (EH e : _m.edges())
            status.push_back(_m.status(e).bits());
        for (HH h : _m.halfedges())
            status.push_back(_m.status(h).bits());
        for (FH f : _m.faces())
            status.push_back(_m.status(f).bits());
        if (!_ff)
            return;
        const auto put = [this](const auto& _x) {
            const auto* b = reinterpret_cast<const unsigned char*>(&_x);
            field.insert(field.end(), b, b + sizeof(_x));
        };
        for (VH v : _m.vertices()) {
            put(_ff->stored_index(v));
            put(_ff->curvature(v));
        }
        for (EH e : _m.edges()) {
            put(_ff->edge_pjump(e));
            put(_ff->edge_refangle(e));
        }
        for (FH f : _m.faces()) {
            put(_ff->theta(f));
            put(_ff->skew(f));
            put(_ff->length_u(f));
            put(_ff->length_v(f));
            put(_ff->dir_u(f));
            put(_ff->dir_v(f));
            put(_m.halfedge_handle(f).idx());
        }
    }
};

// The sum of the stored indices (quarter turns) of the live vertices.
inline double stored_index_sum(const TriMesh& _m, const FrameField& _ff)
{
    double s = 0.0;
    for (VH v : _m.vertices())
        if (!skipped(_m, v))
            s += _ff.stored_index(v);
    return s;
}

// The live vertices that carry a nonzero index or that are feature corners (not exactly two feature edges
// among at least one).
inline std::vector<int> special_vertices(const TriMesh& _m, const FrameField& _ff)
{
    std::vector<int> out;
    for (VH v : _m.vertices()) {
        if (skipped(_m, v))
            continue;
        int features = 0;
        for (HH h : _m.voh_range(v))
            features += is_feature(_m, _m.edge_handle(h));
        if (_ff.stored_index(v) != 0.0 || (features != 0 && features != 2))
            out.push_back(v.idx());
    }
    return out;
}

inline int live_vertices(const TriMesh& _m)
{
    int n = 0;
    for (VH v : _m.vertices())
        n += !skipped(_m, v);
    return n;
}

// A flat field on a planar mesh: every face's first direction along x, edge values transported exactly.
inline void flat_field(TriMesh& _m, FrameField& _ff)
{
    _ff.update_reference_angles();
    _ff.update_gauss_curvature();
    for (FH f : _m.faces())
        _ff.theta(f) = _ff.angle(f, Vec3(1, 0, 0));
    for (EH e : _m.edges())
        _ff.edge_pjump(e) = has_two_faces(_m, e) ? std::round(-_ff.edge_rotation(_m.halfedge_handle(e, 0)) / M_PI_2) : 0.0;
    _ff.update_indices();
}

// Splits every edge at its middle and then every face at its centroid through a frame-field splitter over
// a basic splitter, checking each split: new vertices have index and curvature 0 (also computed), the halves
// of a split edge keep its rotation and period jump, new edges have neither, and the sub-faces keep the old
// face's direction and stored frame directions. Afterwards the field is consistent and the index sum is kept.
inline void split_everything(TriMesh& _m, FrameField& _ff)
{
    BasicSplitter basic(_m);
    FrameField::Splitter splitter(_ff, basic);
    const double sum = stored_index_sum(_m, _ff);
    const int n_vertices = int(_m.n_vertices());
    const auto rotation_near = [&](HH _h, double _expected) {
        return std::fabs(_ff.edge_rotation(_h) - _expected) <= 1e-9;
    };
    int bad_halves = 0, bad_spokes = 0, bad_directions = 0, bad_vertices = 0;
    const int n_edges = int(_m.n_edges());
    for (int e = 0; e < n_edges; ++e) {
        const HH h0 = _m.halfedge_handle(EH(e), 0), h1 = _m.opposite_halfedge_handle(h0);
        const VH a = _m.from_vertex_handle(h0), b = _m.to_vertex_handle(h0);
        const double rot = _ff.edge_rotation(h0), pj = _ff.pjump(h0);
        std::vector<std::pair<FH, Vec3>> dirs;
        for (HH x : {h0, h1})
            if (_m.face_handle(x).is_valid())
                dirs.emplace_back(_m.face_handle(x), _ff.direction(_m.face_handle(x), _ff.theta(_m.face_handle(x))));
        VH n;
        splitter.split_edge(n, h0, 0.5);
        bad_vertices += _ff.stored_index(n) != 0.0 || _ff.curvature(n) != 0.0;
        for (HH half : {_m.find_halfedge(a, n), _m.find_halfedge(n, b)})
            bad_halves += !rotation_near(half, rot) || _ff.pjump(half) != pj;
        for (HH spoke : _m.voh_range(n)) {
            const VH w = _m.to_vertex_handle(spoke);
            if (w != a && w != b)
                bad_spokes += !rotation_near(spoke, 0.0) || _ff.pjump(spoke) != 0.0;
        }
        for (FH f : _m.vf_range(n)) {
            const Vec3 d = _ff.direction(f, _ff.theta(f));
            bool matches = false;
            for (const auto& [old, dir] : dirs)
                matches = matches || (d - dir).norm() <= 1e-9;
            bad_directions += !matches;
        }
    }
    const int n_faces = int(_m.n_faces());
    for (int f = 0; f < n_faces; ++f) {
        const FH fh(f);
        const Vec3 dir = _ff.direction(fh, _ff.theta(fh)), du = _ff.dir_u(fh), dv = _ff.dir_v(fh);
        VH n;
        splitter.split_face(n, BarycentricFaceCoordinate(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, _m.halfedge_handle(fh).idx(), &_m));
        bad_vertices += _ff.stored_index(n) != 0.0 || _ff.curvature(n) != 0.0;
        for (HH spoke : _m.voh_range(n))
            bad_spokes += !rotation_near(spoke, 0.0) || _ff.pjump(spoke) != 0.0;
        for (FH g : _m.vf_range(n))
            bad_directions +=
                (_ff.direction(g, _ff.theta(g)) - dir).norm() > 1e-9 || _ff.dir_u(g) != du || _ff.dir_v(g) != dv;
    }
    EXPECT_EQ(bad_vertices, 0);
    EXPECT_EQ(bad_halves, 0);
    EXPECT_EQ(bad_spokes, 0);
    EXPECT_EQ(bad_directions, 0);
    EXPECT_TRUE(_ff.is_consistent());
    EXPECT_EQ(stored_index_sum(_m, _ff), sum);
    int computed_nonzero_new = 0;
    for (VH v : _m.vertices())
        if (v.idx() >= n_vertices)
            computed_nonzero_new += round_int(4.0 * _ff.vertex_index(v)) != 0;
    EXPECT_EQ(computed_nonzero_new, 0);
}

} // namespace IGM::test
