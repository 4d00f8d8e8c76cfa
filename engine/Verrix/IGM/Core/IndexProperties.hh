// Temporary mesh properties with a scoped owner, and the element index properties built on it.
//
// ScopedProperty holds a mesh, a property handle, a keep flag and a name; destroying it removes the property
// from its mesh unless `keep` is set. It is movable, not copyable, so exactly one holder removes a property.
// The index functions trace elements across a copy of a mesh that is changed later (decimated): the index
// family stores each live element's own handle (skipped elements, DELETED or HIDDEN, keep the default -1);
// the inverse family turns such a record, kept on a changed copy `source`, into a map on `target` from the
// elements the record names to the live `source` elements that name them (others keep -1). The returned
// holders own unnamed properties; the caller keeps them alive as long as it reads them.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <string>
#include <utility>

namespace IGM {

template <typename PropHandle, typename Mesh = TriMesh> class ScopedProperty
{
public:
    ScopedProperty() = default;
    // Adds an unnamed property (or one named `_name` when it is not empty) to `_mesh`.
    explicit ScopedProperty(Mesh& _mesh, std::string _name = {}, bool _keep = false)
        : mesh_(&_mesh), keep_(_keep), name_(std::move(_name))
    {
        if (name_.empty())
            mesh_->add_property(handle_);
        else
            mesh_->add_property(handle_, name_);
    }
    ~ScopedProperty() { release(); }
    ScopedProperty(const ScopedProperty&) = delete;
    ScopedProperty& operator=(const ScopedProperty&) = delete;
    ScopedProperty(ScopedProperty&& _o) noexcept
        : mesh_(std::exchange(_o.mesh_, nullptr)), handle_(_o.handle_), keep_(_o.keep_), name_(std::move(_o.name_))
    {
        _o.handle_.reset();
    }
    ScopedProperty& operator=(ScopedProperty&& _o) noexcept
    {
        if (this != &_o) {
            release();
            mesh_ = std::exchange(_o.mesh_, nullptr);
            handle_ = _o.handle_;
            _o.handle_.reset();
            keep_ = _o.keep_;
            name_ = std::move(_o.name_);
        }
        return *this;
    }

    // Removes the property now (unless kept); the holder is empty afterwards.
    void release()
    {
        if (mesh_ && handle_.is_valid() && !keep_)
            mesh_->remove_property(handle_);
        mesh_ = nullptr;
        handle_.reset();
    }

    const PropHandle& handle() const { return handle_; }
    Mesh* mesh() const { return mesh_; }
    bool keep() const { return keep_; }
    void set_keep(bool _keep) { keep_ = _keep; }
    const std::string& name() const { return name_; }

    template <typename H> decltype(auto) operator[](H _h) { return mesh_->property(handle_, _h); }
    template <typename H> decltype(auto) operator[](H _h) const { return mesh_->property(handle_, _h); }

private:
    Mesh* mesh_ = nullptr;
    PropHandle handle_;
    bool keep_ = false;
    std::string name_;
};

using VertexIndexProperty = ScopedProperty<OpenMesh::VPropHandleT<VH>>;
using EdgeIndexProperty = ScopedProperty<OpenMesh::EPropHandleT<EH>>;
using FaceIndexProperty = ScopedProperty<OpenMesh::FPropHandleT<FH>>;

// Each live element's own handle.
VertexIndexProperty add_vertex_index_property(TriMesh& _mesh);
EdgeIndexProperty add_edge_index_property(TriMesh& _mesh);
FaceIndexProperty add_face_index_property(TriMesh& _mesh);

// For every live element i of `_source`, the new property of `_target` at index_property(i) becomes i.
// IGM::Error 1 for a recorded index outside `_target`.
VertexIndexProperty add_vertex_inverse_property(TriMesh& _target, const TriMesh& _source,
                                                OpenMesh::VPropHandleT<VH> _index_property);
EdgeIndexProperty add_edge_inverse_property(TriMesh& _target, const TriMesh& _source,
                                            OpenMesh::EPropHandleT<EH> _index_property);
FaceIndexProperty add_face_inverse_property(TriMesh& _target, const TriMesh& _source,
                                            OpenMesh::FPropHandleT<FH> _index_property);

} // namespace IGM
