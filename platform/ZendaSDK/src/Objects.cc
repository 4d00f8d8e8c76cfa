// Pipeline objects, modifier stacks and nodes.
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/Objects.h"

#include <algorithm>

// ---- objects ----------------------------------------------------------------------------------------------

Object* Object::ConvertToType(TimeValue, Class_ID id) { return IsSubClassOf(id) ? this : nullptr; }

// An index outside the channels reads as NEVER here, while SetChannelValidity drops the write
// silently, so a bad index can't touch mValid.
Interval Object::ChannelValidity(TimeValue, int nchan)
{
    return nchan >= 0 && nchan < NUM_OBJ_CHANNELS ? mValid[nchan] : NEVER;
}

void Object::SetChannelValidity(int nchan, const Interval& v)
{
    if (nchan >= 0 && nchan < NUM_OBJ_CHANNELS)
        mValid[nchan] = v;
}

Interval Object::ObjectValidity(TimeValue t)
{
    // FOREVER is the neutral start for an intersection: channels valid over 0..100 and 50..200
    // leave 50..100, and one channel at NEVER makes the whole object NEVER.
    Interval iv = FOREVER;
    for (int c = 0; c < NUM_OBJ_CHANNELS; ++c)
        iv &= ChannelValidity(t, c);
    return iv;
}

namespace {
void copyValidity(Object* from, Object* to, TimeValue t)
{
    for (int c = 0; c < NUM_OBJ_CHANNELS; ++c)
        to->SetChannelValidity(c, from->ChannelValidity(t, c));
}
} // namespace

bool PolyObject::CanConvertToType(Class_ID id) { return id == polyObjectClassID || id == triObjectClassID; }

// The result is either this object itself or a new one that the caller must delete, so callers
// compare the pointers before freeing anything. The new object holds its own mesh and takes over
// the channel validity read at t.
Object* PolyObject::ConvertToType(TimeValue t, Class_ID id)
{
    if (id == polyObjectClassID)
        return this;
    if (id == triObjectClassID) {
        auto* tri = new TriObject;
        mm.OutToTri(tri->mesh);
        copyValidity(this, tri, t);
        return tri;
    }
    return nullptr;
}

ReferenceTarget* PolyObject::Clone(RemapDir& remap)
{
    auto* o = new PolyObject;
    o->mm = mm;
    copyValidity(this, o, 0);
    BaseClone(this, o, remap);
    return o;
}

void PolyObject::GetClassName(WStr& s, bool) const { s = WStr(L"PolyMeshObject"); }

bool TriObject::CanConvertToType(Class_ID id) { return id == polyObjectClassID || id == triObjectClassID; }

Object* TriObject::ConvertToType(TimeValue t, Class_ID id)
{
    if (id == triObjectClassID)
        return this;
    if (id == polyObjectClassID) {
        auto* poly = new PolyObject;
        poly->mm.AddTri(mesh);
        copyValidity(this, poly, t);
        return poly;
    }
    return nullptr;
}

ReferenceTarget* TriObject::Clone(RemapDir& remap)
{
    auto* o = new TriObject;
    o->mesh = mesh;
    copyValidity(this, o, 0);
    BaseClone(this, o, remap);
    return o;
}

void TriObject::GetClassName(WStr& s, bool) const { s = WStr(L"Editable Mesh"); }

ReferenceTarget* LinearShapeObject::Clone(RemapDir& remap)
{
    auto* o = new LinearShapeObject;
    o->shape = shape;
    BaseClone(this, o, remap);
    return o;
}

bool BooleanSeamObject::CanConvertToType(Class_ID id)
{
    return id == booleanSeamObjectClassID || id == polyObjectClassID || id == linearShapeClassID ||
           id == triObjectClassID;
}

// The shape result carries the seam lines alone, with no channel validity copied. Mesh results
// start from a PolyObject copy of mm.
Object* BooleanSeamObject::ConvertToType(TimeValue t, Class_ID id)
{
    if (id == booleanSeamObjectClassID)
        return this;
    if (id == linearShapeClassID) {
        auto* s = new LinearShapeObject;
        s->shape = seams.shape;
        return s;
    }
    if (id == polyObjectClassID || id == triObjectClassID) {
        auto* poly = new PolyObject;
        poly->mm = mm;
        copyValidity(this, poly, t);
        if (id == polyObjectClassID)
            return poly;
        // Only the triangle id gets this far, so the conversion makes a separate TriObject and
        // never returns poly itself. That is why the temporary can be deleted before tri is handed
        // out.
        Object* tri = poly->ConvertToType(t, id);
        delete poly;
        return tri;
    }
    return nullptr;
}

ReferenceTarget* BooleanSeamObject::Clone(RemapDir& remap)
{
    auto* o = new BooleanSeamObject;
    o->mm = mm;
    o->seams = seams;
    copyValidity(this, o, 0);
    BaseClone(this, o, remap);
    return o;
}

// ---- mod contexts -----------------------------------------------------------------------------------------

ModContext::ModContext(const ModContext& o)
    : tm(o.tm ? new Matrix3(*o.tm) : nullptr), localData(o.localData ? o.localData->Clone() : nullptr)
{
}

// A context owns both its matrix and its local data, which is why the copy constructor duplicates
// them instead of sharing pointers. Local data is released through DeleteThis, not through delete.
ModContext::~ModContext()
{
    delete tm;
    if (localData)
        localData->DeleteThis();
}

namespace {

// Calls f(derived object, index) for every place the modifier sits in.
template <class F>
void forEachPlacement(Modifier* mod, F&& f)
{
    // One modifier can sit in several derived objects, and more than once in the same one, so each
    // matching slot is visited. When f returns false the whole enumeration ends, not just the
    // inner loop. The class checks must come before the casts, since dependents can be of other
    // kinds.
    for (ReferenceMaker* dep : mod->Dependents()) {
        auto* target = dep->IsRefTarget() ? static_cast<ReferenceTarget*>(dep) : nullptr;
        if (!target || target->SuperClassID() != GEN_DERIVOB_CLASS_ID)
            continue;
        auto* dobj = static_cast<DerivedObject*>(target);
        for (int i = 0; i < dobj->NumModifiers(); ++i)
            if (dobj->GetModifier(i) == mod)
                if (!f(dobj, i))
                    return;
    }
}

// When several nodes share the derived object, the first one in its dependent list is returned;
// with none, the result is null.
INode* nodeOf(DerivedObject* dobj)
{
    for (ReferenceMaker* dep : dobj->Dependents())
        if (dep->IsRefTarget() && static_cast<ReferenceTarget*>(dep)->SuperClassID() == BASENODE_CLASS_ID)
            return static_cast<INode*>(dep);
    return nullptr;
}

} // namespace

void Modifier::EnumModContexts(ModContextEnumProc* proc)
{
    if (!proc)
        return;
    forEachPlacement(this, [&](DerivedObject* d, int i) { return proc->proc(d->GetModContext(i)); });
}

INode* Modifier::GetNodeFromModContext(ModContext* mc)
{
    INode* found = nullptr;
    forEachPlacement(this, [&](DerivedObject* d, int i) {
        if (d->GetModContext(i) != mc)
            return true;
        found = nodeOf(d);
        return false;
    });
    return found;
}

INode* Modifier::GetNodeFromModData(LocalModData* md)
{
    INode* found = nullptr;
    // Without this test a null argument would match the first context that has no local data and
    // return an unrelated node.
    if (!md)
        return nullptr;
    forEachPlacement(this, [&](DerivedObject* d, int i) {
        if (d->GetModContext(i)->localData != md)
            return true;
        found = nodeOf(d);
        return false;
    });
    return found;
}

// ---- derived objects --------------------------------------------------------------------------------------

DerivedObject::~DerivedObject() { DeleteAllRefs(); }

// Takes ownership of mc, or makes an empty context when it is null. mMods and mContexts grow
// together because a modifier and its context are found by the same index.
void DerivedObject::AddModifier(Modifier* mod, ModContext* mc)
{
    mMods.Append(1, &mod);
    mContexts.emplace_back(mc ? mc : new ModContext);
    Modifier* none = nullptr;
    // The slot is emptied first so that ReplaceReference finds no earlier target there and does
    // the registering itself. Reference 0 is the object, so modifier i is reference i + 1: the
    // third modifier sits in mMods[2] and is reference 3.
    mMods[mMods.Count() - 1] = none;
    ReplaceReference(mMods.Count(), mod);
}

RefTargetHandle DerivedObject::GetReference(int i)
{
    if (i == 0)
        return mObj;
    if (i >= 1 && i <= mMods.Count())
        return mMods[i - 1];
    return nullptr;
}

void DerivedObject::SetReference(int i, RefTargetHandle t)
{
    if (i == 0)
        mObj = static_cast<Object*>(t);
    else if (i >= 1 && i <= mMods.Count())
        mMods[i - 1] = static_cast<Modifier*>(t);
}

RefResult DerivedObject::NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                          RefMessage message, bool)
{
    // A change of the object or a modifier is a change of the input of every modifier above it.
    int from = -1;
    if (hTarget == mObj)
        from = 0;
    // The search stops at the lowest match, so a modifier present twice also reaches its own upper
    // copy. With three modifiers, a change in mMods[1] gives from = 2 and notifies only mMods[2];
    // a change of the object gives 0 and notifies all three.
    for (int i = 0; i < mMods.Count() && from < 0; ++i)
        if (mMods[i] == hTarget)
            from = i + 1;
    if (from < 0)
        return REF_SUCCEED;
    for (int i = from; i < mMods.Count(); ++i)
        if (mMods[i])
            mMods[i]->NotifyInputChanged(changeInt, partID, message, mContexts[static_cast<std::size_t>(i)].get());
    return REF_SUCCEED;
}

ReferenceTarget* DerivedObject::Clone(RemapDir& remap)
{
    auto* d = new DerivedObject;
    d->SetObjRef(static_cast<Object*>(remap.CloneRef(mObj)));
    for (int i = 0; i < mMods.Count(); ++i) {
        // If the remap yields no clone, the new stack refers to the original modifier but still
        // gets its own context.
        auto* mod = static_cast<Modifier*>(remap.CloneRef(mMods[i]));
        // The clone's contexts carry copies of the local data.
        d->AddModifier(mod ? mod : mMods[i], new ModContext(*mContexts[static_cast<std::size_t>(i)]));
    }
    BaseClone(this, d, remap);
    return d;
}

// ---- nodes ------------------------------------------------------------------------------------------------

INode::INode(std::wstring name) : mName(std::move(name)) {}

INode::~INode()
{
    // mState.obj only borrows what mOwned holds, so it is cleared before the object is destroyed.
    mState.obj = nullptr;
    mOwned.reset();
    DeleteAllRefs();
}

void INode::SetReference(int i, RefTargetHandle t)
{
    if (i == 0) {
        mObjRef = static_cast<Object*>(t);
        mEvalValid = false;
    }
}

Matrix3 INode::GetObjectTM(TimeValue, Interval* valid)
{
    // The matrix doesn't depend on time, so the caller's interval is left as it was.
    if (valid)
        *valid &= FOREVER;
    return mTM;
}

DerivedObject* INode::GetOrMakeDerivedObject()
{
    if (mObjRef && mObjRef->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        return static_cast<DerivedObject*>(mObjRef);
    auto* d = new DerivedObject;
    // The wrapper must take the current object before SetObjectRef, which overwrites mObjRef with
    // the wrapper.
    d->SetObjRef(mObjRef);
    SetObjectRef(d);
    return d;
}

RefResult INode::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool)
{
    // Only the cache flag drops here; the stack runs again at the next EvalWorldState.
    if (message == REFMSG_CHANGE)
        mEvalValid = false;
    return REF_SUCCEED;
}

// The returned state belongs to the node, and its object lasts only until a re-evaluation or
// FreeWorldState. One time is cached: asking for 0, 10 and 0 again runs the stack three times.
const ObjectState& INode::EvalWorldState(TimeValue t, bool)
{
    if (mEvalValid && mEvalTime == t)
        return mState;
    mState.obj = nullptr;
    mOwned.reset();
    mEvalValid = false; // set again only when the whole stack ran (a modifier may throw)
    mEvalTime = t;
    Object* base = mObjRef;
    DerivedObject* dobj = nullptr;
    if (base && base->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        dobj = static_cast<DerivedObject*>(base);
        base = dobj->GetObjRef();
    }
    // A node without an object counts as evaluated, with a null obj in its state.
    if (!base) {
        mEvalValid = true;
        return mState;
    }
    RemapDir remap;
    // Modifiers change the object in place, so they work on a clone and the base stays intact for
    // the next run.
    mOwned.reset(static_cast<Object*>(base->Clone(remap)));
    if (!mOwned)
        return mState;
    ObjectState os{mOwned.get()};
    for (int i = 0; dobj && i < dobj->NumModifiers(); ++i) {
        Modifier* mod = dobj->GetModifier(i);
        if (!mod)
            continue;
        Class_ID in = mod->InputType();
        // A modifier whose input type can't be reached is skipped, and the object passes on
        // unchanged to the next one.
        if (!os.obj->IsSubClassOf(in)) {
            if (!os.obj->CanConvertToType(in))
                continue;
            Object* conv = os.obj->ConvertToType(t, in);
            if (!conv)
                continue;
            if (conv != os.obj) {
                // This destroys the object os.obj still points to, so os.obj must be redirected
                // before anything reads it.
                mOwned.reset(conv);
                os.obj = conv;
            }
        }
        mod->ModifyObject(t, *dobj->GetModContext(i), &os, this);
        if (os.obj != mOwned.get())
            mOwned.reset(os.obj); // a modifier that hands on a new object gives it to the pipeline
    }
    mState = os;
    mEvalValid = true;
    return mState;
}

void INode::FreeWorldState()
{
    mState.obj = nullptr;
    mOwned.reset();
    mEvalValid = false;
}

// The evaluated state isn't carried over; the copy builds its own from the cloned object
// reference.
ReferenceTarget* INode::Clone(RemapDir& remap)
{
    auto* n = new INode(mName);
    n->mTM = mTM;
    n->SetObjectRef(static_cast<Object*>(remap.CloneRef(mObjRef)));
    BaseClone(this, n, remap);
    return n;
}
