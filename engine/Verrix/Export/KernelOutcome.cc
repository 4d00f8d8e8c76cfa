/*
 * Carries kernel results through the binding layer and merges those of several chains into one.
 * Copies share one extended outcome, while each counts its chain itself. A merge adopts the first
 * real result whole; later ones are collected as children before the summary code is updated.
 */
#include "Verrix/Export/KernelOutcome.hh"

namespace kurvant {

namespace {

std::shared_ptr<kurvant_ExtOutcome> hold_ext(kurvant_ExtOutcome* _handle)
{
    // A shared_ptr given a deleter owns even a null pointer, so the destroy call also runs for
    // null.
    return std::shared_ptr<kurvant_ExtOutcome>(_handle, &kurvant_destroyExtOutcome);
}

} // namespace

Outcome::Outcome(uint8_t _code) : code(_code), ext(hold_ext(nullptr)) {}

Outcome::Outcome(uint8_t _code, Surface _chain) : code(_code), chain(std::move(_chain)), ext(hold_ext(nullptr)) {}

Outcome& Outcome::operator=(const Outcome& _other)
{
    code = _other.code;
    if (chain.handle() != _other.chain.handle())
        chain = _other.chain;
    ext = _other.ext;
    return *this;
}

void Outcome::combine(const Outcome& _other)
{
    if (_other.code == NO_RESULT)
        return;
    if (code == NO_RESULT) {
        *this = _other;
        return;
    }
    if (!ext_handle())
        ext = hold_ext(kurvant_createExtOutcome());
    if (kurvant_ExtOutcome_childOutcomeCount(ext.get()) != 0) {
        const Surface held = _other.chain;
        kurvant_ExtOutcome_addChildOutcome(ext.get(), held.handle(), _other.code, _other.ext_handle());
    } else {
        // The held result has no children yet, so a new parent takes it first, still under its old
        // code.
        auto both = hold_ext(kurvant_createExtOutcome());
        {
            const Surface held = chain;
            kurvant_ExtOutcome_addChildOutcome(both.get(), held.handle(), code, ext.get());
        }
        {
            const Surface held = _other.chain;
            kurvant_ExtOutcome_addChildOutcome(both.get(), held.handle(), _other.code, _other.ext_handle());
        }
        ext = std::move(both);
    }
    // Two results of 21 stay 21, and 29 absorbs whatever follows.
    if (code == _other.code || code == MIXED)
        return;
    const bool a = kurvant_Outcome_isSuccess(code), b = kurvant_Outcome_isSuccess(_other.code);
    code = a && b ? EDITED : (!a && !b ? FAILED : MIXED);
}

} // namespace kurvant
