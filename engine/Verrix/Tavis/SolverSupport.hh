// Internal to the solver library: the engine-foundation services the solvers use (coded errors, progress
// checkpoints, timing scopes and the Newton convergence option), reached through this one header.
#pragma once

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/TavisError.hh"
#include "Verrix/Test/Options.hh"

namespace TAVIS::support {

// One progress checkpoint; raises "Progress aborted" when an abort request takes effect.
inline void tick(const char*) { Progress::checkpoint(); }

// Rethrows "Progress aborted" when an abort has already taken effect; otherwise does nothing.
inline void check_aborted() { Progress::context().check_aborted(); }

// True while the tuning option `newton_convergence_test` is on.
inline bool newton_convergence_test() { return Options::newton_convergence_test; }

using Scope = Base::ScopeTimer;

} // namespace TAVIS::support

#define TAVIS_TICK() ::TAVIS::support::tick(__func__)
