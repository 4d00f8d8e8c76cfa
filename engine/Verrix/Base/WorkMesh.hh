// Verrix::WorkMesh: the triangle mesh every engine operation acts on, held in a normalised frame
// (the input's bounding sphere becomes a ball of diameter 100 around the origin), with the tolerance of
// the input, the lock flag, the maps between the caller's numbering and the mesh's, and five slots for
// the data objects that operations leave on it.
//
// Every function that changes the mesh requires the lock flag to be set and otherwise throws
// Verrix::Error 55.
#pragma once

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Base/Vector3T.hh"

#include <vector>

namespace Verrix {

namespace Symmetry { class Data; }
namespace Curve { class Data; }
namespace DirectionField::Curvature { class Data; }
namespace CrossField { class Data; }
namespace Map { class Data; }

class WorkMesh : public IWorkMesh
{
public:
    // Locked, empty mesh with status on all elements; eps = unit * ratio, tolerance = 100 * ratio,
    // scale = 100 / unit.
    WorkMesh(const Vector3T<double>& _origin, double _unit, double _ratio);
    ~WorkMesh() override;
    WorkMesh(const WorkMesh&) = delete;
    WorkMesh& operator=(const WorkMesh&) = delete;

    std::uint64_t vertex_number() const override { return mesh.n_vertices(); }
    std::uint64_t face_number() const override { return mesh.n_faces(); }

    void lock() { locked_ = true; }
    void unlock() { locked_ = false; }
    // Throws Verrix::Error 55 when the lock flag is clear.
    void check_locked() const;

    // The import's last step: takes `_input_vertices`, records the faces as imported, marks every
    // boundary edge as a feature edge and puts new curve data into the curve slot.
    void finish_import(std::vector<int>&& _input_vertices);
    // Face indices, refinement and normals before the first cross-field computation. Returns whether
    // the refinement split anything; false and nothing done when normals already exist.
    bool initialize_geometry();
    // Splits at constrained edges (boundary or feature); appends new vertices to input_vertices and
    // resets the curve segments of new edges (code 75 without curve data). Returns the split count.
    int refine();
    // Adds the int face property holding each face's own index.
    void store_face_indices();
    // Recomputes face and vertex normals (they must have been requested).
    void update_normals();
    // Copies the vertex positions into the reference positions (added on first use) and recomputes the
    // normals when the mesh has them; Verrix::Error 55 when the mesh is not locked.
    void store_reference_positions();
    // Number of feature edges at a vertex.
    int feature_valence(int _vertex) const;

    // The drop chain: each removes the slots that depend on what an operation changed.
    void invalidate_map();
    void invalidate_cross_field();
    // Also removes the normals and the face-index property.
    void invalidate_curvature();

    // Frame conversions of a point: input -> internal and back.
    TriMesh::Point to_internal(const Vector3T<double>& _p) const;
    Vector3T<double> to_input(const TriMesh::Point& _q) const;

    TriMesh mesh;
    double tolerance;
    Vector3T<double> origin;
    double scale;

    Symmetry::Data* symmetry_data = nullptr;
    Curve::Data* curve_data = nullptr;
    DirectionField::Curvature::Data* curvature_data = nullptr;
    CrossField::Data* cross_field_data = nullptr;
    Map::Data* map_data = nullptr;

    OpenMesh::FPropHandleT<int> face_index;
    // The vertex positions at the last store_reference_positions (invalid before).
    OpenMesh::VPropHandleT<TriMesh::Point> reference_positions;
    std::vector<int> input_vertices;
    std::vector<int> imported_triangles;

private:
    void compute_normals();
};

// The slot of a data kind; the operation template reaches its slot through it.
template <typename DataT> DataT*& data_slot(WorkMesh& _mesh);
template <> inline Symmetry::Data*& data_slot<Symmetry::Data>(WorkMesh& _mesh) { return _mesh.symmetry_data; }
template <> inline Curve::Data*& data_slot<Curve::Data>(WorkMesh& _mesh) { return _mesh.curve_data; }
template <> inline DirectionField::Curvature::Data*& data_slot<DirectionField::Curvature::Data>(WorkMesh& _mesh)
{
    return _mesh.curvature_data;
}
template <> inline CrossField::Data*& data_slot<CrossField::Data>(WorkMesh& _mesh) { return _mesh.cross_field_data; }
template <> inline Map::Data*& data_slot<Map::Data>(WorkMesh& _mesh) { return _mesh.map_data; }

// The work mesh behind the exported interface (every IWorkMesh is a WorkMesh).
inline WorkMesh& work_mesh_of(IWorkMesh& _mesh) { return static_cast<WorkMesh&>(_mesh); }
inline const WorkMesh& work_mesh_of(const IWorkMesh& _mesh) { return static_cast<const WorkMesh&>(_mesh); }

} // namespace Verrix
