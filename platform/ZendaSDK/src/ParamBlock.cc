// Parameter block descriptors and blocks, their scene chunks, undo records and post-load callbacks.
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/ParamBlock.h"
#include "ZendaSDK/Util.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// These ids are written into saved scenes, so changing one makes Load pass over the chunks of
// existing files.
enum : std::uint16_t { kChunkVersion = 0x0100, kChunkValues = 0x0110 };

// Lets GetParamDef return a reference even for an undeclared id; the caller then sees a
// default-constructed definition.
const ParamDef& noDef()
{
    static const ParamDef none;
    return none;
}

} // namespace

// ---- descriptor -------------------------------------------------------------------------------------------

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const wchar_t* intName, int localName, ClassDesc2* desc, int fl,
                                 int ver, int refNo)
    : ID(id), int_name(intName ? intName : L""), local_name(localName), cd(desc), flags(fl), version(ver),
      ref_no(refNo)
{
    // The class descriptor keeps the bare pointer, so this descriptor must stay at its address for
    // as long as the class descriptor is in use.
    if (cd)
        cd->AddParamBlockDesc(this);
}

// The order of the Add calls fixes each parameter's index, and a block sizes its value array once,
// when constructed. All parameters must therefore be declared before the first block is created.
ParamBlockDesc2& ParamBlockDesc2::AddInt(ParamID id, const wchar_t* name, int fl, int stringId, int def, int low,
                                         int high)
{
    ParamDef d;
    d.ID = id, d.int_name = name, d.type = TYPE_INT, d.flags = fl, d.local_name = stringId;
    d.def.i = def, d.range_low.i = low, d.range_high.i = high, d.has_range = true;
    mDefs.push_back(d);
    return *this;
}

ParamBlockDesc2& ParamBlockDesc2::AddBool(ParamID id, const wchar_t* name, int fl, int stringId, bool def)
{
    ParamDef d;
    d.ID = id, d.int_name = name, d.type = TYPE_BOOL, d.flags = fl, d.local_name = stringId;
    // A bool is held as the integer 0 or 1. The range is filled in, but unlike the int and float
    // versions has_range is not set here.
    d.def.i = def ? 1 : 0, d.range_low.i = 0, d.range_high.i = 1;
    mDefs.push_back(d);
    return *this;
}

ParamBlockDesc2& ParamBlockDesc2::AddFloat(ParamID id, const wchar_t* name, int fl, int stringId, float def,
                                           float low, float high)
{
    ParamDef d;
    d.ID = id, d.int_name = name, d.type = TYPE_FLOAT, d.flags = fl, d.local_name = stringId;
    d.def.f = def, d.range_low.f = low, d.range_high.f = high, d.has_range = true;
    mDefs.push_back(d);
    return *this;
}

const ParamDef* ParamBlockDesc2::Find(ParamID id) const
{
    for (const ParamDef& d : mDefs)
        if (d.ID == id)
            return &d;
    return nullptr;
}

const ParamDef* ParamBlockDesc2::Find(const wchar_t* name) const
{
    // The null test comes first because comparing a string with a null pointer is undefined.
    for (const ParamDef& d : mDefs)
        if (name && d.int_name == name)
            return &d;
    return nullptr;
}

// ---- block ------------------------------------------------------------------------------------------------

class IParamBlock2::PostLoadInfo final : public IParamBlock2PostLoadInfo {
public:
    explicit PostLoadInfo(IParamBlock2* pb) : mPb(pb) {}
    // Reads the block at call time: the descriptor's version until Load meets a version chunk, and
    // the file's version after that.
    int GetVersion() override { return mPb->mStoredVersion; }

private:
    IParamBlock2* mPb;
};

namespace {

// Undo record of one parameter value.
class ParamRestore final : public RestoreObj {
public:
    ParamRestore(IParamBlock2* pb, int index, PB2Value before, PB2Value after)
        : mPb(pb), mIndex(index), mBefore(before), mAfter(after)
    {
    }
    void Restore(int) override { apply(mBefore); }
    void Redo() override { apply(mAfter); }
    const wchar_t* Description() override { return L"parameter"; }

private:
    // Uses SetRaw because SetValue could put a further undo record while this one is being
    // applied. Dependents are told in the same way as after an ordinary change.
    void apply(PB2Value v)
    {
        mPb->SetRaw(mIndex, v);
        mPb->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    IParamBlock2* mPb;
    int mIndex;
    PB2Value mBefore, mAfter;
};

} // namespace

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner)
    : mDesc(desc), mOwner(owner), mStoredVersion(desc->version), mSaveVersion(desc->version),
      mInfo(std::make_unique<PostLoadInfo>(this))
{
    // One slot for each declared parameter, in descriptor order, so an index from indexOf is valid
    // in both arrays.
    mValues.resize(static_cast<std::size_t>(desc->Count()));
    for (int i = 0; i < desc->Count(); ++i)
        mValues[static_cast<std::size_t>(i)] = desc->Def(i).def;
}

IParamBlock2* IParamBlock2::Create(ParamBlockDesc2* desc, ReferenceMaker* owner)
{
    return desc ? new IParamBlock2(desc, owner) : nullptr;
}

IParamBlock2::~IParamBlock2() = default;

const ParamDef& IParamBlock2::GetParamDef(ParamID id) const
{
    const ParamDef* d = mDesc->Find(id);
    return d ? *d : noDef();
}

// Returns the position of the first definition with this id, or -1 after a debug message that
// names the block and the kind of access. Callers must test for -1 before they index mValues.
int IParamBlock2::indexOf(ParamID id, const char* what) const
{
    for (int i = 0; i < mDesc->Count(); ++i)
        if (mDesc->Def(i).ID == id)
            return i;
    std::string name(mDesc->int_name.begin(), mDesc->int_name.end());
    DebugPrint("parameter block %s: %s of undeclared parameter id %d\n", name.c_str(), what, int(id));
    return -1;
}

int IParamBlock2::GetInt(ParamID id, TimeValue, int)
{
    int i = indexOf(id, "read");
    if (i < 0)
        return 0;
    const ParamDef& d = mDesc->Def(i);
    // A float parameter read as an integer is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    return d.type == TYPE_FLOAT ? static_cast<int>(mValues[static_cast<std::size_t>(i)].f) : mValues[static_cast<std::size_t>(i)].i;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue, int)
{
    int i = indexOf(id, "read");
    if (i < 0)
        return 0.0f;
    const ParamDef& d = mDesc->Def(i);
    return d.type == TYPE_FLOAT ? mValues[static_cast<std::size_t>(i)].f : static_cast<float>(mValues[static_cast<std::size_t>(i)].i);
}

// Values do not vary with time, so intersecting with FOREVER leaves the caller's interval as it
// was. For an undeclared id, v becomes 0 and the result is false.
bool IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex)
{
    ivalid &= FOREVER;
    v = GetInt(id, t, tabIndex);
    return mDesc->Find(id) != nullptr;
}

bool IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex)
{
    ivalid &= FOREVER;
    v = GetFloat(id, t, tabIndex);
    return mDesc->Find(id) != nullptr;
}

bool IParamBlock2::GetValue(ParamID id, TimeValue t, bool& v, Interval& ivalid, int tabIndex)
{
    ivalid &= FOREVER;
    v = GetInt(id, t, tabIndex) != 0;
    return mDesc->Find(id) != nullptr;
}

// Every SetValue ends here. The value is converted to the declared type before it is stored, since
// readers pick the union member by that type: 0.25f becomes 1 in a bool parameter and 0 in an int
// one.
bool IParamBlock2::set(ParamID id, PB2Value v, ParamType2 given)
{
    int i = indexOf(id, "write");
    if (i < 0)
        return false;
    const ParamDef& d = mDesc->Def(i);
    PB2Value stored{};
    if (d.type == TYPE_FLOAT)
        stored.f = given == TYPE_FLOAT ? v.f : static_cast<float>(v.i);
    else if (d.type == TYPE_BOOL)
        stored.i = (given == TYPE_FLOAT ? v.f != 0.0f : v.i != 0) ? 1 : 0;
    else
        stored.i = given == TYPE_FLOAT ? static_cast<int>(v.f) : v.i;
    PB2Value before = mValues[static_cast<std::size_t>(i)];
    mValues[static_cast<std::size_t>(i)] = stored;
    // The record gets the converted value, so a redo restores exactly what was stored and needs no
    // second conversion.
    if (theHold.Holding())
        theHold.Put(new ParamRestore(this, i, before, stored));
    // Set ahead of the notification, so that handlers looking for the changed parameter already
    // find this id.
    mLastChanged = id;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return true;
}

bool IParamBlock2::SetValue(ParamID id, TimeValue, int v, int)
{
    PB2Value x{};
    x.i = v;
    return set(id, x, TYPE_INT);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue, float v, int)
{
    PB2Value x{};
    x.f = v;
    return set(id, x, TYPE_FLOAT);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, bool v, int tabIndex) { return SetValue(id, t, v ? 1 : 0, tabIndex); }

BaseInterface* IParamBlock2::GetInterface(Interface_ID id)
{
    // The object returned belongs to the block and is valid only while the block lives.
    if (id == IPARAMBLOCK2POSTLOADINFO_ID)
        return mInfo.get();
    return ReferenceTarget::GetInterface(id);
}

ReferenceTarget* IParamBlock2::Clone(RemapDir& remap)
{
    // The clone starts without an owner, as it will belong to another maker than the original.
    // BaseClone then enters the pair in remap, so other references to this block lead to the same
    // clone.
    auto* pb = new IParamBlock2(mDesc, nullptr);
    pb->mValues = mValues;
    pb->mStoredVersion = mStoredVersion;
    pb->mSaveVersion = mSaveVersion;
    BaseClone(this, pb, remap);
    return pb;
}

IOResult IParamBlock2::Save(ISave* isave)
{
    isave->BeginChunk(kChunkVersion);
    std::int32_t v = mSaveVersion;
    isave->WriteValue(v);
    isave->EndChunk();
    isave->BeginChunk(kChunkValues);
    std::int32_t n = mDesc->Count();
    isave->WriteValue(n);
    for (int i = 0; i < mDesc->Count(); ++i) {
        std::int16_t id = mDesc->Def(i).ID;
        // The raw 32 bits are written whatever the type, so a float goes out as its bit pattern:
        // 1.0f is saved as 0x3F800000. Load puts the bits back the same way.
        std::int32_t bits = mValues[static_cast<std::size_t>(i)].i;
        isave->WriteValue(id);
        isave->WriteValue(bits);
    }
    return isave->EndChunk();
}

// Values are matched by id and not by position, so parameters may be reordered between versions.
// Ids no longer declared are ignored, and parameters absent from the file keep their defaults.
IOResult IParamBlock2::Load(ILoad* iload)
{
    IOResult r;
    while ((r = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kChunkVersion) {
            std::int32_t v = 0;
            if (iload->ReadValue(v) != IO_OK)
                return IO_ERROR;
            mStoredVersion = v;
        } else if (iload->CurChunkID() == kChunkValues) {
            int n = 0;
            // One record takes 6 bytes: 2 for the id and 4 for the value bits. This must follow
            // any change to what Save writes.
            if (iload->ReadCount(n, 6) != IO_OK)
                return IO_ERROR;
            for (int k = 0; k < n; ++k) {
                std::int16_t id = 0;
                std::int32_t bits = 0;
                if (iload->ReadValue(id) != IO_OK || iload->ReadValue(bits) != IO_OK)
                    return IO_ERROR;
                for (int i = 0; i < mDesc->Count(); ++i)
                    if (mDesc->Def(i).ID == id)
                        mValues[static_cast<std::size_t>(i)].i = bits;
            }
        }
        // Chunks with an unknown id come straight here and do not fail the load.
        if (iload->CloseChunk() != IO_OK)
            return IO_ERROR;
    }
    // IO_END is the normal way out of the loop; any other result means that a chunk could not be
    // opened.
    return r == IO_END ? IO_OK : IO_ERROR;
}

// ---- post-load callbacks ----------------------------------------------------------------------------------

namespace {
std::mutex gPostLoadMutex;
std::map<ILoad*, std::vector<PostLoadCallback*>>& postLoadTable()
{
    // Built on first use, so callbacks can be registered before this file's other statics are
    // constructed.
    static std::map<ILoad*, std::vector<PostLoadCallback*>> t;
    return t;
}
} // namespace

void RegisterPostLoadCallback(ILoad* iload, PostLoadCallback* cb)
{
    if (!iload || !cb)
        return;
    std::lock_guard<std::mutex> lock(gPostLoadMutex);
    postLoadTable()[iload].push_back(cb);
}

// Empties the loader's entry as it reads it, so a second call for the same loader returns nothing
// unless more callbacks were registered in between.
std::vector<PostLoadCallback*> TakePostLoadCallbacks(ILoad* iload)
{
    std::vector<PostLoadCallback*> out;
    {
        std::lock_guard<std::mutex> lock(gPostLoadMutex);
        auto it = postLoadTable().find(iload);
        if (it == postLoadTable().end())
            return out;
        out.swap(it->second);
        postLoadTable().erase(it);
    }
    // Runs after the lock is released, so Priority() may itself register callbacks. Lower
    // priorities come first and equal ones keep their order of registration: 5, 1, 5 becomes 1,
    // first 5, second 5.
    std::stable_sort(out.begin(), out.end(),
                     [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
    return out;
}
