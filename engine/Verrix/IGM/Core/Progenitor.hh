// The origin of an element of a derived mesh in the input mesh, and a location record of the same shape:
// kind 0 none; 1 or 5 an input vertex (index = the vertex); 2 a point on input edge `index`, c0 the weight
// of the target of the edge's even halfedge (its parameter from the start of that halfedge) and c1 the
// weight of its start; 3 a point in input face `index`: with h0 the face's stored halfedge, h1 = next(h0),
// h2 = next(h1), the point (1 - c0 - c1) P(target(h0)) + c0 P(target(h1)) + c1 P(target(h2)).
// The value type of the properties "VertexProgenitor", "EdgeProgenitor" and "FaceProgenitor".
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

namespace IGM {

struct Progenitor
{
    int kind = 0;
    int idx = -1;
    double c0 = 0.0;
    double c1 = 0.0;

    int index() const { return idx; }

    // The same point as a kind 3 record of triangle `_f` of `_mesh`, or (0, -1) when the record's vertex or
    // edge is not one of the triangle's, its face is another, or its kind is none of 1, 2, 3, 5.
    Progenitor to_face_coordinate(const TriMesh& _mesh, int _f) const;
};

} // namespace IGM
