/*
 * Keeps a set of per-halfedge UVs valid while the mesh is split, and tests that triangles stay
 * counter-clockwise in them. A UV sits on the halfedge that ends at its corner, so one vertex can
 * have different values in different triangles. Each split reads the old corners, lets the
 * caller's splitter change the mesh, then writes the new corners. The append helpers collect
 * triangles into the kind of list the orientation test takes.
 */
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

TMeshSimplification::SimplificationSplitter::SimplificationSplitter(Splitter& _caller, UVMeshAccessor& _uv)
    : caller_(&_caller), uv_(&_uv), tag_(_caller.mesh(), 1)
{
}

TMeshSimplification::SimplificationSplitter::~SimplificationSplitter() = default;

void TMeshSimplification::SimplificationSplitter::split_edge(VH& _out, HH _a, double _t)
{
    TriMesh& m = mesh();
    const HH o = m.opposite_halfedge_handle(_a);
    const bool near_side = m.face_handle(_a).is_valid(), far_side = m.face_handle(o).is_valid();
    VH w, w2;
    Vec2 s, e, g, A, D, F;
    if (near_side) {
        w = m.to_vertex_handle(m.next_halfedge_handle(_a));
        s = uv_->uv_value(m.prev_halfedge_handle(_a));
        e = uv_->uv_value(_a);
        g = uv_->uv_value(m.next_halfedge_handle(_a));
    }
    if (far_side) {
        w2 = m.to_vertex_handle(m.next_halfedge_handle(o));
        A = uv_->uv_value(m.prev_halfedge_handle(o));
        D = uv_->uv_value(o);
        F = uv_->uv_value(m.next_halfedge_handle(o));
    }
    // The two sides may lie in different charts, so the new vertex gets one UV per side. The
    // opposite halfedge runs backwards, hence D is the UV at the start of `_a` and A at its end:
    // with t = 0.25, D = (0, 0) and A = (4, 0), N2 is (1, 0).
    const Vec2 N = (1.0 - _t) * s + _t * e, N2 = (1.0 - _t) * D + _t * A;
    // All old corners must be read by now, since the split rewires the halfedges they were read
    // from.
    caller_->split_edge(_out, _a, _t);
    // The new spoke k from the new vertex to a side's apex: its apex corner, the new vertex's corner on both
    // sides of it, and the far end of the split edge beyond it.
    auto write_side = [&](VH _apex, const Vec2& _apex_uv, const Vec2& _new_uv, const Vec2& _far_uv) {
        const HH k = m.find_halfedge(_out, _apex);
        const HH ok = m.opposite_halfedge_handle(k);
        uv_->uv_ref(k) = _apex_uv;
        uv_->uv_ref(m.prev_halfedge_handle(k)) = _new_uv;
        uv_->uv_ref(ok) = _new_uv;
        uv_->uv_ref(m.next_halfedge_handle(ok)) = _far_uv;
    };
    if (near_side)
        write_side(w, g, N, e);
    if (far_side)
        write_side(w2, F, N2, D);
}

void TMeshSimplification::SimplificationSplitter::split_edge(VH& _out, const BarycentricEdgeCoordinate& _c)
{
    split_edge(_out, HH(_c.halfedge()), _c.parameter_value());
}

void TMeshSimplification::SimplificationSplitter::split_face(VH& _out, const BarycentricFaceCoordinate& _c)
{
    const TriMesh& m = mesh();
    const HH a(_c.halfedge());
    const HH b = m.next_halfedge_handle(a), c = m.next_halfedge_handle(b);
    // The weights belong to the corners where a, b and c end, so b0 goes with the target of a, not
    // its start. Weights 0.5, 0.25, 0.25 on (0, 0), (4, 0), (0, 4) give (1, 1).
    const Vec2 N = _c.b0 * uv_->uv_value(a) + _c.b1 * uv_->uv_value(b) + _c.b2 * uv_->uv_value(c);
    caller_->split_face(_out, _c);
    set_vertex_uv(_out, N);
}

void TMeshSimplification::SimplificationSplitter::set_vertex_uv(VH _v, const Vec2& _uv)
{
    TriMesh& m = mesh();
    for (HH g : m.vih_range(_v))
        uv_->uv_ref(g) = _uv;
    // The far corner of each spoke is copied across it from the triangle on its other side, where
    // an outer halfedge already holds it. A boundary halfedge has no triangle and so no corner to
    // copy.
    for (HH g : m.voh_range(_v)) {
        const HH o = m.opposite_halfedge_handle(g);
        if (m.face_handle(o).is_valid())
            uv_->uv_ref(g) = uv_->uv_value(m.prev_halfedge_handle(o));
    }
}

// The splitter keeps a pointer to uvs_, so uvs_ must stay declared before splitter_ to be
// constructed first.
TMeshSimplification::TMeshSimplification(TriMesh& _mesh, MappedTMesh& _t_mesh, Splitter& _caller, bool _copy_uvs, bool _relaxed)
    : mesh_(_mesh), t_mesh_(_t_mesh), uvs_(_mesh, "simplification uvs"), splitter_(_caller, uvs_), finder_(_mesh),
      copy_uvs_(_copy_uvs), relaxed_(_relaxed)
{
    if (_copy_uvs) {
        // Without "IGM:uv" there is nothing to copy: reading a missing property would read stray memory.
        ConstUVAccessor source(mesh_, "IGM:uv");
        if (!source.valid())
            throw Error(1);
        for (HH h : mesh_.all_halfedges())
            if (!(mesh_.has_halfedge_status() && (mesh_.status(h).bits() & STATUS_SKIP)))
                uvs_.uv_ref(h) = source.uv_value(h);
    } else {
        // Each triangle becomes a chart of its own, counter-clockwise from the start, so it passes
        // the orientation test; UVs on a shared edge need not agree between its two triangles.
        for (FH f : mesh_.all_faces()) {
            if (skipped(mesh_, f))
                continue;
            const HH h = mesh_.halfedge_handle(f);
            uvs_.uv_ref(h) = Vec2(0.0, 0.0);
            uvs_.uv_ref(mesh_.next_halfedge_handle(h)) = Vec2(1.0, 0.0);
            uvs_.uv_ref(mesh_.next_halfedge_handle(mesh_.next_halfedge_handle(h))) = Vec2(0.0, 1.0);
        }
    }
}

TMeshSimplification::~TMeshSimplification() = default;

const std::array<const char*, 5>& TMeshSimplification::trace_property_names()
{
    static const std::array<const char*, 5> names {"to start traces", "no_y_traces_left_right", "y_traces_left_right",
                                                   "no_y_traces_top_bottom", "y_traces_top_bottom"};
    return names;
}

TMeshSimplification::TraceList& TMeshSimplification::trace_list(TriMesh& _mesh, const char* _name)
{
    // The lookup matches the value type as well as the name; adding a mesh property gives it its one element.
    OpenMesh::MPropHandleT<TraceList> handle;
    get_or_add_property(_mesh, handle, _name);
    return _mesh.property(handle);
}

void TMeshSimplification::check_uv_orientation()
{
    std::vector<int> all;
    all.reserve(mesh_.n_faces());
    for (FH f : mesh_.faces())
        all.push_back(f.idx());
    // This calls the shared test directly: with whole-mesh checks on, the overload taking a list
    // calls back into this method and would never return.
    check_face_orientation(all);
}

void TMeshSimplification::check_uv_orientation(const std::vector<int>& _faces)
{
    if (whole_mesh_checks_)
        check_uv_orientation();
    else
        check_face_orientation(_faces);
}

void TMeshSimplification::check_face_orientation(const std::vector<int>& _faces)
{
    Progress::checkpoint();
    bool failed = false;
    auto check = [&](const ConstUVMeshAccessor& _uv) {
        for (int i : _faces) {
            const FH f(i);
            // The range test comes first because the status lookups need a valid index.
            if (i < 0 || i >= int(mesh_.n_faces()) || (mesh_.has_face_status() && mesh_.status(f).deleted()) || skipped(mesh_, f))
                continue;
            Vec2 tri[3];
            _uv.face_uvs(tri, mesh_.halfedge_handle(f));
            if (!is_ccw(tri[0], tri[1], tri[2])) {
                mesh_.status(f).set_selected(true);
                failed = true;
            }
        }
    };
    if (copy_uvs_) {
        ConstUVAccessor source(mesh_, "IGM:uv");
        if (!source.valid())
            throw Error(1);
        check(source);
    }
    // Both UV sets are tested before the throw, so the selection shows the failures of both.
    check(uvs_);
    if (failed)
        throw Error(1);
}

// An interior halfedge adds two triangles, a boundary one a single triangle. Repeats are kept, as
// the orientation test merely tests such a triangle again.
void TMeshSimplification::append_halfedge_faces(const std::vector<int>& _halfedges, std::vector<int>& _faces) const
{
    for (int h : _halfedges) {
        const HH g(h);
        for (HH x : {g, mesh_.opposite_halfedge_handle(g)})
            if (mesh_.face_handle(x).is_valid())
                _faces.push_back(mesh_.face_handle(x).idx());
    }
}

void TMeshSimplification::append_vertex_faces(VH _v, std::vector<int>& _faces) const
{
    for (HH x : mesh_.vih_range(_v))
        if (mesh_.face_handle(x).is_valid())
            _faces.push_back(mesh_.face_handle(x).idx());
}

} // namespace IGM
