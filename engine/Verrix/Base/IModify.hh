// The transaction of every operation that changes a work mesh: prepare takes the mesh's lock and checks
// out the operation's data, setters adjust it, commit computes and stores it, cancel abandons the change.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/Outcome.hh"

namespace Verrix {

class VERRIX_API IModify
{
public:
    virtual ~IModify();
    // Code 50 when the mesh is locked by another operation.
    virtual Outcome prepare() = 0;
    virtual bool active() const = 0;
    // Code 55 when the operation is not active; a failure of the computation leaves it active.
    virtual Outcome commit() = 0;
    virtual void cancel() = 0;
};

// Base of the data objects kept in the work mesh's slots.
class IData
{
public:
    virtual ~IData();
    // Removes the mesh properties the object added; called just before its slot drops it.
    virtual void release_properties() {}
};

} // namespace Verrix
