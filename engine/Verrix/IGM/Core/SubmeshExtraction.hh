// Copies of parts of a mesh that remember where every element came from: the star of one vertex (for work
// on a local copy) and the patch layout of a quad mesh (the lines that run straight from feature vertices
// and irregular vertices, and the boundary loops).
// Failures: IGM::Error 1 for a centre vertex without a halfedge (star) and for a face that is not a quad
// (layout). Temporary properties are removed on every exit.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

namespace IGM {

using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

// Copies the centre `_c`, its one-ring, the faces at `_c` and their edges into the empty `_target`; the
// centre becomes vertex 0, the neighbours follow in circulation order. The three int properties of the
// target receive each new element's source index. Statuses are copied when both meshes have them.
// Progress checkpoint.
void extract_vertex_star(const TriMesh& _source, VH _c, TriMesh& _target, OpenMesh::VPropHandleT<int> _vertex_origin,
                         OpenMesh::EPropHandleT<int> _edge_origin, OpenMesh::FPropHandleT<int> _face_origin);

// The line label of every edge of a quad mesh (-1: on no line), in an unnamed edge property that lives as
// long as the object.
class EdgeLineLabels
{
public:
    explicit EdgeLineLabels(PolyMesh& _quads);
    ~EdgeLineLabels();
    EdgeLineLabels(const EdgeLineLabels&) = delete;
    EdgeLineLabels& operator=(const EdgeLineLabels&) = delete;

    int label(OpenMesh::EdgeHandle _e) const { return quads_->property(labels_, _e); }
    OpenMesh::EPropHandleT<int> property() const { return labels_; }

private:
    PolyMesh* quads_;
    OpenMesh::EPropHandleT<int> labels_;
};

// Builds in `_target` (cleared first) the polygon mesh of the labelled edges: their end vertices, the
// edges, and one face per region of the quad mesh between them.
void copy_labelled_edges(PolyMesh& _quads, const EdgeLineLabels& _labels, PolyMesh& _target);

// The layout of a quad mesh: EdgeLineLabels, then copy_labelled_edges.
void extract_quad_layout(PolyMesh& _quads, PolyMesh& _target);

} // namespace IGM
