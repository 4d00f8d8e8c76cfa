// The cross-field route's quad layout from the discrete tracer's traces: every vertex where traces start
// (FEATURE vertices, singular nodes numbered in vertex order), end or meet (one, three or more traced edges)
// becomes a t-mesh node, every run of traced edges between two nodes a t-mesh edge with that run as its path,
// and the arcs around each node are linked into patch loops with corners where the traces turn by an odd
// number of quarter turns. Faces are not computed. Properties written on the mesh (kept): "Node" (vertex
// NodeHandle), "new arc id" (edge int), "new halfarcarc id" (halfedge int: 2a along the walk of arc a, 2a + 1
// against it), each filled with -1 when it is added. The t-mesh is expected empty; arc a is t-mesh edge a.
// Failures: those of the t-mesh operations and of the tracer's queries (IGM::Error 1) pass through.
#pragma once

namespace IGM {

class DiscreteMotorcycleTracer;
class MappedTMesh;

void build_arc_graph(MappedTMesh& _tmesh, const DiscreteMotorcycleTracer& _tracer);

} // namespace IGM
