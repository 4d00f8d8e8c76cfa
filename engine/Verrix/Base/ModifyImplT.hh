// Verrix::Modify::ImplT: the implementation base of every operation over one data kind. It holds the
// work mesh, its slot for the kind, the working data object while the operation is active and whether
// prepare made that object new.
#pragma once

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"

namespace Verrix::Modify {

template <typename DataT> class ImplT
{
public:
    explicit ImplT(IWorkMesh& _mesh) : mesh(work_mesh_of(_mesh)), slot(&data_slot<DataT>(mesh)) {}
    virtual ~ImplT()
    {
        cancel();
        delete data;
    }
    ImplT(const ImplT&) = delete;
    ImplT& operator=(const ImplT&) = delete;

    // Code 50 when the mesh is locked; then locks it and checks the data out of the slot, or makes it new.
    virtual void prepare()
    {
        if (mesh.locked())
            throw Error(50);
        mesh.lock();
        owns_lock = true;
        if (*slot != nullptr) {
            on_reuse();
            DataT* taken = *slot;
            *slot = nullptr;
            delete data;
            data = taken;
            created = false;
        } else {
            on_create();
            DataT* made = new DataT(mesh);
            delete data;
            data = made;
            created = true;
        }
    }

    // Code 55 when inactive; computes, stores the data in the slot and unlocks the mesh. A failure of
    // compute leaves the operation active.
    void commit()
    {
        if (data == nullptr)
            throw Error(55);
        compute();
        DataT* previous = *slot;
        *slot = data;
        data = nullptr;
        delete previous;
        release_lock();
    }

    // Puts checked-out data back (or deletes new data) and releases the lock if this operation set it.
    void cancel()
    {
        if (data != nullptr) {
            on_cancel();
            if (created) {
                delete data;
            } else {
                DataT* previous = *slot;
                *slot = data;
                delete previous;
            }
            data = nullptr;
        }
        release_lock();
    }

    bool active() const { return data != nullptr; }

    // Code 55 when inactive; setters call it first.
    void check_active() const
    {
        if (data == nullptr)
            throw Error(55);
    }

    WorkMesh& mesh;
    DataT** slot;
    DataT* data = nullptr;
    bool created = false;

protected:
    virtual void on_create() {}
    virtual void on_reuse() {}
    virtual void compute() {}
    virtual void on_cancel() {}

private:
    // The lock is cleared only by the operation that set it, so cancelling or destroying an idle
    // operation never frees a mesh another operation holds.
    void release_lock()
    {
        if (owns_lock) {
            mesh.unlock();
            owns_lock = false;
        }
    }

    bool owns_lock = false;
};

} // namespace Verrix::Modify
