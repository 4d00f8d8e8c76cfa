// Function publishing: interface descriptors with functions, parameters, keyword defaults and
// enumerations; the values and parameter lists of a call; mixin interfaces implemented by objects; and
// IObject, the reference-counted object a function can return.
#pragma once

#include "ZendaSDK/ParamBlock.h"
#include "ZendaSDK/ZendaArray.h"

#include <string>
#include <utility>
#include <vector>

class INode;
class IObject;

using FunctionID = int;
using FPStatus = int;
inline constexpr FPStatus FPS_OK = 1, FPS_NO_SUCH_FUNCTION = -1;
inline constexpr int FP_MIXIN = 2, FP_CORE = 4;
inline constexpr Interface_ID FPINTERFACE_ID(0, 2), FPMIXININTERFACE_ID(0, 3), FPINTERFACEDESC_ID(0, 4);

// One value of a call. A by-reference int points at the caller's variable.
struct ZENDA_API FPValue {
    ParamType2 type = TYPE_VOID;
    union {
        int i;
        float f;
        bool b;
        int* iptr;
        INode* n;
        IObject* obj;
    };
    FPValue() : i(0) {}
    static FPValue Int(int v, ParamType2 t = TYPE_INT);
    static FPValue Float(float v);
    static FPValue Bool(bool v);
    static FPValue IntRef(int* p);
    static FPValue Node(INode* node);
    static FPValue Object(IObject* o);
};

struct FPParams {
    ZendaSDK::Array<FPValue> params;
};

struct FPParamDef {
    std::wstring internal_name;
    ParamType2 type = TYPE_INT;
    int enumID = -1;
    bool keyword = false; // keyword argument with a default
    FPValue def;
};

struct FPFunctionDef {
    FunctionID ID = -1;
    std::wstring internal_name;
    int description = 0;
    int flags = 0;
    ParamType2 result_type = TYPE_VOID;
    int enumID = -1;
    std::vector<FPParamDef> params;
};

struct FPEnum {
    int ID = 0;
    std::vector<std::pair<std::wstring, int>> items;
};

class FPInterfaceDesc;

// An interface that an object implements (the mixin form of a published interface).
class ZENDA_API FPMixinInterface : public BaseInterface {
public:
    virtual FPInterfaceDesc* GetDesc() = 0;
    Interface_ID GetID() override;
    // Runs function fid with the parameters; FPS_OK or FPS_NO_SUCH_FUNCTION. May throw.
    virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) = 0;
    // Looks the function up and dispatches (keyword defaults already filled by the caller).
    FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) { return _dispatch_fn(fid, t, result, p); }
};

// An interface descriptor. A core interface (FP_CORE without FP_MIXIN) is itself the implementation:
// it registers with GetCOREInterface when constructed and dispatches through its own _dispatch_fn.
class ZENDA_API FPInterfaceDesc : public FPMixinInterface {
public:
    FPInterfaceDesc(Interface_ID id, const wchar_t* intName, int descId, ClassDesc* cd, int flags);
    ~FPInterfaceDesc() override;
    Interface_ID GetID() override { return mID; }
    FPInterfaceDesc* GetDesc() override { return this; }
    FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) override { return FPS_NO_SUCH_FUNCTION; }

    FPFunctionDef& AddFunction(FunctionID id, const wchar_t* name, ParamType2 result);
    FPEnum& AddEnum(int id);
    const FPFunctionDef* FindFunction(const wchar_t* name) const;
    const FPEnum* FindEnum(int id) const;

    std::wstring internal_name;
    int description;
    ClassDesc* cd;
    int flags;
    std::vector<FPFunctionDef> functions;
    std::vector<FPEnum> enumerations;

private:
    Interface_ID mID;
};

// The core interface (FP_CORE, not a mixin) with that internal name, or null.
ZENDA_API FPInterfaceDesc* GetCOREInterfaceByName(const wchar_t* name);

// A reference-counted object handed out by functions. The holder acquires it while keeping it.
class ZENDA_API IObject : public BaseInterface {
public:
    Interface_ID GetID() override { return Interface_ID(0, 1); }
    virtual int NumInterfaces() const = 0;
    virtual BaseInterface* GetInterfaceAt(int i) const = 0;
    virtual const wchar_t* GetIObjectName() = 0;
    virtual void AcquireIObject() = 0;
    virtual void ReleaseIObject() = 0;
    virtual void DeleteIObject() = 0;
};
