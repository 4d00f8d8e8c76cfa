/*
 * Groups the grip references by chain and edits the chains one after another under one tracker.
 * For each run of references it takes an edit lock, checks the grips, starts the edit, moves each
 * grip, records which surface version replaced which and finalizes the operation. The outcomes of
 * the chains are combined into one result. A thrown outcome leaves the loop, drops what was
 * recorded and becomes the result instead; the tracker is finished either way, which releases the
 * edit mutex.
 */
#include "Verrix/Export/MoveGrips.hh"

#include "Verrix/Export/KernelHelpers.hh"

namespace kurvant {

void move_grips(Outcome& _result, TopologyRefSet _references, const std::vector<HomogeneousPoint>& _positions,
                ReferenceTracker _tracker)
{
    if (_references.count != _positions.size()) {
        _result = Outcome(COUNT_MISMATCH);
        _tracker.finish();
        return;
    }
    const TopologyRef* refs = _references.data;
    const size_t n = _references.count;
    auto chain_of = [&](size_t _i) { return refs[_i].surface.handle(); };
    try {
        _tracker.refresh();
        if (n == 0) {
            // Nothing to edit: no chain to validate the tracked references against.
            _result = Outcome(NO_RESULT);
            _tracker.finish();
            return;
        }
        const std::vector<uint32_t> order = sorted_by_chain(n, chain_of);
        if (_tracker.validate)
            _tracker.validate_all(distinct_chains(order, chain_of), refs);
        Outcome overall(NO_RESULT);
        size_t p = 0;
        while (p < n) {
            const size_t end = next_chain_run(refs, order, p);
            EditLock e{ChainLock(refs[order[p]].surface), nullptr, &_tracker};
            const kurvant_TSplineSurface* s = e.lock.surface();
            if (!s)
                throw Outcome(NO_CHAIN);
            // The whole run is checked before begin makes a new instance, so a bad grip stops this
            // chain before any of its grips is moved.
            for (size_t q = p; q < end; ++q) {
                const TopologyRef& r = refs[order[q]];
                if (r.kind != GRIP)
                    throw Outcome(WRONG_KIND);
                if (!kurvant_TSplineSurface_exists(s, r.index, GRIP))
                    throw Outcome(BAD_GRIP);
            }
            Surface edited;
            e.begin(edited, 1);
            for (size_t q = p; q < end; ++q) {
                const uint32_t k = order[q];
                if (k >= _positions.size() || refs[k].index == INVALID_INDEX)
                    throw Outcome(FAILED);
                if (!e.op)
                    throw Outcome(NO_OPERATION);
                kurvant_FnGrip_moveGripSym(e.op, refs[k].index, &_positions[k].x, 4);
            }
            const Surface original = Surface::borrow(e.lock.original());
            Outcome chain(EDITED, original);
            if (!e.op)
                throw Outcome(NO_OPERATION);
            if (kurvant_TopologyManip_getManipCount(e.op) == 0 && original.exists() && edited.exists() &&
                kurvant_ChainGroup_isSameSurface(original.handle(), edited.handle()))
                chain = Outcome(UNCHANGED);
            // An unchanged chain is recorded as replaced by itself, so tracked references stay on
            // the original and not on the new instance.
            _tracker.record_replacement(original, chain.code == UNCHANGED ? original : edited);
            kurvant_TopologyManip_finalize(e.op);
            overall.combine(chain);
            p = end;
            while (p < n && !kurvant_ChainRefData_exists(chain_of(order[p])))
                ++p;
        }
        _result = overall;
    } catch (const Outcome& _caught) {
        // Chains finished earlier in the loop lose their pairs too: if the third chain fails,
        // those of the first two are dropped.
        _tracker.abandon();
        _result = _caught;
    }
    _tracker.finish();
}

} // namespace kurvant
