// The split of the cross-field route's own mesh: a plain split, after which the frame field is re-expressed
// on the new triangles and edges (face angles in each triangle's own frame, period jumps and reference
// angles that continue the field across the new edges) and every new element records its progenitor (a
// vertex on a split edge takes the edge's, inner edges and new triangles take the triangle's).
// Failures: IGM::Error 1 at construction when the mesh lacks "VertexProgenitor", "EdgeProgenitor" or
// "FaceProgenitor" (looked up in that order) or the route has no frame field; the plain split's pass through.
#pragma once

#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"
#include "Verrix/IGM/Core/Splitter.hh"

namespace IGM {

class CrossFieldBasedParametrization::Splitter : public IGM::Splitter
{
public:
    explicit Splitter(CrossFieldBasedParametrization& _owner);
    void split_edge(VH& _out, HH _h, double _t) override;
    // At the coordinate's parameter seen from its own halfedge.
    void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
    void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
    TriMesh& mesh() override { return owner_->mesh(); }
    const TriMesh& mesh() const override { return owner_->mesh(); }

private:
    // Adds `_delta` to the face angle of `_f` and compensates the reference angles of its three edges.
    void turn_face_frame(FH _f, double _delta);

    CrossFieldBasedParametrization* owner_;
    FrameField* field_;
    OpenMesh::VPropHandleT<Progenitor> vertex_progenitor_;
    OpenMesh::EPropHandleT<Progenitor> edge_progenitor_;
    OpenMesh::FPropHandleT<Progenitor> face_progenitor_;
};

} // namespace IGM
