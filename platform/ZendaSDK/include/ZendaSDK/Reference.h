// References between scene objects: class ids, validity intervals, the animatable base, reference makers
// and targets with change propagation, cloning through a remap directory, and class descriptors.
#pragma once

#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/CoreInterface.h"
#include "ZendaSDK/Tab.h"
#include "ZendaSDK/WStr.h"

#include <climits>
#include <map>
#include <string>
#include <vector>

using TimeValue = int;
inline constexpr TimeValue TIME_NegInfinity = INT_MIN;
inline constexpr TimeValue TIME_PosInfinity = INT_MAX;

// A closed time range. Empty when start > end.
class ZENDA_API Interval {
public:
    constexpr Interval(TimeValue s = TIME_NegInfinity, TimeValue e = TIME_PosInfinity) : mStart(s), mEnd(e) {}
    TimeValue Start() const { return mStart; }
    TimeValue End() const { return mEnd; }
    void Set(TimeValue s, TimeValue e) { mStart = s, mEnd = e; }
    void SetInfinite() { mStart = TIME_NegInfinity, mEnd = TIME_PosInfinity; }
    void SetEmpty() { mStart = TIME_PosInfinity, mEnd = TIME_NegInfinity; }
    bool Empty() const { return mStart > mEnd; }
    bool InInterval(TimeValue t) const { return !Empty() && t >= mStart && t <= mEnd; }
    // Intersection.
    Interval& operator&=(const Interval& o)
    {
        mStart = mStart > o.mStart ? mStart : o.mStart;
        mEnd = mEnd < o.mEnd ? mEnd : o.mEnd;
        return *this;
    }
    bool operator==(const Interval& o) const { return (Empty() && o.Empty()) || (mStart == o.mStart && mEnd == o.mEnd); }

private:
    TimeValue mStart, mEnd;
};
inline constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
inline constexpr Interval NEVER(TIME_PosInfinity, TIME_NegInfinity);

class ZENDA_API Class_ID {
public:
    constexpr Class_ID(DWORD a = 0, DWORD b = 0) : mA(a), mB(b) {}
    constexpr DWORD PartA() const { return mA; }
    constexpr DWORD PartB() const { return mB; }
    constexpr bool operator==(const Class_ID& o) const { return mA == o.mA && mB == o.mB; }
    constexpr bool operator<(const Class_ID& o) const { return mA < o.mA || (mA == o.mA && mB < o.mB); }

private:
    DWORD mA, mB;
};

using SClass_ID = DWORD;
inline constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x2;
inline constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
inline constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
inline constexpr SClass_ID REF_TARGET_CLASS_ID = 0x200;
inline constexpr SClass_ID OSM_CLASS_ID = 0x810;
inline constexpr SClass_ID UTILITY_CLASS_ID = 0x1020;
inline constexpr SClass_ID BASENODE_CLASS_ID = 0x1;

using PartID = DWORD;
inline constexpr PartID PART_TOPO = 0x1, PART_GEOM = 0x2, PART_TEXMAP = 0x4, PART_SELECT = 0x10,
                        PART_ALL = 0x800037ff;
using RefMessage = DWORD;
inline constexpr RefMessage REFMSG_TARGET_DELETED = 0x20, REFMSG_CHANGE = 0x50, REFMSG_BEGIN_EDIT = 0x90, REFMSG_END_EDIT = 0xA0,
                            REFMSG_MOD_DISPLAY_ON = 0xF2, REFMSG_MOD_DISPLAY_OFF = 0xF3;
enum RefResult : int { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_INVALID = 4 };

// Animatable flags.
inline constexpr DWORD A_MOD_BEING_EDITED = 0x40;

class ReferenceTarget;
class ReferenceMaker;
class IParamBlock2;
class ClassDesc;
class ClassDesc2;
using RefTargetHandle = ReferenceTarget*;

// The base of everything in a scene: class identity, flags, sub-animatables and interfaces.
class ZENDA_API Animatable {
public:
    virtual ~Animatable();
    virtual void DeleteThis() { delete this; }
    virtual Class_ID ClassID() { return Class_ID(); }
    virtual SClass_ID SuperClassID() { return 0; }
    virtual void GetClassName(WStr& s, bool localized = false) const;
    virtual int NumSubs() { return 0; }
    virtual Animatable* SubAnim(int) { return nullptr; }
    virtual WStr SubAnimName(int, bool = false) { return WStr(); }
    virtual int NumParamBlocks() { return 0; }
    virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
    virtual IParamBlock2* GetParamBlockByID(short) { return nullptr; }
    // The interface with that id, or null (the default). Classes answer their mixins here.
    virtual BaseInterface* GetInterface(Interface_ID id);

    void SetAFlag(DWORD mask) { mAFlags |= mask; }
    void ClearAFlag(DWORD mask) { mAFlags &= ~mask; }
    bool TestAFlag(DWORD mask) const { return (mAFlags & mask) != 0; }

private:
    DWORD mAFlags = 0;
};

// Maps originals to their clones during one clone operation, so shared references stay shared.
class ZENDA_API RemapDir {
public:
    // The clone of `from`: made (by from->Clone(*this)) and recorded on first request. Null for null.
    ReferenceTarget* CloneRef(ReferenceTarget* from);
    // The recorded clone, or null.
    ReferenceTarget* FindMapping(ReferenceTarget* from) const;
    void AddEntry(ReferenceTarget* from, ReferenceTarget* to) { mMap[from] = to; }

private:
    std::map<ReferenceTarget*, ReferenceTarget*> mMap;
};

// An object that holds numbered references to targets and hears about their changes.
class ZENDA_API ReferenceMaker : public Animatable {
public:
    ~ReferenceMaker() override;
    virtual int NumRefs() { return 0; }
    virtual RefTargetHandle GetReference(int) { return nullptr; }
    // Called from a target's change: answer REF_STOP to end the propagation at this maker.
    virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                       RefMessage message, bool propagate);
    // Makes reference i point to target, moving this maker from the old target's dependents to the new
    // one's. REF_FAIL when i is outside NumRefs().
    RefResult ReplaceReference(int which, RefTargetHandle newtarg, bool delOld = true);
    // Drops every reference. Targets left without dependents are deleted (after dropping their own
    // references); scene nodes are owned by the scene and never deleted here.
    void DeleteAllRefs();
    virtual bool IsRefTarget() { return false; }
    // Scene chunks of the maker's own data (its references are stored by the host).
    virtual IOResult Save(ISave*) { return IO_OK; }
    virtual IOResult Load(ILoad*) { return IO_OK; }

protected:
    friend class ReferenceTarget;
    virtual void SetReference(int, RefTargetHandle) {}
};

class ZENDA_API ReferenceTarget : public ReferenceMaker {
public:
    // Makers still referring here lose the reference and then hear REFMSG_TARGET_DELETED.
    ~ReferenceTarget() override;
    bool IsRefTarget() override { return true; }
    // Tells every dependent about a change. A dependent that answers REF_STOP does not pass it on; the
    // others pass it to their own dependents when propagate is set.
    RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message, bool propagate = true);
    // A copy of this target; references are cloned through remap. The default makes no copy (null).
    virtual ReferenceTarget* Clone(RemapDir&) { return nullptr; }
    // Finishes a clone: records the mapping and copies the animatable state.
    void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
    const std::vector<ReferenceMaker*>& Dependents() const { return mDependents; }

private:
    friend class ReferenceMaker;
    std::vector<ReferenceMaker*> mDependents;
};

// A maker with one reference, for services that watch one target (a node).
class ZENDA_API SingleRefMaker : public ReferenceMaker {
public:
    ~SingleRefMaker() override;
    void SetRef(RefTargetHandle target) { ReplaceReference(0, target); }
    RefTargetHandle GetRef() const { return mRef; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? mRef : nullptr; }

protected:
    void SetReference(int i, RefTargetHandle t) override
    {
        if (i == 0)
            mRef = t;
    }

private:
    RefTargetHandle mRef = nullptr;
};

class FPInterfaceDesc;
class ParamBlockDesc2;
class IObjParam;
class QWidget;
class ReferenceTarget;

// Describes a class to the host: names, ids, creation, its parameter blocks and published interfaces.
class ZENDA_API ClassDesc {
public:
    virtual ~ClassDesc();
    virtual int IsPublic() { return 1; }
    virtual void* Create(bool loading = false) = 0;
    virtual const wchar_t* ClassName() = 0;
    virtual const wchar_t* NonLocalizedClassName() { return ClassName(); }
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const wchar_t* Category() { return L""; }
    virtual const wchar_t* InternalName() { return NonLocalizedClassName(); }
    virtual void* HInstance() { return nullptr; }

    // Published interfaces (the descriptor does not own them).
    void AddInterface(FPInterfaceDesc* fpi);
    int NumInterfaces() const { return static_cast<int>(mInterfaces.size()); }
    FPInterfaceDesc* GetInterfaceAt(int i) const;
    FPInterfaceDesc* GetInterface(Interface_ID id) const;
    FPInterfaceDesc* GetInterface(const wchar_t* name) const;

private:
    std::vector<FPInterfaceDesc*> mInterfaces;
};

class ZENDA_API ClassDesc2 : public ClassDesc {
public:
    // Parameter block descriptors (not owned).
    void AddParamBlockDesc(ParamBlockDesc2* pbd);
    int NumParamBlockDescs() const { return static_cast<int>(mBlocks.size()); }
    ParamBlockDesc2* GetParamBlockDesc(int i) const;
    ParamBlockDesc2* GetParamBlockDescByID(short id) const;
    // Builds every block marked for automatic construction and sets it as the owner's reference.
    void MakeAutoParamBlocks(ReferenceMaker* owner);
    // Edit-params hand-over of the panels (the stand-in keeps the object being edited).
    virtual void BeginEditParams(IObjParam*, ReferenceMaker* obj, DWORD, Animatable*) { mEditing = obj; }
    virtual void EndEditParams(IObjParam*, ReferenceMaker*, DWORD, Animatable*) { mEditing = nullptr; }
    ReferenceMaker* Editing() const { return mEditing; }
    // The Qt panel factory for a block (null when the class has none). `title` receives the rollup title.
    virtual QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int mapId, WStr& title)
    {
        (void)owner, (void)pb, (void)mapId, (void)title;
        return nullptr;
    }

private:
    std::vector<ParamBlockDesc2*> mBlocks;
    ReferenceMaker* mEditing = nullptr;
};

namespace ZendaSDK::Util {
// Selects the language pack for the translations of a plug-in module: the host's language setting
// (ZENDA_LANGUAGE, e.g. "de-DE"), else the language of LANG ("de_DE.UTF-8" gives "de-DE"), else "en-US".
// The process locale is not changed.
ZENDA_API void UseLanguagePackLocale(void* hInstance);
// The language selected for the module ("en-US" for a module that selected none).
ZENDA_API std::string LanguagePackLocale(void* hInstance = nullptr);
} // namespace ZendaSDK::Util
