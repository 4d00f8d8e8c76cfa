// Lists that the T-spline kernel fills around one element: the face positions of a face (IFacePos), the
// faces, spokes and edges around a vertex. Each keeps up to 16 entries inline and more on the heap (read
// with the kernel's two-call pattern) and holds its own read lock on the surface version, so its entries
// stay meaningful after the caller's lock is gone. An empty list of a missing surface or element holds no
// lock unless said otherwise.
#pragma once

#include "Verrix/Export/KernelReferences.hh"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kurvant {

template <typename T> class KernelList;

// A position in a list: the list and an index.
template <typename T> struct ListIterator
{
    const KernelList<T>* list;
    size_t position;
    const T& operator*() const { return (*list)[position]; }
    const T* operator->() const { return &(*list)[position]; }
};

template <typename T> class KernelList
{
public:
    static constexpr uint32_t INLINE = 16;

    KernelList() = default;
    KernelList(const KernelList&) = delete;
    KernelList& operator=(const KernelList&) = delete;
    KernelList(KernelList&& _other) noexcept { *this = std::move(_other); }
    // Frees this list's storage and lock; copies a source of at most 16 entries inline or takes over its
    // heap block; then takes a read lock of its own on the source's chain version (the source's is destroyed).
    KernelList& operator=(KernelList&& _other) noexcept
    {
        if (this == &_other)
            return *this;
        clear();
        if (_other.heap_ && _other.count_ > INLINE) {
            heap_ = std::move(_other.heap_);
        } else {
            std::copy(_other.data(), _other.data() + _other.count_, inline_);
        }
        count_ = _other.count_;
        const Surface d = Surface::borrow(_other.lock_.chain_data());
        if (d.exists())
            lock_.reset(kurvant_acquireChainLock(d.handle(), 0));
        _other.clear();
        return *this;
    }

    T* begin() { return data(); }
    T* end() { return data() + count_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const T& operator[](size_t _i) const { return data()[_i]; }
    const ChainLock& lock() const { return lock_; }
    bool on_heap() const { return heap_ != nullptr; }

    // Rotates the list (keeping the cyclic order) so that the first entry the predicate passes comes first;
    // when none passes the list is emptied, its storage freed and its lock destroyed.
    template <typename Predicate> void rotate_to(Predicate&& _passes)
    {
        for (size_t i = 0; i < count_; ++i)
            if (_passes(ListIterator<T>{this, i})) {
                if (i != 0)
                    std::rotate(data(), data() + i, data() + count_);
                return;
            }
        clear();
    }

    void clear()
    {
        heap_.reset();
        count_ = 0;
        lock_.reset();
    }

protected:
    // Takes its own read lock like relock_chain from `_lock`.
    void take_lock(const ChainLock& _lock) { relock_chain(lock_, _lock); }
    // The kernel's two-call pattern: `_fill` (buffer, capacity, count out) -> false when too small.
    template <typename Fill> void fill(Fill&& _fill)
    {
        std::fill(inline_, inline_ + INLINE, T{});
        uint32_t count = 0;
        if (!_fill(inline_, INLINE, &count)) {
            heap_ = std::make_unique<T[]>(count);
            _fill(heap_.get(), count, &count);
        }
        count_ = count;
    }

private:
    T* data() { return heap_ ? heap_.get() : inline_; }
    const T* data() const { return heap_ ? heap_.get() : inline_; }

    T inline_[INLINE];
    std::unique_ptr<T[]> heap_;
    size_t count_ = 0;
    ChainLock lock_;
};

// The face positions of one face in the kernel's order.
class IFacePos : public KernelList<FacePos>
{
public:
    IFacePos() = default;
    IFacePos(const ChainLock& _lock, uint32_t _face);

    // {null, all-ones} without surface; {original reference, all-ones} when empty; else the first entry's face.
    ElementRef first_face() const;
    // The entry's (u, v) moved by x along its link (by side on a face of four sides, along u otherwise).
    std::pair<double, double> position_along(const FacePos& _entry, double _x) const;
};

// Passes an entry whose link is the given one.
struct link_is
{
    uint32_t link;
    bool operator()(const ListIterator<FacePos>& _it) const { return _it->link == link; }
};

// Passes an entry whose link starts at the given vertex.
struct link_starts_at
{
    const kurvant_TSplineSurface* surface;
    uint32_t vertex;
    bool operator()(const ListIterator<FacePos>& _it) const
    {
        return kurvant_Link_vert(surface, _it->link) == vertex;
    }
};

// The faces around a vertex (all-ones for a border gap); holds its own lock even when empty.
class IVertFaces : public KernelList<uint32_t>
{
public:
    IVertFaces() = default;
    IVertFaces(const ChainLock& _lock, uint32_t _vertex);
};

// One spoke of a vertex; a flag that is not 0 means the spoke has no link of its own.
struct Spoke
{
    uint32_t link = INVALID_INDEX;
    int16_t wedge = -1;
    uint8_t flag = 0;
    uint8_t unused = 0;
};

class IVertSpokes : public KernelList<Spoke>
{
public:
    IVertSpokes() = default;
    IVertSpokes(const ChainLock& _lock, uint32_t _vertex);
};

// The edges around a vertex.
class IVertEdges : public KernelList<uint32_t>
{
public:
    IVertEdges() = default;
    IVertEdges(const ChainLock& _lock, uint32_t _vertex);
};

} // namespace kurvant
