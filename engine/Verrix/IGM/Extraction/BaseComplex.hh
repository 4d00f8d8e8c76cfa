// The base complex of a quad mesh: its coarse patch layout. Separatrices are traced from every irregular
// vertex (interior valence other than 4, boundary valence other than 3) straight along quad edges until
// they reach another irregular vertex, the boundary or a separatrix already traced; together with the
// boundary they cut the quads into regions. The complex has one vertex per node (an irregular vertex or a
// vertex where separatrices meet other than straight through) and one polygon per region, its nodes in
// the order of the region's boundary.
#pragma once

#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

namespace IGM {

// Builds the base complex of `_quads` into `_complex` (cleared first). A region whose boundary is not one
// loop through at least three nodes (a tube, a whole surface without irregular vertices), or whose
// polygon the mesh refuses, gets no polygon. Returns the number of regions.
int build_base_complex(const PolyMesh& _quads, PolyMesh& _complex);

} // namespace IGM
