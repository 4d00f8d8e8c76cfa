// Finds defects of a mesh and repairs holes. A defect is one edge-connected cluster of triangles of one
// type:
//   0 a hole: an open border loop, listed as the triangles touching it with a vertex;
//   1 triangles that intersect other triangles of the mesh (CGAL's self_intersections, which also names
//     degenerate triangles);
//   2 a piece other than the largest by area whose area is under 1% of the mesh's;
//   3 degenerate triangles (collinear corners), needles (longest side at least NEEDLE_RATIO times the
//     shortest) and caps (an angle of at least CAP_DEGREES);
//   4 triangles at a side that three or more triangles share, or at a vertex whose triangles form more
//     than one fan;
//   5 folds: triangles sharing a side with a triangle whose normal is more than FOLD_DEGREES away.
// Defects are listed by type in the order the types were set, and within a type by their smallest
// triangle id (a hole by its smallest triangle id as well).
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <vector>

namespace PFG {

class CONTEXT;
class MESH;
class PROGRESS_MONITOR;

enum INSPECTOR_DEFECT : int
{
    DEFECT_HOLE = 0,
    DEFECT_SELF_INTERSECTION = 1,
    DEFECT_SMALL_COMPONENT = 2,
    DEFECT_DEGENERATE = 3,
    DEFECT_NON_MANIFOLD = 4,
    DEFECT_FOLD = 5
};

struct PFG_API DEFECT_INFO
{
    int type = -1;
    std::vector<TRIANGLE_ID> triangles; // ascending
};

class PFG_API PFO_INSPECT
{
public:
    static constexpr double NEEDLE_RATIO = 20.0;
    static constexpr double CAP_DEGREES = 170.0;
    static constexpr double FOLD_DEGREES = 160.0;
    static constexpr double SMALL_COMPONENT_FRACTION = 0.01;

    explicit PFO_INSPECT(CONTEXT* context);
    ~PFO_INSPECT();
    PFO_INSPECT(const PFO_INSPECT&) = delete;
    PFO_INSPECT& operator=(const PFO_INSPECT&) = delete;

    // Error 1 for a null mesh or one that is not the context's.
    OUTCOME set_target(MESH* mesh);
    // Stored. This library's repairs never move a triangle across a face-group border or an attribute's
    // hard edge (they only add triangles inside holes), so the value does not change what they do.
    OUTCOME set_preserve_attribs_groups(bool preserve);
    // The types to look for, each 0..5 and at most once (else 1, the list unchanged).
    OUTCOME set_defect_types(const std::vector<int>& types);

    // Finds the defects of the set types, replacing the last list. Error 1 without a target; 51 cancelled;
    // 5 out of memory or a failure of the geometry kernel (the list is then empty).
    OUTCOME compute(PROGRESS_MONITOR* monitor = nullptr);
    unsigned int get_defect_count() const;
    // Error 1 for an index out of range.
    OUTCOME get_defect_info(unsigned int index, DEFECT_INFO& info) const;

    // Repairs the listed defects of the last compute. Holes (type 0) are closed with CGAL's
    // triangulate_refine_and_fair_hole, a plain triangulation where the fairing fails; new triangles take
    // the group of the nearest triangle around the hole. Error 1 when an index is out of range, names a
    // defect of another type, or the mesh changed since compute; 51 cancelled between holes; 5 when a hole
    // cannot be triangulated. On any error nothing changes. The defect list is stale afterwards.
    OUTCOME repair_defects_by_id(const std::vector<unsigned int>& ids, PROGRESS_MONITOR* monitor = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
