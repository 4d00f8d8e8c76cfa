// The T-spline kernel's result as the engine holds it: a one-byte code, the counted reference of the chain
// it concerns and a shared extended outcome with child results. Inside the kernel binding layer failures
// travel as a thrown kurvant::Outcome; the kernel edits catch it and return it.
#pragma once

#include "Verrix/Export/KernelReferences.hh"

#include <cstdint>
#include <memory>

namespace kurvant {

// Codes this binding layer produces itself.
enum OutcomeCode : uint8_t {
    EDITED = 1,          // an edit of one chain changed it; the merge of two different successes
    UNCHANGED = 3,       // an edit of one chain succeeded without changing it
    BAD_GRIP = 14,       // a referenced grip does not exist
    MISSING_ELEMENT = 14, // a referenced face, edge or vertex does not exist
    WRONG_CHAIN = 15,    // a position's chain is not the lock's
    FAILED = 16,         // no stream, a missing position or reference, the merge of two different failures
    NO_CHAIN = 21,       // a referenced chain, its data or its surface does not exist
    NO_RESULT = 24,      // no result yet (start value of a merge)
    WRONG_KIND = 26,     // a reference names an element of the wrong kind
    COUNT_MISMATCH = 27, // an edit received a different number of positions than references
    NO_OPERATION = 28,   // a write lock gave no edit operation
    MIXED = 29,          // the merge of a success and a failure
    FOREIGN_REFERENCE = 30, // a tracked reference does not belong to the edited surfaces
    NOTHING_TRACKED = 41,   // the reference tracker tracks nothing
};

class Outcome
{
public:
    // The code, a null chain and an extended-outcome holder around a null handle.
    explicit Outcome(uint8_t _code = NO_RESULT);
    Outcome(uint8_t _code, Surface _chain);
    Outcome(const Outcome&) = default;
    Outcome(Outcome&&) noexcept = default;
    // Takes the code, recounts the chain when it differs and shares the other's extended outcome.
    Outcome& operator=(const Outcome& _other);
    Outcome& operator=(Outcome&&) noexcept = default;
    ~Outcome() = default; // releases the extended outcome, then the chain

    bool is_success() const { return kurvant_Outcome_isSuccess(code); }
    kurvant_ExtOutcome* ext_handle() const { return ext ? ext.get() : nullptr; }

    // Merges the outcome of one more chain into this one (starting from code 24): 24 adds nothing; into 24
    // the other is taken as it is; otherwise both become children of the extended outcome and the code
    // becomes 1 (two successes), 16 (two failures) or 29 (one of each), unless the codes are equal or this
    // is already 29.
    void combine(const Outcome& _other);

    uint8_t code;
    Surface chain;
    std::shared_ptr<kurvant_ExtOutcome> ext;
};

} // namespace kurvant
