/*
 * Lets the kernel work directly on std::vector storage: a table of plain functions per element
 * type casts the untyped object pointer back to the vector and forwards the operation.
 * container_table and owning_container_table build their table once per type and return the same
 * pointer each time; the two kinds differ only in the destroy entry. The layout checks guard
 * records that kernel and engine read in place.
 */
#include "Verrix/Export/KernelContainers.hh"

#include <cstddef>
#include <memory>
#include <stdexcept>

namespace kurvant {

// Elements are exchanged by address, so a shifted field would be misread silently. In IsoSegment
// three doubles fill bytes 0 to 23, the flag sits at 24, three filler bytes bring the index to 28,
// and the surface runs from 32 to 40.
static_assert(sizeof(IsoSegment) == 40 && sizeof(IsoSegment) == sizeof(kurvant_IsoSeg));
static_assert(offsetof(IsoSegment, on_face) == 24 && offsetof(IsoSegment, index) == 28 &&
              offsetof(IsoSegment, surface) == 32);
static_assert(sizeof(SurfaceReplacement) == 24 && sizeof(SurfaceReplacement) == sizeof(kurvant_SurfaceReplacement));
static_assert(offsetof(SurfaceReplacement, to) == 8 && offsetof(SurfaceReplacement, append_index) == 16);
static_assert(sizeof(PoolEntry) == 24 && sizeof(PoolEntry) == sizeof(kurvant_PoolEntry));
static_assert(offsetof(PoolEntry, element) == 16 && offsetof(PoolEntry, spoke) == 20);
static_assert(sizeof(HomogeneousPoint) == 32);

namespace {

// The object pointer must be a std::vector of exactly this T; the casts cannot detect another
// type.
template <typename T> struct VectorCallbacks
{
    using V = std::vector<T>;
    static size_t size(const void* _o) { return static_cast<const V*>(_o)->size(); }
    static const void* data(const void* _o) { return static_cast<const V*>(_o)->data(); }
    static void* data_mutable(void* _o) { return static_cast<V*>(_o)->data(); }
    // An iterator is just the element pointer kept in the kernel's void* slot, so there is nothing
    // to allocate or free. Growth that moves the vector's storage invalidates it.
    static void* iterator_create() { return nullptr; }
    static void iterator_begin(const void* _o, void** _it)
    {
        *_it = const_cast<T*>(static_cast<const V*>(_o)->data());
    }
    static void iterator_end(const void* _o, void** _it)
    {
        const V* v = static_cast<const V*>(_o);
        *_it = const_cast<T*>(v->data() + v->size());
    }
    static void iterator_assign(void** _it, void* _value) { *_it = _value; }
    static void iterator_destroy(void*) {}
    static void* iterator_deref(void* _it) { return _it; }
    static void iterator_inc(void** _it) { *_it = static_cast<T*>(*_it) + 1; }
    static bool iterator_not_equal(const void* _a, const void* _b) { return _a != _b; }
    static void reserve(void* _o, size_t _n)
    {
        V* v = static_cast<V*>(_o);
        // A request never shrinks the vector: capacity 10 with _n 8 changes nothing.
        if (v->capacity() >= _n)
            return;
        if (_n > v->max_size())
            throw std::length_error("kernel container: reserve beyond the largest size");
        // The new storage is allocated before any element is moved, so a failed allocation leaves
        // the old vector intact.
        V grown;
        grown.reserve(_n);
        for (T& e : *v)
            grown.push_back(std::move(e));
        v->swap(grown);
    }
    static void resize(void* _o, size_t _n) { static_cast<V*>(_o)->resize(_n); }
    static void add(void* _o, const void* _e) { static_cast<V*>(_o)->push_back(*static_cast<const T*>(_e)); }
    static void clear(void* _o) { static_cast<V*>(_o)->clear(); }
    static void destroy(void* _o) { delete static_cast<V*>(_o); }
};

struct TableDeleter
{
    void operator()(kurvant_ContCallbacks* _t) const { kurvant_destroyContCallbacks(_t); }
};

// The table of std::vector<T>; an owning one also frees the vector when the container is destroyed.
template <typename T> kurvant_ContCallbacks* make_table(bool _owning)
{
    using C = VectorCallbacks<T>;
    kurvant_ContCallbacks* t = kurvant_createContCallbacks(sizeof(T));
    kurvant_setContCallbacks_size(t, &C::size);
    kurvant_setContCallbacks_data(t, &C::data);
    kurvant_setContCallbacks_dataMutable(t, &C::data_mutable);
    kurvant_setContCallbacks_iteratorCreate(t, &C::iterator_create);
    kurvant_setContCallbacks_iteratorBegin(t, &C::iterator_begin);
    kurvant_setContCallbacks_iteratorEnd(t, &C::iterator_end);
    kurvant_setContCallbacks_iteratorAssign(t, &C::iterator_assign);
    kurvant_setContCallbacks_iteratorDestroy(t, &C::iterator_destroy);
    kurvant_setContCallbacks_iteratorDeref(t, &C::iterator_deref);
    kurvant_setContCallbacks_iteratorInc(t, &C::iterator_inc);
    kurvant_setContCallbacks_iteratorNotEqual(t, &C::iterator_not_equal);
    kurvant_setContCallbacks_reserve(t, &C::reserve);
    kurvant_setContCallbacks_resize(t, &C::resize);
    kurvant_setContCallbacks_add(t, &C::add);
    kurvant_setContCallbacks_clear(t, &C::clear);
    // Left unset for borrowed vectors, which belong to the caller. An owning table may be paired
    // only with a vector made by new, since its callback deletes it.
    if (_owning)
        kurvant_setContCallbacks_destroy(t, &C::destroy);
    return t;
}

} // namespace

template <typename T> kurvant_ContCallbacks* container_table()
{
    // The static owns the table, so callers must not destroy it. The fixed pointer also marks the
    // element type: collect_subdivision_iso_segments compares against it.
    static const std::unique_ptr<kurvant_ContCallbacks, TableDeleter> table(make_table<T>(false));
    return table.get();
}

template <typename T> kurvant_ContCallbacks* owning_container_table()
{
    static const std::unique_ptr<kurvant_ContCallbacks, TableDeleter> table(make_table<T>(true));
    return table.get();
}

template kurvant_ContCallbacks* container_table<uint32_t>();
template kurvant_ContCallbacks* container_table<int32_t>();
template kurvant_ContCallbacks* container_table<PoolEntry>();
template kurvant_ContCallbacks* container_table<SurfaceReplacement>();
template kurvant_ContCallbacks* container_table<HomogeneousPoint>();
template kurvant_ContCallbacks* container_table<IsoSegment>();
template kurvant_ContCallbacks* container_table<TopologyRef>();
template kurvant_ContCallbacks* container_table<ElementRef>();
template kurvant_ContCallbacks* container_table<SurfPos>();
// Same layout as IsoSegment, yet a separate table, so a pointer comparison tells the two apart.
template kurvant_ContCallbacks* container_table<kurvant_IsoSeg>();
// hand_over_container links only for the element types listed from here on.
template kurvant_ContCallbacks* owning_container_table<HomogeneousPoint>();
template kurvant_ContCallbacks* owning_container_table<uint32_t>();
template kurvant_ContCallbacks* owning_container_table<int32_t>();

} // namespace kurvant
