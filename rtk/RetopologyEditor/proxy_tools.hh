// The retopology editor's proxy tools: carrying a mesh built on the decimated proxy back to the
// full-resolution surface, by fitting it onto a surface with the mesh mapper or by moving its vertices
// through the decimation mapping.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"

namespace RTK {

class ConsoleProgress;
class Interrupter;
class MeshDecimationMapping;

// Maps `mesh_to_map` onto `surface` with a MeshMapper (quad flag off, no debug): prefix mode with
// `num_constrained` > 0, vertex-embedding mode otherwise; `scale` is the constrained tolerance in source
// average edge lengths. Writes the mapped mesh into `output` and returns true, or returns false when
// interrupted (the output is then left untouched).
bool run_mesh_mapper(const MeshTopology& surface, const MeshTopology& mesh_to_map, int num_constrained,
                     int num_2d_iterations, int num_3d_iterations, double scale, Interrupter* interrupter,
                     MeshTopology& output);

// Moves every vertex of `mesh` (lying on `decimated`) to its point on the mapping's full-resolution mesh,
// in parallel. `counter` and `progress` are shared: under one spin lock each vertex increments the
// counter and reports it to the progress bar, so the bar sees 1 .. n in order. Only positions change; a
// bounding-volume tree the mesh holds is dropped with them (build it again for fast closest-point queries).
void map_vertices_to_full_resolution(MeshTopology& mesh, const MeshDecimationMapping& mapping,
                                     const MeshTopology& decimated, int& counter, ConsoleProgress& progress);

} // namespace RTK
