#include "preprocess_runner.hh"

#include "Foundation/message.hh"

namespace RTK {

Outcome preprocess_outcome_to_outcome(const Verrix::Preprocess::Outcome& outcome)
{
    switch (outcome.code()) {
    case Verrix::Preprocess::Outcome::SUCCESS:
        return Outcome();
    case Verrix::Preprocess::Outcome::ABORTED:
        return make_failure_outcome(ErrorCode::PreprocessAborted, "Aborted as requested");
    default:
        return make_failure_outcome(ErrorCode::PreprocessFailed,
                                    string_printf("Error index = %d.  Message = %s", outcome.code(), outcome.message()));
    }
}

} // namespace RTK
