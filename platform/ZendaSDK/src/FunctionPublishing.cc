// Function-publishing descriptors and values.
#include "ZendaSDK/FunctionPublishing.h"

#include <algorithm>
#include <vector>

namespace {
// The list is built on first use, so descriptors that are global objects in other source files can
// register during static initialisation in any order.
std::vector<FPInterfaceDesc*>& coreDescs()
{
    static std::vector<FPInterfaceDesc*> d;
    return d;
}
} // namespace

FPInterfaceDesc* GetCOREInterfaceByName(const wchar_t* name)
{
    // The first match in registration order wins, and a null name finds nothing.
    for (FPInterfaceDesc* d : coreDescs())
        if (name && d->internal_name == name)
            return d;
    return nullptr;
}

FPValue FPValue::Int(int v, ParamType2 t)
{
    FPValue r;
    r.type = t;
    r.i = v;
    return r;
}

FPValue FPValue::Float(float v)
{
    FPValue r;
    r.type = TYPE_FLOAT;
    r.f = v;
    return r;
}

FPValue FPValue::Bool(bool v)
{
    FPValue r;
    r.type = TYPE_bool;
    r.i = 0;
    r.b = v;
    return r;
}

FPValue FPValue::IntRef(int* p)
{
    FPValue r;
    r.type = TYPE_INT_BR;
    r.iptr = p;
    return r;
}

FPValue FPValue::Node(INode* node)
{
    FPValue r;
    r.type = TYPE_INODE;
    r.n = node;
    return r;
}

FPValue FPValue::Object(IObject* o)
{
    FPValue r;
    r.type = TYPE_IOBJECT;
    r.obj = o;
    return r;
}

Interface_ID FPMixinInterface::GetID()
{
    FPInterfaceDesc* d = GetDesc();
    // Without a descriptor the result is a default-constructed ID.
    return d ? d->GetID() : Interface_ID();
}

// The new descriptor hands its own address to its owner class and, for core interfaces, to the
// global lists. It must therefore stay at that address for its lifetime.
FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const wchar_t* intName, int descId, ClassDesc* owner, int fl)
    : internal_name(intName ? intName : L""), description(descId), cd(owner), flags(fl), mID(id)
{
    if (cd)
        cd->AddInterface(this);
    // FP_MIXIN overrides FP_CORE: such a descriptor cannot be found by GetCOREInterfaceByName.
    if ((flags & FP_CORE) && !(flags & FP_MIXIN)) {
        RegisterCOREInterface(this);
        coreDescs().push_back(this);
    }
}

FPInterfaceDesc::~FPInterfaceDesc()
{
    // This test must give the same answer as in the constructor. If flags changed in between,
    // coreDescs() could keep a pointer to a destroyed descriptor.
    if ((flags & FP_CORE) && !(flags & FP_MIXIN)) {
        UnRegisterCOREInterface(this);
        coreDescs().erase(std::remove(coreDescs().begin(), coreDescs().end(), this), coreDescs().end());
    }
}

// Finish with the returned reference before adding another function, since growing the container
// may move its elements.
FPFunctionDef& FPInterfaceDesc::AddFunction(FunctionID id, const wchar_t* name, ParamType2 result)
{
    FPFunctionDef f;
    f.ID = id;
    f.internal_name = name;
    f.result_type = result;
    functions.push_back(f);
    return functions.back();
}

FPEnum& FPInterfaceDesc::AddEnum(int id)
{
    FPEnum e;
    e.ID = id;
    enumerations.push_back(e);
    return enumerations.back();
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(const wchar_t* name) const
{
    for (const FPFunctionDef& f : functions)
        if (name && f.internal_name == name)
            return &f;
    return nullptr;
}

const FPEnum* FPInterfaceDesc::FindEnum(int id) const
{
    for (const FPEnum& e : enumerations)
        if (e.ID == id)
            return &e;
    return nullptr;
}
