/*
 * Repairs faulty UV triangles by collapsing the mesh around them and undoing the collapses again,
 * so that the reinserted vertices get new UVs. The repair flags bad faces, lets decimate drive
 * collapses beside flagged faces, then unwinds them through the map collapser. That collapser is
 * built on the plain one, so either can take back a step, and one counter tracks how many are
 * left.
 */
#include "Verrix/IGM/Param/BadUVRepair.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <limits>
#include <vector>

namespace IGM {

double mean_uv_face_area(const ConstUVMeshAccessor& _uv)
{
    const TriMesh& m = _uv.mesh();
    double sum = 0.0;
    int count = 0;
    for (FH f : m.faces())
        if (!skipped(m, f)) {
            sum += _uv.uv_face_area(f);
            ++count;
        }
    return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

std::array<Vec2, 3> equilateral_reference(double _area)
{
    // The area sqrt(3) / 4 * s^2 is solved for s: an area of sqrt(3) gives side 2 and the apex (1,
    // sqrt(3)). A negative area makes s NaN.
    const double s = std::sqrt(4.0 * _area / std::sqrt(3.0));
    return {Vec2(0.0, 0.0), Vec2(s, 0.0), Vec2(0.5 * s, 0.5 * std::sqrt(3.0) * s)};
}

bool is_bad_uv_triangle(const ConstUVMeshAccessor& _uv, FH _f, const std::array<Vec2, 3>& _reference)
{
    Vec2 t[3];
    _uv.face_uvs(t, _uv.mesh().halfedge_handle(_f));
    if (!is_ccw(t[0], t[1], t[2]))
        return true;
    const auto& r = _reference;
    // A NaN energy compares false, so the orientation test alone decides in that case.
    return triangle_energy(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1], r[0][0], r[0][1], r[1][0], r[1][1],
                           r[2][0], r[2][1]) > 1e16;
}

namespace {

// The repair on an accessor with integer transitions.
void repair(UVAccessor& _uv, OpenMesh::HPropHandleT<Vec2> _prop)
{
    TriMesh& m = _uv.mesh();
    std::vector<Vec2> backup(m.property(_prop).data_vector());
    BasicCollapser basic(m);
    MapCollapser map(_uv, basic);
    map.refuse_feature_vertices = true;
    // Measured before the first collapse, so one reference serves the whole run.
    const std::array<Vec2, 3> reference = equilateral_reference(mean_uv_face_area(_uv));

    OpenMesh::FPropHandleT<bool> bad;
    m.add_property(bad);
    int collapses = 0;
    // Undoes every collapse through the plain collapser and puts the UVs back.
    const auto fall_back = [&] {
        while (collapses > 0 && basic.undo())
            --collapses;
        // This covers the whole mesh, so a failed map undo also discards what earlier successful
        // undos had gained.
        m.property(_prop).data_vector() = backup;
    };
    try {
        for (FH f : m.faces())
            m.property(bad, f) = !skipped(m, f) && is_bad_uv_triangle(_uv, f, reference);
        {
            Base::ScopeTimer timer("improve_bad_uv_triangles Decimation", 6);
            const auto cost = [&_uv](HH _h) { return _uv.uv_edge_length(_h); };
            const auto action = [&](HH _h, std::set<int>& _touched) {
                const FH f0 = m.face_handle(_h), f1 = m.face_handle(m.opposite_halfedge_handle(_h));
                if (!((f0.is_valid() && m.property(bad, f0)) || (f1.is_valid() && m.property(bad, f1))))
                    return false;
                if (!is_collapse_allowed(m, _h, STATUS_FEATURE) || !map.is_collapse_ok(_h))
                    return false;
                // The ring is recorded before the collapse takes this vertex out of the mesh.
                for (VH w : m.vv_range(m.from_vertex_handle(_h)))
                    _touched.insert(w.idx());
                const VH kept = m.to_vertex_handle(_h);
                map.collapse(_h);
                ++collapses;
                // Faces around the kept vertex changed shape and may have turned bad. Flags are
                // set here but not cleared, so a face that was bad once keeps admitting collapses
                // beside it.
                for (FH f : m.vf_range(kept))
                    if (is_bad_uv_triangle(_uv, f, reference))
                        m.property(bad, f) = true;
                return true;
            };
            decimate(0, _uv, cost, action);
        }
        {
            Base::ScopeTimer timer("improve_bad_uv_triangles Undecimation", 6);
            while (collapses > 0) {
                if (map.undo()) {
                    --collapses;
                    continue;
                }
                fall_back();
                break;
            }
        }
    } catch (...) {
        // The mesh is put back before the exception passes on, and the temporary property is
        // removed on this path too, so it does not stay on the caller's mesh.
        fall_back();
        m.remove_property(bad);
        throw;
    }
    m.remove_property(bad);
}

} // namespace

void improve_bad_uv_triangles(TriMesh& _mesh)
{
    Base::ScopeTimer timer("improve_bad_uv_triangles", 6);
    Progress::checkpoint();
    bool any_face = false;
    for (FH f : _mesh.faces())
        if (!skipped(_mesh, f)) {
            any_face = true;
            break;
        }
    if (!any_face)
        return;
    UVAccessor uv(_mesh, "IGM:uv");
    uv.round_translations = true;
    OpenMesh::HPropHandleT<Vec2> prop;
    _mesh.get_property_handle(prop, "IGM:uv");
    repair(uv, prop);
}

} // namespace IGM
