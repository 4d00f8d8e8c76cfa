// Set-up and checks of the patch mesh stage shared by its real-mesh tests and the bench runners: a 1-to-4
// subdivision that carries corner UVs and FEATURE marks (so one parametrization serves 1x, 4x and 16x
// meshes), the stage itself (the caller's splitter a simplification splitter on "IGM:uv" over the basic
// splitter, "FaceProgenitor" (3, own index) on every triangle), and the acceptance checks of the result.
#pragma once

#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Layout/PMeshImpl.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "MotorcycleChecks.hh"
#include "Shapes.hh"

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace IGM::test {

// 1-to-4 midpoint subdivision of a parametrized mesh (test::subdivide, which keeps FEATURE edges): every
// corner keeps its UV, every edge midpoint takes the mean of its two ends' UVs in each triangle's own chart,
// and FEATURE vertices stay FEATURE.
inline TriMesh subdivide_with_uv(const TriMesh& _mesh)
{
    OpenMesh::HPropHandleT<Vec2> in_uv;
    if (!_mesh.get_property_handle(in_uv, "IGM:uv"))
        throw std::runtime_error("no IGM:uv");
    TriMesh out = subdivide(_mesh);
    OpenMesh::HPropHandleT<Vec2> uv;
    out.add_property(uv, "IGM:uv");
    for (VH v : _mesh.vertices())
        out.status(v).set_feature(is_feature(_mesh, v));
    // subdivide adds, per input face in order, the corner triangles of its corners and then the middle one.
    int k = 0;
    for (FH f : _mesh.faces()) {
        std::map<int, Vec2> at; // output vertex -> its UV in this face's chart
        HH hs[3];
        int i = 0;
        for (HH h : _mesh.fh_range(f))
            hs[i++] = h;
        const int nv = int(_mesh.n_vertices());
        for (i = 0; i < 3; ++i) {
            const HH leaving = _mesh.next_halfedge_handle(hs[i]);
            at[_mesh.to_vertex_handle(hs[i]).idx()] = _mesh.property(in_uv, hs[i]);
            at[nv + _mesh.edge_handle(leaving).idx()] = 0.5 * (_mesh.property(in_uv, hs[i]) + _mesh.property(in_uv, leaving));
        }
        for (int j = 0; j < 4; ++j, ++k)
            for (HH h : out.fh_range(FH(k)))
                out.property(uv, h) = at.at(out.to_vertex_handle(h).idx());
    }
    return out;
}

// The properties an element kind of a mesh holds (removed ones leave an empty slot behind).
template <typename Iter> int live_properties(Iter _begin, Iter _end)
{
    int n = 0;
    for (; _begin != _end; ++_begin)
        n += *_begin != nullptr;
    return n;
}
inline std::array<int, 3> property_counts(const TriMesh& _m)
{
    return {live_properties(_m.vprops_begin(), _m.vprops_end()), live_properties(_m.eprops_begin(), _m.eprops_end()),
            live_properties(_m.fprops_begin(), _m.fprops_end())};
}

// What the stage leaves, for the checks and the figures.
struct PatchMeshRun
{
    int triangles_before = 0, triangles_after = 0, overlay_vertices = 0, overlay_faces = 0, split_passes = 0;
    bool all_at_vertices = false, topology = false;
    std::string error; // the stage's own failure, empty on success
};

// The T-mesh topology that the stage must keep.
struct LayoutSnapshot
{
    std::vector<int> nodes, edges, next, corner;
    int patches = 0;
};

inline LayoutSnapshot snapshot(MappedTMesh& _t)
{
    LayoutSnapshot s;
    for (int n : _t.nodes())
        s.nodes.push_back(n);
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            s.edges.push_back(e);
    for (int h = 0; h < _t.n_halfedges(); ++h) {
        s.next.push_back(_t.next(h));
        s.corner.push_back(_t.corner(h));
    }
    _t.update_faces();
    s.patches = _t.n_faces();
    return s;
}

// Sets "FaceProgenitor" (3, own index) on every triangle, builds the patch mesh over the caller's splitter
// stand-in and initializes it; `_keep` receives the figures and the checks that need the live patch mesh.
inline PatchMeshRun run_patch_mesh(TriMesh& _mesh, MappedTMesh& _t, bool _exact_only = false)
{
    PatchMeshRun r;
    r.triangles_before = int(_mesh.n_faces());
    OpenMesh::FPropHandleT<Progenitor> progenitor;
    get_or_add_property(_mesh, progenitor, "FaceProgenitor");
    for (FH f : _mesh.faces())
        _mesh.property(progenitor, f) = Progenitor {3, f.idx(), 0.0, 0.0};
    UVAccessor uv(_mesh, "IGM:uv");
    BasicSplitter basic(_mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, uv);
    try {
        PMesh pm(_mesh, _t, uv, splitter, progenitor, _exact_only);
        pm.initialize();
        r.all_at_vertices = pm.impl().all_at_vertices();
        r.topology = pm.impl().check_topology();
        r.overlay_vertices = int(pm.patch_mesh().n_vertices());
        for (auto f : pm.patch_mesh().faces())
            (void)f, ++r.overlay_faces;
        r.split_passes = pm.impl().split_passes();
    } catch (const Base::Error& e) {
        r.error = "error " + std::to_string(e.code) + " (" + e.what() + ")";
    }
    r.triangles_after = int(_mesh.n_faces());
    return r;
}

// A face path that runs out along a curve and back along the same curve encloses no triangle.
inline bool retraces(const std::vector<int>& _p)
{
    const size_t m = _p.size();
    if (m == 0 || m % 2 != 0)
        return m == 0;
    for (size_t j = 0; j < m / 2; ++j) {
        bool back = true;
        for (size_t k = 0; k < m / 2 && back; ++k)
            back = (_p[(j + m - k - 1) % m] ^ 1) == _p[j + k];
        if (back)
            return true;
    }
    return false;
}

// The rotation (quarter turns) that carries the chart of face `_from` into the chart of face `_to`, both
// around vertex `_v`, turning over the mesh edges at `_v` (the other way round at a boundary); -1 when the
// faces do not meet there.
inline int fan_rotation(const TriMesh& _m, const UVAccessor& _uv, VH _v, FH _from, FH _to)
{
    if (_from == _to)
        return 0;
    HH x;
    for (HH g : _m.voh_range(_v))
        if (_m.face_handle(g) == _from)
            x = g;
    if (!x.is_valid())
        return -1;
    TransitionFunction tf;
    int r = 0;
    for (HH g = x; _m.face_handle(_m.opposite_halfedge_handle(g)).is_valid();) {
        _uv.transition(tf, g);
        r += tf.rotation;
        g = _m.next_halfedge_handle(_m.opposite_halfedge_handle(g));
        if (_m.face_handle(g) == _to)
            return ((r % 4) + 4) % 4;
        if (g == x)
            return -1;
    }
    r = 0;
    for (HH g = _m.prev_halfedge_handle(x); _m.face_handle(_m.opposite_halfedge_handle(g)).is_valid();) {
        _uv.transition(tf, g);
        r += tf.rotation;
        const HH o = _m.opposite_halfedge_handle(g);
        if (_m.face_handle(o) == _to)
            return ((r % 4) + 4) % 4;
        g = _m.prev_halfedge_handle(o);
    }
    return -1;
}

// The UV displacement of a mesh path carried into the chart of the face beside its first halfedge.
inline Vec2 path_displacement(const TriMesh& _m, const UVAccessor& _uv, const std::vector<int>& _path, bool& _ok)
{
    Vec2 sum(0.0, 0.0);
    FH first, previous;
    int rotation = 0;
    _ok = true;
    for (int gi : _path) {
        const HH g(gi);
        const bool own = _m.face_handle(g).is_valid();
        const HH s = own ? g : _m.opposite_halfedge_handle(g);
        Vec2 d = _uv.uv_value(s) - _uv.uv_value(_m.prev_halfedge_handle(s));
        if (!own)
            d = -d;
        const FH f = _m.face_handle(s);
        if (!first.is_valid()) {
            first = previous = f;
        } else {
            const int r = fan_rotation(_m, _uv, _m.from_vertex_handle(g), previous, f);
            if (r < 0) {
                _ok = false;
                return sum;
            }
            rotation = (rotation + r) % 4;
            previous = f;
        }
        // Back into the first chart: the inverse rotation.
        TransitionFunction back;
        back.rotation = (4 - rotation) % 4;
        double u = d[0], v = d[1];
        back.rotate(u, v);
        sum += Vec2(u, v);
    }
    return sum;
}

// The acceptance checks after the stage; an empty string when all hold. `_chi` is the mesh's Euler
// characteristic.
inline std::string patch_mesh_errors(TriMesh& _mesh, MappedTMesh& _t, const LayoutSnapshot& _before, const PatchMeshRun& _run,
                                     int _chi)
{
    std::ostringstream out;
    if (!_run.error.empty())
        return "stage " + _run.error;
    if (!_run.all_at_vertices)
        out << " all_at_vertices";
    if (!_run.topology)
        out << " check_topology";
    if (_run.overlay_faces != _before.patches)
        out << " overlay-faces(" << _run.overlay_faces << " for " << _before.patches << " patches)";
    const LayoutSnapshot after = snapshot(_t);
    if (after.nodes != _before.nodes || after.edges != _before.edges || after.next != _before.next ||
        after.corner != _before.corner)
        out << " layout-topology";
    if (!_t.check_links())
        out << " check_links";
    if (!_t.check_out_halfedges())
        out << " check_out_halfedges";
    if (!_t.check_faces(false))
        out << " check_faces";
    if (!_t.check_paths(_mesh, false))
        out << " check_paths";

    if (int(after.nodes.size()) - int(after.edges.size()) + after.patches != _chi)
        out << " euler";
    int misplaced = 0;
    for (int n : _t.nodes()) {
        const int v = _t.vertex(n);
        const MappedProgenitor& p = _t.node_progenitor(n);
        const Vec3 x = v >= 0 ? _mesh.point(VH(v)) : Vec3(1e300, 0, 0);
        const auto& q = _t.position(n);
        misplaced += v < 0 || p.kind != 1 || p.index() != v || x != Vec3(q[0], q[1], q[2]);
    }
    if (misplaced)
        out << " nodes-off-vertices(" << misplaced << ")";

    UVAccessor uv(_mesh, "IGM:uv");
    double mean = 0.0;
    int count = 0;
    for (HH h : _mesh.halfedges())
        if (_mesh.face_handle(h).is_valid()) {
            mean += uv.uv_edge_length(h);
            ++count;
        }
    mean /= std::max(count, 1);
    int no_direction = 0, off_direction = 0, unmeasured = 0;
    const Vec2 axes[4] = {Vec2(1, 0), Vec2(0, 1), Vec2(-1, 0), Vec2(0, -1)};
    for (int h : _t.halfedges()) {
        if (_t.path(h).empty())
            continue;
        const int d = _t.direction(h);
        if (d < 0 || d > 3) {
            ++no_direction;
            continue;
        }
        if (_t.length(h >> 1) < 3.0 * mean)
            continue;
        bool ok = true;
        const Vec2 D = path_displacement(_mesh, uv, _t.path(h), ok);
        if (!ok) {
            ++unmeasured;
            continue;
        }
        const double c = (D | axes[d]) / D.norm();
        off_direction += !(c >= std::cos(M_PI / 4.0) - 1e-12);
    }
    if (no_direction)
        out << " no-direction(" << no_direction << ")";
    if (off_direction)
        out << " off-direction(" << off_direction << ")";
    if (unmeasured)
        out << " unmeasured(" << unmeasured << ")";

    try {
        _t.build_patch_property(_mesh);
        OpenMesh::FPropHandleT<int> id;
        _mesh.get_property_handle(id, "Patch id");
        std::vector<int> triangles(_t.n_faces(), 0);
        for (FH f : _mesh.faces())
            if (_mesh.property(id, f) >= 0)
                ++triangles[_mesh.property(id, f)];
        int empty = 0;
        for (int i = 0; i < _t.n_faces(); ++i)
            empty += triangles[i] == 0 && !retraces(_t.face_path(_t.face_halfedge(i)));
        if (empty)
            out << " empty-patches(" << empty << ")";
    } catch (const Base::Error& e) {
        out << " build_patch_property(error " << e.code << ")";
    }
    const UVStatistics st = uv_statistics(_mesh, uv);
    if (st.n_flipped || st.n_degenerate)
        out << " uv-defects(" << st.n_flipped << " flipped, " << st.n_degenerate << " degenerate)";
    return out.str();
}

} // namespace IGM::test
