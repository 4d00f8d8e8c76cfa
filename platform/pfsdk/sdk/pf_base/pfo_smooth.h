// Evens out the triangles of a selection with CGAL's angle_and_area_smoothing (angle-based steps; the
// area steps need a solver this build lacks), projecting moved vertices back onto the surface as it was.
// Only vertices all of whose triangles are selected move, none on an open border and none on a feature line
// the remeshing keeps (a hard edge of a float-triple attribute, an edge of value 1 of an edge attribute), so
// nothing outside the selection changes and kept edges stay where they are; connectivity and ids stay.
#pragma once

#include "sdk/pf_base/outcome.h"

namespace PFG {

class CONTEXT;
class PROGRESS_MONITOR;
class SELECTION;

class PFG_API PFO_SMOOTH
{
public:
    explicit PFO_SMOOTH(CONTEXT* context);
    // Error 1 for a null selection or one that is not the context's.
    OUTCOME set_selection(SELECTION* selection);
    // Strength in [0, 1] (else 1): ceil(10 x strength) smoothing iterations, at least one. Default 0.1.
    OUTCOME set_smooth(float smooth);
    // Error 1 without a selection or with a strength out of range; 51 cancelled before it starts; 5 when
    // the geometry kernel fails (nothing changed).
    OUTCOME compute(PROGRESS_MONITOR* monitor = nullptr);

private:
    CONTEXT* m_context;
    SELECTION* m_selection = nullptr;
    float m_smooth = 0.1f;
};

} // namespace PFG
