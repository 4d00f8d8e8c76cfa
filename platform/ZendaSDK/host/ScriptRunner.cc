// The host's command language.
#include "ScriptRunner.h"

#include "Panel.h"
#include "PluginLoader.h"
#include "Scene.h"

#include "ZendaSDK/FunctionPublishing.h"
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/MeshFiles.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/ZendaRunStateInterface.h"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

namespace ZendaHost {
namespace {

// A bad command, file or plug-in: ends the run with exit code 2.
struct BadInput {
    // Printed by run() as it stands with only a line end added, so the place that throws must put
    // the node, path or command into the text itself.
    std::string what;
};

// Words end at white space and there is no quoting, so a path or name with a space in it becomes
// two words. A blank line gives an empty vector, which callers must test before they look at the
// first word.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> t;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        t.push_back(w);
    return t;
}

// A null pointer gives an empty string, so names fetched from plug-ins can be passed in without a
// check.
std::string narrow(const wchar_t* w) { return WStr(w ? w : L"").ToUTF8(); }
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The whole word must be a number: "12" passes, while "12x", "+5" and the empty string fail, as
// does a value too large for int. A failed parse may still have written v ("12x" leaves 12), so
// callers must go by the result and not by v.
bool parseInt(const std::string& s, int& v)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Follows the whole-word rule of parseInt. from_chars ignores the locale, so the decimal sign is a
// point wherever the host runs, and exponents such as 1e-3 are accepted.
bool parseFloat(const std::string& s, float& v)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// The comma expressions set v and then return true. The words are case-sensitive, and any other
// word leaves v untouched.
bool parseBool(const std::string& s, bool& v)
{
    if (s == "true" || s == "1" || s == "on")
        return v = true, true;
    if (s == "false" || s == "0" || s == "off")
        return v = false, true;
    return false;
}

// Without a precision, to_chars writes the shortest text that reads back as the same float, so
// 0.1f prints as 0.1 and not 0.100000001. Such a text fits well within the 32 characters.
std::string fmtFloat(float f)
{
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
    return ec == std::errc() ? std::string(buf, p) : std::string("nan");
}

// The text goes straight into the JSON that cmdEval prints. JSON has no infinite number, so the
// two ends of time become quoted strings while finite times stay bare: an interval from 0 without
// end prints [0,"inf"].
std::string fmtTime(TimeValue t)
{
    if (t == TIME_NegInfinity)
        return "\"-inf\"";
    if (t == TIME_PosInfinity)
        return "\"inf\"";
    return std::to_string(t);
}

} // namespace

// The host's run-state service. A plug-in switches it on for a long computation that ends with a change
// notification; until then no evaluated copy of a node is of use, so the host frees them all and lets the
// computation have that memory. The next evaluation runs the stacks again and gives the same objects.
class RunStateService final : public ZendaRunStateInterface {
public:
    // Keeps a reference and no copy, so the scene must be built before the service and the service
    // must be out of use once the scene is deleted.
    explicit RunStateService(const Scene& scene) : mScene(scene) {}
    void SetRunActive(bool active) override
    {
        // Switching on drops the evaluated state of the nodes in the scene at that moment.
        // Switching off has glibc hand free heap pages back to the system, since memory freed
        // during the computation could otherwise stay with the process.
        if (active)
            for (INode* node : mScene.Nodes())
                node->FreeWorldState();
        else
            ::malloc_trim(0);
    }

private:
    const Scene& mScene;
};

namespace {

// Every command of the language: its form (shown by a call with too few words and by zenda-host --help)
// and what it does.
struct Command
{
    const char* name;
    const char* form;
    const char* does;
};
// Only the help and usage texts come from this table. run() picks the command by its own chain of
// comparisons, so a new command needs an entry here and a branch there.
const Command kCommands[] = {
    {"plugin", "plugin PATH", "load a plug-in library and add its classes"},
    {"node", "node NAME FILE [--tri] [--seams CURVES] [--tm 12 numbers] [--valid T0 T1]",
     "add a node with the mesh of FILE (a polygon mesh; --tri a triangle mesh)"},
    {"modifier", "modifier NODE CLASS", "apply a new modifier of CLASS to the node; prints NODE/INDEX"},
    {"instance", "instance NODE OTHER/INDEX", "apply a modifier that is already on another node"},
    {"param", "param NODE/INDEX NAME [VALUE]", "read or set a parameter of the modifier's parameter blocks"},
    {"block-version", "block-version NODE/INDEX BLOCKID VERSION", "make the block save with an older version"},
    {"eval", "eval NODE [OUT.obj]", "evaluate the node and print its mesh's sizes (and write the mesh)"},
    {"call", "call core|NODE/INDEX|$last INTERFACE.FUNCTION ARG... KEY:VALUE... &VAR...",
     "call a script function; &VAR passes a reference and prints its value afterwards"},
    {"save", "save PATH", "save the scene"},
    {"load", "load PATH", "load a scene in place of the open one"},
    {"clone", "clone NODE NEWNAME", "copy a node with its modifiers"},
    {"delete", "delete NODE", "delete a node"},
    {"time", "time T", "set the scene time"},
    {"undo", "undo", "undo the last step"},
    {"redo", "redo", "redo the last undone step"},
    {"notify", "notify CODE [NODE/INDEX]", "broadcast a host notification (113 names the modifier)"},
    {"bail-after", "bail-after N", "answer N bail-out queries with go on and the next with stop (negative: off)"},
    {"analytics", "analytics on|off", "switch the host's data collection"},
    {"package", "package NAME VERSION", "register an installed plug-in package"},
    {"utility", "utility CLASS|off", "open a utility plug-in's rollup pages, or close them"},
    {"panel", "panel NODE/INDEX|off", "open the modifier's parameter panel, or close it"},
    {"widget", "widget OBJECTNAME [VALUE|click|items]", "read, set or click a control of the open panel"},
    {"panel-image", "panel-image OUT.png", "save the open panel as an image"},
    {"pick", "pick NODE", "pick a node in the active pick mode"},
    {"redraw", "redraw", "redraw the views"},
};

// For a name that is not in the table the result points into the caller's string and is valid only
// as long as that string. need() passes the first word of the line, which outlives the message
// made from it.
const char* formOf(const std::string& name)
{
    for (const Command& c : kCommands)
        if (name == c.name)
            return c.form;
    return name.c_str();
}

} // namespace

// What lasts from one script line to the next. Member order matters: members are built from top to
// bottom and destroyed from bottom to top, and the destructor body releases what needs a stricter
// order than that.
struct ScriptRunner::Impl {
    std::ostream& out;
    std::ostream& err;
    // Declared first, destroyed last: the plug-ins' code must outlive every object of theirs.
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    // Built from *scene, so it must stay declared after it. Loading a file refills the same Scene
    // object and does not put a new one in the pointer, so the reference holds until the
    // destructor.
    RunStateService runState{*scene};
    // Null while no panel is open. It edits a modifier that belongs to the scene, so the load and
    // delete commands close it before they touch the nodes.
    std::unique_ptr<Panel> panel;
    // The object returned by the latest call that gave one, which scripts name as $last. It is a
    // counted reference and should be changed through keep() only, or the count goes wrong.
    IObject* last = nullptr;
    // Values behind the &NAME arguments, kept from call to call; a new name starts at 0. cmdCall
    // hands out pointers to these ints, which is sound because inserting into a std::map does not
    // move the entries already there.
    std::map<std::string, int> vars;
    // The open utility, or null. It is closed in two steps, EndEditParams and then DeleteThis,
    // both here in the destructor and in the utility command.
    UtilityObj* utility = nullptr;
    DebugSink previousSink;

    // Both sinks capture this, so the object must stay at one address; ScriptRunner keeps it
    // behind a unique_ptr. The run-state service is registered here so that it is in place before
    // the first plug-in is loaded.
    Impl(std::ostream& o, std::ostream& e) : out(o), err(e)
    {
        previousSink = SetDebugSink([this](const std::wstring& text) {
            std::string s = narrow(text.c_str());
            // The sink adds its own line end, so those of the plug-in are cut off first:
            // "done\r\n" prints as "debug: done" with no blank line after it.
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
                s.pop_back();
            out << "debug: " << s << '\n';
        });
        GetCOREInterface()->SetLineSink([this](const std::string& kind, const std::string& text) {
            out << kind << ": " << text << '\n';
        });
        RegisterCOREInterface(&runState);
    }

    ~Impl()
    {
        // Goes first because the service refers to the scene that is deleted further down; once it
        // is unregistered, a plug-in can no longer reach the service by looking it up.
        UnRegisterCOREInterface(&runState);
        if (utility) {
            utility->EndEditParams(GetCOREObjParam(), nullptr);
            utility->DeleteThis();
        }
        keep(nullptr);
        panel.reset();
        // The undo steps are dropped while the scene and the plug-ins still exist, since a step
        // may hold references to objects of both.
        theHold.Clear();
        // Deleted by hand, before the sinks are taken away, so that text sent to them while nodes
        // are being deleted is still printed. The plug-in libraries go after this body, when the
        // plugins member is destroyed.
        scene.reset();
        GetCOREInterface()->SetLineSink({});
        SetDebugSink(previousSink);
    }

    // Keeps obj as $last (acquired), releasing the one kept before.
    void keep(IObject* obj)
    {
        // Acquire comes before release: if obj is the object already kept and this is its last
        // reference, the other order would destroy it before it was acquired again. A null obj
        // just lets go of the old one.
        if (obj)
            obj->AcquireIObject();
        if (last)
            last->ReleaseIObject();
        last = obj;
    }

    INode* node(const std::string& name)
    {
        // An unknown name throws, so callers can use the result without a null check.
        INode* n = scene->FindNode(name);
        if (!n)
            throw BadInput{"no node named " + name};
        return n;
    }

    // "NODE/INDEX": the modifier at that stack position (0 = the lowest).
    Modifier* modifier(const std::string& ref, INode** nodeOut = nullptr, int* indexOut = nullptr)
    {
        // The last slash divides the reference, so a node name may itself hold slashes: "a/b/2" is
        // modifier 2 of node "a/b".
        auto slash = ref.rfind('/');
        int index = -1;
        if (slash == std::string::npos || !parseInt(ref.substr(slash + 1), index))
            throw BadInput{"expected NODE/INDEX, got " + ref};
        INode* n = node(ref.substr(0, slash));
        Object* o = n->GetObjectRef();
        // A node without modifiers refers directly to its base object. The super class id has to
        // be tested before the cast, because only a derived object has a modifier list to index.
        auto* d = o && o->SuperClassID() == GEN_DERIVOB_CLASS_ID ? static_cast<DerivedObject*>(o) : nullptr;
        if (!d || index < 0 || index >= d->NumModifiers())
            throw BadInput{"node " + ref.substr(0, slash) + " has no modifier " + std::to_string(index)};
        if (nodeOut)
            *nodeOut = n;
        if (indexOut)
            *indexOut = index;
        return d->GetModifier(index);
    }

    // At least n words, else the command's form.
    void need(const std::vector<std::string>& t, std::size_t n, const char* usage = nullptr)
    {
        // The count includes the command word, so need(t, 3) asks for two arguments. usage
        // replaces the form from the table where one variant of a command needs more words than
        // its general form shows.
        if (t.size() < n)
            throw BadInput{std::string("usage: ") + (usage ? usage : formOf(t[0]))};
    }

    bool run(const std::string& line);
    void cmdNode(const std::vector<std::string>& t);
    void cmdParam(const std::vector<std::string>& t);
    void cmdEval(const std::vector<std::string>& t);
    void cmdCall(const std::vector<std::string>& t);
};

// Options are parsed first, then the files are read, and only then is the scene touched. A bad
// option, mesh or curve file therefore throws with the scene unchanged. If the node exists
// already, its base object is replaced and its modifiers stay.
void ScriptRunner::Impl::cmdNode(const std::vector<std::string>& t)
{
    need(t, 3);
    bool tri = false;
    std::string seams;
    std::vector<float> tm;
    bool hasValid = false;
    TimeValue t0 = 0, t1 = 0;
    for (std::size_t i = 3; i < t.size(); ++i) {
        if (t[i] == "--tri") {
            tri = true;
        } else if (t[i] == "--seams" && i + 1 < t.size()) {
            seams = t[++i];
        } else if (t[i] == "--tm" && i + 12 < t.size()) {
            // The loop itself moves i over the numbers: with --tm as word 3 it ends at word 15,
            // and the outer loop goes on with word 16. If fewer than twelve words follow, the
            // branch is not taken and --tm is refused as an unknown option.
            for (int k = 0; k < 12; ++k) {
                float f = 0;
                if (!parseFloat(t[++i], f))
                    throw BadInput{"bad --tm number " + t[i]};
                tm.push_back(f);
            }
        } else if (t[i] == "--valid" && i + 2 < t.size()) {
            if (!parseInt(t[i + 1], t0) || !parseInt(t[i + 2], t1))
                throw BadInput{"bad --valid times"};
            hasValid = true;
            i += 2;
        } else {
            throw BadInput{"unknown node option " + t[i]};
        }
    }
    std::string why;
    Object* obj = nullptr;
    if (tri) {
        auto* o = new TriObject;
        if (!ZendaSDK::ReadMeshFile(t[2], o->mesh, &why)) {
            // Nothing owns the new object until it is attached to a node, so a failure before that
            // has to delete it here. The seam object below follows the same rule on each of its
            // error paths.
            delete o;
            throw BadInput{"node " + t[1] + ": " + t[2] + ": " + why};
        }
        obj = o;
    } else {
        MNMesh mesh;
        if (!ZendaSDK::ReadMeshFile(t[2], mesh, &why))
            throw BadInput{"node " + t[1] + ": " + t[2] + ": " + why};
        if (!seams.empty()) {
            // Curves: one polyline per line, "x y z" triples; a trailing "closed" closes it.
            auto* b = new BooleanSeamObject;
            b->mm = std::move(mesh);
            std::ifstream in(seams);
            if (!in) {
                delete b;
                throw BadInput{"node " + t[1] + ": cannot read curves " + seams};
            }
            std::string l;
            while (std::getline(in, l)) {
                std::vector<std::string> w = split(l);
                if (w.empty() || w[0][0] == '#')
                    continue;
                // The word is removed before the triples are counted. "0 0 0 1 0 0 closed" has
                // seven words; six remain and give a closed line of two points.
                bool closed = w.back() == "closed";
                if (closed)
                    w.pop_back();
                if (w.size() % 3 != 0) {
                    delete b;
                    throw BadInput{"node " + t[1] + ": bad curve line in " + seams};
                }
                PolyLine line;
                for (std::size_t k = 0; k < w.size(); k += 3) {
                    float x, y, z;
                    if (!parseFloat(w[k], x) || !parseFloat(w[k + 1], y) || !parseFloat(w[k + 2], z)) {
                        delete b;
                        throw BadInput{"node " + t[1] + ": bad curve number in " + seams};
                    }
                    PolyPt p(Point3(x, y, z));
                    line.pts.Append(1, &p);
                }
                if (closed)
                    line.Close();
                b->seams.shape.lines.Append(1, &line);
            }
            obj = b;
        } else {
            auto* p = new PolyObject;
            p->mm = std::move(mesh);
            obj = p;
        }
    }
    // Sets the same interval on all channels of the base object, so scripts can test how modifiers
    // treat input that is valid for a limited time. t0 and t1 mean nothing without hasValid.
    if (hasValid)
        for (int c = 0; c < NUM_OBJ_CHANNELS; ++c)
            obj->SetChannelValidity(c, Interval(t0, t1));
    INode* n = scene->FindNode(t[1]);
    if (!n) {
        n = scene->AddNode(t[1], obj);
    } else {
        // A new input under the node's stack: the modifiers hear of it as a change of their input.
        Object* ref = n->GetObjectRef();
        // With a stack, the new object goes in below the modifiers, so they are kept and work on
        // the new mesh. Without one, it simply becomes the node's object.
        if (ref && ref->SuperClassID() == GEN_DERIVOB_CLASS_ID)
            static_cast<DerivedObject*>(ref)->SetObjRef(obj);
        else
            n->SetObjectRef(obj);
        // Sent after the object is attached, because the message goes to those who refer to it and
        // before that there are none.
        obj->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    // tm is either empty or holds exactly twelve numbers, since a bad number throws during
    // parsing. They are used three at a time, in the order given. Without --tm an existing node
    // keeps its object transform.
    if (!tm.empty())
        n->SetObjectTM(Matrix3(Point3(tm[0], tm[1], tm[2]), Point3(tm[3], tm[4], tm[5]), Point3(tm[6], tm[7], tm[8]),
                               Point3(tm[9], tm[10], tm[11])));
}

void ScriptRunner::Impl::cmdParam(const std::vector<std::string>& t)
{
    need(t, 3);
    Modifier* mod = modifier(t[1]);
    IParamBlock2* pb = nullptr;
    const ParamDef* def = nullptr;
    // Stops at the first block that has the name, so the block with the lower index wins if two
    // share it. Testing def in the loop condition also leaves pb on the block that owns the
    // parameter, which the code below relies on.
    for (int i = 0; i < mod->NumParamBlocks() && !def; ++i)
        if ((pb = mod->GetParamBlock(i)))
            def = pb->GetDesc()->Find(widen(t[2]).c_str());
    if (!def)
        throw BadInput{"modifier " + t[1] + " has no parameter " + t[2]};
    TimeValue now = GetCOREInterface()->GetTime();
    if (t.size() > 3 && (def->flags & P_READ_ONLY)) {
        // The user cannot set a read-only parameter: one error line, nothing changed, the script goes on.
        out << "error: " << t[2] << " is read-only\n";
        return;
    }
    // Without a value the command only reads, at the current scene time, and opens no undo step.
    // Types other than float are read through GetInt; TYPE_BOOL is then shown as true or false.
    if (t.size() == 3) {
        out << "result: " << t[2] << " = "
            << (def->type == TYPE_FLOAT ? fmtFloat(pb->GetFloat(def->ID, now))
                : def->type == TYPE_BOOL ? std::string(pb->GetInt(def->ID, now) ? "true" : "false")
                                         : std::to_string(pb->GetInt(def->ID, now)))
            << '\n';
        return;
    }
    bool ok = true;
    // Makes the whole change one undo step. Each Begin needs its Accept, which is why the normal
    // path and the catch block both call it.
    theHold.Begin();
    try {
        if (def->type == TYPE_FLOAT) {
            float f;
            // The && keeps SetValue from being called when the word is not a number. ok is thus
            // false both for text that does not parse and for a value the block refuses, and both
            // end as an error line that lets the script go on.
            ok = parseFloat(t[3], f) && pb->SetValue(def->ID, now, f);
        } else if (def->type == TYPE_BOOL) {
            bool b;
            ok = parseBool(t[3], b) && pb->SetValue(def->ID, now, b);
        } else {
            int v;
            ok = parseInt(t[3], v) && pb->SetValue(def->ID, now, v);
        }
    } catch (...) {
        theHold.Accept(L"Parameter change"); // a dependent that throws still ends the undo step
        throw;
    }
    theHold.Accept(L"Parameter change");
    if (!ok)
        out << "error: bad value " << t[3] << " for " << t[2] << '\n';
}

void ScriptRunner::Impl::cmdEval(const std::vector<std::string>& t)
{
    need(t, 2);
    INode* n = node(t[1]);
    TimeValue now = GetCOREInterface()->GetTime();
    const ObjectState& os = n->EvalWorldState(now);
    // The line is collected here and printed in one piece at the end, so a failed OBJ export
    // throws without leaving half an eval line in the output.
    std::ostringstream j;
    j << "{\"node\":\"" << t[1] << "\"";
    if (!os.obj) {
        j << ",\"object\":null}";
        out << "eval: " << j.str() << '\n';
        return;
    }
    // Number of corners mapped to number of faces: a cube of quads gives {4: 6}. The map and the
    // sets are sorted and free of duplicates, so the same mesh prints the same text whatever the
    // order of its faces.
    std::map<int, int> degrees;
    std::set<int> materials, maps;
    std::set<DWORD> groups;
    int verts = 0, faces = 0;
    Box3 box;
    // Triangle objects are tested first and read directly. The test below asks only whether a
    // conversion to polygons is possible, so in the other order a triangle mesh that can be
    // converted would be reported as "poly".
    if (os.obj->IsSubClassOf(triObjectClassID)) {
        Mesh& m = static_cast<TriObject*>(os.obj)->mesh;
        verts = m.getNumVerts();
        faces = m.getNumFaces();
        for (int v = 0; v < verts; ++v)
            box += m.verts[v];
        if (faces)
            degrees[3] = faces;
        for (int f = 0; f < faces; ++f) {
            materials.insert(m.faces[f].getMatID());
            groups.insert(m.faces[f].getSmGroup());
        }
        // Starts at -2 so that the channels below zero are listed along with the ordinary ones.
        for (int mp = -2; mp < m.getNumMaps(); ++mp)
            if (m.mapSupport(mp))
                maps.insert(mp);
        j << ",\"object\":\"tri\"";
    } else if (os.obj->CanConvertToType(polyObjectClassID)) {
        std::unique_ptr<Object> owned;
        Object* po = os.obj->ConvertToType(now, polyObjectClassID);
        // ConvertToType may return the object itself or a new one. The node's own object must not
        // be deleted here, while a new one belongs to this block, so owned takes it only when the
        // pointers differ. m must not be used after the block.
        if (po != os.obj)
            owned.reset(po);
        MNMesh& m = static_cast<PolyObject*>(po)->mm;
        // Deleted elements stay in the arrays with MN_DEAD set, so VNum and FNum can be larger
        // than the real sizes: ten entries with two dead ones count as eight. Dead vertices must
        // not widen the box either.
        for (int v = 0; v < m.VNum(); ++v)
            if (!m.v[v].GetFlag(MN_DEAD))
                ++verts, box += m.v[v].p;
        for (int f = 0; f < m.FNum(); ++f) {
            const MNFace& face = m.f[f];
            if (face.GetFlag(MN_DEAD))
                continue;
            ++faces;
            ++degrees[face.deg];
            materials.insert(face.material);
            groups.insert(face.smGroup);
        }
        for (int mp = -2; mp < m.MNum(); ++mp)
            if (const MNMap* mm = m.M(mp); mm && !mm->GetFlag(MN_DEAD) && mm->FNum() > 0)
                maps.insert(mp);
        j << ",\"object\":\"poly\"";
        if (t.size() > 2) {
            std::string why;
            if (!ZendaSDK::WriteObjFile(t[2], m, &why))
                throw BadInput{"eval " + t[1] + ": " + why};
        }
    } else {
        j << ",\"object\":\"other\"";
    }
    j << ",\"verts\":" << verts << ",\"faces\":" << faces << ",\"degrees\":{";
    bool first = true;
    for (auto [d, c] : degrees)
        j << (first ? "" : ",") << '"' << d << "\":" << c, first = false;
    j << "}";
    auto list = [&](const char* key, const auto& s) {
        j << ",\"" << key << "\":[";
        bool f = true;
        for (auto x : s)
            j << (f ? "" : ",") << x, f = false;
        j << "]";
    };
    // A mesh without live vertices has an empty box with no meaningful corners, so the key is left
    // out.
    if (!box.IsEmpty())
        j << ",\"box\":[" << fmtFloat(box.pmin.x) << "," << fmtFloat(box.pmin.y) << "," << fmtFloat(box.pmin.z) << ","
          << fmtFloat(box.pmax.x) << "," << fmtFloat(box.pmax.y) << "," << fmtFloat(box.pmax.z) << "]";
    list("maps", maps);
    list("materials", materials);
    list("groups", groups);
    Interval iv = os.obj->ObjectValidity(now);
    j << ",\"valid\":[" << fmtTime(iv.Start()) << "," << fmtTime(iv.End()) << "]}";
    out << "eval: " << j.str() << '\n';
}

// Finds the interface and the function, converts the words to the declared parameter types,
// invokes the function as one undo step, then prints the result and the reference variables. A
// malformed target throws and ends the script, whereas an unknown interface or function or a bad
// argument prints an error line and lets it go on.
void ScriptRunner::Impl::cmdCall(const std::vector<std::string>& t)
{
    need(t, 3);
    auto dot = t[2].find('.');
    if (dot == std::string::npos)
        throw BadInput{"expected INTERFACE.FUNCTION, got " + t[2]};
    std::wstring iname = widen(t[2].substr(0, dot)), fname = widen(t[2].substr(dot + 1));
    FPMixinInterface* target = nullptr;
    if (t[1] == "core") {
        target = GetCOREInterfaceByName(iname.c_str());
    } else if (t[1] == "$last") {
        // With no object kept, last is null, the loop does not run and the call is reported as an
        // unknown interface. The dynamic_cast passes over interfaces that have no published
        // functions to search.
        for (int i = 0; last && i < last->NumInterfaces() && !target; ++i)
            if (auto* m = dynamic_cast<FPMixinInterface*>(last->GetInterfaceAt(i)); m && m->GetDesc() && m->GetDesc()->internal_name == iname)
                target = m;
    } else {
        Modifier* mod = modifier(t[1]);
        // The name is looked up in the class descriptor, which gives the interface's id, and the
        // modifier itself is then asked for that id, so the call runs on this instance.
        ClassDesc* cd = ClassOf(*scene, mod);
        FPInterfaceDesc* desc = cd ? cd->GetInterface(iname.c_str()) : nullptr;
        if (desc)
            target = dynamic_cast<FPMixinInterface*>(mod->GetInterface(desc->GetID()));
    }
    if (!target || !target->GetDesc()) {
        out << "error: unknown interface " << t[2].substr(0, dot) << " on " << t[1] << '\n';
        return;
    }
    FPInterfaceDesc* desc = target->GetDesc();
    const FPFunctionDef* fn = desc->FindFunction(fname.c_str());
    if (!fn) {
        out << "error: unknown function " << t[2] << '\n';
        return;
    }

    // Positional arguments first, then keyword arguments by name. The list reaches the dispatch as long as
    // the positional ones given; keyword defaults are filled only behind a complete positional list.
    std::vector<std::string> positional;
    std::map<std::wstring, std::string> keywords;
    // A word counts as a keyword argument if it has a colon and does not begin with &. The first
    // colon divides it: "path:a:b" gives key "path" and value "a:b". A key given twice keeps its
    // last value.
    for (std::size_t i = 3; i < t.size(); ++i) {
        auto colon = t[i].find(':');
        if (colon != std::string::npos && t[i][0] != '&') {
            std::wstring key = widen(t[i].substr(0, colon));
            bool known = false;
            for (const FPParamDef& p : fn->params)
                known = known || (p.keyword && p.internal_name == key);
            if (!known) {
                out << "error: unknown keyword argument " << t[i].substr(0, colon) << '\n';
                return;
            }
            keywords[key] = t[i].substr(colon + 1);
        } else {
            positional.push_back(t[i]);
        }
    }
    // Remembers the variables passed by reference, so that their values can be printed once the
    // call has written to them.
    std::vector<std::pair<std::string, int*>> refs;
    // Returns false if the word does not fit the parameter's type, and the callers name the word
    // and the parameter in the error line. Types without a branch here are refused, so a new
    // parameter type needs one before scripts can pass it.
    auto convert = [&](const FPParamDef& p, const std::string& s, FPValue& v) -> bool {
        ParamType2 ty = p.type;
        // TYPE_BR is a flag added to a base type, so it is tested as a bit and before the equality
        // tests, none of which would match a type that carries it.
        if (ty & TYPE_BR) {
            if (s.size() < 2 || s[0] != '&')
                return false;
            int* slot = &vars[s.substr(1)];
            refs.emplace_back(s.substr(1), slot);
            v = FPValue::IntRef(slot);
            v.type = ty;
            return true;
        }
        if (ty == TYPE_INT) {
            int i;
            return parseInt(s, i) && (v = FPValue::Int(i), true);
        }
        if (ty == TYPE_INDEX) {
            int i;
            // Scripts count indices from 1 and plug-ins from 0, so "1" is passed as 0. The result
            // switch below adds the 1 back.
            return parseInt(s, i) && (v = FPValue::Int(i - 1, TYPE_INDEX), true);
        }
        if (ty == TYPE_FLOAT) {
            float f;
            return parseFloat(s, f) && (v = FPValue::Float(f), true);
        }
        if (ty == TYPE_bool || ty == TYPE_BOOL) {
            bool b;
            if (!parseBool(s, b))
                return false;
            // The two types are stored in different members of FPValue: TYPE_bool as a bool,
            // TYPE_BOOL as an int. The result switch reads b and i to match.
            v = ty == TYPE_bool ? FPValue::Bool(b) : FPValue::Int(b ? 1 : 0, TYPE_BOOL);
            return true;
        }
        if (ty == TYPE_INODE) {
            if (s == "undefined" || s == "null")
                return v = FPValue::Node(nullptr), true;
            INode* n = scene->FindNode(s);
            return n && (v = FPValue::Node(n), true);
        }
        if (ty == TYPE_ENUM) {
            if (const FPEnum* e = desc->FindEnum(p.enumID))
                for (const auto& [name, code] : e->items)
                    if (narrow(name.c_str()) == s)
                        return v = FPValue::Int(code, TYPE_ENUM), true;
            // A word that matches none of the enum's names may still be the plain number of a
            // value.
            int i;
            return parseInt(s, i) && (v = FPValue::Int(i, TYPE_ENUM), true);
        }
        if (ty == TYPE_IOBJECT)
            return s == "$last" && (v = FPValue::Object(last), true);
        return false;
    };
    FPParams params;
    std::size_t required = 0;
    // Counts the parameters before the first keyword one. For a, b and keyword c this gives 2:
    // with two positional words the loop below adds c from its keyword or default, while with one
    // word the list stays one long.
    while (required < fn->params.size() && !fn->params[required].keyword)
        ++required;
    if (positional.size() > fn->params.size()) {
        out << "error: too many arguments for " << t[2] << '\n';
        return;
    }
    for (std::size_t i = 0; i < positional.size(); ++i) {
        FPValue v;
        if (!convert(fn->params[i], positional[i], v)) {
            out << "error: bad argument " << positional[i] << " for " << narrow(fn->params[i].internal_name.c_str())
                << '\n';
            return;
        }
        params.params.append(v);
    }
    if (positional.size() >= required)
        for (std::size_t i = positional.size(); i < fn->params.size(); ++i) {
            const FPParamDef& p = fn->params[i];
            FPValue v = p.def;
            if (auto it = keywords.find(p.internal_name); it != keywords.end() && !convert(p, it->second, v)) {
                out << "error: bad argument " << it->second << " for " << narrow(p.internal_name.c_str()) << '\n';
                return;
            }
            params.params.append(v);
        }

    FPValue result;
    result.type = fn->result_type;
    TimeValue now = GetCOREInterface()->GetTime();
    FPStatus status;
    // The step opened here is accepted on each way out, the three catch blocks included. Changes
    // made before an exception thus stay in one step that can be undone, and the hold is not left
    // open for the next command.
    theHold.Begin();
    try {
        status = target->Invoke(fn->ID, now, result, &params);
    } catch (const ZENDAException& e) {
        theHold.Accept(L"call");
        out << "error: " << e.what() << '\n';
        return;
    } catch (const std::exception& e) {
        theHold.Accept(L"call");
        out << "error: " << e.what() << '\n';
        return;
    } catch (...) {
        theHold.Accept(L"call");
        out << "error: unknown exception" << '\n';
        return;
    }
    theHold.Accept(L"call");
    // The name was found in the descriptor, but the dispatch goes by id and can still answer that
    // it does not know it.
    if (status != FPS_OK) {
        out << "error: no such function " << t[2] << " (id " << fn->ID << ")\n";
        return;
    }
    std::string value;
    switch (fn->result_type) {
    case TYPE_bool: value = result.b ? "true" : "false"; break;
    case TYPE_BOOL: value = result.i ? "true" : "false"; break;
    case TYPE_INT: value = std::to_string(result.i); break;
    case TYPE_INDEX: value = std::to_string(result.i + 1); break;
    case TYPE_FLOAT: value = fmtFloat(result.f); break;
    case TYPE_INODE: value = result.n ? narrow(result.n->GetName()) : "undefined"; break;
    case TYPE_ENUM: {
        value = std::to_string(result.i);
        // The number is set first and replaced by "#name" if the enum has an item with that code,
        // so a value outside the enum is still shown.
        if (const FPEnum* e = desc->FindEnum(fn->enumID))
            for (const auto& [name, code] : e->items)
                if (code == result.i)
                    value = "#" + narrow(name.c_str());
        break;
    }
    case TYPE_IOBJECT:
        if (result.obj) {
            // Acquires the object so that it outlives this call and later lines can reach it as
            // $last. The object kept before is released.
            keep(result.obj);
            value = std::string("<") + narrow(result.obj->GetIObjectName()) + ">";
        } else {
            value = "undefined";
        }
        break;
    default: value = "ok"; break;
    }
    out << "result: " << value << '\n';
    for (const auto& [name, slot] : refs)
        out << "ref: " << name << " = " << *slot << '\n';
}

// Returns false only for BadInput, which ends the script. A standard exception from elsewhere is
// printed as an error line and the script goes on.
bool ScriptRunner::Impl::run(const std::string& line)
{
    std::vector<std::string> t = split(line);
    if (t.empty() || t[0][0] == '#')
        return true;
    try {
        const std::string& c = t[0];
        IObjParam* ip = GetCOREObjParam();
        if (c == "plugin") {
            need(t, 2);
            std::string why;
            std::unique_ptr<Plugin> p = LoadPlugin(t[1], why);
            if (!p)
                throw BadInput{why};
            // The classes must be added before p is moved into plugins, because p is empty
            // afterwards. The library then stays loaded until the runner is destroyed.
            scene->AddClasses(p->Classes());
            out << "result: plugin " << p->Description() << " (" << p->Classes().size() << " classes)\n";
            plugins.push_back(std::move(p));
        } else if (c == "node") {
            cmdNode(t);
        } else if (c == "modifier") {
            need(t, 3);
            INode* n = node(t[1]);
            ClassDesc* cd = scene->FindClass(t[2]);
            if (!cd || cd->SuperClassID() != OSM_CLASS_ID)
                throw BadInput{"no modifier class " + t[2]};
            auto* mod = static_cast<Modifier*>(cd->Create(false));
            if (!mod)
                throw BadInput{"class " + t[2] + " made no modifier"};
            // The class is checked and the modifier created before this line, so a refused command
            // does not leave the node with an empty stack.
            DerivedObject* d = n->GetOrMakeDerivedObject();
            d->AddModifier(mod);
            d->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            // Prints the new modifier's reference for use in later commands: the third modifier on
            // a node is NODE/2.
            out << "result: " << t[1] << "/" << d->NumModifiers() - 1 << '\n';
        } else if (c == "instance") {
            need(t, 3);
            INode* n = node(t[1]);
            // The modifier is found before the node is given a stack, so a bad reference changes
            // nothing. The same object is then added and not a copy, so a parameter set through
            // one node holds for the other too.
            Modifier* mod = modifier(t[2]);
            DerivedObject* d = n->GetOrMakeDerivedObject();
            d->AddModifier(mod);
            d->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            out << "result: " << t[1] << "/" << d->NumModifiers() - 1 << '\n';
        } else if (c == "param") {
            cmdParam(t);
        } else if (c == "block-version") {
            // Makes the modifier's block save with an older version (to make older scenes).
            need(t, 4);
            Modifier* mod = modifier(t[1]);
            int id, v;
            IParamBlock2* pb = parseInt(t[2], id) ? mod->GetParamBlockByID(static_cast<short>(id)) : nullptr;
            if (!pb || !parseInt(t[3], v))
                throw BadInput{"block-version: no block " + t[2] + " on " + t[1]};
            pb->SetSaveVersion(v);
        } else if (c == "eval") {
            cmdEval(t);
        } else if (c == "call") {
            cmdCall(t);
        } else if (c == "save") {
            need(t, 2);
            std::string why;
            if (!scene->Save(t[1], why))
                throw BadInput{why};
            out << "result: saved " << scene->Nodes().size() << " nodes\n";
        } else if (c == "load") {
            need(t, 2);
            std::string why;
            panel.reset(); // the panel's modifier goes with the open scene
            if (!scene->Load(t[1], why))
                throw BadInput{why};
            out << "result: loaded " << scene->Nodes().size() << " nodes\n";
        } else if (c == "clone") {
            need(t, 3);
            INode* n = node(t[1]);
            // Commands find nodes by name alone, so a second node with the same name would make
            // them ambiguous.
            if (scene->FindNode(t[2]))
                throw BadInput{"a node named " + t[2] + " exists"};
            scene->CloneNode(n, t[2]);
            out << "result: cloned " << t[1] << " as " << t[2] << '\n';
        } else if (c == "delete") {
            need(t, 2);
            INode* n = node(t[1]);
            // Comes after the lookup, so a wrong name leaves the panel open, and before the
            // deletion, since the panel may be editing a modifier of this node.
            panel.reset();
            scene->DeleteNode(n);
        } else if (c == "time") {
            need(t, 2);
            int v;
            if (!parseInt(t[1], v))
                throw BadInput{"bad time " + t[1]};
            ip->SetTime(v);
        } else if (c == "undo") {
            out << "result: " << (theHold.Undo() ? "undone" : "nothing to undo") << '\n';
        } else if (c == "redo") {
            out << "result: " << (theHold.Redo() ? "redone" : "nothing to redo") << '\n';
        } else if (c == "notify") {
            need(t, 2);
            int code;
            if (!parseInt(t[1], code))
                throw BadInput{"bad notification code " + t[1]};
            // This code carries data: its receivers are told the node, the modifier and the
            // modifier's context, so it needs one more word than the others. info lives on the
            // stack and is valid only during the broadcast.
            if (code == NOTIFY_MODIFIER_INPUT_CHANGED) {
                need(t, 3, "notify 113 NODE/INDEX");
                INode* n = nullptr;
                int index = 0;
                Modifier* mod = modifier(t[2], &n, &index);
                // The cast needs no test of its own: modifier() has already checked that the
                // node's object is a derived one and that index is in range.
                ModifierInputChangedInfo info{n, mod, static_cast<DerivedObject*>(n->GetObjectRef())->GetModContext(index)};
                BroadcastNotification(code, &info);
            } else {
                BroadcastNotification(code);
            }
        } else if (c == "bail-after") {
            need(t, 2);
            int n;
            if (!parseInt(t[1], n))
                throw BadInput{"bad count " + t[1]};
            // N queries answer "go on", the next one "stop"; a negative N switches the bail-out off.
            ZendaSDK::Util::SetBailOutFromQuery(n < 0 ? 0 : static_cast<long long>(n) + 1);
        } else if (c == "analytics") {
            need(t, 2);
            bool on;
            if (!parseBool(t[1], on))
                throw BadInput{"analytics on|off"};
            Analytics::SetDataCollectionActive(on);
        } else if (c == "package") {
            need(t, 3);
            ZendaSDK::PluginPackageManager::GetInstance()->AddPackage(widen(t[1]), widen(t[2]));
        } else if (c == "utility") {
            need(t, 2);
            // At most one utility is open, so the old one is closed first, even if the new class
            // then turns out to be unknown.
            if (utility) {
                utility->EndEditParams(ip, nullptr);
                utility->DeleteThis();
                utility = nullptr;
            }
            if (t[1] != "off") {
                ClassDesc* cd = scene->FindClass(t[1]);
                if (!cd || cd->SuperClassID() != UTILITY_CLASS_ID)
                    throw BadInput{"no utility class " + t[1]};
                // Qt widgets need an application object before the first of them is made, and the
                // utility may build its pages as soon as it is created.
                EnsureApplication();
                utility = static_cast<UtilityObj*>(cd->Create(false));
                if (utility)
                    utility->BeginEditParams(ip, nullptr);
            }
        } else if (c == "panel") {
            need(t, 2);
            panel.reset();
            if (t[1] != "off") {
                Modifier* mod = modifier(t[1]);
                std::string why;
                panel = Panel::Open(dynamic_cast<ClassDesc2*>(ClassOf(*scene, mod)), mod, why);
                if (!panel)
                    throw BadInput{"panel " + t[1] + ": " + why};
                out << "result: panel " << panel->Title() << '\n';
            }
        } else if (c == "widget") {
            need(t, 2);
            std::string result, why;
            bool ok = false;
            // As the third word, "items" asks for the control's list of entries, so it cannot be
            // set as a value through this command.
            const bool items = t.size() > 2 && t[2] == "items";
            if (panel) {
                ok = items ? panel->ReadItems(t[1], result, why)
                     : t.size() > 2 ? panel->SetControl(t[1], t[2], result, why) : panel->ReadControl(t[1], result, why);
            } else {
                // The open utility's rollup pages.
                QWidget* page = nullptr;
                // Reading the control serves as the test of whether a page has it. A failure on
                // one page is expected, so its message is dropped, and the first page that answers
                // is used for the real action below.
                for (int i = 0; i < ip->NumRollupPages() && !page; ++i)
                    if (std::string e; ReadWidgetControl(ip->RollupPage(i), t[1], result, e))
                        page = ip->RollupPage(i);
                if (!page)
                    throw BadInput{"widget: no panel is open with a control " + t[1]};
                ok = items ? ReadWidgetItems(page, t[1], result, why)
                     : t.size() > 2 ? SetWidgetControl(page, t[1], t[2], result, why) : ReadWidgetControl(page, t[1], result, why);
            }
            if (!ok)
                throw BadInput{"widget: " + why};
            out << "result: " << result << '\n';
        } else if (c == "panel-image") {
            // The open modifier panel, else the open utility's first rollup page, as a PNG for a person to see.
            need(t, 2);
            std::string why;
            QWidget* root = panel ? panel->Widget() : ip->NumRollupPages() > 0 ? ip->RollupPage(0) : nullptr;
            if (!root)
                throw BadInput{"panel-image: no panel is open"};
            if (!SaveWidgetImage(root, t[1], why))
                throw BadInput{"panel-image: " + why};
            out << "result: panel image " << t[1] << '\n';
        } else if (c == "pick") {
            need(t, 2);
            INode* n = node(t[1]);
            PickModeCallback* pc = ip->GetPickMode();
            if (!pc) {
                out << "result: no pick mode\n";
            } else if (PickNodeCallback* f = pc->GetFilter(); f && !f->Filter(n)) {
                out << "result: " << t[1] << " not accepted\n";
            } else {
                // Printed before the callback runs, so whatever the plug-in prints while it
                // handles the pick comes after this line. Pick returns true when the mode is
                // finished; otherwise it stays active for further picks.
                out << "result: picked " << t[1] << '\n';
                if (pc->Pick(n))
                    ip->ClearPickMode();
            }
        } else if (c == "redraw") {
            ip->RedrawViews(ip->GetTime());
        } else {
            throw BadInput{"unknown command " + c};
        }
    } catch (const BadInput& b) {
        err << b.what << '\n';
        return false;
    } catch (const std::exception& e) {
        // Raised by plug-in code outside a script call (a constructor, a notification): the script goes on.
        out << "error: " << e.what() << '\n';
    }
    // Flushed line by line, so a program reading through a pipe gets the answers to one command
    // before the next starts, and they are not lost if a plug-in crashes later.
    out.flush();
    return true;
}

ScriptRunner::ScriptRunner(std::ostream& out, std::ostream& err) : d(std::make_unique<Impl>(out, err)) {}

std::string ScriptRunner::CommandHelp()
{
    std::string help;
    for (const Command& c : kCommands)
        help += std::string("  ") + c.form + "\n      " + c.does + "\n";
    return help;
}

ScriptRunner::~ScriptRunner() = default;

bool ScriptRunner::RunLine(const std::string& line) { return d->run(line); }

// Stops at the first line that run() refuses and leaves the rest unread. Lines that merely print
// "error:" do not count as refused, so a script can contain them and still return 0.
int ScriptRunner::Run(std::istream& script)
{
    std::string line;
    while (std::getline(script, line))
        if (!d->run(line))
            return 2;
    return 0;
}

} // namespace ZendaHost
