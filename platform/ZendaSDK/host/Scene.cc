// Scene nodes, saving, loading and cloning.
#include "Scene.h"

#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/ParamBlock.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace ZendaHost {
namespace {

// Scene file chunks.
enum : std::uint16_t {
    // At the top level the header comes first, then the modifier table and the nodes. A kModifier
    // holds kClass, kOwnData and one kRef per reference (kRefIndex, then kRefBlock or kClass, then
    // kRefData). A kNode holds kName, kTM, kObject (kClass, kObjectData, kValidity) and one
    // kStackEntry per modifier (kStackIndex, kLocalData). The ids are stored in files, so a
    // changed value makes earlier files unreadable; a new id is passed over by Load where it is
    // not known.
    kHeader = 0x5300,
    kModifierTable = 0x5310,
    kModifier = 0x5311,
    kClass = 0x5312,
    kOwnData = 0x5313,
    kRef = 0x5315,
    kRefIndex = 0x5316,
    kRefBlock = 0x5317,
    kRefClass = 0x5318,
    kRefData = 0x5319,
    kNode = 0x5320,
    kName = 0x5321,
    kTM = 0x5322,
    kObject = 0x5323,
    kObjectData = 0x5324,
    kValidity = 0x5325,
    kStackEntry = 0x5326,
    kStackIndex = 0x5327,
    kLocalData = 0x5328,
    kSeams = 0x5329,
    kSeamMesh = 0x532A,
};
// Load accepts exactly this number, so raising it refuses every file written before.
constexpr std::uint32_t kSceneVersion = 1;

std::string hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string narrow(const wchar_t* w) { return WStr(w ? w : L"").ToUTF8(); }

std::wstring widen(const std::string& s)
{
    // Names are ASCII in practice; other bytes are carried through one by one.
    std::wstring w;
    // The loop variable is unsigned so that a byte such as 0xE9 stays 0xE9 and is not
    // sign-extended into a huge or negative wchar_t.
    for (unsigned char c : s)
        w += static_cast<wchar_t>(c);
    return w;
}

// Keeps objects alive while a load is assembled (references to every modifier of the table).
class Keeper final : public ReferenceMaker {
public:
    // The references must go here: once this destructor has ended, virtual calls no longer reach
    // this class's GetReference and SetReference.
    ~Keeper() override { DeleteAllRefs(); }
    int NumRefs() override { return static_cast<int>(mRefs.size()); }
    RefTargetHandle GetReference(int i) override { return mRefs[static_cast<std::size_t>(i)]; }
    void Add(ReferenceTarget* t)
    {
        // The empty slot comes first, so that the index given to ReplaceReference is already
        // valid.
        mRefs.push_back(nullptr);
        ReplaceReference(NumRefs() - 1, t);
    }

protected:
    void SetReference(int i, RefTargetHandle t) override { mRefs[static_cast<std::size_t>(i)] = t; }

private:
    std::vector<ReferenceTarget*> mRefs;
};

// The type of v sets the number of bytes written, so the reader must use the same type; hence the
// explicit std::int32_t and std::int16_t at the calls.
template <class T>
void writeChunk(ISave* s, std::uint16_t id, const T& v)
{
    s->BeginChunk(id);
    s->WriteValue(v);
    s->EndChunk();
}

void writeClass(ISave* s, Class_ID id)
{
    s->BeginChunk(kClass);
    s->WriteValue(id.PartA());
    s->WriteValue(id.PartB());
    s->EndChunk();
}

// Layout: the number of lines, then for each line its flags, its number of points and the points.
// Only the position of a point is kept.
IOResult saveSeams(ISave* s, const LinearShape& shape)
{
    s->BeginChunk(kSeams);
    std::int32_t lines = shape.shape.numLines();
    s->WriteValue(lines);
    for (int l = 0; l < lines; ++l) {
        const PolyLine& line = const_cast<LinearShape&>(shape).shape[l];
        std::int32_t flags = static_cast<std::int32_t>(line.flags), n = line.numPts();
        s->WriteValue(flags);
        s->WriteValue(n);
        for (int i = 0; i < n; ++i)
            s->WriteValue(line.pts[i].p);
    }
    return s->EndChunk();
}

bool loadSeams(ILoad* l, LinearShape& shape)
{
    // A line takes at least 8 bytes, four for its flags and four for its number of points, and
    // that is the element size given with the count.
    int lines = 0;
    if (l->ReadCount(lines, 8) != IO_OK)
        return false;
    shape.shape.SetNumLines(lines);
    for (int k = 0; k < lines; ++k) {
        std::int32_t flags = 0;
        int n = 0;
        if (l->ReadValue(flags) != IO_OK || l->ReadCount(n, sizeof(Point3)) != IO_OK)
            return false;
        PolyLine& line = shape.shape[k];
        line.flags = static_cast<DWORD>(flags);
        line.SetNumPts(n);
        for (int i = 0; i < n; ++i)
            if (l->ReadValue(line.pts[i].p) != IO_OK)
                return false;
    }
    return true;
}

// The chunk is closed even when the mesh fails to write, so the nesting stays balanced, and the
// first failure is returned in preference to that of EndChunk.
IOResult saveObjectData(ISave* s, Object* obj)
{
    Class_ID id = obj->ClassID();
    s->BeginChunk(kObjectData);
    IOResult r = IO_OK;
    if (id == polyObjectClassID)
        r = static_cast<PolyObject*>(obj)->mm.Save(s);
    else if (id == triObjectClassID)
        r = static_cast<TriObject*>(obj)->mesh.Save(s);
    else if (id == booleanSeamObjectClassID) {
        // This object has two parts, a mesh and its seam lines. The mesh gets a chunk of its own
        // so that readObjectData can tell them apart.
        auto* b = static_cast<BooleanSeamObject*>(obj);
        s->BeginChunk(kSeamMesh);
        r = b->mm.Save(s);
        s->EndChunk();
        if (r == IO_OK)
            r = saveSeams(s, b->seams);
    }
    IOResult e = s->EndChunk();
    return r != IO_OK ? r : e;
}

} // namespace

ClassDesc* ClassOf(const Scene& scene, Animatable* a) { return a ? scene.FindClass(a->ClassID()) : nullptr; }

Scene::~Scene()
{
    // The list is emptied before the nodes are deleted, so code that runs during a deletion finds
    // no half-deleted nodes in the scene.
    std::vector<INode*> nodes;
    nodes.swap(mNodes);
    for (INode* n : nodes)
        delete n;
}

void Scene::AddClasses(const std::vector<ClassDesc*>& classes)
{
    // Null and repeated descriptors are passed over. The order of adding matters, since both
    // FindClass methods return the first match.
    for (ClassDesc* c : classes)
        if (c && std::find(mClasses.begin(), mClasses.end(), c) == mClasses.end())
            mClasses.push_back(c);
}

ClassDesc* Scene::FindClass(Class_ID id) const
{
    for (ClassDesc* c : mClasses)
        if (c->ClassID() == id)
            return c;
    return nullptr;
}

ClassDesc* Scene::FindClass(const std::string& name) const
{
    for (ClassDesc* c : mClasses)
        if (narrow(c->NonLocalizedClassName()) == name || narrow(c->InternalName()) == name)
            return c;
    return nullptr;
}

INode* Scene::FindNode(const std::string& name) const
{
    // Names need not be unique, as AddNode does not check them; the node added first is found.
    for (INode* n : mNodes)
        if (narrow(n->GetName()) == name)
            return n;
    return nullptr;
}

// The scene owns the node from here on: DeleteNode, a successful Load or the scene's destructor
// deletes it.
INode* Scene::AddNode(const std::string& name, Object* obj)
{
    auto* n = new INode(widen(name));
    n->SetObjectRef(obj);
    mNodes.push_back(n);
    return n;
}

void Scene::DeleteNode(INode* node)
{
    // A node that is not in this scene, null included, is left alone.
    auto it = std::find(mNodes.begin(), mNodes.end(), node);
    if (it == mNodes.end())
        return;
    mNodes.erase(it);
    // The hold is cleared while the node still exists, so nothing recorded there can refer to it
    // after the deletion.
    theHold.Clear();
    delete node;
}

INode* Scene::CloneNode(INode* node, const std::string& newName)
{
    BroadcastNotification(NOTIFY_PRE_NODES_CLONED);
    RemapDir remap;
    auto* clone = static_cast<INode*>(remap.CloneRef(node));
    clone->SetName(widen(newName));
    // The clone has its new name and its place in the list before the second notification, so a
    // listener can already find it with FindNode.
    mNodes.push_back(clone);
    INodeTab sources, clones;
    sources.Append(1, &node);
    clones.Append(1, &clone);
    // The two tables run in parallel, source i with clone i. They live on the stack, so a listener
    // must not keep pointers to them after the broadcast.
    NodesClonedInfo info{&sources, &clones};
    BroadcastNotification(NOTIFY_POST_NODES_CLONED, &info);
    return clone;
}

// ---- saving -----------------------------------------------------------------------------------------------

bool Scene::Save(const std::string& path, std::string& error)
{
    std::unique_ptr<ISave> s = ISave::ToFile(path);
    if (!s->Ok()) {
        error = "save " + path + ": cannot open the file";
        return false;
    }
    writeChunk(s.get(), kHeader, kSceneVersion);

    // The modifier table: every modifier once, so instances stay shared.
    std::vector<Modifier*> mods;
    std::map<Modifier*, int> index;
    for (INode* n : mNodes)
        if (Object* o = n->GetObjectRef(); o && o->SuperClassID() == GEN_DERIVOB_CLASS_ID)
            for (int i = 0; i < static_cast<DerivedObject*>(o)->NumModifiers(); ++i) {
                Modifier* m = static_cast<DerivedObject*>(o)->GetModifier(i);
                // The map gives each modifier its position in mods, and emplace refuses one it has
                // already. Stacks A, B and B, C give the table A, B, C, and the second node's
                // entries become 1 and 2.
                if (index.emplace(m, static_cast<int>(mods.size())).second)
                    mods.push_back(m);
            }
    // A failure does not stop the writing: every chunk is still closed, and r makes Save return
    // false at the end.
    IOResult r = IO_OK;
    s->BeginChunk(kModifierTable);
    for (Modifier* m : mods) {
        s->BeginChunk(kModifier);
        writeClass(s.get(), m->ClassID());
        // The own data comes before the references because the reader checks each reference index
        // against NumRefs(), which may depend on that data.
        s->BeginChunk(kOwnData);
        if (IOResult x = m->Save(s.get()); x != IO_OK)
            r = x;
        s->EndChunk();
        for (int i = 0; i < m->NumRefs(); ++i) {
            ReferenceTarget* t = m->GetReference(i);
            // Empty slots are not written. The index is stored with each reference, so with slots
            // 0 and 2 filled the file holds 0 and 2 and the gap survives.
            if (!t)
                continue;
            s->BeginChunk(kRef);
            writeChunk(s.get(), kRefIndex, std::int32_t(i));
            // A parameter block is stored by its block id, because readRef makes it again from the
            // description that the modifier's class holds; any other target is made again from its
            // class id.
            if (t->SuperClassID() == 0x82)
                writeChunk(s.get(), kRefBlock, std::int16_t(static_cast<IParamBlock2*>(t)->ID()));
            else
                writeClass(s.get(), t->ClassID());
            // The data goes last: readRef refuses it until it knows the index and has made the
            // target.
            s->BeginChunk(kRefData);
            if (IOResult x = t->Save(s.get()); x != IO_OK)
                r = x;
            s->EndChunk();
            s->EndChunk();
        }
        s->EndChunk();
    }
    s->EndChunk();

    for (INode* n : mNodes) {
        s->BeginChunk(kNode);
        std::string name = narrow(n->GetName());
        s->BeginChunk(kName);
        s->WriteBytes(name.data(), name.size());
        s->EndChunk();
        Matrix3 tm = n->GetObjectTM(0);
        s->BeginChunk(kTM);
        for (int row = 0; row < 4; ++row)
            s->WriteValue(tm.GetRow(row));
        s->EndChunk();
        Object* o = n->GetObjectRef();
        // A node with modifiers refers to a derived object. Only the base object below it is
        // written as kObject; the modifiers follow as stack entries that point into the table.
        DerivedObject* d = o && o->SuperClassID() == GEN_DERIVOB_CLASS_ID ? static_cast<DerivedObject*>(o) : nullptr;
        Object* base = d ? d->GetObjRef() : o;
        if (base) {
            s->BeginChunk(kObject);
            writeClass(s.get(), base->ClassID());
            if (IOResult x = saveObjectData(s.get(), base); x != IO_OK)
                r = x;
            s->BeginChunk(kValidity);
            // One start and end pair is written for each channel, without a count, so a change of
            // NUM_OBJ_CHANNELS changes the file's layout.
            for (int c = 0; c < NUM_OBJ_CHANNELS; ++c) {
                Interval iv = base->ChannelValidity(0, c);
                s->WriteValue(iv.Start());
                s->WriteValue(iv.End());
            }
            s->EndChunk();
            s->EndChunk();
        }
        // Entries are written from modifier 0 upwards and the reader appends them, which keeps the
        // order of the stack. Without a derived object the loop does not run.
        for (int i = 0; d && i < d->NumModifiers(); ++i) {
            s->BeginChunk(kStackEntry);
            writeChunk(s.get(), kStackIndex, std::int32_t(index[d->GetModifier(i)]));
            // Local data belongs to one modifier on one node, so it is stored with the stack entry
            // and not in the table, where a shared modifier appears once.
            if (LocalModData* ld = d->GetModContext(i)->localData) {
                s->BeginChunk(kLocalData);
                if (IOResult x = d->GetModifier(i)->SaveLocalData(s.get(), ld); x != IO_OK)
                    r = x;
                s->EndChunk();
            }
            s->EndChunk();
        }
        s->EndChunk();
    }
    // Close stands first in the test so that the file is closed even when r already holds a
    // failure.
    if (s->Close() != IO_OK || r != IO_OK) {
        error = "save " + path + ": writing failed";
        return false;
    }
    return true;
}

// ---- loading ----------------------------------------------------------------------------------------------

struct Scene::Reader {
    const Scene& scene;
    ILoad* l;
    std::string where; // "node NAME" or "modifier K"
    std::string error;

    // Only the first reason is kept: it comes from the innermost reader, and the callers that fail
    // after it would only blur it. The result is always false, so a reader can write "return
    // fail(...)" or "test || fail(...)". A message reads like "node Box, chunk 0x5322: truncated
    // value".
    bool fail(const std::string& why)
    {
        if (error.empty()) {
            std::string chunk = l->Depth() > 0 ? hex(l->CurChunkID()) : std::string("top");
            error = where + ", chunk " + chunk + ": " + why;
            if (l->HasError())
                error += " (" + l->ErrorText() + ")";
        }
        return false;
    }

    template <class T>
    bool readValueChunk(T& v)
    {
        return l->ReadValue(v) == IO_OK || fail("truncated value");
    }

    bool readClass(Class_ID& id)
    {
        DWORD a = 0, b = 0;
        if (l->ReadValue(a) != IO_OK || l->ReadValue(b) != IO_OK)
            return fail("truncated class id");
        id = Class_ID(a, b);
        return true;
    }

    // Opens each chunk inside the open one in turn and hands its id to f, which reads it; closes it after.
    // False as soon as f fails or a chunk is bad.
    template <class F>
    bool eachChunk(F&& f)
    {
        // Calls nest: f may run eachChunk again on the chunk just opened. When f fails the chunk
        // stays open, since the whole load is given up then. Any result other than IO_OK and
        // IO_ERROR counts as the normal end of the enclosing chunk.
        IOResult r;
        while ((r = l->OpenChunk()) == IO_OK) {
            if (!f(l->CurChunkID()))
                return false;
            if (l->CloseChunk() != IO_OK)
                return fail("bad chunk");
        }
        return r != IO_ERROR || fail("bad chunk");
    }

    std::string unknown(const char* what, Class_ID cid)
    {
        return std::string("unknown ") + what + " (" + hex(cid.PartA()) + ", " + hex(cid.PartB()) + ")";
    }

    // Reads the chunks of one modifier of the table.
    bool readModifier(Keeper& keep, std::vector<Modifier*>& mods)
    {
        Modifier* mod = nullptr;
        bool ok = eachChunk([&](std::uint16_t id) {
            if (id == kClass) {
                Class_ID cid;
                if (!readClass(cid))
                    return false;
                ClassDesc* cd = scene.FindClass(cid);
                // Create returns an untyped pointer, so the super class is checked before the
                // result is cast to Modifier.
                if (!cd || cd->SuperClassID() != OSM_CLASS_ID)
                    return fail(unknown("modifier class", cid));
                if (mod)
                    return fail("two classes for one modifier");
                mod = static_cast<Modifier*>(cd->Create(true));
                if (!mod)
                    return fail("the class made no modifier");
                // The keeper takes its reference at once, so a modifier whose later chunks fail is
                // still released. Its position in mods is the number that the stack entries use.
                keep.Add(mod);
                mods.push_back(mod);
            } else if (id == kOwnData) {
                if (!mod)
                    return fail("modifier data before its class");
                if (mod->Load(l) != IO_OK)
                    return fail("the modifier's reader failed");
            } else if (id == kRef) {
                if (!mod)
                    return fail("reference before its class");
                return readRef(mod);
            }
            return true;
        });
        return ok && (mod || fail("modifier without class"));
    }

    bool readRef(Modifier* mod)
    {
        int index = -1;
        // The target belongs to this pointer until the modifier takes it over. If the reading
        // stops before that, the deleter drops the target's own references and then deletes it.
        std::unique_ptr<ReferenceTarget, void (*)(ReferenceTarget*)> target(nullptr, [](ReferenceTarget* t) {
            t->DeleteAllRefs();
            t->DeleteThis();
        });
        return eachChunk([&](std::uint16_t id) {
            if (id == kRefIndex) {
                std::int32_t i = -1;
                if (!readValueChunk(i))
                    return false;
                if (i < 0 || i >= mod->NumRefs())
                    return fail("reference " + std::to_string(i) + " out of range");
                index = i;
            } else if (id == kRefBlock) {
                std::int16_t bid = 0;
                if (!readValueChunk(bid))
                    return false;
                // Only a ClassDesc2 describes parameter blocks; for any other descriptor the cast
                // gives null and the block is refused as unknown.
                auto* cd = dynamic_cast<ClassDesc2*>(scene.FindClass(mod->ClassID()));
                ParamBlockDesc2* pbd = cd ? cd->GetParamBlockDescByID(bid) : nullptr;
                if (!pbd)
                    return fail("unknown parameter block " + std::to_string(bid));
                target.reset(IParamBlock2::Create(pbd, mod));
            } else if (id == kClass) {
                Class_ID cid;
                if (!readClass(cid))
                    return false;
                ClassDesc* cd = scene.FindClass(cid);
                // As with modifiers, the super class is checked before the untyped result is cast.
                void* made = cd && cd->SuperClassID() == REF_TARGET_CLASS_ID ? cd->Create(true) : nullptr;
                if (!made)
                    return fail(unknown("class", cid));
                target.reset(static_cast<ReferenceTarget*>(made));
            } else if (id == kRefData) {
                if (!target || index < 0)
                    return fail("reference data before its kind");
                if (target->Load(l) != IO_OK)
                    return fail("the reference's reader failed");
                // After release() the target is null, so a second data chunk in the same reference
                // is refused by the test above.
                mod->ReplaceReference(index, target.release());
            }
            return true;
        });
    }

    // Reads the mesh data of a base object of a known class.
    bool readObjectData(Object* obj)
    {
        if (obj->ClassID() == polyObjectClassID)
            return static_cast<PolyObject*>(obj)->mm.Load(l) == IO_OK;
        if (obj->ClassID() == triObjectClassID)
            return static_cast<TriObject*>(obj)->mesh.Load(l) == IO_OK;
        // The cast needs no test because readObject makes objects of just three classes, and the
        // other two have returned by now.
        auto* b = static_cast<BooleanSeamObject*>(obj);
        return eachChunk([&](std::uint16_t id) {
            if (id == kSeamMesh)
                return b->mm.Load(l) == IO_OK;
            return id != kSeams || loadSeams(l, b->seams);
        });
    }

    Object* readObject()
    {
        std::unique_ptr<Object> obj;
        bool ok = eachChunk([&](std::uint16_t id) {
            if (id == kClass) {
                Class_ID cid;
                if (!readClass(cid))
                    return false;
                if (obj)
                    return fail("two classes for one object");
                if (cid == polyObjectClassID)
                    obj = std::make_unique<PolyObject>();
                else if (cid == triObjectClassID)
                    obj = std::make_unique<TriObject>();
                else if (cid == booleanSeamObjectClassID)
                    obj = std::make_unique<BooleanSeamObject>();
                else
                    return fail(unknown("object class", cid));
            } else if (id == kObjectData) {
                if (!obj)
                    return fail("object data before its class");
                if (!readObjectData(obj.get()))
                    return fail("the object's mesh does not read");
            } else if (id == kValidity) {
                if (!obj)
                    return fail("validity before the class");
                for (int c = 0; c < NUM_OBJ_CHANNELS; ++c) {
                    TimeValue a = 0, b = 0;
                    if (l->ReadValue(a) != IO_OK || l->ReadValue(b) != IO_OK)
                        return fail("truncated validity");
                    obj->SetChannelValidity(c, Interval(a, b));
                }
            }
            return true;
        });
        // With ok true and no object, release() below gives null, so the caller sees a failure and
        // the reason is already recorded.
        if (ok && !obj)
            fail("object without class");
        return ok ? obj.release() : nullptr;
    }

    bool readStackEntry(INode* node, const std::vector<Modifier*>& mods)
    {
        Modifier* mod = nullptr;
        // The derived object is made even if the entry turns out bad; it then goes with the node,
        // which readNode discards.
        DerivedObject* d = node->GetOrMakeDerivedObject();
        return eachChunk([&](std::uint16_t id) {
            if (id == kStackIndex) {
                std::int32_t k = -1;
                if (!readValueChunk(k))
                    return false;
                // A table of two modifiers allows 0 and 1. A node that comes before the table
                // finds it empty, so any entry of its stack is refused.
                if (k < 0 || k >= static_cast<int>(mods.size()))
                    return fail("modifier reference " + std::to_string(k) + " out of range");
                if (mod)
                    return fail("two modifiers in one stack entry");
                mod = mods[static_cast<std::size_t>(k)];
                d->AddModifier(mod);
            } else if (id == kLocalData) {
                if (!mod)
                    return fail("local data before its modifier");
                // AddModifier has just put the modifier at the end, so the last context is its
                // own.
                ModContext* mc = d->GetModContext(d->NumModifiers() - 1);
                if (mc->localData)
                    return fail("two local data for one context");
                IOResult x = mod->LoadLocalData(l, &mc->localData);
                // Only IO_ERROR refuses the file here, whereas the other readers must answer
                // IO_OK.
                if (x == IO_ERROR)
                    return fail("the modifier's local data reader failed");
            }
            return true;
        });
    }

    INode* readNode(const std::vector<Modifier*>& mods)
    {
        auto node = std::make_unique<INode>();
        where = "node ?";
        bool ok = eachChunk([&](std::uint16_t id) {
            if (id == kName) {
                std::uint64_t n = l->BytesLeft();
                // The name has no terminator and its length is the chunk's size. The limit is
                // tested before the text is allocated, so a damaged size cannot ask for a huge
                // buffer.
                if (n > 4096)
                    return fail("name too long");
                std::string name(static_cast<std::size_t>(n), '\0');
                if (l->ReadBytes(name.data(), name.size()) != IO_OK)
                    return fail("truncated name");
                node->SetName(widen(name));
                where = "node " + name;
            } else if (id == kTM) {
                Point3 rows[4];
                for (Point3& p : rows)
                    if (!readValueChunk(p))
                        return false;
                node->SetObjectTM(Matrix3(rows[0], rows[1], rows[2], rows[3]));
            } else if (id == kObject) {
                Object* obj = readObject();
                if (!obj)
                    return false;
                Object* ref = node->GetObjectRef();
                // If a stack entry came before the object, the node already has a derived object;
                // the base then goes below it, as replacing it would lose the modifiers read so
                // far.
                if (ref && ref->SuperClassID() == GEN_DERIVOB_CLASS_ID)
                    static_cast<DerivedObject*>(ref)->SetObjRef(obj);
                else
                    node->SetObjectRef(obj);
            } else if (id == kStackEntry) {
                return readStackEntry(node.get(), mods);
            }
            return true;
        });
        return ok ? node.release() : nullptr;
    }
};

// The file is read into mods and nodes beside the open scene, and only when all of it has been
// read are the old nodes replaced. The keeper holds every modifier meanwhile, including those that
// no node has taken yet.
bool Scene::Load(const std::string& path, std::string& error)
{
    std::unique_ptr<ILoad> l = ILoad::FromFile(path);
    Reader rd{*this, l.get(), "scene", {}};
    auto keep = std::make_unique<Keeper>();
    std::vector<Modifier*> mods;
    std::vector<std::unique_ptr<INode>> nodes;
    bool ok = true, header = false;
    IOResult r = IO_END;
    try {
        // The comma expression resets the place named in errors before each top-level chunk, then
        // keeps the result in r so that a bad chunk can be told from the end of the file after the
        // loop.
        while (ok && (rd.where = "scene", r = l->OpenChunk()) == IO_OK) {
            std::uint16_t id = l->CurChunkID();
            if (id == kHeader) {
                std::uint32_t v = 0;
                // The header must come before any other chunk; an unknown version ends the load
                // before anything else is read.
                ok = rd.readValueChunk(v) && (v == kSceneVersion || rd.fail("unknown scene version " + std::to_string(v)));
                header = ok;
            } else if (!header) {
                ok = rd.fail("not a scene file");
            } else if (id == kModifierTable) {
                IOResult m;
                while (ok && (m = l->OpenChunk()) == IO_OK) {
                    rd.where = "modifier " + std::to_string(mods.size());
                    // Other chunks in the table are passed over, and they take no number, since
                    // only readModifier adds to mods.
                    ok = l->CurChunkID() == kModifier ? rd.readModifier(*keep, mods) : true;
                    if (ok && l->CloseChunk() != IO_OK)
                        ok = rd.fail("bad chunk");
                }
                if (ok && m == IO_ERROR)
                    ok = rd.fail("bad chunk");
            } else if (id == kNode) {
                INode* n = rd.readNode(mods);
                ok = n != nullptr;
                if (n)
                    nodes.emplace_back(n);
            }
            if (ok && l->CloseChunk() != IO_OK)
                ok = rd.fail("bad chunk");
        }
        if (ok && r == IO_ERROR)
            ok = rd.fail("bad chunk");
    } catch (const std::exception& e) {
        // A plug-in's reader that throws on a bad file refuses the load like one that answers IO_ERROR.
        ok = rd.fail(std::string("a reader failed: ") + e.what());
    }
    if (ok && !header)
        ok = rd.fail("not a scene file");
    // The callbacks are taken from the loader whether or not the load succeeded; after a failure
    // they are dropped without being run.
    std::vector<PostLoadCallback*> callbacks = TakePostLoadCallbacks(l.get());
    if (!ok) {
        error = "load " + path + ": " + rd.error;
        nodes.clear(); // the new nodes and what only they refer to go; the open scene is untouched
        return false;
    }
    // Listeners are told while the old nodes still exist, and the hold is cleared before they are
    // deleted.
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
    theHold.Clear();
    for (INode* n : mNodes)
        delete n;
    mNodes.clear();
    // The nodes keep the order of the file and now belong to the scene, so the callbacks below
    // already see the new scene.
    for (auto& n : nodes)
        mNodes.push_back(n.release());
    // Every modifier of the file is still alive here (the keeper holds them), so no callback outlives its
    // owner; a modifier that no node uses goes afterwards.
    for (PostLoadCallback* cb : callbacks)
        cb->proc(l.get());
    // This comes after the callbacks, so listeners meet the modifiers with their work after
    // loading done.
    BroadcastNotification(NOTIFY_POST_SCENE_LOADED);
    keep.reset();
    return true;
}

} // namespace ZendaHost
