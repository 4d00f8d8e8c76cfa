// rtk-remesh: remeshes a triangle mesh file with one of the retopology engines and writes the result as
// OBJ. Prints one JSON line with the sizes, the engine time and the peak memory.
//
//   rtk-remesh [--engine NAME] --faces N [--pure-quad] [--threads T] [--deterministic] [--verbose]
//              [--sat] [--adaptive] [--sharp] [--boundaries] INPUT OUTPUT.obj
//
// --sat, --adaptive, --sharp and --boundaries switch the Velund engine's flip removal with a SAT solver,
// adaptive scale, sharp-edge preservation and boundary alignment.
//
// Exit codes: 0 success; 1 the engine failed (its message on stderr); 2 bad arguments or an unreadable
// or empty input mesh.
#include "mesh_io.hh"
#include "remesh_engine.hh"

#include <tbb/global_control.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

constexpr int kExitEngine = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: rtk-remesh [--engine NAME] --faces N [--pure-quad] [--threads T] [--deterministic] [--verbose] "
    "[--sat] [--adaptive] [--sharp] [--boundaries] INPUT OUTPUT.obj";

struct Arguments
{
    std::string engine;
    int faces = 0;
    bool pure_quad = false;
    int threads = 0;
    bool deterministic = false;
    bool verbose = false;
    bool sat = false, adaptive = false, sharp = false, boundaries = false;
    std::string input, output;
};

std::optional<int> parse_positive(const char* text)
{
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || value < 1)
        return std::nullopt;
    return value;
}

// Parses the command line; on failure returns a one-line message.
std::optional<std::string> parse(int argc, char** argv, Arguments& args)
{
    args.engine = remesh::remesh_engines().front().name;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* option) -> const char* {
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        if (a == "--engine") {
            const char* v = value("--engine");
            if (!v)
                return std::string("--engine needs a name");
            args.engine = v;
        } else if (a == "--faces" || a == "--threads") {
            const char* v = value(a.c_str());
            const auto n = v ? parse_positive(v) : std::nullopt;
            if (!n)
                return a + " needs a positive integer";
            (a == "--faces" ? args.faces : args.threads) = *n;
        } else if (a == "--pure-quad") {
            args.pure_quad = true;
        } else if (a == "--deterministic") {
            args.deterministic = true;
        } else if (a == "--verbose") {
            args.verbose = true;
        } else if (a == "--sat") {
            args.sat = true;
        } else if (a == "--adaptive") {
            args.adaptive = true;
        } else if (a == "--sharp") {
            args.sharp = true;
        } else if (a == "--boundaries") {
            args.boundaries = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else if (args.input.empty()) {
            args.input = a;
        } else if (args.output.empty()) {
            args.output = a;
        } else {
            return "unexpected argument " + a;
        }
    }
    if (args.faces == 0)
        return std::string("--faces N is required");
    if (args.input.empty() || args.output.empty())
        return std::string("INPUT and OUTPUT.obj are required");
    return std::nullopt;
}

// Discards what the engines print to standard output, so that the JSON line stands alone.
class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// While active, standard output (the stream and the file descriptor under the C library) goes nowhere.
class QuietConsole
{
public:
    explicit QuietConsole(bool active)
    {
        if (!active)
            return;
        console_ = std::cout.rdbuf(&discard_);
        std::fflush(stdout);
        saved_fd_ = ::dup(STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (saved_fd_ >= 0 && null_fd >= 0)
            ::dup2(null_fd, STDOUT_FILENO);
        if (null_fd >= 0)
            ::close(null_fd);
    }
    ~QuietConsole() { restore(); }
    void restore()
    {
        if (console_) {
            std::cout.rdbuf(console_);
            console_ = nullptr;
        }
        if (saved_fd_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_fd_, STDOUT_FILENO);
            ::close(saved_fd_);
            saved_fd_ = -1;
        }
    }

private:
    NullBuffer discard_;
    std::streambuf* console_ = nullptr;
    int saved_fd_ = -1;
};

// Peak resident memory of this program. VmHWM belongs to the program's own address space; the
// resource-usage maximum would also count the memory of a parent that started us (Linux keeps it across
// exec), so it serves only as a fallback.
double peak_memory_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return double(std::strtoull(line.c_str() + 6, nullptr, 10)) / 1024.0; // kB
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const auto error = parse(argc, argv, args)) {
        std::cerr << "rtk-remesh: " << *error << " (" << kUsage << ")" << std::endl;
        return kExitUsage;
    }
    const remesh::RemeshEngine* engine = nullptr;
    for (const auto& e : remesh::remesh_engines())
        if (args.engine == e.name)
            engine = &e;
    if (!engine) {
        std::cerr << "rtk-remesh: unknown engine '" << args.engine << "'" << std::endl;
        return kExitUsage;
    }

    remesh::TriangleMesh input;
    std::string error;
    if (!remesh::read_triangle_mesh(args.input, input, error)) {
        std::cerr << "rtk-remesh: " << error << std::endl;
        return kExitUsage;
    }
    if (input.vertices.empty() || input.triangles.empty()) {
        std::cerr << "rtk-remesh: the mesh '" << args.input << "' has no triangles" << std::endl;
        return kExitUsage;
    }

    std::unique_ptr<tbb::global_control> thread_limit;
    if (args.threads > 0)
        thread_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                             std::size_t(args.threads));

    remesh::RemeshOptions options;
    options.target_faces = args.faces;
    options.pure_quad = args.pure_quad;
    options.deterministic = args.deterministic;
    options.sat = args.sat;
    options.adaptive = args.adaptive;
    options.sharp = args.sharp;
    options.boundaries = args.boundaries;

    // Engines print with std::cout (Ostara) and with the C library (Velund): both are silenced.
    QuietConsole quiet(!args.verbose);
    remesh::QuadMesh output;
    const auto start = std::chrono::steady_clock::now();
    try {
        output = engine->run(input, options);
    } catch (const std::exception& e) {
        quiet.restore();
        std::cerr << "rtk-remesh: " << e.what() << std::endl;
        return kExitEngine;
    } catch (...) {
        quiet.restore();
        std::cerr << "rtk-remesh: the engine failed" << std::endl;
        return kExitEngine;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    quiet.restore();
    if (output.faces.empty()) {
        std::cerr << "rtk-remesh: the engine produced no faces" << std::endl;
        return kExitEngine;
    }
    if (!remesh::write_obj(args.output, output, error)) {
        std::cerr << "rtk-remesh: " << error << std::endl;
        return kExitUsage;
    }

    std::size_t quads = 0;
    for (const auto& f : output.faces)
        quads += f[2] != f[3] ? 1 : 0;
    std::ostringstream json;
    json.imbue(std::locale::classic());
    json.setf(std::ios::fixed);
    json << "{\"engine\":" << json_string(engine->name) << ",\"input_vertices\":" << input.vertices.size()
         << ",\"input_faces\":" << input.triangles.size() << ",\"output_vertices\":" << output.vertices.size()
         << ",\"output_faces\":" << output.faces.size() << ",\"output_quads\":" << quads;
    json.precision(3);
    json << ",\"seconds\":" << seconds;
    json.precision(1);
    json << ",\"peak_memory_mb\":" << peak_memory_mb() << "}";
    std::cout << json.str() << std::endl;
    return 0;
}
