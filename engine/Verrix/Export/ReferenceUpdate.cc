/*
 * Carries tracked references from old surface versions to new ones by replaying the recorded
 * replacements. An updater sorts an index permutation by chain, takes one run of equal handles at
 * a time, asks matched_replacements for the steps of that chain and opens a ReplacementHistory for
 * steps that renumber indices. The element updaters write results straight into the caller's array
 * and then compact it. The position and iso-segment updaters collect results in vectors of their
 * own, pass them to the kernel for adjustment, and refill the caller's container only after the
 * last group has been read.
 */
#include "Verrix/Export/ReferenceUpdate.hh"

#include <algorithm>
#include <utility>

namespace kurvant {

namespace {

// The replacements that continue a chain group's chain, in recording order (each moves the chain on to its
// `to`); none when the chain no longer exists.
std::vector<const SurfaceReplacement*> matched_replacements(const Replacements& _replacements,
                                                            kurvant_ChainRefData* _chain)
{
    // One pass is enough because the list is in recording order: with A->B, X->Y, B->C and a start
    // at A the result is A->B, B->C, while a start at B gives B->C alone. The pointers lead into
    // `_replacements`, so that vector must not change while they are in use.
    std::vector<const SurfaceReplacement*> out;
    if (!kurvant_ChainRefData_exists(_chain))
        return out;
    for (const SurfaceReplacement& p : _replacements) {
        if (!p.from.exists() || !p.to.exists())
            continue;
        if (p.from.handle() == _chain) {
            out.push_back(&p);
            _chain = p.to.handle();
        }
    }
    return out;
}

// The kernel history of one matched replacement: append offsets, topology map and a read lock on `to`.
class ReplacementHistory
{
public:
    explicit ReplacementHistory(const SurfaceReplacement& _e)
    {
        // Without an appended part the offsets stay empty, and new_index then applies no shift.
        if (_e.append_index != -1) {
            ActiveContainer holder(offsets_);
            kurvant_FnCombine_getAppendOffsets(_e.to.handle(), _e.append_index, holder.get());
        }
        kurvant_FnHistory* h = kurvant_createFnHistory(_e.from.handle(), _e.to.handle());
        if (h) {
            int32_t local[16];
            uint32_t count = 0;
            std::vector<int32_t> heap;
            const int32_t* flat = local;
            // The stack buffer serves maps of up to 16 numbers. For a longer map the call returns
            // false but leaves the needed length in `count`, and the second call fills a heap
            // buffer of that size.
            if (!kurvant_FnHistory_getTopoTopoMap(h, local, 16, &count)) {
                heap.assign(count, -1);
                kurvant_FnHistory_getTopoTopoMap(h, heap.data(), count, &count);
                flat = heap.data();
            }
            // The length is capped at the size of the buffer in use, so read_map cannot run past
            // it whatever count the second call reports.
            read_map(flat, std::min<size_t>(count, heap.empty() ? 16 : heap.size()));
            kurvant_destroyFnHistory(h);
        }
        if (_e.to.exists())
            lock = ChainLock(_e.to);
    }

    // The element's index on the new version.
    uint32_t new_index(uint32_t _kind, uint32_t _index) const
    {
        // A topology map entry wins over the append offset, and it is looked up by the old,
        // unshifted index. With an offset of 100 for the kind, index 7 becomes 107; if the map
        // also holds 7 -> 3, the result is 3. With neither, the index comes back unchanged.
        uint32_t n = _index;
        if (_kind < offsets_.size())
            n = _index + offsets_[_kind];
        // The kind fills the upper 32 bits, so one sorted vector serves all kinds and equal
        // indices of different kinds cannot collide. The binary search relies on read_map having
        // sorted by this same key.
        const uint64_t key = (uint64_t(_kind) << 32) | _index;
        auto it = std::lower_bound(map_.begin(), map_.end(), key,
                                   [](const std::pair<uint64_t, uint32_t>& _a, uint64_t _k) { return _a.first < _k; });
        if (it != map_.end() && it->first == key)
            n = it->second;
        return n;
    }

    ChainLock lock;

private:
    // Groups of a kind code followed by (old, new) pairs, each closed by -1; the first new index listed for
    // an element is the one kept.
    void read_map(const int32_t* _flat, size_t _n)
    {
        // For 2, 5, 9, 6, -1, -1 the kind code is 2, element 5 goes to 9, and 6 goes to -1, stored
        // as all ones. Only the old index of a pair is tested for the end mark, which is why a new
        // index of -1 does not close the group.
        size_t i = 0;
        while (i < _n) {
            const uint32_t kind = static_cast<uint32_t>(_flat[i++]);
            while (i + 1 < _n && _flat[i] != -1) {
                map_.emplace_back((uint64_t(kind) << 32) | static_cast<uint32_t>(_flat[i]),
                                  static_cast<uint32_t>(_flat[i + 1]));
                i += 2;
            }
            ++i;
        }
        // The sort must be stable: unique keeps the first of equal keys, and only a stable sort
        // guarantees that this is the pair listed first.
        std::stable_sort(map_.begin(), map_.end(), [](const auto& _a, const auto& _b) { return _a.first < _b.first; });
        map_.erase(std::unique(map_.begin(), map_.end(),
                               [](const auto& _a, const auto& _b) { return _a.first == _b.first; }),
                   map_.end());
    }

    std::vector<uint32_t> offsets_;
    std::vector<std::pair<uint64_t, uint32_t>> map_;
};

// End of the run of positions from `_start` on (in `_order`) whose chain is the start's.
template <typename ChainAt> size_t run_end(size_t _start, size_t _n, ChainAt&& _chain_at)
{
    // Reads position `_start` without a check, so callers must pass a start below `_n`.
    kurvant_ChainRefData* c = _chain_at(_start);
    size_t end = _start + 1;
    while (end < _n && _chain_at(end) == c)
        ++end;
    return end;
}

// The next group start: the first later position whose chain differs from the group start's current one
// and exists.
template <typename ChainAt> size_t next_group(size_t _start, size_t _end, size_t _n, ChainAt&& _chain_at)
{
    // Read again here because update_elements may have moved the group to a new version meanwhile.
    // Positions that already name that version are then passed over together with dead ones.
    kurvant_ChainRefData* current = _chain_at(_start);
    size_t p = _end;
    while (p < _n && (_chain_at(p) == current || !kurvant_ChainRefData_exists(_chain_at(p))))
        ++p;
    return p;
}

template <typename T, typename KindOf, typename Valid>
void update_elements(const Replacements& _replacements, T* _list, size_t _n, KindOf&& _kind_of, Valid&& _valid)
{
    if (!_list || _n == 0)
        return;
    // The permutation is built once from the handles as they were on entry. Later writes change
    // handles but not the order, so the bounds of a run stay valid while its elements are rebound.
    const std::vector<uint32_t> order = sorted_by_chain(_n, [&](size_t _i) { return _list[_i].surface.handle(); });
    auto chain_at = [&](size_t _p) { return _list[order[_p]].surface.handle(); };
    size_t start = 0;
    while (start < _n) {
        const size_t end = run_end(start, _n, chain_at);
        for (const SurfaceReplacement* e : matched_replacements(_replacements, chain_at(start))) {
            const ReplacementHistory history(*e);
            const kurvant_TSplineSurface* surface = history.lock.surface();
            // An element survives a step only if the lock's original is the replacement's `to`, a
            // surface is there, and the renumbered element passes the validity test on it.
            const bool same_original = history.lock.original() == e->to.handle();
            for (size_t q = start; q < end; ++q) {
                T& x = _list[order[q]];
                // Skips elements that an earlier step emptied; they no longer hold this step's
                // `from`, so they cannot be revived.
                if (x.surface.handle() != e->from.handle())
                    continue;
                // The index is mapped before the test below, which has to see the new number and
                // not the old one.
                x.index = history.new_index(_kind_of(x), x.index);
                x.surface = e->to;
                if (!same_original || !surface || !_valid(surface, x))
                    x = T{};
            }
        }
        start = next_group(start, end, _n, chain_at);
    }
    // Compaction runs in list order, not in sorted order, so survivors keep the caller's sequence:
    // a, empty, b becomes a, b, empty. The test on `w` avoids moving an element onto itself.
    size_t w = 0;
    for (size_t i = 0; i < _n; ++i)
        if (!_list[i].is_empty()) {
            if (w != i)
                _list[w] = std::move(_list[i]);
            ++w;
        }
    // Resets the tail explicitly, since slots that were moved from need not be empty by
    // themselves.
    for (size_t i = w; i < _n; ++i)
        _list[i] = T{};
}

template <bool (*Exists)(const kurvant_TSplineSurface*, uint32_t)>
void update_element_refs(const Replacements& _r, ElementRef* _list, size_t _n, uint32_t _kind)
{
    // The list has one fixed kind, so the kind is passed in by the wrapper and the existence test
    // is chosen at compile time.
    update_elements(
        _r, _list, _n, [_kind](const ElementRef&) { return _kind; },
        [](const kurvant_TSplineSurface* _s, const ElementRef& _x) { return Exists(_s, _x.index); });
}

// The spoke of a position expressed for the surface of its own chain (the position's spoke when that chain
// no longer exists).
int32_t oriented_spoke(const SurfPos& _p)
{
    if (!_p.surface.exists())
        return _p.spoke;
    const ChainLock lock(_p.surface);
    const kurvant_PoolEntry entry{_p.u, _p.v, _p.element, _p.spoke};
    return kurvant_SurfOrient_ngonSpoke(&entry, _p.spoke, lock.surface());
}

void update_positions(const Replacements& _replacements, const ContainerHolder& _holder, bool _oriented)
{
    const size_t n = _holder.size();
    const auto* list = static_cast<const SurfPos*>(_holder.data());
    if (n == 0 || !list)
        return;
    // `list` points into the caller's container, so that container may be cleared only after the
    // last group has been read.
    const std::vector<uint32_t> order = sorted_by_chain(n, [&](size_t _i) { return list[_i].surface.handle(); });
    auto chain_at = [&](size_t _p) { return list[order[_p]].surface.handle(); };
    std::vector<SurfPos> output;
    size_t start = 0;
    while (start < n) {
        const size_t end = run_end(start, n, chain_at);
        const auto matched = matched_replacements(_replacements, chain_at(start));
        if (!kurvant_ChainRefData_exists(chain_at(start))) {
            // A dead chain's positions are not carried over.
        } else if (matched.empty()) {
            // A live chain without a replacement keeps its positions as they are, apart from those
            // that name no element.
            for (size_t q = start; q < end; ++q)
                if (list[order[q]].element != INVALID_INDEX)
                    output.push_back(list[order[q]]);
        } else {
            uint8_t group = NO_RESULT;
            std::vector<PoolEntry> working;
            std::vector<int32_t> spokes;
            for (const SurfaceReplacement* e : matched) {
                working.clear();
                spokes.clear();
                const ReplacementHistory history(*e);
                const kurvant_TSplineSurface* surface = history.lock.surface();
                for (size_t q = start; q < end; ++q) {
                    const SurfPos& p = list[order[q]];
                    const auto [k, i] = position_kind_index(p.u, p.v, p.element);
                    const uint32_t ni = history.new_index(k, i);
                    SurfPos r;
                    if (surface && k != INVALID_INDEX && kurvant_TSplineSurface_exists(surface, ni, k)) {
                        if (ni == i) {
                            r = p;
                        } else {
                            // The parameters that do not apply to the kind are set again to
                            // NOT_APPLICABLE: a vertex has neither, an edge only u, a face both.
                            // This keeps position_kind_index able to read the kind back.
                            r.u = k == VERTEX ? NOT_APPLICABLE : p.u;
                            r.v = k == FACE ? p.v : NOT_APPLICABLE;
                            r.element = ni;
                            r.spoke = _oriented ? oriented_spoke(p) : -1;
                            r.surface = e->to;
                        }
                    }
                    if (r.element == INVALID_INDEX)
                        continue;
                    working.push_back({r.u, r.v, r.element, r.spoke});
                    // Pushed together with the working entry, so both vectors share one index. The
                    // surface in `r` matters only for this call; the output takes its surface from
                    // the last replacement.
                    if (_oriented)
                        spokes.push_back(oriented_spoke(r));
                }
                // A step that appended a part does not go through the pool update and counts with
                // this code instead.
                uint8_t code = 3;
                if (e->append_index == -1) {
                    const ContainerHolder pool = hold_container(working);
                    code = kurvant_SurfPosPool_update(e->from.handle(), e->to.handle(), pool.get(), !_oriented);
                }
                group = merge_step_outcome(group, code);
                if (!kurvant_Outcome_isSuccess(group))
                    break;
            }
            // Positions of a group are added only when its merged outcome is a success, so a
            // failing step drops the whole group.
            if (kurvant_Outcome_isSuccess(group))
                for (size_t j = 0; j < working.size(); ++j) {
                    SurfPos r;
                    r.u = working[j].u;
                    r.v = working[j].v;
                    r.element = working[j].element;
                    r.spoke = _oriented ? spokes[j] : working[j].spoke;
                    r.surface = matched.back()->to;
                    output.push_back(std::move(r));
                }
        }
        start = next_group(start, end, n, chain_at);
    }
    kurvant_Container_clear(_holder.pair.callbacks, _holder.pair.object);
    for (const SurfPos& p : output)
        kurvant_Container_add(_holder.pair.callbacks, _holder.pair.object, &p);
}

} // namespace

uint8_t merge_step_outcome(uint8_t _group, uint8_t _step)
{
    // The first step's code passes through unchanged, because groups start at NO_RESULT. A failure
    // is never merged back into a success: a differing later code gives 16.
    if (_group == NO_RESULT)
        return _step;
    if (_step == NO_RESULT || _step == _group)
        return _group;
    return kurvant_Outcome_isSuccess(_group) && kurvant_Outcome_isSuccess(_step) ? 1 : 16;
}

std::pair<uint32_t, uint32_t> position_kind_index(double _u, double _v, uint32_t _element)
{
    constexpr std::pair<uint32_t, uint32_t> none{INVALID_INDEX, INVALID_INDEX};
    if (_element == INVALID_INDEX)
        return none;
    // Examples: u 0.5 with v not applicable and element 7 gives {EDGE, 7}; both set gives {FACE,
    // 7}; v set without u matches no kind and gives none.
    const bool u = _u == NOT_APPLICABLE, v = _v == NOT_APPLICABLE;
    if (u && v)
        return {VERTEX, _element};
    if (!u && v)
        return {EDGE, _element};
    if (!u && !v)
        return {FACE, _element};
    return none;
}

void update_face_references(const Replacements& _r, ElementRef* _l, size_t _n)
{
    update_element_refs<&kurvant_Face_exists>(_r, _l, _n, FACE);
}
void update_edge_references(const Replacements& _r, ElementRef* _l, size_t _n)
{
    update_element_refs<&kurvant_Edge_exists>(_r, _l, _n, EDGE);
}
void update_vertex_references(const Replacements& _r, ElementRef* _l, size_t _n)
{
    update_element_refs<&kurvant_Vert_exists>(_r, _l, _n, VERTEX);
}
void update_link_references(const Replacements& _r, ElementRef* _l, size_t _n)
{
    update_element_refs<&kurvant_Link_exists>(_r, _l, _n, LINK);
}
void update_grip_references(const Replacements& _r, ElementRef* _l, size_t _n)
{
    update_element_refs<&kurvant_Grip_exists>(_r, _l, _n, GRIP);
}

void update_topology_references(const Replacements& _r, TopologyRef* _l, size_t _n)
{
    update_elements(
        _r, _l, _n, [](const TopologyRef& _x) { return _x.kind; },
        [](const kurvant_TSplineSurface* _s, const TopologyRef& _x) {
            return kurvant_TSplineSurface_exists(_s, _x.index, _x.kind);
        });
}

void update_iso_segments(const Replacements& _replacements, const ContainerHolder& _holder)
{
    const size_t n = _holder.size();
    const auto* list = static_cast<const IsoSegment*>(_holder.data());
    if (n == 0 || !list)
        return;
    const std::vector<uint32_t> order = sorted_by_chain(n, [&](size_t _i) { return list[_i].surface.handle(); });
    auto chain_at = [&](size_t _p) { return list[order[_p]].surface.handle(); };
    std::vector<IsoSegment> output;
    size_t start = 0;
    while (start < n) {
        const size_t end = run_end(start, n, chain_at);
        kurvant_ChainRefData* c = chain_at(start);
        const auto matched = matched_replacements(_replacements, c);
        if (kurvant_ChainRefData_exists(c) && !matched.empty()) {
            // Works on a copy that is handed to every step in turn, so each kernel call continues
            // from the result of the one before. The copy reaches the output only if all steps
            // succeed.
            std::vector<IsoSegment> working;
            for (size_t q = start; q < end; ++q)
                working.push_back(list[order[q]]);
            uint8_t group = NO_RESULT;
            for (const SurfaceReplacement* e : matched) {
                const ContainerHolder segments = hold_container(working);
                group = merge_step_outcome(
                    group, kurvant_Boundary_updateIsoSegs(e->from.handle(), e->to.handle(), segments.get()));
                if (!kurvant_Outcome_isSuccess(group))
                    break;
            }
            if (kurvant_Outcome_isSuccess(group))
                for (IsoSegment& s : working)
                    output.push_back(std::move(s));
        }
        // Records of the same chain (any version) and of dead chains are passed over with the group.
        const uint32_t index = kurvant_ChainRefData_index(c);
        size_t p = end;
        while (p < n && (!kurvant_ChainRefData_exists(chain_at(p)) || kurvant_ChainRefData_index(chain_at(p)) == index))
            ++p;
        start = p;
    }
    // Cleared only now, because `list` and the handles read through chain_at belong to this
    // container.
    kurvant_Container_clear(_holder.pair.callbacks, _holder.pair.object);
    for (const IsoSegment& s : output)
        kurvant_Container_add(_holder.pair.callbacks, _holder.pair.object, &s);
}

void update_surface_positions(const Replacements& _r, const ContainerHolder& _h) { update_positions(_r, _h, false); }
void update_oriented_positions(const Replacements& _r, const ContainerHolder& _h) { update_positions(_r, _h, true); }

} // namespace kurvant
