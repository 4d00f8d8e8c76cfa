// The patch mesh: makes a quad layout (a surface-bound T-mesh) conform to its triangle mesh. Construction lays
// the layout over the mesh as a polygon mesh (the overlay) whose vertices are the layout's nodes and the
// points where arcs cross mesh edges, and locates each of them exactly (at a mesh vertex, on a mesh edge at
// an exact parameter, in a triangle); initialize() moves overlay vertices onto mesh vertices where that is
// safe and splits triangles and edges through the caller's splitter where it is not, until every arc runs
// along mesh edges, then writes node vertices, halfedge paths, progenitors and directions back into the
// T-mesh. The mesh, T-mesh, UV accessor and splitter are not owned; the mesh changes only through the
// splitter. The temporary properties it adds to the mesh and the overlay are removed when it is destroyed
// (also when construction throws); "PMesh:PathVertex" and "PMesh:HalfedgeHalfarcs" stay on the overlay.
// Failures: IGM::Error 1 (construction and initialize); "Progress aborted" at checkpoints. After a failure
// the mesh and the T-mesh may be partly changed and the patch mesh is only good for destruction.
#pragma once

#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <memory>

namespace IGM {

class MappedTMesh;
class Splitter;
class UVMeshAccessor;

// The overlay polygon mesh.
using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

class IPMesh
{
public:
    virtual const TriMesh& mesh() const = 0;
    virtual MappedTMesh& t_mesh() = 0;
    virtual const PolyMesh& patch_mesh() const = 0;
    virtual ~IPMesh();
};

class PMesh
{
public:
    class Impl;

    // Builds the overlay of `_t_mesh` on `_mesh`. `_face_property` (the mesh's "FaceProgenitor") is held for
    // the patch mesh's lifetime, never removed. With `_exact_only` the snapping moves only vertices within
    // 1e-9 of their target and no spacing or smoothing runs (the map computation passes false).
    PMesh(TriMesh& _mesh, MappedTMesh& _t_mesh, UVMeshAccessor& _uv, Splitter& _splitter,
          OpenMesh::FPropHandleT<Progenitor> _face_property, bool _exact_only);
    ~PMesh();
    PMesh(const PMesh&) = delete;
    PMesh& operator=(const PMesh&) = delete;

    // Refines the mesh until every overlay vertex stands at a mesh vertex and writes the result into the
    // T-mesh. Run once.
    void initialize();

    const TriMesh& mesh() const;
    MappedTMesh& t_mesh();
    const PolyMesh& patch_mesh() const;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<IPMesh> impl_holder_;
    Impl* impl_;
};

} // namespace IGM
