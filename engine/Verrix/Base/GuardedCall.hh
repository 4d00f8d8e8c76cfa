// The exported call frame: every exported operation that returns a Verrix::Outcome runs its work inside
// guarded_call, which turns every failure into a code, keeps the progress context consistent and lets a
// pending abort request end the call ("Progress aborted", code 2).
#pragma once

#include "Verrix/Base/Outcome.hh"

#include <functional>

namespace Verrix {

// Runs `_body` as an exported call's body and stores its code in `_result`:
//   Base::Error and derived (TAVIS, IGM, Verrix errors): the error's code, and the progress state back to
//   running; Verrix::Outcome: its code; std::exception: 44; anything else: 43. `_on_failure` runs once
//   when the body fails, before the code is stored. `_expression` names the guarded expression in source
//   form and is not used. Returns `_result`.
Outcome& guarded_call(Outcome& _result, const std::function<void()>& _body, const char* _expression,
                      const std::function<void()>& _on_failure);

// The same with a failure action that does nothing.
Outcome& guarded_call(Outcome& _result, const std::function<void()>& _body, const char* _expression);

// Usage tracking around an exported operation: runs `_body` exactly once and returns its outcome
// unchanged. With the option `disable_ovra_tracking` on, no tracker is made; otherwise the operation's
// name and outcome go to the process-wide analytics session while one is active.
Outcome track_usage(Outcome& _result, const char* _function, const std::function<Outcome()>& _body);

} // namespace Verrix
