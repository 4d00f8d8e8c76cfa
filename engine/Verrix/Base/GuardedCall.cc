#include "Verrix/Base/GuardedCall.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Ovra/Session.hh"
#include "Verrix/Progress/Context.hh"

#include <exception>

namespace Verrix {

Outcome& guarded_call(Outcome& _result, const std::function<void()>& _body, const char*,
                      const std::function<void()>& _on_failure)
{
    // Outside the failure handling: a call made from inside another call's body hands the abort to the
    // enclosing frame; from outside the engine nothing is thrown here (the in-call flag is clear).
    Progress::checkpoint();

    Progress::Context& context = Progress::context();
    const bool was_in_call = context.in_call;
    context.in_call = true;
    Outcome::ErrorIndex code = Outcome::SUCCESS;
    try {
        if (!_body)
            throw std::bad_function_call();
        _body();
        Progress::checkpoint();
        context.in_call = was_in_call;
        _result = Outcome(Outcome::SUCCESS);
        return _result;
    } catch (const Base::Error& error) {
        context.in_call = was_in_call;
        context.state.store(Progress::RUNNING, std::memory_order_relaxed);
        code = static_cast<Outcome::ErrorIndex>(error.code);
    } catch (const Outcome& outcome) {
        context.in_call = was_in_call;
        code = outcome.error_index();
    } catch (const std::exception&) {
        context.in_call = was_in_call;
        code = Outcome::UNSPECIFIED_STANDARD_EXCEPTION;
    } catch (...) {
        context.in_call = was_in_call;
        code = Outcome::UNSPECIFIED_GENERAL_EXCEPTION;
    }
    if (_on_failure) {
        try {
            _on_failure();
        } catch (...) {
            // A failing clean-up must not replace the call's own failure code.
        }
    }
    _result = Outcome(code);
    return _result;
}

Outcome& guarded_call(Outcome& _result, const std::function<void()>& _body, const char* _expression)
{
    return guarded_call(_result, _body, _expression, std::function<void()>());
}

Outcome track_usage(Outcome& _result, const char* _function, const std::function<Outcome()>& _body)
{
    // The usage session of the analytics client reports the call; the body runs exactly once.
    _result = Ovra::track_usage(_function, _body);
    return _result;
}

} // namespace Verrix
