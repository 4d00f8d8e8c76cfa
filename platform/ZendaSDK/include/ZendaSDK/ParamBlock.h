// Parameter blocks: a descriptor with typed parameter definitions, and the block instances that hold one
// value per parameter, send a change message to their dependents on every set, are saved with their
// descriptor's version and tell a post-load callback the version they were stored with.
#pragma once

#include "ZendaSDK/Reference.h"

#include <memory>
#include <string>
#include <vector>

using ParamID = short;
using BlockID = short;
using ParamType2 = int;

// Parameter and function-publishing type codes.
inline constexpr ParamType2 TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 4, TYPE_INDEX = 29, TYPE_INODE = 17,
                            TYPE_ENUM = 30, TYPE_bool = 46, TYPE_IOBJECT = 58, TYPE_VOID = 57, TYPE_BR = 0x1000;
inline constexpr ParamType2 TYPE_INT_BR = TYPE_INT | TYPE_BR; // 4097

// Block flags.
inline constexpr int P_AUTO_CONSTRUCT = 0x2, P_VERSION = 0x200, P_AUTO_UI_QT = 0x400;
// Parameter flags.
// P_READ_ONLY: the user and scripts cannot set the parameter (the plug-in's own code can).
inline constexpr int P_RESET_DEFAULT = 0x20, P_READ_ONLY = 0x8000;

union PB2Value {
    int i;
    float f;
};

struct ParamDef {
    ParamID ID = -1;
    std::wstring int_name;
    ParamType2 type = TYPE_INT;
    int flags = 0;
    int local_name = 0;
    PB2Value def{};
    PB2Value range_low{};
    PB2Value range_high{};
    bool has_range = false;
};

class ZENDA_API ParamBlockDesc2 {
public:
    ParamBlockDesc2(BlockID id, const wchar_t* intName, int localName, ClassDesc2* cd, int flags, int version,
                    int refNo);
    // Parameter definitions; the declaration order is kept.
    ParamBlockDesc2& AddInt(ParamID id, const wchar_t* name, int flags, int stringId, int def, int low, int high);
    ParamBlockDesc2& AddBool(ParamID id, const wchar_t* name, int flags, int stringId, bool def);
    ParamBlockDesc2& AddFloat(ParamID id, const wchar_t* name, int flags, int stringId, float def, float low,
                              float high);

    BlockID ID;
    std::wstring int_name;
    int local_name;
    ClassDesc2* cd;
    int flags;
    int version;
    int ref_no;

    int Count() const { return static_cast<int>(mDefs.size()); }
    const ParamDef* Find(ParamID id) const;
    const ParamDef* Find(const wchar_t* name) const;
    const ParamDef& Def(int index) const { return mDefs[static_cast<std::size_t>(index)]; }

private:
    std::vector<ParamDef> mDefs;
};

// Post-load information of a block: the version its stored form carried (the descriptor's version for a
// block that was not loaded).
inline constexpr Interface_ID IPARAMBLOCK2POSTLOADINFO_ID(0x6c7b290a, 0x7c56423c);
class ZENDA_API IParamBlock2PostLoadInfo : public BaseInterface {
public:
    Interface_ID GetID() override { return IPARAMBLOCK2POSTLOADINFO_ID; }
    virtual int GetVersion() = 0;
};

class ZENDA_API IParamBlock2 : public ReferenceTarget {
public:
    // A block of the descriptor's parameters at their defaults.
    static IParamBlock2* Create(ParamBlockDesc2* desc, ReferenceMaker* owner);
    ~IParamBlock2() override;

    ParamBlockDesc2* GetDesc() const { return mDesc; }
    BlockID ID() const { return mDesc->ID; }
    ReferenceMaker* GetOwner() const { return mOwner; }
    const ParamDef& GetParamDef(ParamID id) const;

    // Getters at a time (the values are not animated). An undeclared id reads 0, with a debug line.
    int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
    float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex = 0);
    bool GetValue(ParamID id, TimeValue t, bool& v, Interval& ivalid, int tabIndex = 0);
    // Setters: the value is stored as given (no clamping to the declared range), the last changed id is
    // set and dependents get REFMSG_CHANGE. An undeclared id is ignored with a debug line (false).
    bool SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
    bool SetValue(ParamID id, TimeValue t, bool v, int tabIndex = 0);
    // The id of the parameter set last (-1 before any set).
    ParamID LastNotifyParamID() const { return mLastChanged; }

    BaseInterface* GetInterface(Interface_ID id) override;
    SClass_ID SuperClassID() override { return 0x82; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    IOResult Save(ISave* isave) override;
    // Reads values by id; ids the descriptor does not declare are skipped. A bad chunk gives IO_ERROR.
    IOResult Load(ILoad* iload) override;
    int StoredVersion() const { return mStoredVersion; }
    // Makes the block save as if its descriptor had that version (to make older scenes).
    void SetSaveVersion(int v) { mSaveVersion = v; }
    // Raw value access (no notification, no undo): used by restore objects and the panel binding.
    PB2Value Raw(int index) const { return mValues[static_cast<std::size_t>(index)]; }
    void SetRaw(int index, PB2Value v) { mValues[static_cast<std::size_t>(index)] = v; }

private:
    IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
    int indexOf(ParamID id, const char* what) const;
    bool set(ParamID id, PB2Value v, ParamType2 given);
    class PostLoadInfo;
    ParamBlockDesc2* mDesc;
    ReferenceMaker* mOwner;
    std::vector<PB2Value> mValues;
    ParamID mLastChanged = -1;
    int mStoredVersion;
    int mSaveVersion;
    std::unique_ptr<PostLoadInfo> mInfo;
};

// Called after a scene has loaded, lower priority values first (ties in registration order).
class ZENDA_API PostLoadCallback {
public:
    virtual ~PostLoadCallback() = default;
    virtual void proc(ILoad* iload) = 0;
    virtual int Priority() { return 5; }
};

// Post-load callbacks registered with a load stream (kept beside the stream, not owned).
ZENDA_API void RegisterPostLoadCallback(ILoad* iload, PostLoadCallback* cb);
// Removes and returns the stream's callbacks sorted by priority.
ZENDA_API std::vector<PostLoadCallback*> TakePostLoadCallbacks(ILoad* iload);
