// The triangle mesh of the mesh toolkit: OpenMesh's array-kernel triangle mesh with double coordinates.
// Meshes are built with status on vertices, edges, halfedges and faces (make_status); status bits in use:
// DELETED 1, SELECTED 4, HIDDEN 8, FEATURE 16. Elements are addressed by their OpenMesh indices: edge e
// owns halfedges 2e and 2e + 1.
#pragma once

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace IGM {

using TriMesh = OpenMesh::TriMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;
using VH = OpenMesh::VertexHandle;
using HH = OpenMesh::HalfedgeHandle;
using EH = OpenMesh::EdgeHandle;
using FH = OpenMesh::FaceHandle;
using Vec2 = OpenMesh::Vec2d;
using Vec3 = OpenMesh::Vec3d;

constexpr unsigned int STATUS_DELETED = 1;
constexpr unsigned int STATUS_SELECTED = 4;
constexpr unsigned int STATUS_HIDDEN = 8;
constexpr unsigned int STATUS_FEATURE = 16;
constexpr unsigned int STATUS_SKIP = STATUS_DELETED | STATUS_HIDDEN;

// Requests status on all four element kinds (idempotent).
inline void make_status(TriMesh& _mesh)
{
    _mesh.request_vertex_status();
    _mesh.request_edge_status();
    _mesh.request_halfedge_status();
    _mesh.request_face_status();
}

// Whether an element is DELETED or HIDDEN; false when the mesh has no status of that kind.
inline bool skipped(const TriMesh& _m, VH _v) { return _m.has_vertex_status() && (_m.status(_v).bits() & STATUS_SKIP); }
inline bool skipped(const TriMesh& _m, EH _e) { return _m.has_edge_status() && (_m.status(_e).bits() & STATUS_SKIP); }
inline bool skipped(const TriMesh& _m, FH _f) { return _m.has_face_status() && (_m.status(_f).bits() & STATUS_SKIP); }

inline bool is_feature(const TriMesh& _m, EH _e) { return _m.has_edge_status() && (_m.status(_e).bits() & STATUS_FEATURE); }
inline bool is_feature(const TriMesh& _m, VH _v) { return _m.has_vertex_status() && (_m.status(_v).bits() & STATUS_FEATURE); }

// An interior vertex: its stored outgoing halfedge exists and has a face.
inline bool is_interior(const TriMesh& _m, VH _v)
{
    const HH h = _m.halfedge_handle(_v);
    return h.is_valid() && _m.face_handle(h).is_valid();
}

// An edge with a face on both sides.
inline bool has_two_faces(const TriMesh& _m, EH _e)
{
    return _m.face_handle(_m.halfedge_handle(_e, 0)).is_valid() && _m.face_handle(_m.halfedge_handle(_e, 1)).is_valid();
}

// Finds the named property or adds it; true when it was added (its values are then unspecified).
template <typename Handle> bool get_or_add_property(TriMesh& _m, Handle& _h, const char* _name)
{
    if (_m.get_property_handle(_h, _name))
        return false;
    _m.add_property(_h, _name);
    return true;
}

// The named whole-mesh int property, added (value 0) when missing.
inline OpenMesh::MPropHandleT<int> get_or_add_mesh_property(const char* _name, TriMesh& _m)
{
    OpenMesh::MPropHandleT<int> h;
    if (!_m.get_property_handle(h, _name)) {
        _m.add_property(h, _name);
        _m.property(h) = 0;
    }
    return h;
}

// Removes every property of `_m` whose name is listed, of any element kind and value type. The slots stay
// empty, as OpenMesh's own remove leaves them, so the handles of the other properties keep their meaning.
void remove_named_properties(TriMesh& _m, std::initializer_list<const char*> _names);

// Removes the work mesh's inputs of the field solve, the curvature estimate, the geodesic distances and the
// relaxed stage's metric weights (the field's constraints and weights, "CF_VP_index_constraint", the
// curvatures and saliency, "DB_GDIST", "GEODESICSFM:EdgeLength", "IGM:metric_*") from a copy of it: no step
// that works on such a copy reads them.
void remove_field_inputs(TriMesh& _copy);

// Whether two values have the same bits (a negative zero differs from zero, a NaN can equal itself).
inline bool same_bits(double _a, double _b) { return std::memcmp(&_a, &_b, sizeof(double)) == 0; }
inline bool same_bits(const Vec3& _a, const Vec3& _b)
{
    return same_bits(_a[0], _b[0]) && same_bits(_a[1], _b[1]) && same_bits(_a[2], _b[2]);
}

// Whether any of the first `_n` elements of the kind of `Handle` is skipped.
template <typename Handle> bool any_skipped(const TriMesh& _m, std::size_t _n)
{
    for (std::size_t i = 0; i < _n; ++i)
        if (skipped(_m, Handle(int(i))))
            return true;
    return false;
}

// Frees the storage of a property's values. The handle stays valid; no value may be read before the
// storage is sized again (data_vector().resize) and filled.
template <typename Property> void free_property_values(Property& _property)
{
    auto& values = _property.data_vector();
    std::remove_reference_t<decltype(values)>().swap(values);
}

// A property's values freed while all of them had the same bits: that value, to fill them in again.
template <typename T> struct UniformValues
{
    bool freed = false;
    T value {};
};

// Frees the values of `_property` when all of them have the same bits (none when it has no values).
template <typename Property> auto release_uniform_values(Property& _property)
{
    auto& values = _property.data_vector();
    UniformValues<typename std::remove_reference_t<decltype(values)>::value_type> u;
    if (values.empty())
        return u;
    for (const auto& x : values)
        if (std::memcmp(&x, &values.front(), sizeof x) != 0)
            return u;
    u.value = values.front();
    u.freed = true;
    free_property_values(_property);
    return u;
}

// Gives `_n` values of `_u.value` back to a property that release_uniform_values freed.
template <typename Property, typename T> void refill_uniform_values(Property& _property, std::size_t _n,
                                                                   const UniformValues<T>& _u)
{
    if (_u.freed)
        _property.data_vector().assign(_n, _u.value);
}

// Rounds half away from zero.
inline int round_int(double _x) { return int(_x < 0.0 ? _x - 0.5 : _x + 0.5); }

// Unsigned angle between two vectors, atan2(|a x b|, a . b); 0 when both are 0.
double unsigned_angle(const Vec3& _a, const Vec3& _b);

// Unsigned angle of the face of incoming halfedge `_h` at its target vertex, between next(h) and
// opposite(h), both leaving that vertex.
double corner_angle_at_target(const TriMesh& _m, HH _h);

} // namespace IGM
