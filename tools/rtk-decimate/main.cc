// rtk-decimate: decimates a mesh (any format rtk-remesh reads) to at most N triangles in mode 0 with the
// triangulation angle 2.0, as the retopology editor builds its proxy, optionally through the editor's
// two-file cache, and optionally moves the vertices of a mesh lying on the decimated surface onto the
// input. Prints one JSON line; messages go to stderr. Exit codes: 0 success, 1 failure, 2 bad arguments
// or input.
#include "Platform/Process.hh"
#include "Decimation/decimate_mesh.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/message.hh"
#include "RetopologyEditor/proxy_tools.hh"
#include "mesh_io.hh"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace {

// Reduces a mesh to a face target and reports how far the result strays from the input. The input
// is read and copied into a MeshTopology, then either copied to the output when it is small enough
// or passed to decimate_mesh, with or without cache files. Both ways fill the same mapping, which
// the optional --map step needs to carry another mesh's vertices onto the input. The deviation is
// measured before that step, and the JSON line comes last, so a failure on the way leaves standard
// output empty.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Has no line break at its end because the error message puts it in parentheses; kHelp begins with
// the breaks that --help needs.
const char* const kUsage = "usage: rtk-decimate --faces N [--cache DIR] [--map MESH.obj MAPPED.obj] INPUT OUTPUT.obj | --help";

const char* const kHelp =
    "\n\nDecimates INPUT (OBJ, OFF, PLY, STL or OM) to at most N triangles as the retopology editor builds its proxy "
    "(mode 0, triangulation angle 2.0) and writes OUTPUT.obj; prints one JSON line with the face counts, the largest "
    "distance of the input's vertices from the result (max_deviation), whether the cache served (from_cache), the "
    "time and the peak memory.\n\n"
    "  --faces N                  the most triangles the result has (required; an input with no more is copied)\n"
    "  --cache DIR                keep the result in the editor's two-file cache in DIR (made if missing) and reuse\n"
    "                             it when the same input and target come again\n"
    "  --map MESH.obj MAPPED.obj  move the vertices of MESH.obj, which lies on the result, onto the input and write\n"
    "                             MAPPED.obj\n"
    "  --help                     print this help and exit\n\n"
    "Exit codes: 0 success, 1 the decimation or a write failed, 2 bad arguments or input.\n";

// A faces value of -1 means that no target was given, and an empty cache_dir or map_in means that
// the option is absent.
struct Arguments
{
    bool help = false;
    int faces = -1;
    std::string cache_dir, map_in, map_out, input, output;
};

// An option short of its values fails its own length test and falls through to the branch for a
// leading dash, hence "unknown or incomplete". For example, "--map a.obj" at the end of the line
// is refused there.
bool parse(int argc, char** argv, Arguments& a, std::string& error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            // Returns success without the required arguments, so the caller has to look at help
            // before it uses the rest.
            a.help = true;
            return true;
        } else if (arg == "--faces" && i + 1 < argc) {
            const std::string value = argv[++i];
            // The whole text must be the number: "500x" stops at the x and is refused, and a value
            // too large for an int is reported through ec.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), a.faces);
            if (ec != std::errc() || end != value.data() + value.size() || a.faces < 1) {
                error = "--faces needs a positive whole number";
                return false;
            }
        } else if (arg == "--cache" && i + 1 < argc) {
            a.cache_dir = argv[++i];
        } else if (arg == "--map" && i + 2 < argc) {
            a.map_in = argv[++i];
            a.map_out = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown or incomplete option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (a.faces < 1 || positional.size() != 2) {
        error = "--faces and two file names are required";
        return false;
    }
    a.input = positional[0];
    a.output = positional[1];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The level is tested as a set of bits, and only errors and failed assertions pass. They go to
    // standard error, so standard output holds just the JSON line.
    RTK::Message::set_print_callback([](int level, const char* text) {
        if (level & (RTK::Message::Error | RTK::Message::Assert))
            std::fputs(text, stderr);
    });
    Arguments args;
    std::string error;
    if (!parse(argc, argv, args, error)) {
        std::cerr << "rtk-decimate: " << error << " (" << kUsage << ")" << std::endl;
        return kExitUsage;
    }
    if (args.help) {
        std::cout << kUsage << kHelp;
        return 0;
    }
    remesh::TriangleMesh read;
    if (!remesh::read_triangle_mesh(args.input, read, error)) {
        std::cerr << "rtk-decimate: " << error << std::endl;
        return kExitUsage;
    }
    RTK::MeshTopology input;
    // Neighbour upkeep is off while vertices and faces are added in bulk, and it must be on again
    // before the mesh goes to the decimation.
    input.set_maintain_vertex_neighbours(false);
    for (const auto& p : read.vertices)
        input.add_vertex({float(p[0]), float(p[1]), float(p[2])});
    for (const auto& t : read.triangles)
        input.add_face(3, t.data());
    input.set_maintain_vertex_neighbours(true);
    if (input.num_faces() == 0) {
        std::cerr << "rtk-decimate: " << args.input << " has no faces" << std::endl;
        return kExitUsage;
    }

    const auto start = std::chrono::steady_clock::now();
    RTK::MeshDecimationMapping mapping;
    RTK::MeshTopology output;
    bool from_cache = false;
    // With 500 faces, a target of 500 copies the mesh and 499 decimates it. The mapping is
    // attached and finalized here as well, so that --map works without any decimation; the cache
    // is not touched.
    if (args.faces >= input.num_faces()) {
        output = input; // nothing to remove
        mapping.attach(&input);
        mapping.finalize(input);
        if (!output.write_obj(args.output.c_str(), false, 6))
            return kExitFailure;
    } else {
        // Without a cache, decimate_mesh gets OUTPUT.obj itself as its mesh file. With one, its
        // two files lie in the cache folder and the result is written to OUTPUT.obj separately.
        std::string cache_path, obj_path = args.output;
        if (!args.cache_dir.empty()) {
            // With an error code the call does not throw, and a folder that already exists is no
            // error.
            std::error_code ec;
            std::filesystem::create_directories(args.cache_dir, ec);
            if (ec) {
                std::cerr << "rtk-decimate: cannot make " << args.cache_dir << ": " << ec.message() << std::endl;
                return kExitFailure;
            }
            // The name is made from the input mesh and the target, so the same pair leads to the
            // same two files.
            const std::string base = RTK::decimation_cache_base_name(input, args.faces);
            cache_path = (std::filesystem::path(args.cache_dir) / (base + ".cache")).string();
            obj_path = (std::filesystem::path(args.cache_dir) / (base + ".obj")).string();
        }
        if (!RTK::decimate_mesh(mapping, input, args.faces, 0, 2.0, cache_path.empty() ? obj_path + ".cache" : cache_path,
                                obj_path, !cache_path.empty(), nullptr, output, &from_cache)) {
            std::cerr << "rtk-decimate: decimation failed" << std::endl;
            return kExitFailure;
        }
        // The call needs a name for its second file even without a cache, such as "a.obj.cache"
        // beside "a.obj"; that file is of no use afterwards.
        if (cache_path.empty())
            std::filesystem::remove(obj_path + ".cache");
        else if (!output.write_obj(args.output.c_str(), false, 6))
            return kExitFailure;
    }
    // The time includes writing the OBJ but not reading the input, measuring the deviation or
    // mapping.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Largest distance of the input's vertices from the decimated surface.
    output.build_bvh(5);
    // Measured in one direction, from the input's vertices to the result. The search also fills in
    // the face, foot point, normal and uv, but only the returned distance is used.
    double max_deviation = 0.0;
    for (int v = 0; v < input.num_vertices(); ++v) {
        int face = -1, sub = -1;
        RTK::GePoint3<float> foot, normal;
        float uv[2];
        max_deviation = std::max(max_deviation, output.find_closest_point(input.vertex(v), 0, face, sub, foot, normal, uv));
    }

    // The mapping was made from input, so that mesh must still be alive and unchanged here.
    if (!args.map_in.empty()) {
        RTK::MeshTopology on_proxy;
        if (!on_proxy.read_obj(args.map_in.c_str())) {
            std::cerr << "rtk-decimate: cannot read " << args.map_in << std::endl;
            return kExitUsage;
        }
        // A mesh without vertices skips the mapping and is still written out.
        if (on_proxy.num_vertices() > 0) {
            int counter = 0;
            RTK::ConsoleProgress progress("Mapping quads to original full resolution mesh", on_proxy.num_vertices(), 79);
            RTK::map_vertices_to_full_resolution(on_proxy, mapping, output, counter, progress);
        }
        if (!on_proxy.write_obj(args.map_out.c_str(), false, 6))
            return kExitFailure;
    }

    std::ostringstream json;
    // Another locale could print a decimal comma or group digits, as in 12,345, and break the
    // JSON.
    json.imbue(std::locale::classic());
    json << "{\"input_faces\":" << input.num_faces() << ",\"output_faces\":" << output.num_faces()
         << ",\"max_deviation\":" << max_deviation << ",\"from_cache\":" << (from_cache ? "true" : "false");
    // Fixed notation starts only after max_deviation, so a tiny deviation prints as 1.234e-05 and
    // not as 0.000.
    json.setf(std::ios::fixed);
    json.precision(3);
    json << ",\"seconds\":" << seconds;
    json.precision(1);
    json << ",\"peak_memory_mb\":" << Platform::peak_resident_mib() << "}";
    std::cout << json.str() << std::endl;
    return 0;
}
