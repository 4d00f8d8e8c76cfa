// Kernel edits and reference tracking.
//
// Every change of a kernel surface is a kernel edit. The caller builds a ReferenceTracker right before the
// edit and hands it over by value: the tracker holds the process-wide recursive `kernel_edit_mutex` from
// its construction to the end of the edit, validates the references it keeps, records which surface
// versions the edit replaced and, when it is finished, brings every tracked reference to the new versions
// (stored Surfaces, chain locks, update histories and lists of element references, iso-segments and surface
// positions; elements that no longer exist are dropped from their lists). An EditLock turns the edit's read
// lock into a write lock on a new instance of the chain and yields the kernel's edit operation.
//
// Failures inside an edit travel as a thrown kurvant::Outcome: 21 (no chain, chain data or surface), 28 (no
// edit operation), 30 (a tracked reference outside the edited surfaces, empty, or an empty list), 41
// (nothing tracked). The edit catches it, abandons the tracker (nothing is updated, tracked update histories
// are cleared) and returns it.
#pragma once

#include "Verrix/Export/KernelContainers.hh"
#include "Verrix/Export/KernelOutcome.hh"
#include "Verrix/Export/KernelReferences.hh"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kurvant {

// The process-wide recursive mutex that admits one kernel edit at a time.
std::recursive_mutex& kernel_edit_mutex();

// Holder of a kernel update history handle (first field; null for none), destroyed with it.
struct UpdateHistory
{
    kurvant_UpdateHistory* handle = nullptr;

    UpdateHistory() = default;
    explicit UpdateHistory(kurvant_UpdateHistory* _handle) : handle(_handle) {}
    UpdateHistory(const UpdateHistory&) = delete;
    UpdateHistory& operator=(const UpdateHistory&) = delete;
    ~UpdateHistory() { kurvant_destroyUpdateHistory(handle); }
};

struct TrackedReference
{
    enum Kind : int32_t {
        none = 0,
        surface = 1,
        chain_lock = 2,
        update_history = 3,
        topology_refs = 4,      // std::vector<TopologyRef>
        iso_segments = 5,       // std::vector<IsoSegment>
        surface_positions = 6,  // std::vector<SurfPos>
        oriented_positions = 7, // std::vector<SurfPos> whose spoke is an orientation
        faces = 8,              // std::vector<ElementRef> of faces
        edges = 9,
        vertices = 10,
        links = 11,
        grips = 12,
    };

    int32_t kind = none;
    void* tracked = nullptr;                    // the caller's object, kinds 1 to 3
    std::shared_ptr<ContainerHolder> container; // the caller's list, kinds 4 to 12
    Surface saved; // a chain lock's original reference between `refresh` and the end of the edit

    static TrackedReference of(Surface& _surface);
    static TrackedReference of(ChainLock& _lock);
    static TrackedReference of(UpdateHistory& _history);
    static TrackedReference of(std::vector<TopologyRef>& _list);
    static TrackedReference of(std::vector<IsoSegment>& _list);
    // Kind 6 or 7.
    static TrackedReference of(std::vector<SurfPos>& _list, Kind _kind = surface_positions);
    // Kind 8 to 12.
    static TrackedReference of(std::vector<ElementRef>& _list, Kind _kind);
};

class ReferenceTracker
{
public:
    // Locks kernel_edit_mutex (a lock failure raises std::system_error), then takes the list.
    explicit ReferenceTracker(std::vector<TrackedReference> _references);
    explicit ReferenceTracker(Surface& _surface);
    explicit ReferenceTracker(UpdateHistory& _history);
    ReferenceTracker(); // tracks nothing
    ReferenceTracker(ReferenceTracker&& _other) noexcept;
    ReferenceTracker(const ReferenceTracker&) = delete;
    ReferenceTracker& operator=(const ReferenceTracker&) = delete;
    ReferenceTracker& operator=(ReferenceTracker&&) = delete;
    // Finishes the tracker: references updated, lists freed, mutex unlocked. No exception leaves it.
    ~ReferenceTracker();
    void finish() noexcept;

    void track_surface(Surface& _surface);
    void record_replacement(const Surface& _from, const Surface& _to);
    // Releases the tracked chain locks (their original references kept in `saved`); throws 41 when the
    // tracked list is empty.
    void refresh();
    // Checks one tracked reference against the surfaces of an edit; throws 30.
    static void validate_reference(const Surface* _surfaces, size_t _count, const TrackedReference& _reference);
    // Validates every tracked reference except the list whose data is `_own_list`.
    void validate_all(const std::vector<Surface>& _surfaces, const void* _own_list = nullptr) const;
    void update_references() noexcept;
    void abandon();

    std::vector<SurfaceReplacement> replacements;
    std::vector<TrackedReference> references;
    bool validate = true;

private:
    bool owns_lock_ = false;
};

// Maps x through the replacements in recording order (A->B, B->C maps A to C); x stays when its chain data
// is gone or the list is empty.
void update_chain_reference(Surface& _x, const std::vector<SurfaceReplacement>& _replacements);

struct EditLock
{
    ChainLock lock;                     // the edit's read lock, then its write lock
    kurvant_TopologyManip* op = nullptr; // the kernel edit operation
    ReferenceTracker* tracker = nullptr;

    // Makes the write lock and the operation; `_edited` receives the version being edited. A chain already
    // edited under this tracker is write-locked again (after the tracked references are brought to it);
    // otherwise a new instance of the chain is locked with the old lock's original reference. Throws 21.
    void begin(Surface& _edited, uint8_t _operation_kind);
    // Replaces `lock` by a write lock on the version it holds, operation kind 0. Throws 21.
    void relock(uint8_t _operation_kind = 0);
};

// What a single-surface edit's own part does on the write lock: argument checks (throwing kernel outcomes)
// before `begin`, and the kernel call after it, which returns the code (1 or 16 typically) and the raw
// result.
struct SingleSurfaceEdit
{
    std::function<void(const ChainLock&)> check;
    std::function<uint8_t(EditLock&, int&)> call;
    uint8_t operation_kind = 0;
    bool repair_for_document = false;
};

// Runs a single-surface edit of S under the tracker (consumed); `_raw` receives -1, then the kernel call's
// raw result on success. Returns the edit's outcome (the chain edited, or a caught kernel outcome).
Outcome single_surface_edit(Surface& _surface, ReferenceTracker _tracker, const SingleSurfaceEdit& _edit,
                            int* _raw = nullptr);

// The change check after a kernel call on one chain: may turn the code into 3 (no manipulation, same
// surface); records {pre, pre} for 3, else {pre, edited, -1}. True when a change was recorded.
bool change_check(Outcome& _result, const Surface& _pre, const Surface& _edited, kurvant_TopologyManip* _op,
                  ReferenceTracker& _tracker);

// The distinct chains of a reference list in chain order, one per run of equal references (a null chain as
// the empty reference), the runs also passing over following references whose chain does not exist.
// `_order` is the list's chain order (sorted_by_chain).
template <typename ChainOf>
std::vector<Surface> distinct_chains(const std::vector<uint32_t>& _order, ChainOf&& _chain_of);

template <typename ChainOf>
std::vector<Surface> distinct_chains(const std::vector<uint32_t>& order, ChainOf&& _chain_of)
{
    std::vector<Surface> out;
    size_t p = 0;
    while (p < order.size()) {
        kurvant_ChainRefData* c = _chain_of(order[p]);
        out.push_back(Surface::borrow(c));
        ++p;
        while (p < order.size() && (_chain_of(order[p]) == c || !kurvant_ChainRefData_exists(_chain_of(order[p]))))
            ++p;
    }
    return out;
}

} // namespace kurvant
