// Deletes the selected triangles and the vertices no triangle uses any more. The selection is empty
// afterwards; ids of deleted elements are never given out again.
#pragma once

#include "sdk/pf_base/outcome.h"

namespace PFG {

class CONTEXT;
class SELECTION;

class PFG_API PFO_DISCARD
{
public:
    explicit PFO_DISCARD(CONTEXT* context);
    // Error 1 for a null selection or one that is not the context's.
    OUTCOME set_selection(SELECTION* selection);
    // Error 1 without a selection or when its mesh is gone; 5 out of memory (nothing changed). An empty
    // selection changes nothing and succeeds.
    OUTCOME compute();

private:
    CONTEXT* m_context;
    SELECTION* m_selection = nullptr;
};

} // namespace PFG
