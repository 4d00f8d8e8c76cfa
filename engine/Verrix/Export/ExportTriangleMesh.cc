/*
 * Copies triangle indices, vertex positions and vertex normals out of a work mesh into buffers of
 * the caller's number type. An array form records the call in the journal, resizes the array and,
 * except for the imported triangles, passes its data pointer to the pointer form, which checks,
 * copies and records nothing, so one call makes one journal entry. The member templates are
 * defined here and instantiated at the end for a fixed set of types.
 */
#include "Verrix/Export/ExportTriangleMesh.hh"

#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Journal/Record.hh"

#include <limits>

namespace Verrix::Export {

namespace {

// One mask test catches either flag. OpenMesh's all_faces() and all_vertices() also visit deleted
// elements, so the loops have to test for themselves.
constexpr unsigned SKIPPED = OpenMesh::Attributes::DELETED | OpenMesh::Attributes::HIDDEN;

template <typename Index> bool index_fits(std::uint64_t _vertex_count)
{
    // The cap at the int maximum matters for unsigned int, because OpenMesh handles number their
    // elements with int. For unsigned short the limit is min(65535, 2147483647) = 65535, so 65535
    // vertices (highest index 65534) pass and 65536 are refused.
    const std::uint64_t limit = std::min<std::uint64_t>(std::numeric_limits<Index>::max(),
                                                        std::numeric_limits<int>::max());
    return _vertex_count <= limit;
}

// Called by every array form before it resizes its array; the entry is filed under the key of the
// export object, as the destructor's is.
template <typename Owner, typename Array>
void record_array_call(const Owner* _owner, const char* _function, const Array& _array, const char* _parameter)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {Journal::journal_reference_argument(_stream, _array, _parameter)};
        _stream.call_method(_function, Journal::key_of(_owner), arguments);
    });
}

// Writes three values per visited vertex.
template <typename Real, typename ValueF> void write_vertices(const WorkMesh& _mesh, Real* _out, ValueF&& _value)
{
    for (auto vh : _mesh.mesh.all_vertices()) {
        if (_mesh.mesh.status(vh).bits() & SKIPPED)
            continue;
        const TriMesh::Point p = _value(vh);
        *_out++ = static_cast<Real>(p[0]);
        *_out++ = static_cast<Real>(p[1]);
        *_out++ = static_cast<Real>(p[2]);
    }
}

} // namespace

// Only the address is kept, so each later call reads the mesh as it stands then, not as it was at
// construction.
TriangleMesh::TriangleMesh(const IWorkMesh& _work_mesh) : work_mesh_(&_work_mesh)
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(__FILE__);
        Journal::record_construction(_stream, "Verrix::Export::TriangleMesh::TriangleMesh", this, _work_mesh,
                                     "_work_mesh");
    });
}

TriangleMesh::~TriangleMesh()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.destroy("Verrix::Export::TriangleMesh::~TriangleMesh", Journal::key_of(this));
    });
}

template <typename Index> Outcome TriangleMesh::triangle_indices(ArrayT<Index>& _tri_indcs) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::triangle_indices", _tri_indcs, "_tri_indcs");
    // Room for face_number() triangles, 36 entries for 12 faces. If the pointer form then refuses,
    // the array keeps its new size.
    _tri_indcs.resize(3 * work_mesh_->face_number());
    return triangle_indices(_tri_indcs.data());
}

template <typename Index> Outcome TriangleMesh::triangle_indices(Index* _tri_indcs) const
{
    const WorkMesh& work = work_mesh_of(*work_mesh_);
    // Tested before the null pointer, so a null destination on too large a mesh reports the index
    // type. Both tests come before the first write.
    if (!index_fits<Index>(work.vertex_number()))
        return Outcome(Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
    if (_tri_indcs == nullptr)
        return Outcome(Outcome::ARRAY_BEGIN_NULL);
    for (auto fh : work.mesh.all_faces()) {
        if (work.mesh.status(fh).bits() & SKIPPED)
            continue;
        const auto h0 = work.mesh.halfedge_handle(fh);
        auto h = h0;
        // Goes once round the face and writes the vertex each half-edge points to, starting with
        // that of h0. A triangle gives exactly three indices, in half-edge order.
        do {
            *_tri_indcs++ = static_cast<Index>(work.mesh.to_vertex_handle(h).idx());
            h = work.mesh.next_halfedge_handle(h);
        } while (h != h0);
    }
    return Outcome();
}

template <typename Index> Outcome TriangleMesh::imported_triangle_indices(ArrayT<Index>& _tri_indcs) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::imported_triangle_indices", _tri_indcs, "_tri_indcs");
    const WorkMesh& work = work_mesh_of(*work_mesh_);
    // Sized from the stored list, not from face_number(), since refinement can change the current
    // face count. The list is copied whole, without the skip mask.
    _tri_indcs.resize(work.imported_triangles.size());
    // The imported vertices are a prefix of the mesh's; refinement only appends.
    if (!index_fits<Index>(work.vertex_number()))
        return Outcome(Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
    for (std::size_t i = 0; i < work.imported_triangles.size(); ++i)
        _tri_indcs[i] = static_cast<Index>(work.imported_triangles[i]);
    return Outcome();
}

template <typename Real> Outcome TriangleMesh::vertex_positions(ArrayT<Real>& _coords) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::vertex_positions", _coords, "_coords");
    _coords.resize(3 * work_mesh_->vertex_number());
    return vertex_positions(_coords.data());
}

template <typename Real> Outcome TriangleMesh::vertex_positions(ArrayT<Vector3T<Real>>& _pstns) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::vertex_positions", _pstns, "_pstns");
    _pstns.resize(work_mesh_->vertex_number());
    // The values are written through a pointer to the first x, which relies on Vector3T<Real>
    // being x, y, z without padding. An empty array passes null, so a mesh without vertices yields
    // ARRAY_BEGIN_NULL.
    return vertex_positions(_pstns.empty() ? static_cast<Real*>(nullptr) : &_pstns[0].x);
}

template <typename Real> Outcome TriangleMesh::vertex_positions(Real* _coords) const
{
    if (_coords == nullptr)
        return Outcome(Outcome::ARRAY_BEGIN_NULL);
    const WorkMesh& work = work_mesh_of(*work_mesh_);
    write_vertices(work, _coords, [&](TriMesh::VertexHandle _vh) {
        const auto p = work.to_input(work.mesh.point(_vh));
        return TriMesh::Point(p.x, p.y, p.z);
    });
    return Outcome();
}

template <typename Real> Outcome TriangleMesh::vertex_normals(ArrayT<Real>& _coords) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::vertex_normals", _coords, "_coords");
    _coords.resize(3 * work_mesh_->vertex_number());
    return vertex_normals(_coords.data());
}

template <typename Real> Outcome TriangleMesh::vertex_normals(ArrayT<Vector3T<Real>>& _nrmls) const
{
    record_array_call(this, "Verrix::Export::TriangleMesh::vertex_normals", _nrmls, "_nrmls");
    _nrmls.resize(work_mesh_->vertex_number());
    return vertex_normals(_nrmls.empty() ? static_cast<Real*>(nullptr) : &_nrmls[0].x);
}

template <typename Real> Outcome TriangleMesh::vertex_normals(Real* _coords) const
{
    if (_coords == nullptr)
        return Outcome(Outcome::ARRAY_BEGIN_NULL);
    const WorkMesh& work = work_mesh_of(*work_mesh_);
    // The normals are an optional property of the mesh and may be read only once it exists. A null
    // destination is reported ahead of this.
    if (!work.mesh.has_vertex_normals())
        return Outcome(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    // Normals go out as stored, without the to_input step that positions take.
    write_vertices(work, _coords, [&](TriMesh::VertexHandle _vh) { return work.mesh.normal(_vh); });
    return Outcome();
}

// The header undefines its own macros of this name, so they can be defined anew. These
// instantiations back the header's extern declarations; a further type needs a line in both
// places.
#define VERRIX_EXPORT_INDEX(I)                                                           \
    template VERRIX_API Outcome TriangleMesh::triangle_indices<I>(ArrayT<I>&) const;     \
    template VERRIX_API Outcome TriangleMesh::triangle_indices<I>(I*) const;             \
    template VERRIX_API Outcome TriangleMesh::imported_triangle_indices<I>(ArrayT<I>&) const;
#define VERRIX_EXPORT_REAL(R)                                                            \
    template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(ArrayT<R>&) const;    \
    template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(ArrayT<Vector3T<R>>&) const; \
    template VERRIX_API Outcome TriangleMesh::vertex_positions<R>(R*) const;            \
    template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(ArrayT<R>&) const;      \
    template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(ArrayT<Vector3T<R>>&) const; \
    template VERRIX_API Outcome TriangleMesh::vertex_normals<R>(R*) const;
VERRIX_EXPORT_INDEX(unsigned short)
VERRIX_EXPORT_INDEX(int)
VERRIX_EXPORT_INDEX(unsigned int)
VERRIX_EXPORT_REAL(float)
VERRIX_EXPORT_REAL(double)

} // namespace Verrix::Export
