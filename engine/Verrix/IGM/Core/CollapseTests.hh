// Tests that decide whether a halfedge collapse may be made during a decimation. Collapsing h removes its
// start vertex s and keeps its end vertex t; l and r are the vertices opposite h in the faces of h and of
// opposite(h). None of the tests changes the mesh or throws.
#pragma once

#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <functional>

namespace IGM {

class ConstUVMeshAccessor;

// Keeps status-flagged vertices, flagged edge chains and boundaries: false when s carries a bit of
// `_mask`, when a flagged neighbourhood would shrink across an unflagged edge, when a boundary vertex
// would leave along an interior edge or an unflagged boundary edge, when OpenMesh refuses the collapse,
// or when two flagged vertices would become neighbours. `_mask` is 16 (FEATURE) or 528.
bool is_collapse_allowed(const TriMesh& _mesh, HH _h, unsigned int _mask);

using VertexProgenitorLookup = std::function<const Progenitor&(VH)>;
using EdgeProgenitorLookup = std::function<const Progenitor&(EH)>;

// Keeps the embedding of the input mesh's vertices and edges in a derived mesh: input vertices stay, a
// vertex on an input edge slides only along that edge, and no new edge joins two points of one input edge.
bool is_collapse_allowed_by_progenitors(const TriMesh& _mesh, HH _h, VertexProgenitorLookup _pv,
                                        EdgeProgenitorLookup _pe);
// The same test under the name the map computation uses.
inline bool is_progenitor_collapse_ok(const TriMesh& _mesh, HH _h, VertexProgenitorLookup _pv,
                                      EdgeProgenitorLookup _pe)
{
    return is_collapse_allowed_by_progenitors(_mesh, _h, std::move(_pv), std::move(_pe));
}
// Whether the progenitors of `_w` and `_v` lie on one input edge.
bool progenitors_share_input_edge(const TriMesh& _mesh, VH _w, VH _v, const VertexProgenitorLookup& _pv,
                                  const EdgeProgenitorLookup& _pe);

// Whether every UV triangle that survives the collapse stays counter-clockwise (exact) and without a new
// angle of 175 degrees or more, when the corner of s moves to t's UV carried into each chart.
bool is_uv_collapse_ok(const TriMesh& _mesh, HH _h, const ConstUVMeshAccessor& _uv);
// For the triangle of `_g` whose corner at from(g) moves to `_uv`: each new angle is below 175 degrees or
// no more than 1e-6 rad above the same angle before the move.
bool uv_triangle_angles_ok(const TriMesh& _mesh, const ConstUVMeshAccessor& _acc, HH _g, const Vec2& _uv);

} // namespace IGM
