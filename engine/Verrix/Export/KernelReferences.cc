/*
 * Keeps the reference counts of chain versions balanced, holds the kernel's read locks and reads
 * grips through them. A Surface owns one count for as long as it stores a handle, and a ChainLock
 * owns one lock handle. Element references are built from a lock's original reference, which is
 * why relocking carries it over to the new lock.
 */
#include "Verrix/Export/KernelReferences.hh"

#include <algorithm>
#include <cstddef>

namespace kurvant {

// The kernel reads these records in place.
static_assert(sizeof(Surface) == 8);
static_assert(sizeof(TopologyRef) == 16 && sizeof(TopologyRef) == sizeof(kurvant_TopologyRef));
static_assert(offsetof(TopologyRef, index) == 8 && offsetof(TopologyRef, kind) == 12);
static_assert(sizeof(SurfPos) == 32 && sizeof(SurfPos) == sizeof(kurvant_SurfPos));
static_assert(offsetof(SurfPos, u) == 0 && offsetof(SurfPos, v) == 8 && offsetof(SurfPos, element) == 16 &&
              offsetof(SurfPos, spoke) == 20 && offsetof(SurfPos, surface) == 24);
static_assert(sizeof(FacePos) == 24 && sizeof(FacePos) == sizeof(kurvant_FacePos));
static_assert(offsetof(FacePos, side) == 4 && offsetof(FacePos, u) == 8 && offsetof(FacePos, v) == 16);
static_assert(sizeof(ElementRef) == 16 && offsetof(ElementRef, index) == 8);

// Adds no count: the caller's count passes to the result, whose destructor drops it.
Surface Surface::adopt(kurvant_ChainRefData* _counted)
{
    Surface s;
    s.ref_ = _counted;
    return s;
}

Surface Surface::borrow(kurvant_ChainRefData* _borrowed)
{
    kurvant_ChainGroup_incRefCount(_borrowed);
    return adopt(_borrowed);
}

Surface::Surface(const Surface& _other) : ref_(_other.ref_) { kurvant_ChainGroup_incRefCount(ref_); }

Surface& Surface::operator=(const Surface& _other)
{
    if (this != &_other) {
        // The new count is added before the old one is dropped, because two holders may name the
        // same chain and its count must not touch zero in between.
        kurvant_ChainGroup_incRefCount(_other.ref_);
        kurvant_ChainGroup_decRefCount(ref_);
        ref_ = _other.ref_;
    }
    return *this;
}

Surface& Surface::operator=(Surface&& _other) noexcept
{
    if (this != &_other) {
        kurvant_ChainGroup_decRefCount(ref_);
        ref_ = std::exchange(_other.ref_, nullptr);
    }
    return *this;
}

Surface::~Surface() { kurvant_ChainGroup_decRefCount(ref_); }

void Surface::release()
{
    kurvant_ChainGroup_decRefCount(ref_);
    // With null stored, the destructor cannot drop the same count a second time.
    ref_ = nullptr;
}

const Surface& empty_surface()
{
    static const Surface empty;
    return empty;
}

bool chain_order(const kurvant_ChainRefData* _x, const kurvant_ChainRefData* _y)
{
    // A dead x never comes first, not even against another dead one, which keeps this a strict
    // weak ordering fit for sorting.
    if (!kurvant_ChainRefData_exists(_x))
        return false;
    return !kurvant_ChainRefData_exists(_y) || kurvant_ChainRefData_index(_x) < kurvant_ChainRefData_index(_y);
}

ChainLock::ChainLock(const Surface& _reference) : ChainLock(_reference.handle()) {}

ChainLock::ChainLock(kurvant_ChainRefData* _reference)
{
    if (kurvant_ChainRefData_exists(_reference))
        handle_ = kurvant_acquireChainLock(_reference, 0);
}

ChainLock& ChainLock::operator=(ChainLock&& _other) noexcept
{
    // Without the self check, a lock moved onto itself would be lost: the exchange empties the
    // holder before the reset.
    if (this != &_other)
        reset(std::exchange(_other.handle_, nullptr));
    return *this;
}

void ChainLock::reset(kurvant_ChainLock* _handle)
{
    if (handle_)
        kurvant_destroyChainLock(handle_);
    handle_ = _handle;
}

void relock_chain(ChainLock& _target, const ChainLock& _source)
{
    // The target is emptied before the source is read, so the two must be different holders.
    _target.reset();
    // The count held here keeps the version's reference valid while the new lock is acquired on
    // it.
    const Surface d = Surface::borrow(_source.chain_data());
    if (d.exists())
        _target.reset(kurvant_acquireChainLock(d.handle(), 0));
    kurvant_ChainLock_setOriginalRef(_target.handle(), _source.original());
}

std::array<double, 4> grip_point(const ChainLock& _lock, uint32_t _grip)
{
    // The weight is zero too when there is no grip, so test w before dividing by it.
    std::array<double, 4> p{0.0, 0.0, 0.0, 0.0};
    const kurvant_TSplineSurface* s = _lock.surface();
    if (s && kurvant_Grip_exists(s, _grip))
        kurvant_Grip_point3d(s, _grip, p.data());
    return p;
}

TopologyRefList all_grip_references(const ChainLock& _lock)
{
    TopologyRefList list;
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s)
        return list;
    const Surface original = Surface::borrow(_lock.original());
    // The end is only an upper bound, since indices can have gaps: with end 5 and grip 2 missing,
    // the list holds 0, 1, 3 and 4.
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, GRIP);
    for (uint32_t i = 0; i < end; ++i)
        if (kurvant_TSplineSurface_exists(s, i, GRIP))
            list.items.emplace_back(original, i, GRIP);
    return list;
}

} // namespace kurvant
