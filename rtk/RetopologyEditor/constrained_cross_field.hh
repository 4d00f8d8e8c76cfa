// The cross field of the mesh a task works on, constrained by guide curves and, when asked, by hard
// edges, UV seams and smoothing-group borders, computed through any engine adapter.
//
// Engines take constraint curves as chains of mesh vertices, so guide curves (surface paths on the mesh)
// are first cut into a copy of the mesh; the field is computed on that copy and carried back to the faces
// of the mesh the task works on by summing the crosses of the pieces of each face.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"
#include "MeshPathUtils/mesh_path_tools.hh"
#include "RetopologyEditor/outcome.hh"
#include "RetopologyEngines/retopology_engine_base.hh"

#include <vector>

namespace RTK {

class Interrupter;

// Inserts the curves into a copy of `used_mesh` when curves are present (the list is not empty and its
// first curve is not empty; otherwise nothing is inserted, later curves included): `curve_subdivided_mesh`
// holds the used mesh's vertices with their indices and then the new ones, `curve_vertex_indices` one
// vertex chain per curve (a closed curve's chain ends with its first vertex again), `subdivided_face_map`
// per face of the new mesh the used-mesh face it lies in. Without curves all three are emptied.
void insert_curves_into_mesh(const MeshTopology& used_mesh, const std::vector<MeshPath>& curves,
                             const std::vector<bool>& curves_closed, MeshTopology& curve_subdivided_mesh,
                             std::vector<std::vector<int>>& curve_vertex_indices,
                             std::vector<int>& subdivided_face_map);

// Carries a field computed on the subdivided mesh back to `num_faces` faces: per face the sum of the
// first and of the second vectors of its pieces, the first normalised, the second made orthogonal to it
// and normalised (zero vectors stay zero). Pieces beyond the map, or mapped outside 0..num_faces-1, are
// assertions and are skipped.
std::vector<RetopologyEngineBase::FaceCross> carry_cross_field_back(
    const std::vector<RetopologyEngineBase::FaceCross>& subdivided_field, const std::vector<int>& subdivided_face_map,
    int num_faces);

// Computes the cross field of `used_mesh` with `engine`: inserts the guide curves, adds the hard-edge,
// UV-seam and smoothing-group chains of the used mesh as switched on, hands the engine the mesh, the
// chains, the symmetry curves (vertex chains) and the singularity moves (src_vertices[i] ->
// dst_vertices[i]) with the interrupter (may be null), and reads back one cross per face of `used_mesh` and
// the singularities that lie on its vertices (those on inserted curve vertices are dropped).
//
// Returns the first failing engine outcome unchanged (later steps do not run; `subdivided_face_map` keeps
// what was written). On success returns code 0 with the error number and message of the singularity query.
// `subdivided_face_map` is empty when no curve was inserted.
Outcome compute_constrained_cross_field(RetopologyEngineBase& engine,
                                        const RetopologyEngineBase::Parameters& parameters,
                                        const MeshTopology& used_mesh, const std::vector<MeshPath>& curves,
                                        const std::vector<bool>& curves_closed,
                                        const RetopologyEngineBase::Polylines& symmetry_curves,
                                        bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                        const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices,
                                        Interrupter* interrupter, std::vector<int>& subdivided_face_map,
                                        std::vector<RetopologyEngineBase::FaceCross>& cross_field,
                                        std::vector<RetopologyEngineBase::Singularity>& singularities);

} // namespace RTK
