/*
 * Carries out kernel edits one at a time and brings the caller's references to the surface
 * versions an edit produced. A tracker locks the process-wide mutex when built, and the lock moves
 * with it until finish updates the references and unlocks. In between, refresh lets go of tracked
 * chain locks, validation compares the references with the edited surfaces, and EditLock::begin
 * swaps the edit's lock for one on a new instance. change_check records a pair of old and new
 * version, which update_references replays over the tracked items. single_surface_edit runs these
 * steps in order; a thrown outcome empties the tracker, so finish then only unlocks.
 */
#include "Verrix/Export/ReferenceTracker.hh"

#include "Verrix/Export/ReferenceUpdate.hh"

#include <algorithm>
#include <cstddef>

namespace kurvant {

std::recursive_mutex& kernel_edit_mutex()
{
    // Being recursive, it lets a thread that is inside an edit build another tracker. A tracker
    // has to be finished on the thread that built it, since a mutex must be unlocked by its owner.
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

template <typename T> std::shared_ptr<ContainerHolder> list_holder(std::vector<T>& _list)
{
    return std::make_shared<ContainerHolder>(hold_container(_list));
}

// Element size and offset of the chain reference within the elements of a list kind.
std::pair<size_t, size_t> list_layout(int32_t _kind)
{
    // validate_reference steps through raw list memory with these numbers, so a wrong entry makes
    // it read something else as a Surface. The last two cases rely on the chain reference being
    // the first field.
    switch (_kind) {
    case TrackedReference::iso_segments: return {sizeof(IsoSegment), offsetof(IsoSegment, surface)};
    case TrackedReference::surface_positions:
    case TrackedReference::oriented_positions: return {sizeof(SurfPos), offsetof(SurfPos, surface)};
    case TrackedReference::topology_refs: return {sizeof(TopologyRef), 0};
    default: return {sizeof(ElementRef), 0};
    }
}

// Relies on the list kinds being numbered without a gap, 4 to 12; a new list kind has to fall
// inside this range or it is neither validated nor updated.
bool is_list_kind(int32_t _kind) { return _kind >= TrackedReference::topology_refs && _kind <= TrackedReference::grips; }

[[noreturn]] void refuse() { throw Outcome(FOREIGN_REFERENCE); }

// Cuts the trailing run of empty elements off a list.
template <typename T> void cut_empty_tail(const ContainerHolder& _holder)
{
    const size_t n = _holder.size();
    const T* data = static_cast<const T*>(_holder.data());
    size_t keep = n;
    // Stops at the first element from the back that is not empty. Of five elements with the last
    // two empty, three are kept; an empty element in front of a filled one stays.
    while (keep > 0 && data[keep - 1].is_empty())
        --keep;
    if (keep != n)
        kurvant_Container_resize(_holder.pair.callbacks, _holder.pair.object, keep);
}

void update_list(int32_t _kind, const Replacements& _r, const ContainerHolder& _h)
{
    using K = TrackedReference;
    // The cast is made before the kind is known, so the pointer may be used only in the cases from
    // faces to grips.
    auto* elements = static_cast<ElementRef*>(_h.data());
    switch (_kind) {
    case K::topology_refs:
        update_topology_references(_r, static_cast<TopologyRef*>(_h.data()), _h.size());
        cut_empty_tail<TopologyRef>(_h);
        return;
    case K::iso_segments: update_iso_segments(_r, _h); return;
    case K::surface_positions: update_surface_positions(_r, _h); return;
    case K::oriented_positions: update_oriented_positions(_r, _h); return;
    case K::faces: update_face_references(_r, elements, _h.size()); break;
    case K::edges: update_edge_references(_r, elements, _h.size()); break;
    case K::vertices: update_vertex_references(_r, elements, _h.size()); break;
    case K::links: update_link_references(_r, elements, _h.size()); break;
    case K::grips: update_grip_references(_r, elements, _h.size()); break;
    default: return;
    }
    // Reached by the cases that break, whose lists hold ElementRef. The cases that return have a
    // different element type and must not come here.
    cut_empty_tail<ElementRef>(_h);
}

} // namespace

TrackedReference TrackedReference::of(Surface& _surface) { return {surface, &_surface, nullptr, {}}; }
TrackedReference TrackedReference::of(ChainLock& _lock) { return {chain_lock, &_lock, nullptr, {}}; }
TrackedReference TrackedReference::of(UpdateHistory& _history) { return {update_history, &_history, nullptr, {}}; }
TrackedReference TrackedReference::of(std::vector<TopologyRef>& _list)
{
    return {topology_refs, nullptr, list_holder(_list), {}};
}
TrackedReference TrackedReference::of(std::vector<IsoSegment>& _list)
{
    return {iso_segments, nullptr, list_holder(_list), {}};
}
TrackedReference TrackedReference::of(std::vector<SurfPos>& _list, Kind _kind)
{
    return {_kind, nullptr, list_holder(_list), {}};
}
TrackedReference TrackedReference::of(std::vector<ElementRef>& _list, Kind _kind)
{
    return {_kind, nullptr, list_holder(_list), {}};
}

ReferenceTracker::ReferenceTracker(std::vector<TrackedReference> _references)
{
    // The lock comes first, so that everything done with the tracked list happens inside the edit.
    // The other public constructors that build a tracker from scratch delegate to this one.
    kernel_edit_mutex().lock();
    owns_lock_ = true;
    references = std::move(_references);
}

ReferenceTracker::ReferenceTracker(Surface& _surface) : ReferenceTracker(std::vector<TrackedReference>{})
{
    // Once the delegated constructor has returned, the object counts as constructed, so if this
    // push_back throws the destructor still runs and unlocks the mutex.
    references.push_back(TrackedReference::of(_surface));
}

ReferenceTracker::ReferenceTracker(UpdateHistory& _history) : ReferenceTracker(std::vector<TrackedReference>{})
{
    // Cleared under the mutex, before the edit, so that updates left from an earlier one do not
    // remain.
    kurvant_UpdateHistory_clear(_history.handle);
    references.push_back(TrackedReference::of(_history));
}

ReferenceTracker::ReferenceTracker() : ReferenceTracker(std::vector<TrackedReference>{}) {}

// Takes over the duty to unlock: the source's flag turns false and its finish returns at once.
// This is what lets a tracker be passed by value with the mutex unlocked just once.
ReferenceTracker::ReferenceTracker(ReferenceTracker&& _other) noexcept
    : replacements(std::move(_other.replacements)), references(std::move(_other.references)),
      validate(_other.validate), owns_lock_(std::exchange(_other.owns_lock_, false))
{
}

ReferenceTracker::~ReferenceTracker() { finish(); }

void ReferenceTracker::finish() noexcept
{
    // Makes a second call harmless, as when an edit finishes the tracker and the destructor then
    // does so again.
    if (!owns_lock_)
        return;
    // References are updated while the mutex is still held, so no other edit can come between
    // recording the replacements and applying them.
    update_references();
    references.clear();
    replacements.clear();
    owns_lock_ = false;
    kernel_edit_mutex().unlock();
}

void ReferenceTracker::track_surface(Surface& _surface) { references.push_back(TrackedReference::of(_surface)); }

void ReferenceTracker::record_replacement(const Surface& _from, const Surface& _to)
{
    replacements.push_back({_from, _to, -1});
}

void ReferenceTracker::refresh()
{
    if (references.empty())
        throw Outcome(NOTHING_TRACKED);
    for (TrackedReference& r : references) {
        if (r.kind != TrackedReference::chain_lock)
            continue;
        auto* lock = static_cast<ChainLock*>(r.tracked);
        // The original is read before reset empties the lock; update_references later needs it to
        // find the version to lock again.
        r.saved = Surface::borrow(lock->original());
        lock->reset();
    }
}

void ReferenceTracker::validate_reference(const Surface* _surfaces, size_t _count, const TrackedReference& _r)
{
    using K = TrackedReference;
    if (_r.kind == K::none || _r.kind == K::update_history)
        return;
    const Surface* const end = _surfaces + _count;
    auto given = [&](kurvant_ChainRefData* _c) {
        return std::any_of(_surfaces, end, [&](const Surface& _s) { return _s.handle() == _c; });
    };
    if (_r.kind == K::surface || _r.kind == K::chain_lock) {
        // A chain lock was already released by refresh, so its saved original stands in for it.
        const Surface& s = _r.kind == K::surface ? *static_cast<const Surface*>(_r.tracked) : _r.saved;
        if (!s.is_null()) {
            if (!given(s.handle()))
                refuse();
            return;
        }
    }
    // A null handle among the edited surfaces admits a null surface or lock, and also a list,
    // whatever it holds.
    if (given(nullptr))
        return;
    if (_r.kind == K::surface || _r.kind == K::chain_lock)
        refuse();
    if (!is_list_kind(_r.kind) || !_r.container)
        return;
    const size_t n = _r.container->size();
    const auto* data = static_cast<const unsigned char*>(_r.container->data());
    if (n == 0 || !data)
        refuse();
    const auto [stride, offset] = list_layout(_r.kind);
    // One element on an edited surface is enough: a list on chains A and B passes an edit of B
    // alone, while a list with elements on A only is refused.
    for (size_t i = 0; i < n; ++i) {
        const auto* s = reinterpret_cast<const Surface*>(data + i * stride + offset);
        if (!s->is_null() && given(s->handle()))
            return;
    }
    refuse();
}

void ReferenceTracker::validate_all(const std::vector<Surface>& _surfaces, const void* _own_list) const
{
    for (const TrackedReference& r : references) {
        // Lists are told apart by the address of their data. The edit's own list is skipped
        // because the surfaces given here were derived from it.
        if (_own_list && r.container && r.container->data() == _own_list)
            continue;
        validate_reference(_surfaces.data(), _surfaces.size(), r);
    }
}

void ReferenceTracker::update_references() noexcept
{
    // One try spans the whole loop, so a reference that throws also leaves those after it as they
    // were.
    try {
        for (TrackedReference& r : references) {
            using K = TrackedReference;
            if (r.kind == K::update_history) {
                auto* h = static_cast<UpdateHistory*>(r.tracked);
                if (h && h->handle) {
                    ContainerHolder holder = hold_container(replacements);
                    holder.active = true;
                    kurvant_UpdateHistory_setUpdates(h->handle, holder.get());
                    kurvant_Container_destroy(holder.pair.callbacks, holder.pair.object);
                }
            } else if (is_list_kind(r.kind) && r.container) {
                update_list(r.kind, replacements, *r.container);
            }
            if (r.kind == K::surface) {
                auto* s = static_cast<Surface*>(r.tracked);
                Surface mapped = *s;
                update_chain_reference(mapped, replacements);
                if (mapped.handle() != s->handle())
                    *s = std::move(mapped);
            } else if (r.kind == K::chain_lock) {
                auto* lock = static_cast<ChainLock*>(r.tracked);
                // The saved original itself is not changed, so when begin calls this function in
                // mid-edit, the later call from finish maps from the same start through the longer
                // list.
                Surface mapped = r.saved;
                update_chain_reference(mapped, replacements);
                if (mapped.exists())
                    lock->reset(kurvant_acquireChainLock(mapped.handle(), 0));
                else
                    lock->reset();
            }
        }
    } catch (...) {
        // The update reports nothing; what could not be brought over keeps its state.
    }
}

// Leaves the mutex locked and the tracker usable; finish still has to follow, and with both lists
// empty it only unlocks. Histories are cleared first because the reference list is needed to find
// them.
void ReferenceTracker::abandon()
{
    replacements.clear();
    for (TrackedReference& r : references)
        if (r.kind == TrackedReference::update_history) {
            auto* h = static_cast<UpdateHistory*>(r.tracked);
            if (h && h->handle)
                kurvant_UpdateHistory_clear(h->handle);
        }
    references.clear();
    validate = true;
}

void update_chain_reference(Surface& _x, const std::vector<SurfaceReplacement>& _replacements)
{
    if (!_x.exists() || _replacements.empty())
        return;
    // One forward pass, with no return to earlier pairs. If B->C was recorded before A->B, A ends
    // at B and not at C.
    for (const SurfaceReplacement& p : _replacements)
        if (p.from == _x)
            _x = p.to;
}

void EditLock::begin(Surface& _edited, uint8_t _operation_kind)
{
    const Surface d = Surface::borrow(lock.chain_data());
    if (!d.exists())
        throw Outcome(NO_CHAIN);
    if (tracker) {
        // True when the locked version is itself the product of a recorded replacement. Pairs of a
        // surface with itself, recorded for unchanged chains, do not count. After A->B, a lock on
        // B is taken again and no further instance is made.
        const bool edited_before =
            std::any_of(tracker->replacements.begin(), tracker->replacements.end(),
                        [&](const SurfaceReplacement& _p) { return _p.to == d && !(_p.from == d); });
        if (edited_before) {
            relock(0);
            tracker->update_references();
            _edited = d;
            return;
        }
    }
    // The instance and the original are both taken from the lock while it still holds them, since
    // the reset below empties it.
    const Surface inst = Surface::adopt(kurvant_ChainGroup_getInstance(d.handle()));
    const Surface orig = Surface::borrow(lock.original());
    lock.reset();
    op = nullptr;
    lock.reset(kurvant_acquireChainLock(inst.handle(), 1));
    op = kurvant_ChainLock_getOp(lock.handle(), _operation_kind);
    // The new lock is told the version from before the edit. Callers later read it back through
    // original() to compare it with the edited surface and to record the pair.
    kurvant_ChainLock_setOriginalRef(lock.handle(), orig.handle());
    _edited = Surface::borrow(lock.chain_data());
}

void EditLock::relock(uint8_t _operation_kind)
{
    const Surface d = Surface::borrow(lock.chain_data());
    if (!d.exists())
        throw Outcome(NO_CHAIN);
    lock.reset();
    op = nullptr;
    lock.reset(kurvant_acquireChainLock(d.handle(), 1));
    op = kurvant_ChainLock_getOp(lock.handle(), _operation_kind);
}

bool change_check(Outcome& _result, const Surface& _pre, const Surface& _edited, kurvant_TopologyManip* _op,
                  ReferenceTracker& _tracker)
{
    if (!_result.is_success() || _result.code == NO_RESULT)
        return false;
    // No manipulation is not enough by itself: both versions must also exist and be the same
    // surface. Otherwise the code stays as it was and a change is recorded.
    if (kurvant_TopologyManip_getManipCount(_op) == 0 && _pre.exists() && _edited.exists() &&
        kurvant_ChainGroup_isSameSurface(_pre.handle(), _edited.handle())) {
        _result = Outcome(UNCHANGED);
    }
    // The code may also have arrived as UNCHANGED from the kernel call, so this test stands apart
    // from the one above.
    if (_result.code == UNCHANGED) {
        _tracker.record_replacement(_pre, _pre);
        return false;
    }
    _tracker.replacements.push_back({_pre, _edited, -1});
    return true;
}

Outcome single_surface_edit(Surface& _surface, ReferenceTracker _tracker, const SingleSurfaceEdit& _edit, int* _raw)
{
    // The edited surface is tracked as well, so refresh finds at least one reference and finish
    // moves the caller's surface to the new version.
    _tracker.track_surface(_surface);
    if (_raw)
        *_raw = -1;
    Outcome result(NO_RESULT);
    try {
        _tracker.refresh();
        if (_tracker.validate)
            for (const TrackedReference& r : _tracker.references)
                ReferenceTracker::validate_reference(&_surface, 1, r);
        // Declared inside the try, so the lock is destroyed before the tracker is abandoned or
        // finished, and finish acquires the tracked locks again only after that.
        EditLock e{ChainLock(_surface), nullptr, &_tracker};
        if (!e.lock.surface())
            throw Outcome(NO_CHAIN);
        // Runs before begin, so a refused argument ends the edit with no new instance made.
        if (_edit.check)
            _edit.check(e.lock);
        Surface edited;
        e.begin(edited, _edit.operation_kind);
        if (!e.op)
            throw Outcome(NO_OPERATION);
        int raw = -1;
        const uint8_t code = _edit.call ? _edit.call(e, raw) : uint8_t(FAILED);
        const Surface pre = Surface::borrow(e.lock.original());
        result = Outcome(code, pre);
        const bool changed = change_check(result, pre, edited, e.op, _tracker);
        if (changed && _edit.repair_for_document)
            kurvant_FnRepair_prepareForDocument(e.op);
        // Also reached when the call returned a failure code, since such a code is not thrown.
        // change_check has then recorded nothing, the raw result is not handed out and finish has
        // no pair of this edit to apply.
        kurvant_TopologyManip_finalize(e.op);
        if (result.is_success() && _raw)
            *_raw = raw;
    } catch (const Outcome& _caught) {
        _tracker.abandon();
        result = _caught;
    }
    _tracker.finish();
    return result;
}

} // namespace kurvant
