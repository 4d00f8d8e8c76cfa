/*
 * Presents a finished cross-field parametrization through the Map interface. Construction passes
 * the corner UVs of the route's mesh through the policy's factor and then snaps them. A lookup
 * goes from a face of that mesh, through its progenitor record, to a face of the reference mesh
 * with two barycentric weights, and evaluate turns such a pair back into a 3D point. The source is
 * held by pointer, so it must outlive the map.
 */
#include "Verrix/IGM/CrossFieldMap.hh"

#include "Verrix/IGM/BarycentricCoordinate.hh"
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/SurfacePoints.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

Vec3 CrossFieldBasedParametrization::map_point(FH _f, double _u, double _v) const
{
    if (uv_accessor == nullptr)
        throw Error(1);
    return uv_to_surface_point(mesh(), *uv_accessor, _u, _v, _f.idx(), true);
}

namespace {

FH input_face(const CrossFieldBasedParametrization& _source, FH _f)
{
    const TriMesh& m = _source.mesh();
    if (!_source.face_progenitor.is_valid())
        throw Error(1);
    const Progenitor& p = m.property(_source.face_progenitor, _f);
    // Kind 3 marks a face record, and its index counts faces of the reference mesh, not of the
    // route's own mesh, hence the bound used here.
    if (p.kind != 3 || p.idx < 0 || p.idx >= int(_source.reference_mesh().n_faces()))
        throw Error(1);
    return FH(p.idx);
}

} // namespace

template <typename PolicyT>
CrossFieldMapT<PolicyT>::CrossFieldMapT(const CrossFieldBasedParametrization& _source, int _factor)
    : Map(_source.mesh()), source_(&_source), policy_(_factor)
{
    if (_source.uv_accessor == nullptr)
        throw Error(1);
    const TriMesh& m = _source.mesh();
    for (HH h : m.halfedges()) {
        // Halfedges without a face have no corner to set, and status bits may be read only where
        // the mesh carries them.
        if (!m.face_handle(h).is_valid() || (m.has_halfedge_status() && (m.status(h).bits() & STATUS_SKIP)))
            continue;
        Vec2 w;
        _source.uv_accessor->uv(w, h);
        set_corner(h, Vec2(policy_.up(w[0]), policy_.up(w[1])));
    }
    snap_to_integer_lines();
}

template <typename PolicyT> FH CrossFieldMapT<PolicyT>::reference_face(FH _f, double, double) const
{
    return input_face(*source_, _f);
}

template <typename PolicyT>
std::pair<FH, Vec2> CrossFieldMapT<PolicyT>::reference_location(FH _f, double _u, double _v) const
{
    const FH g = input_face(*source_, _f);
    const Vec3 p = map_point(_f, _u, _v);
    const TriMesh& in = source_->reference_mesh();
    const std::array<Vec3, 3> corners = corner_points(in, in.halfedge_handle(g), in.points_pph());
    double a = 0.0, b = 0.0, c = 0.0;
    barycentric_3d(corners[0], corners[1], corners[2], p, a, b, c);
    return {g, Vec2(b, c)};
}

// Corner 0, the target of the face's stored halfedge, takes the weight left over: location (0.25,
// 0.5) weighs the three corners 0.25, 0.25 and 0.5.
template <typename PolicyT> Vec3 CrossFieldMapT<PolicyT>::evaluate(FH _input_face, const Vec2& _location) const
{
    const TriMesh& in = source_->reference_mesh();
    const HH h0 = in.halfedge_handle(_input_face), h1 = in.next_halfedge_handle(h0), h2 = in.next_halfedge_handle(h1);
    const double a = _location[0], b = _location[1];
    return (1.0 - a - b) * in.point(in.to_vertex_handle(h0)) + a * in.point(in.to_vertex_handle(h1)) +
           b * in.point(in.to_vertex_handle(h2));
}

template <typename PolicyT>
void CrossFieldMapT<PolicyT>::trace(HH, const Vec2&, const Vec2&, std::vector<int>&) const
{
    throw Error(1);
}

template class CrossFieldMapT<Identity>;
template class CrossFieldMapT<Scale>;

// Hands back a raw new object, so the caller owns it.
Map* make_cross_field_map(const CrossFieldBasedParametrization& _source, int _factor)
{
    Progress::checkpoint();
    if (_factor < 1)
        throw Error(1);
    if (_factor == 1)
        return new CrossFieldMapT<Identity>(_source, 1);
    return new CrossFieldMapT<Scale>(_source, _factor);
}

} // namespace IGM
