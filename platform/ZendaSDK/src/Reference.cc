// References, change propagation, cloning and class descriptors.
#include "ZendaSDK/FunctionPublishing.h"
#include "ZendaSDK/ParamBlock.h"
#include "ZendaSDK/Reference.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

Animatable::~Animatable() = default;

void Animatable::GetClassName(WStr& s, bool) const { s = WStr(L""); }

BaseInterface* Animatable::GetInterface(Interface_ID) { return nullptr; }

// ---- remap ------------------------------------------------------------------------------------------------

ReferenceTarget* RemapDir::CloneRef(ReferenceTarget* from)
{
    if (!from)
        return nullptr;
    // A target reached along several paths is cloned once, so what was shared in the original
    // stays shared in the copy.
    if (ReferenceTarget* done = FindMapping(from))
        return done;
    // Clone receives this same map, so the targets it clones in turn are looked up and recorded
    // here too.
    ReferenceTarget* to = from->Clone(*this);
    if (to)
        mMap[from] = to;
    return to;
}

ReferenceTarget* RemapDir::FindMapping(ReferenceTarget* from) const
{
    auto it = mMap.find(from);
    return it == mMap.end() ? nullptr : it->second;
}

// ---- makers and targets -----------------------------------------------------------------------------------

namespace {

void removeDependent(ReferenceTarget* target, std::vector<ReferenceMaker*>& deps, ReferenceMaker* maker)
{
    (void)target;
    // Removes one entry only. A maker that holds the target in two slots is listed twice, and
    // clearing one slot must leave the other entry in place.
    auto it = std::find(deps.begin(), deps.end(), maker);
    if (it != deps.end())
        deps.erase(it);
}

} // namespace

ReferenceMaker::~ReferenceMaker() = default;

RefResult ReferenceMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool)
{
    return REF_SUCCEED;
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle newtarg, bool delOld)
{
    if (which < 0 || which >= NumRefs())
        return REF_FAIL;
    ReferenceTarget* old = GetReference(which);
    // Setting the same target again must stop here, or the old target could be deleted below while
    // it is still wanted.
    if (old == newtarg)
        return REF_SUCCEED;
    // The order matters: the old target forgets this maker, the slot changes, the new target
    // learns of it, and only then may the old one be deleted.
    if (old)
        removeDependent(old, old->mDependents, this);
    SetReference(which, newtarg);
    if (newtarg)
        newtarg->mDependents.push_back(this);
    // Deleted only when no other maker depends on it, and scene nodes are never deleted this way.
    // Its own references go first, while its virtual methods still work.
    if (old && delOld && old->mDependents.empty() && old->SuperClassID() != BASENODE_CLASS_ID) {
        old->DeleteAllRefs();
        old->DeleteThis();
    }
    return REF_SUCCEED;
}

void ReferenceMaker::DeleteAllRefs()
{
    for (int i = 0; i < NumRefs(); ++i)
        if (GetReference(i))
            ReplaceReference(i, nullptr, true);
}

ReferenceTarget::~ReferenceTarget()
{
    // Makers still pointing here lose the reference (their own lifetime is not ours to end).
    std::vector<ReferenceMaker*> deps;
    // The list is taken out first, so a handler that changes mDependents does not disturb the
    // loop.
    deps.swap(mDependents);
    for (ReferenceMaker* m : deps) {
        // Calls SetReference directly because ReplaceReference would edit the dependents list and
        // might try to delete this object a second time.
        for (int i = 0; i < m->NumRefs(); ++i)
            if (m->GetReference(i) == this)
                m->SetReference(i, nullptr);
        PartID parts = PART_ALL;
        m->NotifyRefChanged(FOREVER, this, parts, REFMSG_TARGET_DELETED, false);
    }
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            bool propagate)
{
    std::vector<ReferenceMaker*> deps = mDependents; // a handler may change the list
    for (ReferenceMaker* dep : deps) {
        // An earlier handler may have dropped this maker or even destroyed it, so the pointer is
        // used only if it is still in the live list.
        if (std::find(mDependents.begin(), mDependents.end(), dep) == mDependents.end())
            continue;
        // A fresh copy for each dependent: a handler may narrow it, and the narrowed parts travel
        // up that branch without affecting the others.
        PartID parts = partID;
        RefResult r = dep->NotifyRefChanged(changeInt, this, parts, message, propagate);
        // REF_STOP ends the message for this branch alone; the remaining dependents still get it.
        if (r != REF_STOP && propagate && dep->IsRefTarget())
            static_cast<ReferenceTarget*>(dep)->NotifyDependents(changeInt, parts, message, propagate);
    }
    return REF_SUCCEED;
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap)
{
    if (from && to)
        remap.AddEntry(from, to);
}

// Has to happen in this destructor, because by the time the base destructor runs the overrides
// that reach the reference are gone.
SingleRefMaker::~SingleRefMaker() { DeleteAllRefs(); }

// ---- class descriptors ------------------------------------------------------------------------------------

ClassDesc::~ClassDesc() = default;

void ClassDesc::AddInterface(FPInterfaceDesc* fpi)
{
    if (fpi && std::find(mInterfaces.begin(), mInterfaces.end(), fpi) == mInterfaces.end())
        mInterfaces.push_back(fpi);
}

FPInterfaceDesc* ClassDesc::GetInterfaceAt(int i) const
{
    return i >= 0 && i < NumInterfaces() ? mInterfaces[static_cast<std::size_t>(i)] : nullptr;
}

FPInterfaceDesc* ClassDesc::GetInterface(Interface_ID id) const
{
    for (FPInterfaceDesc* d : mInterfaces)
        if (d->GetID() == id)
            return d;
    return nullptr;
}

FPInterfaceDesc* ClassDesc::GetInterface(const wchar_t* name) const
{
    for (FPInterfaceDesc* d : mInterfaces)
        if (name && d->internal_name == name)
            return d;
    return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd)
{
    if (pbd && std::find(mBlocks.begin(), mBlocks.end(), pbd) == mBlocks.end())
        mBlocks.push_back(pbd);
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) const
{
    return i >= 0 && i < NumParamBlockDescs() ? mBlocks[static_cast<std::size_t>(i)] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(short id) const
{
    for (ParamBlockDesc2* d : mBlocks)
        if (d->ID == id)
            return d;
    return nullptr;
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner)
{
    if (!owner)
        return;
    // Only blocks flagged P_AUTO_CONSTRUCT are made. Going through ReplaceReference, and not
    // SetReference, enters the owner as a dependent, so it hears of parameter changes.
    for (ParamBlockDesc2* d : mBlocks)
        if (d->flags & P_AUTO_CONSTRUCT)
            owner->ReplaceReference(d->ref_no, IParamBlock2::Create(d, owner));
}

namespace ZendaSDK::Util {
namespace {

std::map<void*, std::string>& languages()
{
    static std::map<void*, std::string> l;
    return l;
}

// "de_DE.UTF-8" -> "de-DE"; empty when the text is not of the form ll_CC.
std::string languageOf(const char* lang)
{
    std::string s = lang ? lang : "";
    s = s.substr(0, s.find_first_of(".@"));
    // "C" fails on length. "POSIX" does have five characters but no underscore in third place, so
    // it gives empty as well.
    if (s.size() != 5 || s[2] != '_')
        return {};
    s[2] = '-';
    return s;
}

} // namespace

// ZENDA_LANGUAGE wins and is taken as written, then LANG if it has the form ll_CC, and finally
// en-US.
void UseLanguagePackLocale(void* hInstance)
{
    std::string language;
    if (const char* set = std::getenv("ZENDA_LANGUAGE"); set && *set)
        language = set;
    if (language.empty())
        language = languageOf(std::getenv("LANG"));
    if (language.empty())
        language = "en-US";
    languages()[hInstance] = language;
}

std::string LanguagePackLocale(void* hInstance)
{
    // Uses find because operator[] would add an empty entry for a module that never chose a
    // language.
    auto it = languages().find(hInstance);
    return it == languages().end() ? std::string("en-US") : it->second;
}

} // namespace ZendaSDK::Util
