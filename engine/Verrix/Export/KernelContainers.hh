// Engine vectors handed to the T-spline kernel as containers: one callback table per element type (made on
// first use under the thread-safe initialisation of a function-local static, destroyed at exit), the
// holder that pairs a table with a vector, and the fixed records that travel in containers.
#pragma once

#include "Verrix/Export/KernelReferences.hh"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kurvant {

// Iso-segment record (40 bytes, layout of kurvant_IsoSeg); the engine creates only empty ones.
struct IsoSegment
{
    double values[3] = {0.0, 0.0, 0.0};
    uint8_t on_face = 0;
    uint8_t unused[3] = {0, 0, 0};
    uint32_t index = INVALID_INDEX;
    Surface surface;
};

// One replaced surface version (24 bytes, layout of kurvant_SurfaceReplacement).
struct SurfaceReplacement
{
    Surface from;
    Surface to;
    int32_t append_index = -1;
};

// Surface-position pool entry (24 bytes, layout of kurvant_PoolEntry).
struct PoolEntry
{
    double u = 0.0;
    double v = 0.0;
    uint32_t element = 0;
    int32_t spoke = 0;
};

// Homogeneous point (w x, w y, w z, w).
struct HomogeneousPoint
{
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
};

// The callback table of std::vector<T>: size, data, iterators (element pointers), reserve (exactly n),
// resize (new elements empty), add (a copy), clear (elements destroyed, counts dropped).
template <typename T> kurvant_ContCallbacks* container_table();

// A container as the kernel receives it, with the flag of a holder whose view is still to be destroyed.
struct ContainerHolder
{
    kurvant_Container pair{nullptr, nullptr};
    bool active = false;

    const kurvant_Container* get() const { return &pair; }
    size_t size() const { return kurvant_Container_size(pair.callbacks, pair.object); }
    void* data() const { return kurvant_Container_dataMutable(pair.callbacks, pair.object); }
};

// The table of a std::vector<T> handed over to the kernel on the heap: as container_table<T>, and its
// destroy callback frees the vector.
template <typename T> kurvant_ContCallbacks* owning_container_table();

// A container that owns a heap copy of the list (flag set: whoever receives it destroys it, which frees the
// vector).
template <typename T> ContainerHolder hand_over_container(std::vector<T> _list)
{
    return ContainerHolder{{owning_container_table<T>(), new std::vector<T>(std::move(_list))}, true};
}

template <typename T> ContainerHolder hold_container(std::vector<T>& _list)
{
    return ContainerHolder{{container_table<T>(), &_list}, false};
}

// The container as a kernel call that fills it uses it: cleared first, destroyed on leaving while active.
class ActiveContainer
{
public:
    template <typename T> explicit ActiveContainer(std::vector<T>& _list) : holder_(hold_container(_list))
    {
        holder_.active = true;
        kurvant_Container_clear(holder_.pair.callbacks, holder_.pair.object);
    }
    ActiveContainer(const ActiveContainer&) = delete;
    ActiveContainer& operator=(const ActiveContainer&) = delete;
    ~ActiveContainer()
    {
        if (holder_.active)
            kurvant_Container_destroy(holder_.pair.callbacks, holder_.pair.object);
    }
    const kurvant_Container* get() const { return holder_.get(); }

private:
    ContainerHolder holder_;
};

extern template kurvant_ContCallbacks* container_table<uint32_t>();
extern template kurvant_ContCallbacks* container_table<int32_t>();
extern template kurvant_ContCallbacks* container_table<PoolEntry>();
extern template kurvant_ContCallbacks* container_table<SurfaceReplacement>();
extern template kurvant_ContCallbacks* container_table<HomogeneousPoint>();
extern template kurvant_ContCallbacks* container_table<IsoSegment>();
extern template kurvant_ContCallbacks* container_table<TopologyRef>();
extern template kurvant_ContCallbacks* container_table<ElementRef>();
extern template kurvant_ContCallbacks* container_table<SurfPos>();
extern template kurvant_ContCallbacks* owning_container_table<HomogeneousPoint>();
extern template kurvant_ContCallbacks* container_table<kurvant_IsoSeg>();
extern template kurvant_ContCallbacks* owning_container_table<uint32_t>();
extern template kurvant_ContCallbacks* owning_container_table<int32_t>();

} // namespace kurvant
