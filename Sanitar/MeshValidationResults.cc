/*
 * Publishes a list of defect records to scripts as numbered functions. The descriptor lists each
 * function with its id and parameters, and _dispatch_fn receives the same ids and answers from the
 * stored records, so the two must be changed together. Record lookups go through at(), which turns
 * a bad index into a null pointer and so into a default answer instead of an error. The object
 * starts with a reference count of zero and deletes itself when the last acquired reference is
 * released.
 */
#include "Sanitar/MeshValidationResults.h"

#include <ZendaSDK/Exceptions.h>

#include <utility>

FPInterfaceDesc* GetMeshValidationResultsDesc()
{
    static FPInterfaceDesc desc(MESHVALIDATIONRESULTS_INTERFACE_ID, L"MeshValidationResults", 0, nullptr,
                                FP_MIXIN | FP_CORE);
    // The static initializer runs the filling code once, on the first call; without it, each call
    // would add the enum and functions again.
    static const bool built = [] {
        FPInterfaceDesc* d = &desc;
        FPEnum& e = d->AddEnum(MeshValidationResults::kErrorTypeEnum);
        for (const ErrorTypeName& n : kErrorTypeNames)
            e.items.emplace_back(n.name, static_cast<int>(n.type));
        auto index = [](const wchar_t* name) {
            FPParamDef p;
            p.internal_name = name;
            p.type = TYPE_INDEX;
            return p;
        };
        d->AddFunction(MeshValidationResults::kGetNumResults, L"GetNumResults", TYPE_INT);
        FPFunctionDef& type = d->AddFunction(MeshValidationResults::kGetErrorType, L"GetErrorType", TYPE_ENUM);
        type.enumID = MeshValidationResults::kErrorTypeEnum;
        type.params.push_back(index(L"resultIndex"));
        d->AddFunction(MeshValidationResults::kGetVertexIndex, L"GetVertexIndex", TYPE_INDEX).params.push_back(index(L"resultIndex"));
        FPFunctionDef& face = d->AddFunction(MeshValidationResults::kGetFaceIndex, L"GetFaceIndex", TYPE_INDEX);
        face.params.push_back(index(L"resultIndex"));
        FPParamDef which = index(L"whichFace");
        // whichFace is a keyword argument with default 0, so a script that leaves it out gets the
        // first face.
        which.keyword = true;
        which.def = FPValue::Int(0, TYPE_INDEX);
        face.params.push_back(which);
        d->AddFunction(MeshValidationResults::kGetMapChannelIndex, L"GetMapChannelIndex", TYPE_INT).params.push_back(index(L"resultIndex"));
        return true;
    }();
    (void)built;
    return &desc;
}

MeshValidationResults::MeshValidationResults(MeshValidationResultList& results) : mResults(std::move(results))
{
    // A moved-from vector has no guaranteed content, so the clear is what makes the caller's list
    // surely empty.
    results.clear();
}

BaseInterface* MeshValidationResults::GetInterface(Interface_ID id)
{
    // The three ids lead to the same object. The cast selects the interface base, whose address
    // can differ from that of the whole object.
    if (id == MESHVALIDATIONRESULTS_INTERFACE_ID || id == FPINTERFACE_ID || id == FPMIXININTERFACE_ID)
        return static_cast<FPMixinInterface*>(this);
    if (id == FPINTERFACEDESC_ID)
        return GetMeshValidationResultsDesc();
    // Naming BaseInterface in the call bypasses virtual dispatch; a plain call would come back to
    // this method and recurse without end.
    return static_cast<FPMixinInterface*>(this)->BaseInterface::GetInterface(id);
}

BaseInterface* MeshValidationResults::GetInterfaceAt(int i) const
{
    return i == 0 ? static_cast<FPMixinInterface*>(const_cast<MeshValidationResults*>(this)) : nullptr;
}

void MeshValidationResults::ReleaseIObject()
{
    // Compares the count before the decrement, so going from 1 to 0 deletes the object. Nothing
    // may touch a member after that. A release at count 0 does not delete.
    if (mRefCount-- == 1)
        DeleteIObject();
}

FPInterfaceDesc* MeshValidationResults::GetDescByID(Interface_ID id)
{
    return id == MESHVALIDATIONRESULTS_INTERFACE_ID ? GetMeshValidationResultsDesc() : nullptr;
}

const MeshValidationResult* MeshValidationResults::at(int index) const
{
    // The cast turns a negative index into a huge one, so one comparison covers both ends: with 2
    // records, 0 and 1 pass, while 2 and -1 give null.
    return static_cast<unsigned>(index) < mResults.size() ? &mResults[static_cast<unsigned>(index)] : nullptr;
}

FPStatus MeshValidationResults::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p)
{
    // Too few arguments raise the host's array range error, as its own parameter lists do.
    auto arg = [p](std::size_t i) -> int {
        if (!p)
            ZendaSDK::Util::ThrowArrayOutOfRange();
        return p->params[i].i;
    };
    // Arguments are read only inside the cases that use them, so GetNumResults works with a null
    // parameter list.
    switch (fid) {
    case kGetNumResults:
        result = FPValue::Int(static_cast<int>(mResults.size()));
        return FPS_OK;
    case kGetErrorType: {
        const MeshValidationResult* r = at(arg(0));
        // An index outside the list reports Unknown rather than None, so it cannot be mistaken for
        // a record without a defect.
        result = FPValue::Int(static_cast<int>(r ? r->errorType : ErrorType::Unknown), TYPE_ENUM);
        return FPS_OK;
    }
    case kGetVertexIndex: {
        const MeshValidationResult* r = at(arg(0));
        result = FPValue::Int(r ? r->vertexIndex : -1, TYPE_INDEX);
        return FPS_OK;
    }
    case kGetFaceIndex: {
        int index = arg(0), which = arg(1);
        const MeshValidationResult* r = at(index);
        // Any whichFace above 0 selects the second face, which is -1 when the check named just
        // one.
        result = FPValue::Int(r ? (which > 0 ? r->secondFaceIndex : r->faceIndex) : -1, TYPE_INDEX);
        return FPS_OK;
    }
    case kGetMapChannelIndex: {
        const MeshValidationResult* r = at(arg(0));
        result = FPValue::Int(r ? r->mapChannel : kNoMapChannel);
        return FPS_OK;
    }
    default:
        return FPS_NO_SUCH_FUNCTION;
    }
}
