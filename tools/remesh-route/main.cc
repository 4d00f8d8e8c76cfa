// remesh-route: runs one of the remesh stage's routes on a mesh file as the retopology plug-in would, and
// writes the result as OBJ with one JSON line per run on standard output (progress goes to standard
// error). Exit 0 for Success or NothingToDo, 1 for Failure or Cancelled, 2 for bad arguments or input.
#include "Foundation/message.hh"
#include "Platform/Process.hh"
#include "RemeshInterface.h"
#include "RouteMeshSummary.h"

#include "ZendaSDK/MeshFiles.h"
#include "ZendaSDK/Util.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Turns a command line into one request to RemeshInterface and reports each run as a JSON line.
// ParseArguments fills Options, the input mesh is read and its sharp edges are flagged, and only
// then does the remesh stage receive the mesh together with the flag's mask. The route name picks
// both the parameter object and the Compute call, so those two choices have to agree. With
// --repeat the same stage, parameters and output mesh serve a second run, and the last run's
// status decides the exit code.
constexpr DWORD kSharpEdgeFlag = 0x10000;

// Goes to standard output for --help and to standard error after a complaint. The defaults named
// in the text repeat the initial values in Options, so change both together.
const char* const kUsage =
    "usage: remesh-route --route repair|preprocess|volume [options] INPUT OUTPUT.obj\n"
    "\n"
    "Runs a remesh route of the retopology plug-in's remesh stage on INPUT (OFF, OBJ, PLY or STL) and\n"
    "writes the result to OUTPUT.obj when a run succeeds. One JSON line per run goes to standard output:\n"
    "status, shells, vertices, faces, border edges, seconds and peak memory (MiB).\n"
    "\n"
    "  --route R       repair: the mesh-repair library's remesh in passes, then relaxation\n"
    "                  preprocess: the preprocessing module to a face target, then relaxation\n"
    "                  volume: the host's volume remesher\n"
    "  --faces N       face target of the preprocess route (default 2000)\n"
    "  --length F      repair route's target edge length as a multiple of the mean edge length (default 1)\n"
    "  --passes N      repair route's pass count (default 1)\n"
    "  --voxel F       volume route's voxel size as a multiple of the bounding-box diagonal (default 0.01)\n"
    "  --sharp DEG     flag edges whose faces' normals differ by more than DEG degrees, and open edges, as\n"
    "                  constrained (default 30; 180 flags open edges only)\n"
    "  --relax S,I     relaxation strength and iterations after the library routes (default 0,0: none;\n"
    "                  relaxation moves vertices off the input surface)\n"
    "  --bail-after N  the host's bail-out answers yes from its N-th query on\n"
    "  --repeat        run the same request a second time on the same remesh stage\n"
    "  --help          this text\n";

// An empty route means that none was given, as there is no default. A bailAfter of 0 means no
// bail-out, which cannot clash with a given value because the parser refuses numbers below 1.
struct Options {
    std::string route;
    int faces = 2000;
    float length = 1.0f;
    int passes = 1;
    float voxel = 0.01f;
    float sharp = 30.0f;
    float relaxStrength = 0.0f;
    int relaxIterations = 0;
    long long bailAfter = 0;
    bool repeat = false;
    std::string input, output;
};

// Accepts the text only if all of it is one number: "12x" fails because reading stops at the x,
// and "1.5" fails for an int at the point. A number too large for T fails through ec. After a
// refusal value may already have changed, as "12x" leaves 12 in it, so callers must give up then.
template <class T>
bool ParseNumber(std::string_view text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return false;
    // from_chars also reads "inf" and "nan", which would slip through range checks such as
    // o.length < 0.
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    return true;
}

// Empty on success, else the complaint.
std::string ParseArguments(int argc, char** argv, Options& o, bool& help)
{
    help = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument whatever it looks like, so "--length -1" reaches the range check
        // instead of being read as an option. Advancing i here keeps the loop from seeing the
        // value again.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string_view v;
        if (a == "--help" || a == "-h") {
            // Arguments after --help are not looked at, and the required ones are not checked.
            help = true;
            return {};
        }
        if (a == "--repeat") {
            o.repeat = true;
        }
        else if (a == "--route") {
            if (!value(v) || (v != "repair" && v != "preprocess" && v != "volume"))
                return "--route takes repair, preprocess or volume";
            o.route = v;
        }
        else if (a == "--faces") {
            if (!value(v) || !ParseNumber(v, o.faces) || o.faces < 1)
                return "--faces takes a positive whole number";
        }
        else if (a == "--length") {
            if (!value(v) || !ParseNumber(v, o.length) || o.length < 0.0f)
                return "--length takes a number of at least 0";
        }
        else if (a == "--passes") {
            if (!value(v) || !ParseNumber(v, o.passes) || o.passes < 1)
                return "--passes takes a positive whole number";
        }
        else if (a == "--voxel") {
            if (!value(v) || !ParseNumber(v, o.voxel))
                return "--voxel takes a number";
        }
        else if (a == "--sharp") {
            if (!value(v) || !ParseNumber(v, o.sharp) || o.sharp < 0.0f || o.sharp > 180.0f)
                return "--sharp takes degrees from 0 to 180";
        }
        else if (a == "--relax") {
            // A missing value and a missing comma both end as npos and share one complaint.
            // "0.5,3" splits into strength 0.5 and 3 iterations.
            const std::size_t comma = value(v) ? v.find(',') : std::string_view::npos;
            if (comma == std::string_view::npos || !ParseNumber(v.substr(0, comma), o.relaxStrength) ||
                !ParseNumber(v.substr(comma + 1), o.relaxIterations) || o.relaxStrength < 0.0f ||
                o.relaxIterations < 0)
                return "--relax takes STRENGTH,ITERATIONS";
        }
        else if (a == "--bail-after") {
            if (!value(v) || !ParseNumber(v, o.bailAfter) || o.bailAfter < 1)
                return "--bail-after takes a positive whole number";
        }
        else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here, since the test asks for more than one character; it
            // counts as a file name.
            return "unknown option " + std::string(a);
        }
        else if (positional == 0) {
            o.input = a, ++positional;
        }
        else if (positional == 1) {
            o.output = a, ++positional;
        }
        else {
            return "more than two files given";
        }
    }
    // Options and files may come in any order, so what is missing is known only after the loop.
    if (o.route.empty())
        return "--route is required";
    if (positional != 2)
        return "INPUT and OUTPUT.obj are required";
    return {};
}

// Edge flag 0x10000 on open edges and on edges whose faces' unit normals have a cosine below cos(sharp).
void FlagSharpEdges(MNMesh& mesh, float sharpDegrees)
{
    // The cosine falls as the angle grows, so "below the limit" means "sharper than". For 30
    // degrees the limit is about 0.866; faces 45 degrees apart give 0.707 and their edge is
    // flagged.
    const float limit = std::cos(std::clamp(sharpDegrees * 0.017453292f, 0.0f, 3.1415927f));
    for (int x = 0; x < mesh.ENum(); ++x) {
        MNEdge& e = mesh.e[x];
        // An open edge has no second face to compare with. This value lies below every cosine, so
        // such an edge is flagged even at 180 degrees, where the limit is -1.
        float cosine = -FLT_MAX;
        if (e.f2 >= 0)
            cosine = mesh.GetFaceNormal(e.f1, true) % mesh.GetFaceNormal(e.f2, true);
        // The flag is also cleared on the other edges, so the result does not depend on flags the
        // mesh already had.
        if (cosine < limit)
            e.flags |= kSharpEdgeFlag;
        else
            e.flags &= ~kSharpEdgeFlag;
    }
}

float Diagonal(const MNMesh& mesh)
{
    // Without vertices there is no P(0) to start the box from.
    if (mesh.VNum() == 0)
        return 0.0f;
    Point3 lo = mesh.P(0), hi = mesh.P(0);
    for (int v = 1; v < mesh.VNum(); ++v)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], mesh.P(v)[k]);
            hi[k] = std::max(hi[k], mesh.P(v)[k]);
        }
    return (hi - lo).Length();
}

// The names go into the JSON line. The switch has no default, so a compiler can warn when the enum
// gains a value; until then such a value prints as "?".
const char* StatusName(RemeshInterface::RemeshStatus s)
{
    switch (s) {
    case RemeshInterface::Success: return "Success";
    case RemeshInterface::NothingToDo: return "NothingToDo";
    case RemeshInterface::Failure: return "Failure";
    case RemeshInterface::Cancelled: return "Cancelled";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    const std::string complaint = ParseArguments(argc, argv, o, help);
    // The complaint is empty for --help too, though the options may be incomplete, so this test
    // has to return before they are used.
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!complaint.empty()) {
        std::fprintf(stderr, "remesh-route: %s\n\n%s", complaint.c_str(), kUsage);
        return 2;
    }

    MNMesh input;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(o.input, input, &error)) {
        std::fprintf(stderr, "remesh-route: cannot read %s: %s\n", o.input.c_str(), error.c_str());
        return 2;
    }
    // Both calls come before FlagSharpEdges, which walks the edges and the faces beside them.
    input.FillInMesh();
    input.OrderVerts();
    if (input.FNum() == 0) {
        std::fprintf(stderr, "remesh-route: %s holds no faces\n", o.input.c_str());
        return 2;
    }
    FlagSharpEdges(input, o.sharp);

    // Progress and messages of the library routes go to standard error; standard output holds the runs.
    RTK::Message::set_print_callback([](int, const char* text) { std::fputs(text, stderr); });
    if (o.bailAfter > 0)
        ZendaSDK::Util::SetBailOutFromQuery(o.bailAfter);

    RemeshInterface ri;
    // The stage gets the address of input, which is declared first and so outlives it. The edge
    // flags must be set by now, since the mask passed here tells which edges are constrained.
    ri.SetInputMesh(&input, nullptr, kSharpEdgeFlag, 0, true, true);
    // Smoothing groups, materials, UV seams, specified normals and flagged edges are kept; as in the plug-in,
    // the constrained edges reach the mesh-repair library as edge attributes, which its remesh keeps.
    const bool sources[7] = {true, true, true, false, true, false, true};
    // The route decides the concrete type, and the casts in the loop rely on the same route test.
    // Lengths are relative: --length 2 doubles the input's length scale, which is why the mesh is
    // set first, and --voxel 0.01 on a diagonal of 50 gives 0.5.
    std::unique_ptr<RemeshInputParameters> parameters;
    if (o.route == "repair")
        parameters = std::make_unique<PFKInputParameters>(o.length * ri.GetInputLengthScale(), true, 1,
                                                          o.relaxStrength, o.relaxIterations, false, sources, true,
                                                          3, 0.1f, 0.0f, false, 40.0f, 0.1f, o.passes, 0.0f);
    else if (o.route == "preprocess")
        parameters = std::make_unique<VerrixPreprocessInputParameters>(true, 1, o.relaxStrength, o.relaxIterations,
                                                                       false, sources, true, o.faces);
    else
        parameters = std::make_unique<OpenVDBInputParameters>(o.voxel * Diagonal(input));

    MNMesh output;
    RemeshInterface::RemeshStatus status = RemeshInterface::Failure;
    for (int run = 1; run <= (o.repeat ? 2 : 1); ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (o.route == "repair")
            status = ri.ComputePFKRemesh(output, static_cast<const PFKInputParameters&>(*parameters), true);
        else if (o.route == "preprocess")
            status = ri.ComputeVerrixPreprocessRemesh(
                output, static_cast<const VerrixPreprocessInputParameters&>(*parameters), true);
        else
            status = ri.ComputeOpenVDBRemesh(output, *parameters);
        // The clock stops before the file is written, so seconds covers the remesh alone.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // A second successful run overwrites the first one's file. If writing fails, the program
        // ends without a JSON line for that run.
        if (status == RemeshInterface::Success) {
            if (!ZendaSDK::WriteObjFile(o.output, output, &error)) {
                std::fprintf(stderr, "remesh-route: cannot write %s: %s\n", o.output.c_str(), error.c_str());
                return 2;
            }
        }
        // Counted whatever the status, so after an unsuccessful run the numbers describe what
        // output holds at that moment.
        const route_summary::Summary s = route_summary::Summarise(output);
        // The route needs no JSON escaping, as the parser lets only three plain words through.
        std::printf("{\"run\": %d, \"route\": \"%s\", \"status\": \"%s\", \"shells\": %d, \"vertices\": %d, "
                    "\"faces\": %d, \"border_edges\": %d, \"seconds\": %.3f, \"peak_memory_mib\": %.1f}\n",
                    run, o.route.c_str(), StatusName(status), s.shells, s.vertices, s.faces, s.borderEdges, seconds,
                    Platform::peak_resident_mib());
        // The first run's line is out before a second run starts, even if that one never finishes.
        std::fflush(stdout);
    }
    return status == RemeshInterface::Success || status == RemeshInterface::NothingToDo ? 0 : 1;
}
