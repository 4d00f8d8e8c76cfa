// The exported decimation, quantization and map-collapse tests, for an outside test runner. Each reads a
// triangle mesh from a file (OpenMesh's reader by extension, with custom persistent properties and status
// bits) and runs one engine algorithm on it, independently of any work mesh; checks are recorded as
// conditions and the test goes on.
#pragma once

#include "Verrix/Base/Export.hh"

#include <string>

namespace Test {

namespace Decimation {
// The IGM decimation in three series on copies of the mesh: to 50, 25, 10, 5, 2 and 1 percent of the
// vertices by curvature change, and down to nothing under limits on each collapse's curvature change
// (measured against the current curvature, then against the curvature before decimation). Test::Error 1
// when the file cannot be read.
VERRIX_API void decimate(const char* _file_name);
} // namespace Decimation

namespace IGM {

struct QuantizeOptions
{
    double size_scale = 1.0;
    int target_face_number = 0;
    int target_face_number_tolerance = -1;
};

// Rounds the parametrization the mesh carries (its "IGM:uv" and frame field) with the differential rounding
// and writes the quad mesh of the integer-grid map at scales 1, 2 and 4 to "smooth_init_scale_<s>.om" in
// the current folder. Verrix::Error 1 when the file cannot be read, when the options map_ffr and map_ffhr
// are both on, or when an output cannot be written (the files of earlier scales stay); the rounding's and
// the extraction's errors pass through.
VERRIX_API void quantize(const char* _file_name, const QuantizeOptions& _options);

} // namespace IGM

namespace Map {
// Collapses halfedges greedily (smallest valence sum first) through the map collapser, which keeps the
// integer-grid map "IGM:uv" consistent, undoes every collapse, and records before, between and after that
// no UV triangle is flipped or degenerate, and that every collapse was undone. Test::Error 1 when the file
// cannot be read; IGM::Error 1 for a transition that is not integral.
VERRIX_API void collapse_uncollapse_halfedges(const std::string& _file_name);
} // namespace Map

} // namespace Test
