// Chains, versions, locks, outcomes and histories of the stand-in kernel.
//
// A chain reference is one version of a surface. Versions share their surface until a write lock writes
// it: the lock then copies the surface and the version holds the copy, while read locks on older versions
// keep the surface they took. Counts are atomic; the surface pointer of a version is guarded by its mutex.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <algorithm>

using namespace kurvant_impl;

namespace kurvant_impl {

// Hands out counted version handles, along with the locks, outcome trees and update histories that
// hold counts on them. A new chain or instance gives its caller one count, a lock takes two more,
// and the last dec deletes the version. The first mutable access through a write lock gives the
// version its own surface; the maps of an edit are stored in the version, and a function history
// copies them from there. An update history keeps from-to pairs that lead from an old version to
// its newest replacement. Process-wide counters tally the live objects for the tests.
Counters& counters()
{
    static Counters c;
    return c;
}

// While true, kurvant_ChainLock_getOp returns null even for a write lock.
std::atomic<bool> refuse_ops{false};
std::atomic<bool> fail_pool_updates{false};

void inc(kurvant_ChainRefData* _r)
{
    if (!_r)
        return;
    // Relaxed order is enough because the caller already holds a count, so the version cannot
    // vanish meanwhile.
    _r->counts.fetch_add(1, std::memory_order_relaxed);
    counters().chain_counts.fetch_add(1, std::memory_order_relaxed);
}

void dec(kurvant_ChainRefData* _r)
{
    if (!_r)
        return;
    counters().chain_counts.fetch_sub(1, std::memory_order_relaxed);
    // The acquire-release order makes everything other threads did before giving up their counts
    // visible to the thread that deletes.
    if (_r->counts.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        counters().versions.fetch_sub(1, std::memory_order_relaxed);
        delete _r;
    }
}

namespace {

std::atomic<uint32_t> next_chain_index{0};
// Serials are not reused, unlike addresses, so `made_from` still names the right version after
// that version is deleted.
std::atomic<uint64_t> next_serial{1};

kurvant_ChainRefData* new_version(std::shared_ptr<Chain> _chain, std::shared_ptr<kurvant_TSplineSurface> _surface)
{
    auto* r = new kurvant_ChainRefData;
    r->chain = std::move(_chain);
    r->surface = std::move(_surface);
    r->serial = next_serial.fetch_add(1);
    counters().versions.fetch_add(1, std::memory_order_relaxed);
    // Raised directly rather than through inc: it stands for the count the version is born with,
    // which its holder gives back through dec.
    counters().chain_counts.fetch_add(1, std::memory_order_relaxed);
    return r;
}

// Composes the map `_second` after `_first` (elements that `_first` does not list are unchanged by it).
TopoMap compose(const TopoMap& _first, const TopoMap& _second)
{
    TopoMap out;
    // The elements that `_first` produced. They are numbered as after the first map, so they must
    // not appear in the result as elements from before it.
    std::map<std::pair<uint32_t, uint32_t>, bool> images;
    for (const auto& [key, mid] : _first) {
        uint32_t to = mid;
        // An element already removed stays removed, and one that `_second` does not list keeps its
        // middle number. With 5 to 7 in the first map and 7 to 9 in the second, the result holds 5
        // to 9.
        if (mid != NONE) {
            auto it = _second.find({key.first, mid});
            if (it != _second.end())
                to = it->second;
            images[{key.first, mid}] = true;
        }
        out.emplace(key, to);
    }
    // What `_first` neither lists nor produces had the same number before it, so the entry of
    // `_second` holds unchanged. In the example, 3 to 4 would be added but 7 to 9 would not.
    for (const auto& [key, to] : _second)
        if (!images.count(key) && !_first.count(key))
            out.emplace(key, to);
    return out;
}

} // namespace

// Null for a read lock and for a version without a surface. Repeated calls on one lock return the
// same copy.
kurvant_TSplineSurface* writable(kurvant_ChainLock* _lock)
{
    if (!_lock || !_lock->write || !_lock->surface)
        return nullptr;
    if (!_lock->copied) {
        // The copy is made before the mutex is taken, so readers wait only for the pointer change.
        // The lock's own reference keeps the source alive during the copy.
        _lock->surface = std::make_shared<kurvant_TSplineSurface>(*_lock->surface);
        std::lock_guard<std::mutex> guard(_lock->data->mutex);
        _lock->data->surface = _lock->surface;
        _lock->copied = true;
    }
    return _lock->surface.get();
}

void record_topology(kurvant_ChainLock* _lock, const TopoMap& _map)
{
    kurvant_ChainRefData* d = _lock->data;
    // Several edits under one lock end up as a single map from the elements before the first edit
    // to those after the last.
    d->topo = d->topo.empty() ? _map : compose(d->topo, _map);
}

} // namespace kurvant_impl

struct kurvant_ChainGroup
{
    std::mutex mutex;
    // Weak, so the group does not keep chains alive; their versions do.
    std::vector<std::weak_ptr<Chain>> chains;
    bool is_default = false;
};

namespace {

kurvant_ChainGroup* default_group()
{
    // The initializer runs once even with several threads. `is_default` keeps
    // kurvant_destroyChainGroup from deleting the group.
    static kurvant_ChainGroup* g = [] {
        auto* group = new kurvant_ChainGroup; // lives to the end of the process
        group->is_default = true;
        return group;
    }();
    return g;
}

// Holds one count on `chain`, which may be null. The struct does not manage that count itself:
// copies need copy_children, and disposal needs release.
struct Child
{
    kurvant_ChainRefData* chain = nullptr;
    uint8_t code = 0;
    std::vector<Child> children;
};

void release(std::vector<Child>& _children)
{
    for (Child& c : _children) {
        dec(c.chain);
        release(c.children);
    }
    _children.clear();
}

std::vector<Child> copy_children(const std::vector<Child>& _children)
{
    std::vector<Child> out = _children;
    std::vector<Child*> todo;
    for (Child& c : out)
        todo.push_back(&c);
    while (!todo.empty()) {
        Child* c = todo.back();
        todo.pop_back();
        inc(c->chain);
        for (Child& g : c->children)
            todo.push_back(&g);
    }
    return out;
}

} // namespace

struct kurvant_ExtOutcome
{
    std::vector<Child> children;
};

// A copy of the maps that holds no counts, so it stays usable after both versions are gone.
struct kurvant_FnHistory
{
    TopoMap topo;
    std::vector<int32_t> raw;
    std::vector<int32_t> new_faces;
    std::map<uint32_t, FaceMapping> face_map;
};

struct kurvant_UpdateHistory
{
    struct Entry
    {
        // Each entry holds one count on `from` and one on `to`. `history` stays null until it is
        // first asked for.
        kurvant_ChainRefData* from;
        kurvant_ChainRefData* to;
        std::unique_ptr<kurvant_FnHistory> history;
    };
    std::vector<Entry> entries;
};

extern "C" {

void kurvant_currentBehaviorVersion(kurvant_VersionTag* _tag)
{
    if (_tag)
        _tag->value = 12004000u;
}

bool kurvant_Version_isValid(const kurvant_VersionTag* _tag)
{
    if (!_tag)
        return false;
    kurvant_VersionTag current;
    kurvant_currentBehaviorVersion(&current);
    // The value 1002 is refused, and so is anything newer than the current version: 12004000
    // passes, 12004001 does not.
    return _tag->value != 1002u && _tag->value <= current.value;
}

kurvant_ChainGroup* kurvant_getDefaultChainGroup(void) { return default_group(); }

void kurvant_setChainGroupParent(kurvant_ChainGroup*, kurvant_ChainGroup**) {}

void kurvant_destroyChainGroup(kurvant_ChainGroup* _group, int)
{
    if (!_group || _group->is_default)
        return;
    {
        // Version handles may outlive the group, so their chains are marked dead and
        // kurvant_ChainRefData_exists then gives false. The inner block releases the mutex before
        // the group that contains it is deleted.
        std::lock_guard<std::mutex> guard(_group->mutex);
        for (auto& w : _group->chains)
            if (auto c = w.lock())
                c->alive = false;
    }
    delete _group;
}

kurvant_ChainRefData* kurvant_ChainGroup_createChain(kurvant_ChainGroup* _group, kurvant_TSplineSurface* _surface)
{
    if (!_group)
        return nullptr;
    auto chain = std::make_shared<Chain>();
    chain->index = next_chain_index.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(_group->mutex);
        // Expired chains are dropped at each creation, so the list does not keep growing as chains
        // come and go.
        _group->chains.erase(std::remove_if(_group->chains.begin(), _group->chains.end(),
                                            [](const std::weak_ptr<Chain>& w) { return w.expired(); }),
                             _group->chains.end());
        _group->chains.push_back(chain);
    }
    std::shared_ptr<kurvant_TSplineSurface> s;
    // The chain takes ownership of the surface, which then no longer counts as a loose one. With a
    // null surface the chain starts without one.
    if (_surface) {
        s.reset(_surface);
        counters().surfaces.fetch_sub(1, std::memory_order_relaxed);
    }
    return new_version(std::move(chain), std::move(s));
}

kurvant_ChainRefData* kurvant_ChainGroup_getInstance(kurvant_ChainRefData* _ref)
{
    if (!kurvant_ChainRefData_exists(_ref))
        return nullptr;
    // The new version shares the surface with `_ref`, so no geometry is copied yet. `made_from` is
    // what later lets kurvant_createFnHistory accept the pair.
    kurvant_ChainRefData* r = new_version(_ref->chain, _ref->current());
    r->made_from = _ref->serial;
    return r;
}

void kurvant_ChainGroup_incRefCount(kurvant_ChainRefData* _ref) { inc(_ref); }
void kurvant_ChainGroup_decRefCount(kurvant_ChainRefData* _ref)
{
    // Harmless but counted, so that a test can read the number through kurvant_test_nullReleases.
    if (!_ref)
        counters().null_releases.fetch_add(1, std::memory_order_relaxed);
    dec(_ref);
}

bool kurvant_ChainGroup_isSameSurface(const kurvant_ChainRefData* _a, const kurvant_ChainRefData* _b)
{
    if (!_a || !_b)
        return false;
    // Compares identity, not geometry: an instance and its source count as the same until one of
    // them is written.
    return _a == _b || _a->current() == _b->current();
}

bool kurvant_ChainRefData_exists(const kurvant_ChainRefData* _ref)
{
    return _ref && _ref->chain && _ref->chain->alive.load(std::memory_order_relaxed);
}

uint32_t kurvant_ChainRefData_index(const kurvant_ChainRefData* _ref)
{
    return _ref && _ref->chain ? _ref->chain->index : NONE;
}

kurvant_ChainLock* kurvant_acquireChainLock(kurvant_ChainRefData* _ref, int _write)
{
    if (!kurvant_ChainRefData_exists(_ref))
        return nullptr;
    auto* l = new kurvant_ChainLock;
    // One count for `data` and one for `original`, since kurvant_ChainLock_setOriginalRef may
    // replace the second alone.
    inc(_ref);
    inc(_ref);
    l->data = _ref;
    l->original = _ref;
    l->write = _write != 0;
    // The lock keeps the surface of this moment, even if another lock later gives the version a
    // new one.
    l->surface = _ref->current();
    counters().locks.fetch_add(1, std::memory_order_relaxed);
    return l;
}

void kurvant_destroyChainLock(kurvant_ChainLock* _lock)
{
    if (!_lock)
        return;
    // May delete the version if the caller has already given up its own count. The manipulator
    // from kurvant_ChainLock_getOp belongs to the lock and must not be used after this.
    dec(_lock->data);
    dec(_lock->original);
    delete _lock;
    counters().locks.fetch_sub(1, std::memory_order_relaxed);
}

const kurvant_TSplineSurface* kurvant_ChainLock_surface(const kurvant_ChainLock* _lock)
{
    return _lock ? _lock->surface.get() : nullptr;
}

kurvant_TSplineSurface* kurvant_ChainLock_mutableSurface(kurvant_ChainLock* _lock) { return writable(_lock); }

kurvant_ChainRefData* kurvant_ChainLock_chainRefData(const kurvant_ChainLock* _lock)
{
    // No count is added for the caller, who must take one to keep the pointer beyond the lock.
    return _lock ? _lock->data : nullptr;
}

kurvant_ChainRefData* kurvant_ChainLock_originalRef(const kurvant_ChainLock* _lock)
{
    return _lock ? _lock->original : nullptr;
}

void kurvant_ChainLock_setOriginalRef(kurvant_ChainLock* _lock, kurvant_ChainRefData* _ref)
{
    if (!_lock)
        return;
    // Counting the new one first matters when `_ref` is already the original: the other order
    // could delete it before it is stored again.
    inc(_ref);
    dec(_lock->original);
    _lock->original = _ref;
}

kurvant_TopologyManip* kurvant_ChainLock_getOp(kurvant_ChainLock* _lock, uint8_t)
{
    if (!_lock || !_lock->write || refuse_ops.load())
        return nullptr;
    // One manipulator per lock, made on first request and shared by later ones, so its count of
    // manipulations runs over the whole lock.
    if (!_lock->op) {
        _lock->op = std::make_unique<kurvant_TopologyManip>();
        _lock->op->lock = _lock;
    }
    return _lock->op.get();
}

// The codes 1, 3 and 24 count as success; 16 and 34, which the update history functions return, do
// not.
bool kurvant_Outcome_isSuccess(uint8_t _code) { return _code == 1 || _code == 3 || _code == 24; }

kurvant_ExtOutcome* kurvant_createExtOutcome(void)
{
    counters().ext_outcomes.fetch_add(1, std::memory_order_relaxed);
    return new kurvant_ExtOutcome;
}

void kurvant_destroyExtOutcome(kurvant_ExtOutcome* _ext)
{
    if (!_ext) {
        counters().null_ext_destroys.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Deleting the tree would not touch the counts behind its raw pointers, so they are given back
    // first.
    release(_ext->children);
    delete _ext;
    counters().ext_outcomes.fetch_sub(1, std::memory_order_relaxed);
}

void kurvant_ExtOutcome_addChildOutcome(kurvant_ExtOutcome* _ext, kurvant_ChainRefData* _chain, uint8_t _code,
                                        const kurvant_ExtOutcome* _child)
{
    if (!_ext)
        return;
    Child c;
    inc(_chain);
    c.chain = _chain;
    c.code = _code;
    // The child's tree is copied with counts of its own, so the caller still owns `_child` and
    // destroys it separately. The copy is complete before the list grows, so `_child` may even be
    // `_ext`.
    if (_child)
        c.children = copy_children(_child->children);
    _ext->children.push_back(std::move(c));
}

uint32_t kurvant_ExtOutcome_childOutcomeCount(const kurvant_ExtOutcome* _ext)
{
    return _ext ? static_cast<uint32_t>(_ext->children.size()) : 0;
}

uint8_t kurvant_test_childCode(const kurvant_ExtOutcome* _ext, uint32_t _i)
{
    return _ext && _i < _ext->children.size() ? _ext->children[_i].code : 0;
}

uint32_t kurvant_TopologyManip_getManipCount(const kurvant_TopologyManip* _op) { return _op ? _op->manips : 0; }

void kurvant_TopologyManip_finalize(kurvant_TopologyManip* _op)
{
    if (_op)
        _op->finalized = true;
}

bool kurvant_FnRepair_prepareForDocument(kurvant_TopologyManip* _op) { return _op != nullptr; }

kurvant_FnHistory* kurvant_createFnHistory(kurvant_ChainRefData* _from, kurvant_ChainRefData* _to)
{
    if (!_from || !_to)
        return nullptr;
    // Only a version and its direct instance form a pair. With B made from A and C made from B,
    // the pair A and C is refused. A version paired with itself gives an empty history.
    if (_from != _to && _to->made_from != _from->serial)
        return nullptr;
    auto* h = new kurvant_FnHistory;
    if (_from != _to) {
        h->topo = _to->topo;
        h->raw = _to->raw_topo;
        h->new_faces = _to->new_faces;
        h->face_map = _to->face_map;
    }
    counters().histories.fetch_add(1, std::memory_order_relaxed);
    return h;
}

void kurvant_destroyFnHistory(kurvant_FnHistory* _history)
{
    if (!_history)
        return;
    delete _history;
    counters().histories.fetch_sub(1, std::memory_order_relaxed);
}

bool kurvant_FnHistory_getTopoTopoMap(const kurvant_FnHistory* _history, int32_t* _buffer, uint32_t _capacity,
                                      uint32_t* _count)
{
    std::vector<int32_t> flat;
    // A map stored in raw form by kurvant_test_setTopoMap takes precedence and is passed on as it
    // is.
    if (_history && !_history->raw.empty())
        flat = _history->raw;
    else if (_history) {
        // Each kind is written as its number, then pairs of old and new index, then -1. Kind 1
        // with 4 to 6 and 5 to 5, then kind 2 with 0 to 3, gives 1 4 6 5 5 -1 2 0 3 -1. This
        // relies on the map listing the keys of one kind together.
        uint32_t kind = NONE;
        for (const auto& [key, to] : _history->topo) {
            if (key.first != kind) {
                if (kind != NONE)
                    flat.push_back(-1);
                kind = key.first;
                flat.push_back(static_cast<int32_t>(kind));
            }
            flat.push_back(static_cast<int32_t>(key.second));
            flat.push_back(static_cast<int32_t>(to));
        }
        if (kind != NONE)
            flat.push_back(-1);
    }
    // Written before the capacity test, so a caller can ask with capacity 0, allocate that many
    // entries and call again.
    if (_count)
        *_count = static_cast<uint32_t>(flat.size());
    if (flat.size() > _capacity || (!_buffer && !flat.empty()))
        return false;
    std::copy(flat.begin(), flat.end(), _buffer);
    return true;
}

bool kurvant_FnHistory_getNewFaces(const kurvant_FnHistory* _history, int32_t* _buffer, uint32_t _capacity,
                                   uint32_t* _count)
{
    const size_t n = _history ? _history->new_faces.size() : 0;
    if (_count)
        *_count = static_cast<uint32_t>(n);
    if (n > _capacity || (!_buffer && n))
        return false;
    // Reached with nothing to copy when the history is null or has no new faces; both count as
    // success.
    if (n)
        std::copy(_history->new_faces.begin(), _history->new_faces.end(), _buffer);
    return true;
}

void kurvant_FnCombine_getAppendOffsets(kurvant_ChainRefData* _to, int32_t _append_index,
                                        const kurvant_Container* _offsets)
{
    if (!_to || !_offsets || _append_index < 0)
        return;
    // `v` lives for one turn of the loop, so the add callback has to copy the value out before it
    // returns.
    for (uint32_t v : _to->append_offsets)
        kurvant_Container_add(_offsets->callbacks, _offsets->object, &v);
}

kurvant_UpdateHistory* kurvant_createUpdateHistory(void)
{
    counters().update_histories.fetch_add(1, std::memory_order_relaxed);
    return new kurvant_UpdateHistory;
}

void kurvant_destroyUpdateHistory(kurvant_UpdateHistory* _history)
{
    if (!_history)
        return;
    // Gives back the counts on the versions and closes the cached histories, which plain deletion
    // would leave in the counters.
    kurvant_UpdateHistory_clear(_history);
    delete _history;
    counters().update_histories.fetch_sub(1, std::memory_order_relaxed);
}

void kurvant_UpdateHistory_setUpdates(kurvant_UpdateHistory* _history, const kurvant_Container* _replacements)
{
    if (!_history)
        return;
    auto [data, n] = view<kurvant_SurfaceReplacement>(_replacements);
    for (size_t i = 0; i < n; ++i) {
        // The entries hold their own counts, so the caller may release its references afterwards.
        // New entries are appended after the old ones, and last_entry depends on that order.
        inc(data[i].from);
        inc(data[i].to);
        _history->entries.push_back({data[i].from, data[i].to, nullptr});
    }
}

void kurvant_UpdateHistory_clear(kurvant_UpdateHistory* _history)
{
    if (!_history)
        return;
    for (auto& e : _history->entries) {
        dec(e.from);
        dec(e.to);
        // The history is handed over as a raw pointer so that kurvant_destroyFnHistory can lower
        // the counter. An entry whose history was never asked for passes null, which is ignored.
        kurvant_destroyFnHistory(e.history.release());
    }
    _history->entries.clear();
}

namespace {

// The replacement entry that produced `_surface`, or else the last one of the run of replacements that starts
// at it (an edit whose caller's reference was not moved); null when there is none.
kurvant_UpdateHistory::Entry* last_entry(kurvant_UpdateHistory* _history, kurvant_ChainRefData* _surface)
{
    // Searched from the back, so the latest of several entries with the same result wins.
    for (auto it = _history->entries.rbegin(); it != _history->entries.rend(); ++it)
        if (it->to == _surface)
            return &*it;
    // A single forward pass follows the run. Starting at A with the entries A to B and B to C, it
    // ends on the second entry.
    kurvant_UpdateHistory::Entry* found = nullptr;
    kurvant_ChainRefData* at = _surface;
    for (auto& e : _history->entries)
        if (e.from == at && e.to != at) {
            found = &e;
            at = e.to;
        }
    return found;
}

} // namespace

const kurvant_FnHistory* kurvant_UpdateHistory_history(kurvant_UpdateHistory* _history,
                                                       kurvant_ChainRefData* _surface)
{
    if (!_history || !_surface)
        return nullptr;
    kurvant_UpdateHistory::Entry* e = last_entry(_history, _surface);
    if (!e)
        return nullptr;
    // Built from the maps as they are at the first request and then kept. The caller only borrows
    // the result, which is gone after kurvant_UpdateHistory_clear.
    if (!e->history)
        e->history.reset(kurvant_createFnHistory(e->from, e->to));
    return e->history.get();
}

uint8_t kurvant_UpdateHistory_getFaceMapping(kurvant_UpdateHistory* _history, kurvant_ChainRefData* _surface,
                                             uint32_t _face, uint32_t* _origin, double* _du, double* _dv, void*,
                                             void*)
{
    const kurvant_FnHistory* h = kurvant_UpdateHistory_history(_history, _surface);
    // 34 means there is no history for the surface, 16 that the face has no mapping; in both cases
    // the outputs are left unwritten.
    if (!h)
        return 34;
    auto it = h->face_map.find(_face);
    if (it == h->face_map.end())
        return 16;
    if (_origin)
        *_origin = it->second.face;
    if (_du)
        *_du = it->second.du;
    if (_dv)
        *_dv = it->second.dv;
    return 1;
}

uint8_t kurvant_UpdateHistory_update(kurvant_UpdateHistory* _history, kurvant_ChainRefData** _surface)
{
    if (!_history || !_surface || !*_surface)
        return 34;
    kurvant_ChainRefData* at = *_surface;
    // Passes repeat until nothing moves, so the order of the entries does not matter. With B to C
    // stored before A to B, the first pass takes A to B and the second reaches C.
    for (bool moved = true; moved;) {
        moved = false;
        for (auto& e : _history->entries)
            if (e.from == at && e.to != at) {
                at = e.to;
                moved = true;
            }
    }
    if (at != *_surface) {
        // The caller's one count moves from the old version to the newest, which may delete the
        // old one.
        inc(at);
        dec(*_surface);
        *_surface = at;
    }
    return 1;
}

// ---- Test support ----

void kurvant_test_counts(kurvant_test_Counts* _c)
{
    // The counters are read one after another, so the numbers fit together only while no other
    // thread is creating or releasing objects.
    Counters& k = counters();
    _c->chain_counts = k.chain_counts;
    _c->versions = k.versions;
    _c->locks = k.locks;
    _c->ext_outcomes = k.ext_outcomes;
    _c->combs = k.combs;
    _c->histories = k.histories;
    _c->update_histories = k.update_histories;
    _c->streams = k.streams;
    _c->surfaces = k.surfaces;
    _c->refines = k.refines;
}

uint64_t kurvant_test_cacheSaves(void) { return static_cast<uint64_t>(counters().cache_saves.load()); }
uint64_t kurvant_test_nullReleases(void) { return static_cast<uint64_t>(counters().null_releases.load()); }
uint64_t kurvant_test_nullExtDestroys(void) { return static_cast<uint64_t>(counters().null_ext_destroys.load()); }

// Applies to the whole process and stays set until it is called with false.
void kurvant_test_refuseOps(bool _refuse) { refuse_ops = _refuse; }
void kurvant_test_failPoolUpdates(bool _fail) { fail_pool_updates = _fail; }
uint64_t kurvant_test_listCalls(void) { return static_cast<uint64_t>(counters().list_calls.load()); }

void kurvant_test_killChain(kurvant_ChainRefData* _ref)
{
    // The flag belongs to the chain, so all its versions stop existing at once and refuse new
    // locks. Locks already held keep their surface.
    if (_ref && _ref->chain)
        _ref->chain->alive = false;
}

void kurvant_test_setAppendOffsets(kurvant_ChainRefData* _ref, const uint32_t* _offsets, uint32_t _count)
{
    if (_ref)
        _ref->append_offsets.assign(_offsets, _offsets + _count);
}

void kurvant_test_setTopoMap(kurvant_TopologyManip* _op, const int32_t* _map, uint32_t _count)
{
    if (!_op || !_op->lock)
        return;
    // Replaces any raw map stored before. It goes into the locked version, and
    // kurvant_createFnHistory copies it from there when that version is the newer of a pair.
    _op->lock->data->raw_topo.assign(_map, _map + _count);
    // Counts as one manipulation, so kurvant_TopologyManip_getManipCount reports the lock as
    // edited.
    ++_op->manips;
}

} // extern "C"
