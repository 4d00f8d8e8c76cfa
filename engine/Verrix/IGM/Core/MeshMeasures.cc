/*
 * Measures angles, corner quality and UV statistics, labels vertex sectors and feature loops, and
 * lightens meshes by dropping data that can be rebuilt. Releases and rebuilds come in pairs: after
 * release_current_normals answers true, rebuild_normals must run before normals are read, and the
 * record from release_uniform_status goes to rebuild_status. The angle functions build on each
 * other, from two vectors through a corner and a vertex sum to the angle defect.
 */
#include "Verrix/IGM/Core/MeshMeasures.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace IGM {

void remove_named_properties(TriMesh& _m, std::initializer_list<const char*> _names)
{
    // Matches by name alone, whatever the value type. A property handle is an index into this
    // list, so erasing a slot would shift the handles of the later properties.
    const auto drop = [&](auto _begin, auto _end) {
        for (auto it = _begin; it != _end; ++it) {
            if (*it == nullptr)
                continue;
            const std::string& name = (*it)->name();
            if (std::find(_names.begin(), _names.end(), name) == _names.end())
                continue;
            delete *it; // as the container's own remove does: the slot stays, empty
            *it = nullptr;
        }
    };
    drop(_m.vprops_begin(), _m.vprops_end());
    drop(_m.hprops_begin(), _m.hprops_end());
    drop(_m.eprops_begin(), _m.eprops_end());
    drop(_m.fprops_begin(), _m.fprops_end());
}

void remove_field_inputs(TriMesh& _copy)
{
    remove_named_properties(_copy, {"PropMinSCurv", "PropMaxSCurv", "GaussCurv", "PropMinCurv", "PropMaxCurv",
                                    "CurvSaliency", "DF_FP_inp_angle", "DF_FP_inp_angle_weight",
                                    "DF_FP_skew_angle_constraints", "DF_FP_skew_angle_constraints_weight",
                                    "DF_FP_rel_ul_constraints", "DF_FP_rel_ul_constraints_weight",
                                    "DF_FP_rel_vl_constraints", "DF_FP_rel_vl_constraints_weight",
                                    "CF_VP_index_constraint", "GEODESICSFM:EdgeLength", "DB_GDIST", "IGM:metric_u",
                                    "IGM:metric_uo", "IGM:metric_v", "IGM:metric_vo"});
}

// Frees the normals only when recomputing them gives the stored values, so rebuild_normals can
// restore them as long as the geometry stays the same. All comparisons come before the first free,
// so false leaves the mesh untouched.
bool release_current_normals(TriMesh& _m)
{
    if (!_m.has_face_normals() || !_m.has_vertex_normals() || any_skipped<FH>(_m, _m.n_faces()) ||
        any_skipped<VH>(_m, _m.n_vertices()))
        return false;
    for (FH f : _m.all_faces())
        if (!same_bits(_m.normal(f), _m.calc_face_normal(f)))
            return false;
    for (VH v : _m.all_vertices())
        if (!same_bits(_m.normal(v), _m.calc_vertex_normal(v)))
            return false;
    free_property_values(_m.property(_m.face_normals_pph()));
    free_property_values(_m.property(_m.vertex_normals_pph()));
    return true;
}

void rebuild_normals(TriMesh& _m)
{
    _m.property(_m.face_normals_pph()).data_vector().resize(_m.n_faces());
    _m.property(_m.vertex_normals_pph()).data_vector().resize(_m.n_vertices());
    // Faces come first, because OpenMesh sums the stored face normals to get a vertex normal.
    for (FH f : _m.all_faces())
        _m.set_normal(f, _m.calc_face_normal(f));
    for (VH v : _m.all_vertices())
        _m.set_normal(v, _m.calc_vertex_normal(v));
}

UniformStatus release_uniform_status(TriMesh& _m)
{
    // A kind of element without status keeps its default entry in the record.
    UniformStatus u;
    if (_m.has_vertex_status())
        u.vertex = release_uniform_values(_m.property(_m.vertex_status_pph()));
    if (_m.has_edge_status())
        u.edge = release_uniform_values(_m.property(_m.edge_status_pph()));
    if (_m.has_halfedge_status())
        u.halfedge = release_uniform_values(_m.property(_m.halfedge_status_pph()));
    if (_m.has_face_status())
        u.face = release_uniform_values(_m.property(_m.face_status_pph()));
    return u;
}

void rebuild_status(TriMesh& _m, const UniformStatus& _u)
{
    refill_uniform_values(_m.property(_m.vertex_status_pph()), _m.n_vertices(), _u.vertex);
    refill_uniform_values(_m.property(_m.edge_status_pph()), _m.n_edges(), _u.edge);
    refill_uniform_values(_m.property(_m.halfedge_status_pph()), _m.n_halfedges(), _u.halfedge);
    refill_uniform_values(_m.property(_m.face_status_pph()), _m.n_faces(), _u.face);
}

// The length of the cross product and the dot product give an angle from 0 to pi without unit
// vectors, accurate near both ends, where acos loses digits. (1, 0, 0) and (1, 1, 0) give atan2(1,
// 1), a quarter of pi. The zero test matters because a dot product of -0.0 would turn the answer
// into pi.
double unsigned_angle(const Vec3& _a, const Vec3& _b)
{
    const double x = (_a % _b).norm(), d = _a | _b;
    if (x == 0.0 && d == 0.0)
        return 0.0;
    return std::atan2(x, d);
}

double corner_angle_at_target(const TriMesh& _m, HH _h)
{
    // Both vectors start at the target vertex, so this is the inner angle; using `_h` in place of
    // its opposite would give the supplement.
    const HH n = _m.next_halfedge_handle(_h), o = _m.opposite_halfedge_handle(_h);
    return unsigned_angle(_m.calc_edge_vector(n), _m.calc_edge_vector(o));
}

double vertex_angle_sum(const TriMesh& _mesh, VH _v)
{
    double s = 0.0;
    for (HH h : _mesh.vih_range(_v))
        if (_mesh.face_handle(h).is_valid())
            s += corner_angle_at_target(_mesh, h);
    return s;
}

// Zero where the surface is flat. A cube corner with three right angles gives 2 pi - 3 pi / 2 = pi
// / 2; a boundary vertex is measured against the half turn of a straight border.
double vertex_angle_defect(const TriMesh& _mesh, VH _v)
{
    return (is_interior(_mesh, _v) ? 2.0 * M_PI : M_PI) - vertex_angle_sum(_mesh, _v);
}

// Smallest sine over the corners of a quad whose points are given in order around it: 1 for a
// rectangle, about 0.866 for a parallelogram with a 60 degree corner. The length of a cross
// product has no sign, so a reversed corner scores like its mirror image.
double corner_min_scaled_jacobian(const Point3& _p0, const Point3& _p1, const Point3& _p2, const Point3& _p3)
{
    const Point3* p[4] = {&_p0, &_p1, &_p2, &_p3};
    auto unit = [](const Point3& _from, const Point3& _to) {
        Vec3 d(_to[0] - _from[0], _to[1] - _from[1], _to[2] - _from[2]);
        return d / d.norm();
    };
    double smallest = DBL_MAX;
    for (int i : {1, 2, 3, 0}) {
        const double sine = (unit(*p[i], *p[(i + 3) % 4]) % unit(*p[i], *p[(i + 1) % 4])).norm();
        // A NaN from a degenerate edge must reach the result, which a plain std::min would drop.
        if (std::isnan(sine) || sine < smallest)
            smallest = sine;
        if (std::isnan(smallest))
            break;
    }
    return smallest;
}

// The minima start above what a triangle can produce, and they keep these values when no face is
// counted.
UVStatistics::UVStatistics() : min_angle(2.0 * M_PI), min_edge_length(DBL_MAX) {}

UVStatistics uv_statistics(const TriMesh& _mesh, const ConstUVMeshAccessor& _uv)
{
    UVStatistics st;
    for (VH v : _mesh.vertices())
        if (!skipped(_mesh, v))
            ++st.n_vertices;
    for (FH f : _mesh.faces()) {
        if (skipped(_mesh, f))
            continue;
        ++st.n_faces;
        const HH g = _mesh.halfedge_handle(f), p = _mesh.prev_halfedge_handle(g), n = _mesh.next_halfedge_handle(g);
        // Taken in order around the face from the start of `g`, so a negative orientation means
        // that the UV map flips the triangle. Flipped and degenerate faces still enter the angle
        // and length ranges below.
        const Vec2 a = _uv.uv_value(p), b = _uv.uv_value(g), c = _uv.uv_value(n);
        const int o = uv_orientation(a, b, c);
        if (o < 0)
            ++st.n_flipped;
        else if (o == 0)
            ++st.n_degenerate;
        double largest = 0.0;
        for (HH h : {g, p, n}) {
            const double ang = _uv.uv_corner_angle(h);
            st.min_angle = std::min(st.min_angle, ang);
            st.max_angle = std::max(st.max_angle, ang);
            largest = std::max(largest, ang);
            const double len = _uv.uv_edge_length(h);
            st.min_edge_length = std::min(st.min_edge_length, len);
            st.max_edge_length = std::max(st.max_edge_length, len);
        }
        // Counts only faces whose corners are all feature vertices. The limits are 110 and 135
        // degrees in radians, so a largest angle of 140 degrees adds 2 to both counters.
        if (is_feature(_mesh, _mesh.to_vertex_handle(p)) && is_feature(_mesh, _mesh.to_vertex_handle(g)) &&
            is_feature(_mesh, _mesh.to_vertex_handle(n))) {
            if (largest >= 1.9198621771937625)
                st.feature_obtuse_110 += 2;
            if (largest >= 2.356194490192345)
                st.feature_obtuse_135 += 2;
        }
    }
    return st;
}

// Gives each run of faces between cut edges around a vertex its own number, stored on the
// halfedges that point at the vertex. Numbers continue from one vertex to the next, so the result
// is the total. Live vertices must have a halfedge.
int number_vertex_sectors(TriMesh& _mesh, OpenMesh::EPropHandleT<int> _cut, OpenMesh::HPropHandleT<int> _sector)
{
    int s = 0;
    for (VH v : _mesh.vertices()) {
        if (skipped(_mesh, v))
            continue;
        const HH out = _mesh.halfedge_handle(v);
        HH h0 = _mesh.opposite_halfedge_handle(out);
        // An interior vertex starts at a cut if it has one. Starting inside a sector would number
        // that sector twice, at the beginning and the end of the turn: two cuts would give three
        // sectors. At a boundary vertex OpenMesh keeps the border halfedge as `out`, so the start
        // already lies at an end of the fan.
        if (_mesh.face_handle(out).is_valid()) {
            HH e = out;
            do {
                if (_mesh.property(_cut, _mesh.edge_handle(e)) != 0) {
                    h0 = _mesh.opposite_halfedge_handle(e);
                    break;
                }
                e = _mesh.next_halfedge_handle(_mesh.opposite_halfedge_handle(e));
            } while (e != out);
        }
        _mesh.property(_sector, h0) = s;
        HH g = _mesh.opposite_halfedge_handle(_mesh.next_halfedge_handle(h0));
        while (g != h0) {
            // The border halfedge has no face, so a cut there opens no new sector.
            if (_mesh.property(_cut, _mesh.edge_handle(g)) != 0 && _mesh.face_handle(g).is_valid())
                ++s;
            _mesh.property(_sector, g) = s;
            g = _mesh.opposite_halfedge_handle(_mesh.next_halfedge_handle(g));
        }
        ++s;
    }
    return s;
}

std::vector<std::vector<int>> corner_free_feature_loops(const TriMesh& _mesh)
{
    std::vector<char> visited(_mesh.n_edges(), 0);
    std::vector<VH> stack;
    std::vector<std::vector<int>> loops;
    auto walk = [&](std::vector<int>* _list) {
        while (!stack.empty()) {
            const VH v = stack.back();
            stack.pop_back();
            for (HH h : _mesh.voh_range(v)) {
                const EH e = _mesh.edge_handle(h);
                if (!is_feature(_mesh, e) || visited[e.idx()])
                    continue;
                visited[e.idx()] = 1;
                if (_list)
                    _list->push_back(e.idx());
                stack.push_back(_mesh.to_vertex_handle(h));
            }
        }
    };
    for (VH v : _mesh.vertices())
        if (!skipped(_mesh, v) && is_feature(_mesh, v))
            stack.push_back(v);
    // This first flood only marks the feature edges connected to a feature vertex. Those still
    // unvisited afterwards form components without one, and each becomes a list of edge indices.
    walk(nullptr);
    for (EH e : _mesh.edges()) {
        if (skipped(_mesh, e) || !is_feature(_mesh, e) || visited[e.idx()])
            continue;
        std::vector<int> list {e.idx()};
        visited[e.idx()] = 1;
        // One end is enough: on a simple closed loop the walk comes round to the other end, and
        // the list follows the loop.
        stack.push_back(_mesh.from_vertex_handle(_mesh.halfedge_handle(e, 0)));
        walk(&list);
        loops.push_back(std::move(list));
    }
    return loops;
}

} // namespace IGM
