// Counted references to T-spline kernel surface versions and their elements, the read-lock holder and the
// fixed records the kernel reads (surface positions, face positions, typed references).
//
// Every object that stores a chain reference owns one count: copying adds one, destruction drops it (both
// kernel calls are made for null too), moving hands the handle over. Queries never fail: a missing lock,
// surface or element gives zeros, an empty list or the all-ones index.
#pragma once

#include "kurvant/api.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kurvant {

using VersionTag = ::kurvant_VersionTag;

constexpr uint32_t INVALID_INDEX = 0xffffffffu;
constexpr double NOT_APPLICABLE = std::numeric_limits<double>::max(); // 1.7976931348623157e308

// Element kind codes of the kernel.
enum ElementKind : uint32_t { EDGE = 0, FACE = 1, LINK = 2, VERTEX = 3, GRIP = 4 };

// One counted chain reference naming a surface version; default null.
class Surface
{
public:
    Surface() = default;
    // Takes over a reference that already carries a count (as kurvant_ChainGroup_getInstance returns).
    static Surface adopt(kurvant_ChainRefData* _counted);
    // Adds a count to a borrowed reference (as a lock's accessors return).
    static Surface borrow(kurvant_ChainRefData* _borrowed);

    Surface(const Surface& _other);
    Surface(Surface&& _other) noexcept : ref_(std::exchange(_other.ref_, nullptr)) {}
    Surface& operator=(const Surface& _other);
    Surface& operator=(Surface&& _other) noexcept;
    ~Surface();

    kurvant_ChainRefData* handle() const { return ref_; }
    bool is_null() const { return ref_ == nullptr; }
    bool exists() const { return kurvant_ChainRefData_exists(ref_); }
    // Drops the count and leaves null.
    void release();

    friend bool operator==(const Surface& _a, const Surface& _b) { return _a.ref_ == _b.ref_; }

private:
    kurvant_ChainRefData* ref_ = nullptr;
};

// The process-wide null reference that readers use where a stored reference is null.
const Surface& empty_surface();
// Drops the count of a holder of one reference.
inline void release_chain_reference(Surface& _holder) { _holder.release(); }

// A reference to one element of a kind the holder knows; empty {null, all-ones}.
struct ElementRef
{
    Surface surface;
    uint32_t index = INVALID_INDEX;

    bool is_empty() const { return surface.is_null() && index == INVALID_INDEX; }
};

// A typed topology reference; empty {null, all-ones, all-ones}. Layout of kurvant_TopologyRef.
struct TopologyRef
{
    Surface surface;
    uint32_t index = INVALID_INDEX;
    uint32_t kind = INVALID_INDEX;

    TopologyRef() = default;
    TopologyRef(Surface _surface, uint32_t _index, uint32_t _kind)
        : surface(std::move(_surface)), index(_index), kind(_kind) {}
    TopologyRef(const ElementRef& _ref, uint32_t _kind) : surface(_ref.surface), index(_ref.index), kind(_kind) {}
    bool is_empty() const { return surface.is_null() && index == INVALID_INDEX && kind == INVALID_INDEX; }
};

// A view of `count` contiguous references.
struct TopologyRefSet
{
    uint32_t count = 0;
    TopologyRef* data = nullptr;
};

// An owning list of references with its view.
struct TopologyRefList
{
    std::vector<TopologyRef> items;
    TopologyRefSet view() { return {static_cast<uint32_t>(items.size()), items.data()}; }
};

// Surface position (layout of kurvant_SurfPos); the null position by default.
struct SurfPos
{
    double u = NOT_APPLICABLE;
    double v = NOT_APPLICABLE;
    uint32_t element = INVALID_INDEX;
    int32_t spoke = -1;
    Surface surface;
};

// Face position of one link of a face (layout of kurvant_FacePos).
struct FacePos
{
    uint32_t link = INVALID_INDEX;
    uint32_t side = INVALID_INDEX;
    double u = 0.0;
    double v = 0.0;
};

// Reference order: x before y when x's chain exists and y's does not or has a greater chain index. Dead and
// null chains come last, all equivalent.
bool chain_order(const kurvant_ChainRefData* _x, const kurvant_ChainRefData* _y);
// The index permutation 0..n-1 stably sorted by chain_order of the n chains `_chain_of(i)` gives.
template <typename ChainOf> std::vector<uint32_t> sorted_by_chain(size_t _n, ChainOf&& _chain_of);

// Holder of one kernel lock handle (or none), destroyed with it.
class ChainLock
{
public:
    ChainLock() = default;
    // A read lock on the reference when its chain data exists; otherwise none.
    explicit ChainLock(const Surface& _reference);
    explicit ChainLock(kurvant_ChainRefData* _reference);
    ChainLock(const ChainLock&) = delete;
    ChainLock& operator=(const ChainLock&) = delete;
    ChainLock(ChainLock&& _other) noexcept : handle_(std::exchange(_other.handle_, nullptr)) {}
    ChainLock& operator=(ChainLock&& _other) noexcept;
    ~ChainLock() { reset(); }

    // Destroys the held lock and holds `_handle` instead.
    void reset(kurvant_ChainLock* _handle = nullptr);
    kurvant_ChainLock* handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Borrowed: the locked surface (null without), the version's reference and the original reference.
    const kurvant_TSplineSurface* surface() const { return kurvant_ChainLock_surface(handle_); }
    kurvant_ChainRefData* chain_data() const { return kurvant_ChainLock_chainRefData(handle_); }
    kurvant_ChainRefData* original() const { return kurvant_ChainLock_originalRef(handle_); }

private:
    kurvant_ChainLock* handle_ = nullptr;
};

// Gives `_target` a fresh read lock on the version `_source` holds, with `_source`'s original reference.
void relock_chain(ChainLock& _target, const ChainLock& _source);

// The homogeneous grip position (w x, w y, w z, w); zeros without surface or grip.
std::array<double, 4> grip_point(const ChainLock& _lock, uint32_t _grip);

// Grip references {original reference, i, 4} of every existing grip, ascending; empty without surface.
TopologyRefList all_grip_references(const ChainLock& _lock);

template <typename ChainOf> std::vector<uint32_t> sorted_by_chain(size_t _n, ChainOf&& _chain_of)
{
    // One key per element (chain index, or past every index for dead and null chains), so the sort compares
    // integers and a list already in order is not sorted again.
    std::vector<std::pair<uint64_t, uint32_t>> keys(_n);
    bool ordered = true;
    const kurvant_ChainRefData* last = nullptr;
    uint64_t key = 0;
    for (size_t i = 0; i < _n; ++i) {
        const kurvant_ChainRefData* c = _chain_of(i);
        if (i == 0 || c != last)
            key = kurvant_ChainRefData_exists(c) ? kurvant_ChainRefData_index(c) : (uint64_t(1) << 33);
        last = c;
        keys[i] = {key, static_cast<uint32_t>(i)};
        ordered = ordered && (i == 0 || keys[i - 1].first <= key);
    }
    std::vector<uint32_t> order(_n);
    if (!ordered)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& _a, const auto& _b) { return _a.first < _b.first; });
    for (size_t i = 0; i < _n; ++i)
        order[i] = keys[i].second;
    return order;
}

} // namespace kurvant
