// The remeshing behind PFO_REMESH (the one source that includes CGAL's Polygon Mesh Processing).
#pragma once

#include "mesh_data.hh"

#include <vector>

namespace PFG::detail {

struct RemeshSettings
{
    double target_edge_length = 0.0;
    bool keep_group_borders = false; // face-group mode 2
    bool preserve_sharp_edges = false;
    double sharp_degrees = 30.0;
    unsigned int iterations = 1;
    // Edges (attribute_data.hh edge keys of vertex ids, ascending) kept as feature lines in every mode.
    std::vector<std::uint64_t> constrained_edges;
};

// Between the steps of the remeshing: report(fraction) stores progress and calls the observer between
// iterations, cancelled() is polled between steps. Either answering "stop" ends the remeshing with 51.
class RemeshProgress
{
public:
    virtual ~RemeshProgress() = default;
    virtual bool report(float fraction) = 0; // false: stop
    virtual bool cancelled() const = 0;
};

// Where the remeshing moved feature lines: the edges (attribute_data.hh edge keys of output vertex ids,
// ascending) of the lines its needle and cap repair moved, each at most `shift` from where the line ran.
struct MovedLines
{
    std::vector<std::uint64_t> edges;
    double shift = 0.0;
};

// Remeshes the triangles of `input` marked in `selected` (per triangle id) into `output`, a complete new
// storage with ids kept or appended as PFO_REMESH documents; `selection` receives the resulting selection
// and `moved` the feature-line edges that moved. Returns 0, 51 (stopped) or 5 (the soup could not be made
// a polygon mesh). Throws what CGAL or the observer throws, and std::bad_alloc; `input` is never changed.
int remesh_isotropic(const MeshData& input, const std::vector<std::uint8_t>& selected,
                     const RemeshSettings& settings, RemeshProgress& progress, MeshData& output,
                     std::vector<TRIANGLE_ID>& selection, MovedLines& moved);

} // namespace PFG::detail
