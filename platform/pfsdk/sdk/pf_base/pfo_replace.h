// Cuts a selection out and fills the hole it leaves, as PFO_INSPECT::repair_defects_by_id fills a hole
// (CGAL's triangulate_refine_and_fair_hole; a plain triangulation when the fairing fails). Afterwards the
// selection holds exactly the new triangles; new triangles and vertices get new ids and each new triangle
// the group of the nearest triangle around the hole.
#pragma once

#include "sdk/pf_base/outcome.h"

namespace PFG {

class CONTEXT;
class PROGRESS_MONITOR;
class SELECTION;

class PFG_API PFO_REPLACE
{
public:
    explicit PFO_REPLACE(CONTEXT* context);
    // Error 1 for a null selection or one that is not the context's.
    OUTCOME set_selection(SELECTION* selection);
    // Error 6 "Selection boundary is not one loop" unless the selection's border is one simple loop whose
    // every side has exactly one unselected triangle on its other side; 1 without a selection; 51
    // cancelled before it starts; 5 when no triangulation is found. On every error nothing changes.
    OUTCOME compute(PROGRESS_MONITOR* monitor = nullptr);

private:
    CONTEXT* m_context;
    SELECTION* m_selection = nullptr;
};

} // namespace PFG
