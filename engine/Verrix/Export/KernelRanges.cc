/*
 * Fills the lists around a face or vertex from the kernel and computes points along a face's
 * links. Each constructor checks the element through the caller's lock, gives the list a lock of
 * its own and lets the base class run the two-call read. Later queries go through the list's own
 * lock, so the caller's is needed only during construction.
 */
#include "Verrix/Export/KernelRanges.hh"

#include <cstddef>

namespace kurvant {

// The kernel writes its own spoke records straight into a Spoke buffer through a cast, so size and
// offsets must agree.
static_assert(sizeof(Spoke) == 8 && sizeof(Spoke) == sizeof(kurvant_Spoke));
static_assert(offsetof(Spoke, wedge) == 4 && offsetof(Spoke, flag) == 6);

IFacePos::IFacePos(const ChainLock& _lock, uint32_t _face)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s || !kurvant_Face_exists(s, _face))
        return;
    // Locking only after the checks leaves the list of a missing face without a lock.
    take_lock(_lock);
    fill([&](FacePos* _buffer, uint32_t _capacity, uint32_t* _count) {
        return kurvant_getFacePos(s, _face, reinterpret_cast<kurvant_FacePos*>(_buffer), _capacity, _count);
    });
}

ElementRef IFacePos::first_face() const
{
    const kurvant_TSplineSurface* s = lock().surface();
    if (!s)
        return {};
    // The original reference is returned even for an empty list, so an invalid index with a
    // non-null surface is possible.
    ElementRef r{Surface::borrow(lock().original()), INVALID_INDEX};
    if (!empty())
        r.index = kurvant_Link_face(s, (*this)[0].link);
    return r;
}

std::pair<double, double> IFacePos::position_along(const FacePos& _entry, double _x) const
{
    const kurvant_TSplineSurface* s = lock().surface();
    const uint32_t face = kurvant_Link_face(s, _entry.link);
    if (kurvant_Face_sideCount(s, face) != 4)
        return {_entry.u + _x, _entry.v};
    // Sides 0 to 3 run +u, +v, -u, -v around the face: entry (3, 2) on side 2 with x = 0.5 gives
    // (2.5, 2). An unknown side leaves the point unmoved.
    switch (_entry.side) {
    case 0: return {_entry.u + _x, _entry.v};
    case 1: return {_entry.u, _entry.v + _x};
    case 2: return {_entry.u - _x, _entry.v};
    case 3: return {_entry.u, _entry.v - _x};
    default: return {_entry.u, _entry.v};
    }
}

IVertFaces::IVertFaces(const ChainLock& _lock, uint32_t _vertex)
{
    take_lock(_lock);
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s || !kurvant_Vert_exists(s, _vertex))
        return;
    fill([&](uint32_t* _buffer, uint32_t _capacity, uint32_t* _count) {
        return kurvant_getVertFaces(s, _vertex, _buffer, _capacity, _count);
    });
}

IVertSpokes::IVertSpokes(const ChainLock& _lock, uint32_t _vertex)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s || !kurvant_Vert_exists(s, _vertex))
        return;
    take_lock(_lock);
    fill([&](Spoke* _buffer, uint32_t _capacity, uint32_t* _count) {
        return kurvant_getVertSpokes(s, _vertex, reinterpret_cast<kurvant_Spoke*>(_buffer), _capacity, _count);
    });
}

IVertEdges::IVertEdges(const ChainLock& _lock, uint32_t _vertex)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    if (!s || !kurvant_Vert_exists(s, _vertex))
        return;
    take_lock(_lock);
    fill([&](uint32_t* _buffer, uint32_t _capacity, uint32_t* _count) {
        return kurvant_getVertEdges(s, _vertex, _buffer, _capacity, _count);
    });
}

} // namespace kurvant
