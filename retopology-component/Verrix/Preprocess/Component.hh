// One connected component of a preprocessing run: remeshing to the run's edge length, repair, evening out
// of strongly curved spots, removal of small pieces, and the viability check with retries at shorter edges
// (processing); defect repair and region refill with undo through the library's history (repair).
#pragma once

#include "sdk/pf_base/pf_types.h"
#include "sdk/pf_base/progress_monitor.h"

#include <array>
#include <memory>
#include <vector>

namespace PFG {
class CONTEXT;
class MESH;
class PFO_SELECTOR;
class SELECTION;
}

namespace Verrix {
namespace Preprocess {
namespace Impl {

using TriangleIds = std::vector<PFG::TRIANGLE_ID>;
using Point = std::array<float, 3>;

// Names of the work attributes that live on component meshes during a run.
inline constexpr const char* CURVATURE_ATTRIBUTE = "PREPROCESS_curvature";
inline constexpr const char* BOUNDARY_ATTRIBUTE = "PREPROCESS_boundary_triangles";

class Component
{
public:
    Component(PFG::CONTEXT* context_, PFG::MESH* mesh_) : context(context_), mesh(mesh_) {}

    // Processes the component (remesh, repair, singularities) with up to two retries at 0.75 times the
    // previous edge length while the result is not viable; true when the final mesh is viable. A library
    // failure or another outcome is reported on standard error and gives false; an abort (Base::Error, or
    // outcome 2) passes on.
    bool try_compute(float x);
    // One processing pass.
    void compute(float x, bool remesh, bool singular);
    // Splits the mesh at non-manifold edges and vertices, in place.
    void separate_non_manifold();
    // Deletes the connected pieces smaller than `size` in every direction; true when exactly one piece
    // remains.
    bool discard_small_pieces(float size);
    // Accumulates the vertices' angle deficits on their triangles (0.3 of it on the next ring), smooths the
    // spots above `low` and refills those above `high`.
    void reduce_singularities(float high, float low, float x);
    // The float vertex attribute "PREPROCESS_curvature": pi (border vertex) or 2 pi minus the vertex's
    // corner angles.
    void add_curvature_attribute();
    // The angle of triangle t at vertex v, in radians; outcome 9 when v is no corner of t.
    float corner_angle(PFG::TRIANGLE_ID t, PFG::VERTEX_ID v) const;
    // Both parts of the viability check against the input copy: more used vertices than 8 g + 8 (g the
    // genus), and every input vertex within 10% of the input's diagonal of the mesh (squared ratio < 0.01).
    bool is_viable(const PFG::MESH& backup) const;

    // Repair (two passes of general_repair, with 1 and 2 rings).
    void repair_mesh(float x);
    // Closes holes smaller than 3 x in every direction, marks the borders, deletes small components and
    // refills the regions of the other defects.
    void general_repair(float x, int rings);
    // Closes the holes that are mostly made of triangles unmarked by the last mark_boundary_loops; true when
    // the library closed them.
    bool fill_boundary_loops();
    // Marks the triangles of the present border loops in "PREPROCESS_boundary_triangles".
    void mark_boundary_loops();
    // Cuts the region around `triangles` out and fills it again (one-loop replacement first, delete and
    // fill next); keeps a change only when one piece remains that covers the old region. False with the
    // mesh as it was otherwise (through the history). A region at a hard edge of a vertex attribute or
    // with a side on a kept line is never cut: the fill would lose the line.
    bool replace_fill_with_tolerance(const TriangleIds& triangles, float x, int rings);
    // Grows the selection by the next ring's triangles that have an edge shorter than d.
    void expand_selection_to_degenerate_triangles(PFG::PFO_SELECTOR& selector, PFG::SELECTION* selection, float d);
    // Whether any vertex attribute of the mesh has hard edges.
    bool has_hard_edges() const;
    // Whether `triangles` grown by three rings form one piece.
    bool is_single_piece_after_rings(const TriangleIds& triangles);
    // Whether one of `triangles` meets a kept line: a corner ends a hard edge of a vertex attribute, or a
    // side has value 1 in an edge attribute (the constrained edges the caller handed over with the mesh).
    bool meets_kept_line(const TriangleIds& triangles) const;

    PFG::CONTEXT* context;
    PFG::MESH* mesh;

private:
    std::vector<Point> centroids(const TriangleIds& triangles) const;
};

// True when the box from lo to hi is smaller than `limit` in all three directions.
inline bool all_extents_below(const float lo[3], const float hi[3], double limit)
{
    return double(hi[0] - lo[0]) < limit && double(hi[1] - lo[1]) < limit && double(hi[2] - lo[2]) < limit;
}

// True when every point of a has a point of b closer than 2 x (an empty a: true).
bool covers_points(const std::vector<Point>& a, const std::vector<Point>& b, float x);

// Removes a component's mesh from its context when the holder is destroyed (nothing for a null component
// or mesh).
struct ComponentDeleter
{
    void operator()(Component* component) const;
};
using ComponentPtr = std::unique_ptr<Component, ComponentDeleter>;

// Connects the module's abort to a running library operation: at each notification passes a checkpoint;
// an abort there asks the monitor to cancel (the operation then fails with the library's cancel code, which
// becomes outcome 2) and sets the progress state back to running. Other errors pass on.
class PropagateAbort : public PFG::PROGRESS_MONITOR_CHANGE_NOTIFY
{
public:
    ~PropagateAbort() override;
    void notify(PFG::PROGRESS_MONITOR& monitor) override;
};

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
