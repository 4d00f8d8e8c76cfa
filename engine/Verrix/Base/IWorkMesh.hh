// The work mesh as a client sees it, the owning pointer through which the client holds it, and the base
// of the read-only queries. The one implementation, Verrix::WorkMesh, lives inside the library.
#pragma once

#include "Verrix/Base/Export.hh"

#include <cstdint>

namespace Verrix {

class VERRIX_API IWorkMesh
{
public:
    virtual ~IWorkMesh();

    // Number of vertices and faces of the triangle mesh, elements marked deleted included.
    virtual std::uint64_t vertex_number() const = 0;
    virtual std::uint64_t face_number() const = 0;

    // True while an operation (or the import) holds the mesh.
    bool locked() const { return locked_; }
    // The caller's length unit for this mesh and the tolerance, both in input coordinates.
    double unit() const { return unit_; }
    double eps() const { return eps_; }
    // eps / unit.
    double ratio() const { return eps_ / unit_; }
    // A length given in units, as an input length: _x * unit.
    double length(double _x) const { return _x * unit_; }
    // An input length in units: _x / unit.
    double units(double _x) const { return _x / unit_; }

protected:
    // Born locked: the import unlocks the mesh when it has finished building it.
    IWorkMesh(double _unit, double _eps) : locked_(true), unit_(_unit), eps_(_eps) {}

    bool locked_;
    double unit_;
    double eps_;

    friend class WorkMesh;
};

// Owns one work mesh (or nothing) and deletes it. Not copyable; ownership moves only through release()
// and reset(), so a mesh is never deleted twice.
class VERRIX_API WorkMeshPtr
{
public:
    explicit WorkMeshPtr(IWorkMesh* _mesh = nullptr) : mesh_(_mesh) {}
    ~WorkMeshPtr();
    WorkMeshPtr(const WorkMeshPtr&) = delete;
    WorkMeshPtr& operator=(const WorkMeshPtr&) = delete;

    // Deletes the owned mesh, then owns `_mesh` (which must not be the owned one).
    void reset(IWorkMesh* _mesh = nullptr);
    // Gives up ownership and returns the mesh.
    IWorkMesh* release()
    {
        IWorkMesh* mesh = mesh_;
        mesh_ = nullptr;
        return mesh;
    }
    bool null() const { return mesh_ == nullptr; }
    // The owned mesh; requires one to be owned.
    IWorkMesh& modify() { return *mesh_; }
    const IWorkMesh& query() const { return *mesh_; }

private:
    IWorkMesh* mesh_;
};

// Base of the read-only queries: reads one work mesh, needs no lock.
class VERRIX_API IQuery
{
public:
    const IWorkMesh& work_mesh() const { return *work_mesh_; }

protected:
    explicit IQuery(const IWorkMesh& _work_mesh) : work_mesh_(&_work_mesh) {}

private:
    const IWorkMesh* work_mesh_;
};

} // namespace Verrix
