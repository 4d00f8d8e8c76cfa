/*
 * Turns polygon lists, reference sets and single surfaces into kernel edits. The two edits that
 * span several surfaces sort their input by chain and then, run by run, lock the chain, check the
 * elements, open the operation, call the kernel, compare the result with the original and
 * finalize. The other edits supply callbacks and leave that sequence to a shared driver. A thrown
 * outcome is the error path: it ends the loop and replaces whatever earlier runs had combined. The
 * tracker is refreshed before references are sorted, and finished last.
 */
#include "Verrix/Export/ConverterEdits.hh"

#include "Verrix/Export/ReferenceUpdate.hh"

#include <utility>

namespace kurvant {

Outcome create_surface_from_faces(ContainerHolder _positions, const std::vector<std::vector<uint32_t>>& _faces,
                                  kurvant_ChainGroup** _group, Surface& _out, VersionTag _version)
{
    // Stays at this code when there are no points or no faces; that path still reaches the
    // container cleanup at the end.
    Outcome result(NO_RESULT);
    if (_positions.size() != 0 && !_faces.empty()) {
        kurvant_TSplineSurface* s = nullptr;
        try {
            s = kurvant_createTSplineSurface_VersionTag(&_version);
            if (!s)
                throw Outcome(40);
            // The kernel takes the polygons as one flat index list plus a corner count per face:
            // {0,1,2,3} and {3,2,4} become indices 0,1,2,3,3,2,4 and sizes 4,3.
            std::vector<int32_t> sizes;
            std::vector<uint32_t> indices;
            sizes.reserve(_faces.size());
            for (const auto& f : _faces) {
                sizes.push_back(static_cast<int32_t>(f.size()));
                indices.insert(indices.end(), f.begin(), f.end());
            }
            const ContainerHolder idx = hold_container(indices), sz = hold_container(sizes);
            const uint8_t code = kurvant_SimpleMesh_constructTSpline_faces(s, _positions.get(), idx.get(), sz.get());
            if (!kurvant_Outcome_isSuccess(code))
                throw Outcome(code);
            // The local pointer is cleared before the surface is handed over, so an outcome thrown
            // by create_chain does not make the handler below destroy a surface already given
            // away.
            kurvant_TSplineSurface* handed = std::exchange(s, nullptr);
            create_chain(_group ? *_group : nullptr, _out, handed, false);
            result = Outcome(code);
        } catch (const Outcome& _caught) {
            kurvant_destroyTSplineSurface(s);
            _out = Surface();
            result = Outcome(_caught.code);
        }
    }
    // Placed after the handler so that a flagged view is destroyed on success, on a caught outcome
    // and on empty input alike.
    if (_positions.active)
        kurvant_Container_destroy(_positions.pair.callbacks, _positions.pair.object);
    return result;
}

// Works on a sorted permutation of the references, so that each surface gets one lock and one
// operation however its references are scattered through the list. Runs finished before a failing
// one have already been finalized, yet the caller then receives the failure alone.
Outcome set_edit(TopologyRefSet _references, ReferenceTracker _tracker, const SetEditCalls& _calls)
{
    const TopologyRef* refs = _references.data;
    const size_t n = _references.count;
    auto chain_of = [&](size_t _i) { return refs[_i].surface.handle(); };
    Outcome result(NO_RESULT);
    try {
        _tracker.refresh();
        if (n == 0) {
            _tracker.finish();
            return result;
        }
        // Holds positions into refs, not the references themselves. With surfaces A, B, A and A
        // sorting first, the order is 0, 2, 1: the first run covers 0 and 2, the second covers 1.
        const std::vector<uint32_t> order = sorted_by_chain(n, chain_of);
        if (_tracker.validate)
            _tracker.validate_all(distinct_chains(order, chain_of), refs);
        size_t p = 0;
        while (p < n) {
            const size_t end = next_chain_run(refs, order, p);
            // Scoped to one pass of the loop, so this chain's lock ends before the next run takes
            // its own, also when an outcome is thrown.
            EditLock e{ChainLock(refs[order[p]].surface), nullptr, &_tracker};
            const kurvant_TSplineSurface* s = e.lock.surface();
            if (!s)
                throw Outcome(NO_CHAIN);
            std::vector<uint32_t> edges, vertices;
            // The whole run is checked before the operation begins, so a bad reference stops this
            // chain before any kernel edit is made on it.
            for (size_t q = p; q < end; ++q) {
                const TopologyRef& r = refs[order[q]];
                if (r.kind != EDGE && r.kind != VERTEX)
                    throw Outcome(WRONG_KIND);
                if (!kurvant_TSplineSurface_exists(s, r.index, r.kind))
                    throw Outcome(MISSING_ELEMENT);
                (r.kind == EDGE ? edges : vertices).push_back(r.index);
            }
            Surface edited;
            e.begin(edited, 0);
            if (!e.op)
                throw Outcome(NO_OPERATION);
            // Both codes start as "did not run". A run with edges alone therefore leaves the
            // vertex code untouched for the merge below.
            uint8_t edge_code = NO_RESULT, vertex_code = NO_RESULT;
            if (!edges.empty() && _calls.edges) {
                const ContainerHolder c = hold_container(edges);
                edge_code = _calls.edges(e.op, c.get());
            }
            if (!vertices.empty() && _calls.vertices) {
                const ContainerHolder c = hold_container(vertices);
                vertex_code = _calls.vertices(e.op, c.get());
            }
            const Surface pre = Surface::borrow(e.lock.original());
            Outcome group(merge_step_outcome(edge_code, vertex_code), pre);
            // The comparison needs the operation still open, and its answer decides whether the
            // document repair runs; an unchanged surface is finalized without it.
            const bool changed = change_check(group, pre, edited, e.op, _tracker);
            if (changed && _calls.repair_for_document)
                kurvant_FnRepair_prepareForDocument(e.op);
            kurvant_TopologyManip_finalize(e.op);
            result.combine(group);
            p = end;
            // Passes over entries whose chain has ceased to exist or has the index just edited, so
            // that one chain is not edited twice. These entries add no outcome of their own.
            while (p < n && (!kurvant_ChainRefData_exists(chain_of(order[p])) ||
                             kurvant_ChainRefData_index(chain_of(order[p])) == kurvant_ChainRefData_index(pre.handle())))
                ++p;
        }
    } catch (const Outcome& _caught) {
        _tracker.abandon();
        result = _caught;
    }
    // Reached after abandon as well, so the success and failure paths both end the tracked edit
    // here.
    _tracker.finish();
    return result;
}

Outcome weld_unweld_sym(TopologyRefSet _references, ReferenceTracker _tracker)
{
    SetEditCalls calls;
    // The kernel answers with a bool here, which is mapped to an outcome code so that edge and
    // vertex results can be merged.
    calls.edges = [](kurvant_TopologyManip* _op, const kurvant_Container* _c) -> uint8_t {
        return kurvant_FnWeld_unweldSym_EdgeSet(_op, _c) ? EDITED : FAILED;
    };
    calls.vertices = [](kurvant_TopologyManip* _op, const kurvant_Container* _c) -> uint8_t {
        return kurvant_FnWeld_unweldSym_VertSet(_op, _c) ? EDITED : FAILED;
    };
    return set_edit(_references, std::move(_tracker), calls);
}

Outcome crease_nurbs_crease_sym(TopologyRefSet _references, ReferenceTracker _tracker, bool _skip_document_repair)
{
    SetEditCalls calls;
    // Unlike the unweld calls, these already return an outcome code, which is passed on as it is.
    calls.edges = [](kurvant_TopologyManip* _op, const kurvant_Container* _c) {
        return kurvant_FnCrease_nurbsCreaseSym_EdgeSet(_op, _c, true);
    };
    calls.vertices = [](kurvant_TopologyManip* _op, const kurvant_Container* _c) {
        return kurvant_FnCrease_nurbsCreaseSym_VertSet(_op, _c, true);
    };
    calls.repair_for_document = !_skip_document_repair;
    return set_edit(_references, std::move(_tracker), calls);
}

Outcome repair_propagate_nurbs_creases(Surface& _surface, ReferenceTracker _tracker)
{
    SingleSurfaceEdit edit;
    edit.call = [](EditLock& _e, int&) -> uint8_t {
        return kurvant_FnRepair_propagateNurbsCreases(_e.op) ? EDITED : UNCHANGED;
    };
    edit.repair_for_document = true;
    return single_surface_edit(_surface, std::move(_tracker), edit);
}

Outcome extract_update_extraction(Surface& _surface, ReferenceTracker _tracker)
{
    SingleSurfaceEdit edit;
    edit.call = [](EditLock& _e, int&) -> uint8_t {
        // A second lock on the version being edited, kept in a named variable so that it outlasts
        // both the update and the crack repair.
        const ChainLock settings = lock_with_extraction_settings(_e.lock, true);
        if (!settings.surface() || !kurvant_CFnExtract_updateExtraction(settings.surface(), 0))
            throw Outcome(FAILED);
        return kurvant_repairCracks(_e.op);
    };
    edit.repair_for_document = true;
    return single_surface_edit(_surface, std::move(_tracker), edit);
}

Outcome topology_set_face_origin(Surface& _surface, uint32_t _face, uint32_t _link, ReferenceTracker _tracker)
{
    SingleSurfaceEdit edit;
    edit.call = [_face, _link](EditLock& _e, int&) -> uint8_t {
        // Looks for the link among the face's positions first; when none is left the throw comes
        // before the operation has been touched.
        IFacePos positions(_e.lock, _face);
        positions.rotate_to(link_is{_link});
        if (positions.empty())
            throw Outcome(FAILED);
        kurvant_FnTopology_setFaceOrigin(_e.op, _face, _link);
        return EDITED;
    };
    edit.repair_for_document = true;
    return single_surface_edit(_surface, std::move(_tracker), edit);
}

// Follows the same run-by-run scheme as set_edit, with a kernel refinement object per chain and
// optional per-segment values. The outcome is gathered locally and written to _result at the end.
// With no segments and no values the loop is skipped and the "no result" code is returned.
void insert_iso_segments(Outcome& _result, std::vector<IsoSegment>& _segments, ReferenceTracker _tracker,
                         const std::vector<uint32_t>& _values)
{
    const size_t n = _segments.size();
    // An empty value list means "no values" and is accepted for any number of segments; otherwise
    // there must be exactly one per segment.
    if (!_values.empty() && _values.size() != n) {
        _result = Outcome(COUNT_MISMATCH);
        _tracker.finish();
        return;
    }
    auto chain_of = [&](size_t _i) { return _segments[_i].surface.handle(); };
    Outcome result(NO_RESULT);
    try {
        _tracker.refresh();
        const std::vector<uint32_t> order = sorted_by_chain(n, chain_of);
        if (_tracker.validate && n != 0)
            _tracker.validate_all(distinct_chains(order, chain_of), _segments.data());
        size_t p = 0;
        while (p < n) {
            const size_t end = next_chain_run(_segments.data(), order, p);
            EditLock e{ChainLock(_segments[order[p]].surface), nullptr, &_tracker};
            const kurvant_TSplineSurface* s = e.lock.surface();
            if (!s)
                throw Outcome(NO_CHAIN);
            // Checks every segment of the run before the operation begins; on_face decides whether
            // the index is looked up among the faces or the edges.
            for (size_t q = p; q < end; ++q) {
                const IsoSegment& r = _segments[order[q]];
                if (r.surface.is_null() || r.index == INVALID_INDEX)
                    throw Outcome(MISSING_ELEMENT);
                if (!(r.on_face ? kurvant_Face_exists(s, r.index) : kurvant_Edge_exists(s, r.index)))
                    throw Outcome(MISSING_ELEMENT);
            }
            if (!Surface::borrow(e.lock.chain_data()).exists())
                throw Outcome(NO_CHAIN);
            Surface edited;
            e.begin(edited, 0);
            // Values arrive in the caller's order but must match the sorted run. For surfaces A,
            // B, A with values 5, 6, 7, the run of A gets 5, 7 and that of B gets 6.
            std::vector<uint32_t> values;
            if (!_values.empty())
                for (size_t q = p; q < end; ++q)
                    values.push_back(_values[order[q]]);
            // Filled in the same order as the values above, since the kernel receives the two as
            // parallel lists.
            std::vector<kurvant_IsoSeg> run;
            for (size_t q = p; q < end; ++q) {
                const IsoSegment& r = _segments[order[q]];
                kurvant_IsoSeg k{};
                std::copy(r.values, r.values + 3, k.values);
                k.on_face = r.on_face;
                k.index = r.index;
                k.surface = r.surface.handle(); // borrowed for the call
                run.push_back(k);
            }
            if (!e.op)
                throw Outcome(NO_OPERATION);
            const ContainerHolder c = hold_container(run);
            kurvant_FnRefine* refine = kurvant_createFnRefine(kurvant_ChainLock_mutableSurface(e.lock.handle()));
            uint8_t code = kurvant_FnRefine_insertIsoSegs(refine, e.op, c.get(), values.empty() ? nullptr : values.data());
            // Extractability is tested after functions are resolved and the edit is repaired and
            // finalized, so it judges the finished surface. A failed test turns a successful
            // insertion into a failure.
            if (kurvant_Outcome_isSuccess(code)) {
                kurvant_FnRefine_resolveFunctions(refine, e.op);
                kurvant_FnRepair_prepareForDocument(e.op);
                kurvant_TopologyManip_finalize(e.op);
                if (!kurvant_FnGuarantee_isExtractable(kurvant_ChainLock_surface(e.lock.handle())))
                    code = FAILED;
            }
            kurvant_destroyFnRefine(refine);
            const Surface pre = Surface::borrow(e.lock.original());
            Outcome chain(code, pre);
            // The returned flag is not needed, because the document repair has already run on the
            // success path.
            change_check(chain, pre, edited, e.op, _tracker);
            // Also covers a failed insertion, which skipped the finalize in the branch above.
            kurvant_TopologyManip_finalize(e.op);
            result.combine(chain);
            p = end;
            while (p < n && (!kurvant_ChainRefData_exists(chain_of(order[p])) ||
                             kurvant_ChainRefData_index(chain_of(order[p])) == kurvant_ChainRefData_index(pre.handle())))
                ++p;
        }
    } catch (const Outcome& _caught) {
        _tracker.abandon();
        result = _caught;
    }
    _result = result;
    _tracker.finish();
}

// Without _force, or without a surface, the new lock is returned with its settings as they were.
// Otherwise the settings are written through the new lock to the surface itself.
ChainLock lock_with_extraction_settings(const ChainLock& _lock, bool _force)
{
    ChainLock out;
    relock_chain(out, _lock);
    const kurvant_TSplineSurface* s = out.surface();
    if (!s || !_force)
        return out;
    kurvant_ChainRefData* original = kurvant_ChainLock_originalRef(out.handle());
    // Each call's argument reads the current setting, so the version is saved before the write
    // that follows. End conditions of 0 cause a save and then become 2; if they are already 2,
    // nothing is saved.
    auto save_if = [&](bool _differs) {
        if (_differs)
            kurvant_ChainGroup_saveToCache(original);
    };
    save_if(kurvant_TSplineSurface_getCapContinuity(s) != 1);
    kurvant_CFnExtract_forceCapType(s, 1);
    save_if(kurvant_TSplineSurface_getStarSmoothness(s) != 0);
    kurvant_CFnExtract_forceStarSmoothness(s, 0);
    save_if(kurvant_TSplineSurface_endConditions(s) != 2);
    kurvant_TSplineSurface_setEndConditions(s, 2);
    save_if(kurvant_TSplineSurface_fastPreviewExtraction(s));
    kurvant_TSplineSurface_setFastPreviewExtraction(s, false);
    // Zero means the session has no default and the flag is left alone. A default of 1 clears the
    // disable flag, any other value sets it; the version is saved only if that flips it, as when d
    // is 1 and the flag is set.
    const int d = kurvant_ChainGroup_nurbsWhenPossibleDefault(kurvant_ChainLock_session(out.handle()));
    if (d != 0) {
        save_if((d == 1) != !kurvant_TSplineSurface_disableNurbsWhenPossible(s));
        kurvant_TSplineSurface_setDisableNurbsWhenPossible(s, d != 1);
    }
    return out;
}

} // namespace kurvant
