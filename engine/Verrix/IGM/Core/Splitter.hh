// Refinement interface of the toolkit's triangle meshes. A splitter inserts a vertex on an edge or in a
// face; decorating splitters keep data attached to the mesh valid and delegate the connectivity change.
// BasicSplitter works on a bare mesh (properties of split elements are copied to their parts).
// Failures: IGM::Error 1 for an edge parameter outside (0, 1) or a face point without a mesh.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

namespace IGM {

class BarycentricEdgeCoordinate;
class BarycentricFaceCoordinate;

class Splitter
{
public:
    virtual ~Splitter();
    // Splits the edge of `_h` at parameter `_t` measured from the source of `_h`.
    virtual void split_edge(VH& _out, HH _h, double _t) = 0;
    virtual void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) = 0;
    // Splits the triangle of the coordinate's halfedge into three at the coordinate's point.
    virtual void split_face(VH& _out, const BarycentricFaceCoordinate& _c) = 0;
    virtual TriMesh& mesh() = 0;
    virtual const TriMesh& mesh() const = 0;
};

class BasicSplitter : public Splitter
{
public:
    explicit BasicSplitter(TriMesh& _mesh) : mesh_(&_mesh) {}
    void split_edge(VH& _out, HH _h, double _t) override;
    // A split FEATURE edge leaves its two halves FEATURE and the new spokes not.
    void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
    void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
    TriMesh& mesh() override { return *mesh_; }
    const TriMesh& mesh() const override { return *mesh_; }

private:
    TriMesh* mesh_;
};

} // namespace IGM
