// Scene objects: the geometry pipeline's objects (poly, triangle, shape and the boolean object with its
// seam curves), derived objects holding a modifier stack, modifiers with their per-node contexts and local
// data, and scene nodes.
#pragma once

#include "ZendaSDK/Matrix3.h"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/Reference.h"
#include "ZendaSDK/Shape.h"

#include <memory>
#include <string>

inline constexpr Class_ID polyObjectClassID(0x5d21369a, 0x3e3f7b2d);
inline constexpr Class_ID triObjectClassID(0x0009, 0);
inline constexpr Class_ID linearShapeClassID(0x2d1a4ce3, 0x0ab5317f);
inline constexpr Class_ID booleanSeamObjectClassID(0x7bc209af, 0x01bbac5f);
inline constexpr Class_ID derivObjClassID(0x0002, 0);
// Any deformable object (poly, triangle and boolean objects are).
inline constexpr Class_ID defObjectClassID(0x0003, 0);

using ChannelMask = DWORD;
inline constexpr ChannelMask TOPO_CHANNEL = 1 << 0, GEOM_CHANNEL = 1 << 1, TEXMAP_CHANNEL = 1 << 2,
                             SELECT_CHANNEL = 1 << 4, SUBSEL_TYPE_CHANNEL = 1 << 5, DISP_ATTRIB_CHANNEL = 1 << 6,
                             VERTCOLOR_CHANNEL = 1 << 7;
inline constexpr int NUM_OBJ_CHANNELS = 14;
// Channel numbers for ChannelValidity / SetChannelValidity.
inline constexpr int TOPO_CHAN_NUM = 0, GEOM_CHAN_NUM = 1, TEXMAP_CHAN_NUM = 2, SELECT_CHAN_NUM = 4,
                     SUBSEL_TYPE_CHAN_NUM = 5, DISP_ATTRIB_CHAN_NUM = 6, VERT_COLOR_CHAN_NUM = 7;

class Object;
class INode;

struct ObjectState {
    Object* obj = nullptr;
};

class ZENDA_API Object : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    // Whether this object is of class id (or can stand for it without conversion).
    virtual bool IsSubClassOf(Class_ID id) { return id == ClassID(); }
    virtual bool CanConvertToType(Class_ID id) { return IsSubClassOf(id); }
    // This object when it already is of that class, else a new object the caller owns. Null when it cannot.
    virtual Object* ConvertToType(TimeValue t, Class_ID id);
    virtual Interval ChannelValidity(TimeValue t, int nchan);
    virtual void SetChannelValidity(int nchan, const Interval& v);
    // Whole-object validity: the intersection of every channel.
    Interval ObjectValidity(TimeValue t);
    ObjectState Eval(TimeValue) { return ObjectState{this}; }

private:
    Interval mValid[NUM_OBJ_CHANNELS];
};

class ZENDA_API PolyObject : public Object {
public:
    MNMesh mm;
    Class_ID ClassID() override { return polyObjectClassID; }
    bool IsSubClassOf(Class_ID id) override { return id == polyObjectClassID || id == defObjectClassID; }
    MNMesh& GetMesh() { return mm; }
    bool CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void GetClassName(WStr& s, bool localized = false) const override;
};

class ZENDA_API TriObject : public Object {
public:
    Mesh mesh;
    Class_ID ClassID() override { return triObjectClassID; }
    bool IsSubClassOf(Class_ID id) override { return id == triObjectClassID || id == defObjectClassID; }
    Mesh& GetMesh() { return mesh; }
    bool CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    void GetClassName(WStr& s, bool localized = false) const override;
};

// A shape object made of polylines: the object and its LinearShape in one (code that converts an object to
// linearShapeClassID reads the result as a LinearShape).
class ZENDA_API LinearShapeObject : public Object, public LinearShape {
public:
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    Class_ID ClassID() override { return linearShapeClassID; }
    ReferenceTarget* Clone(RemapDir& remap) override;
};

// The boolean object: a polygon mesh with the seam curves where its operands met. Converts to a poly
// object (the mesh) and to a linear shape (the seams).
class ZENDA_API BooleanSeamObject : public Object {
public:
    MNMesh mm;
    LinearShape seams;
    Class_ID ClassID() override { return booleanSeamObjectClassID; }
    bool IsSubClassOf(Class_ID id) override { return id == booleanSeamObjectClassID || id == defObjectClassID; }
    bool CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
};

// Per-node data a modifier keeps in its mod context. The context owns it.
class ZENDA_API LocalModData {
public:
    virtual ~LocalModData() = default;
    virtual LocalModData* Clone() = 0;
    virtual void DeleteThis() { delete this; }
};

class ZENDA_API ModContext {
public:
    ModContext() = default;
    ModContext(const ModContext& o);
    ~ModContext();
    ModContext& operator=(const ModContext&) = delete;
    Matrix3* tm = nullptr;
    LocalModData* localData = nullptr;
};

using ModContextList = Tab<ModContext*>;
using INodeTab = Tab<INode*>;

class ZENDA_API ModContextEnumProc {
public:
    virtual ~ModContextEnumProc() = default;
    // False stops the enumeration.
    virtual bool proc(ModContext* mc) = 0;
};

class IObjParam;

class ZENDA_API BaseObject : public ReferenceTarget {
public:
    virtual void BeginEditParams(IObjParam*, ULONG, Animatable*) {}
    virtual void EndEditParams(IObjParam*, ULONG, Animatable*) {}
    virtual const wchar_t* GetObjectName(bool localized = false) { (void)localized; return L""; }
};

class ZENDA_API Modifier : public BaseObject {
public:
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    virtual Interval LocalValidity(TimeValue) { return FOREVER; }
    virtual ChannelMask ChannelsUsed() { return TOPO_CHANNEL | GEOM_CHANNEL; }
    virtual ChannelMask ChannelsChanged() { return GEOM_CHANNEL; }
    virtual Class_ID InputType() { return polyObjectClassID; }
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    // The object below this modifier changed.
    virtual void NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext*) {}
    virtual IOResult SaveLocalData(ISave*, LocalModData*) { return IO_OK; }
    virtual IOResult LoadLocalData(ILoad*, LocalModData**) { return IO_OK; }
    // Saves and loads the modifier's own chunks (the host stores references and local data itself).
    IOResult Save(ISave* isave) override { return ReferenceTarget::Save(isave); }
    IOResult Load(ILoad* iload) override { return ReferenceTarget::Load(iload); }

    // Every context of this modifier in the scene (one per node it is applied to or instanced on).
    void EnumModContexts(ModContextEnumProc* proc);
    // The node whose stack holds this context / local data, or null.
    INode* GetNodeFromModContext(ModContext* mc);
    INode* GetNodeFromModData(LocalModData* md);
};

// A modifier stack over an object: reference 0 is the object, references 1.. the modifiers bottom up,
// each with its context.
class ZENDA_API DerivedObject : public Object {
public:
    DerivedObject() = default;
    ~DerivedObject() override;
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    Class_ID ClassID() override { return derivObjClassID; }
    Object* GetObjRef() { return mObj; }
    int NumModifiers() const { return mMods.Count(); }
    Modifier* GetModifier(int i) { return mMods[i]; }
    ModContext* GetModContext(int i) { return mContexts[i].get(); }
    // Appends a modifier on top with a new (or given) context; the stack owns the context.
    void AddModifier(Modifier* mod, ModContext* mc = nullptr);
    void SetObjRef(Object* obj) { ReplaceReference(0, obj); }

    int NumRefs() override { return 1 + mMods.Count(); }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    void SetReference(int i, RefTargetHandle t) override;

private:
    Object* mObj = nullptr;
    Tab<Modifier*> mMods;
    std::vector<std::unique_ptr<ModContext>> mContexts;
};

// A scene node: a name, a transform and an object reference (the object itself or a derived object).
// Evaluation runs the stack and caches its result until a change reaches the node.
class ZENDA_API INode : public ReferenceTarget {
public:
    explicit INode(std::wstring name = L"");
    ~INode() override;
    SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
    const wchar_t* GetName() const { return mName.c_str(); }
    void SetName(std::wstring n) { mName = std::move(n); }
    Object* GetObjectRef() { return mObjRef; }
    void SetObjectRef(Object* obj) { ReplaceReference(0, obj); }
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
    void SetObjectTM(const Matrix3& tm) { mTM = tm; }
    // The world state: the object out of the whole stack at t. Hidden nodes are evaluated too. The result
    // stays valid until the next change that reaches the node or the next evaluation at another time.
    const ObjectState& EvalWorldState(TimeValue t, bool evalHidden = true);
    // Whether the last evaluation is still current (no change reached the node since).
    bool IsEvalCurrent() const { return mEvalValid; }
    // Frees the evaluated copy that EvalWorldState keeps; the next evaluation runs the stack again. A state
    // returned before is invalid afterwards.
    void FreeWorldState();
    // The derived object, made when the node has none yet.
    DerivedObject* GetOrMakeDerivedObject();

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? mObjRef : nullptr; }
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    void SetReference(int i, RefTargetHandle t) override;

private:
    std::wstring mName;
    Object* mObjRef = nullptr;
    Matrix3 mTM;
    ObjectState mState;
    std::unique_ptr<Object> mOwned; // the evaluated copy
    bool mEvalValid = false;
    TimeValue mEvalTime = 0;
};

// A utility plug-in: begins and ends editing in the utility panel.
class ZENDA_API UtilityObj {
public:
    virtual ~UtilityObj() = default;
    virtual void BeginEditParams(IObjParam* ip, void* iu) = 0;
    virtual void EndEditParams(IObjParam* ip, void* iu) = 0;
    virtual void DeleteThis() {}
};
