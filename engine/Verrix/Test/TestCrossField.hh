// The exported cross-field steps and checks, for an outside test runner that strings them together on a
// work mesh built through the engine interface. They work on the work mesh's triangle mesh and on the
// frame field kept in its mesh properties, not through the transactional operations. Checks are recorded
// as conditions and the test goes on. Failures: Verrix::Error 51 (vertex index outside the index map or
// mapping to no vertex; the first index before the second), 87 (no cross-field data), 50 (work mesh
// locked); std::runtime_error for a face with two boundary or feature edges, an enum value outside
// RelativeIndex, an edge or face that does not exist, and a difference between compared meshes or fields;
// IGM::Error 1 for a split parameter or weights out of range. Vertex indices are those of the imported
// triangle mesh.
#pragma once

#include "Verrix/Base/Export.hh"

namespace Verrix {
class IWorkMesh;
}

namespace Test {

// The edge that split_edge splits (n edges): FIRST edge 0, MIDDLE n / 2, LAST n - 1.
enum RelativeIndex : int
{
    FIRST = 0,
    MIDDLE = 1,
    LAST = 2
};

namespace CrossField {

VERRIX_API void add_singularity_pair(Verrix::IWorkMesh& _mesh, int _a, int _b);
VERRIX_API void erase_singularity(Verrix::IWorkMesh& _mesh, int _vertex);
VERRIX_API void place_singularity(Verrix::IWorkMesh& _mesh, int _vertex, int _valence);
VERRIX_API void clear_regularity_constraints(Verrix::IWorkMesh& _mesh);

// Splits every edge at its midpoint (the field follows); records the expected face count.
VERRIX_API void split_all_edges(Verrix::IWorkMesh& _mesh);
// Splits every face at its centroid; records the expected face count (3F for F faces).
VERRIX_API void split_all_faces(Verrix::IWorkMesh& _mesh);
// Splits the chosen edge at parameter `_t` (0 < t < 1) from the source of its even halfedge.
VERRIX_API void split_edge(Verrix::IWorkMesh& _mesh, RelativeIndex _which, double _t);
// Splits face `_face` at its centroid, or at barycentric weights (a, b, 1 - a - b) from its halfedge.
VERRIX_API void split_face(Verrix::IWorkMesh& _mesh, int _face);
VERRIX_API void split_face(Verrix::IWorkMesh& _mesh, int _face, double _a, double _b);

// Collapses every halfedge it may on a copy of the mesh, undoes all collapses and compares mesh and field
// with the original exactly (std::runtime_error at the first difference); records the counts. True when
// it returns.
VERRIX_API bool collapse_uncollapse(const Verrix::IWorkMesh& _mesh);

namespace Generate {
// Writes a parallel-transported frame field (angle 0 in the seed face, carried across every edge) onto
// the triangle mesh and records its consistency.
VERRIX_API void constant(Verrix::IWorkMesh& _mesh);
} // namespace Generate

namespace Check {
VERRIX_API void consistent(const Verrix::IWorkMesh& _mesh);
// Records whether no live edge turns the field by more than 1e-10.
VERRIX_API void constant(const Verrix::IWorkMesh& _mesh);
} // namespace Check

namespace Collapse {
// Collapses, from halfedge 0, every (halfedge count / k)-th halfedge that may be collapsed (stride at least
// 1), stopping when the field is no longer consistent; records the collapse count and the consistency.
// Test::Error 1 for k = 0, before anything changes.
VERRIX_API void random_edges(Verrix::IWorkMesh& _mesh, int _k);
} // namespace Collapse

} // namespace CrossField
} // namespace Test
