// How the module calls the mesh-repair library: every call is followed by a progress checkpoint, and a call
// that must succeed raises outcome 4 carrying the library's outcome (2 when the library reports a cancel).
#pragma once

#include "Verrix/Preprocess/ModuleProgress.hh"
#include "Verrix/Preprocess/Outcome.hh"
#include "sdk/pf_base/modify.h"

#include <atomic>

namespace Verrix {
namespace Preprocess {
namespace Impl {

// Test hook: while positive, counts down the calls that must succeed; the call that brings it to 0 is
// treated as a library failure (error 5).
extern std::atomic<long> failing_library_call;

// A call that must succeed.
inline void must(const PFG::OUTCOME& outcome)
{
    if (failing_library_call.load(std::memory_order_relaxed) > 0 && --failing_library_call == 0)
        raise_if_failed(PFG::OUTCOME(PFG::ERROR_OPERATION_FAILED));
    raise_if_failed(outcome);
    checkpoint();
}

// A call whose outcome is not examined.
inline void may(const PFG::OUTCOME&) { checkpoint(); }

// A new empty selection on the mesh (must succeed), removed from the context when the scope ends unless it
// was removed before (removal outcomes are not examined).
class ScopedSelection
{
public:
    ScopedSelection(PFG::CONTEXT* context, PFG::MESH* mesh) : context_(context)
    {
        must(PFG::MODIFY::create_empty_selection(context_, mesh, selection_));
    }
    ~ScopedSelection() { release(); }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

    PFG::SELECTION* get() const { return selection_; }
    operator PFG::SELECTION*() const { return selection_; }
    // Removes the selection now; the removal must succeed.
    void remove()
    {
        PFG::SELECTION* selection = selection_;
        selection_ = nullptr;
        must(PFG::MODIFY::remove_selection(context_, selection));
    }
    void release()
    {
        if (selection_ != nullptr)
            PFG::MODIFY::remove_selection(context_, selection_);
        selection_ = nullptr;
    }

private:
    PFG::CONTEXT* context_;
    PFG::SELECTION* selection_ = nullptr;
};

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
