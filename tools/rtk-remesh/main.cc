// rtk-remesh: remeshes a triangle mesh file with one of the retopology engines and writes the result in
// the format its file name's extension names (OBJ, OFF, PLY or STL). Prints one JSON line with the sizes, the engine time and the peak memory. While the engine runs,
// a progress line is redrawn on standard error when that is a terminal (--quiet turns it off).
//
//   rtk-remesh [--engine NAME] --faces N [--pure-quad] [--threads T] [--deterministic] [--verbose]
//              [--quiet] [--sat] [--adaptive] [--sharp] [--boundaries] [--curve FILE]... [--hard-edges DEG]
//              [--cross-field-route] [--tspline OUT.kvf [--tspline-tolerance T] [--tspline-iterations K] [--tspline-edge-samples S]
//               [--tspline-reflect px,py,pz,nx,ny,nz]...]
//              INPUT OUTPUT
//   rtk-remesh --help
//
// Exit codes: 0 success (and --help); 1 the engine failed (its message on stderr; a failing adapter call as
// "<engine>: <adapter call> failed with error E: <message>"); 2 bad arguments, an unreadable or
// empty input mesh, or an output that cannot be written.
#include "blas_threads.hh"
#include "mesh_io.hh"
#include "process_allocator.hh"
#include "remesh_engine.hh"

#include "Platform/Process.hh"

#include <tbb/global_control.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both a failed engine run and an exception that reaches main end with 1. A result that cannot be
// written ends with kExitUsage, although by then the engine has already run.
constexpr int kExitEngine = 1;
constexpr int kExitUsage = 2;

// Kept on one line because run() prints it in parentheses behind the message of a parse error;
// help_text() starts with the same string.
const char* const kUsage =
    "usage: rtk-remesh [--engine NAME] --faces N [--pure-quad] [--threads T] [--deterministic] [--verbose] "
    "[--quiet] [--sat] [--adaptive] [--sharp] [--boundaries] [--curve FILE]... [--hard-edges DEG] [--cross-field-route] "
    "[--tspline OUT.kvf [--tspline-tolerance T] [--tspline-iterations K] [--tspline-edge-samples S] "
    "[--tspline-reflect px,py,pz,nx,ny,nz]...] INPUT OUTPUT";

std::string help_text()
{
    std::string engines;
    // Names are joined with a comma before each one but the first. The list is read from
    // remesh_engines(), so an engine added there shows up in the help by itself. Its first entry
    // is the default here and in parse(), so the list must not be empty.
    for (const auto& e : remesh::remesh_engines())
        engines += std::string(engines.empty() ? "" : ", ") + e.name;
    return std::string(kUsage) +
           "\n\nRemeshes INPUT (OBJ, OFF, PLY, STL or OM triangle mesh) into quads and writes OUTPUT in the format its "
           "extension names (.obj, .off, .ply or .stl; STL holds each quad as two triangles); prints one "
           "JSON line with sizes, time and peak memory (and the wall and CPU time of each stage for engines that time them).\n\n"
           "  --engine NAME     remeshing engine: " + engines + " (default " + remesh::remesh_engines().front().name + ")\n"
           "  --faces N         target number of output faces (required)\n"
           "  --pure-quad       quads only (Ostara; Velund and Verrix always give quads)\n"
           "  --threads T       use at most T threads\n"
           "  --deterministic   Ostara: same result for any thread count\n"
           "  --verbose         let the engine print its own messages (on standard error)\n"
           "  --quiet           no progress line on standard error\n"
           "  --sat             Velund: remove flips with a SAT solver\n"
           "  --adaptive        Velund: adaptive scale\n"
           "  --sharp           Velund: preserve sharp edges\n"
           "  --boundaries      Velund: align to boundaries\n"
           "  --curve FILE      Verrix: a feature curve (\".d\" or \".kvs\" with its \".cdm\" beside it); repeatable\n"
           "  --hard-edges DEG  Verrix: edges whose faces meet at more than DEG degrees (0 to below 180) constrain\n"
           "                    the cross field, as rtk-retopo --hard-edges\n"
           "  --cross-field-route  Verrix: trace the cross field into the layout (the second map route)\n"
           "  --tspline OUT.kvf  Verrix: also fit a T-spline surface to the quads and write it (\".kvf\" is given to\n"
           "                    the name); its time is \"tspline_seconds\"\n"
           "  --tspline-tolerance T     the fit's interior and boundary tolerance (model units, >= 0)\n"
           "  --tspline-iterations K    fitting rounds, interior and boundary (>= 1)\n"
           "  --tspline-edge-samples S  samples per quad edge (>= 0)\n"
           "  --tspline-reflect px,py,pz,nx,ny,nz  reflect the surface across this plane; repeatable\n"
           "  --help            print this help and exit\n\n"
           "An option marked with an engine is refused with another engine.\n"
           "Exit codes: 0 success, 1 the engine failed, 2 bad arguments, input or output.\n";
}

struct Arguments
{
    // The starting values below double as marks for "not given": faces and threads are 0, which
    // parse_positive() never returns, and hard_edges is negative because 0 degrees is a valid
    // angle. A new default has to stay outside the range its parser accepts.
    std::string engine;
    int faces = 0;
    bool pure_quad = false;
    int threads = 0;
    bool deterministic = false;
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool sat = false, adaptive = false, sharp = false, boundaries = false;
    std::vector<std::string> curves;
    double hard_edges = -1.0; // degrees; negative: none
    bool cross_field_route = false;
    remesh::RemeshOptions::TSpline tspline;
    bool tspline_settings = false; // a --tspline-* option was given
    std::string input, output;
};

// The whole text has to be one decimal integer from 1 up to the largest int. "12x" stops before
// the end, "+5" is not accepted by from_chars, and a number too large for int comes back with an
// error code; all of these give nullopt.
std::optional<int> parse_positive(const char* text)
{
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || value < 1)
        return std::nullopt;
    return value;
}

// Reads the number in the same way whatever the locale, so the decimal separator is a point. The
// whole text must be used up.
std::optional<double> parse_double(const char* text)
{
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    // from_chars also reads "inf" and "nan" as numbers, and the isfinite test refuses them.
    // Without it a NaN would pass range checks such as *t < 0.0, since each comparison with it is
    // false.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Six finite numbers separated by commas, the normal not zero.
std::optional<std::array<double, 6>> parse_plane(const std::string& text)
{
    std::array<double, 6> plane {};
    std::size_t start = 0;
    for (int k = 0; k < 6; ++k) {
        const std::size_t comma = text.find(',', start);
        // The first five fields must end at a comma and the sixth must have none after it.
        // "0,0,0,1,0" fails at k = 4, where no comma is left, and "0,0,0,1,0,0,7" fails at k = 5,
        // where one still follows.
        if ((k < 5) != (comma != std::string::npos))
            return std::nullopt;
        // Cut out as its own string because parse_double() needs text that ends where the number
        // does. Blanks are not skipped, so "0, 0,0,1,0,0" is refused at its second field.
        const std::string part = text.substr(start, k < 5 ? comma - start : std::string::npos);
        const auto value = parse_double(part.c_str());
        if (!value)
            return std::nullopt;
        plane[std::size_t(k)] = *value;
        // After the sixth field comma is npos and the sum wraps round to 0, but the loop ends
        // there and start is not read again.
        start = comma + 1;
    }
    // The normal need not have unit length, but with all three components zero it would give the
    // plane no direction.
    if (plane[3] == 0.0 && plane[4] == 0.0 && plane[5] == 0.0)
        return std::nullopt;
    return plane;
}

// The options that only one engine reads; one row per option.
struct EngineOption
{
    // The name is printed as it stands in the refusal message, and engine is compared with the
    // text given to --engine, so both must be spelled exactly as on the command line.
    const char* name;
    const char* engine;
    // Tells from the parsed values whether the option was used, so it must test against the
    // field's "not given" value. The lambdas in the table capture nothing, which lets them convert
    // to this plain function pointer.
    bool (*given)(const Arguments& args);
};
// parse() walks these rows in order and reports the first conflict. The --tspline-* settings need
// no rows: they are refused without --tspline, and that option has a row of its own.
const EngineOption kEngineOptions[] = {
    {"--deterministic", "ostara", [](const Arguments& a) { return a.deterministic; }},
    {"--sat", "velund", [](const Arguments& a) { return a.sat; }},
    {"--adaptive", "velund", [](const Arguments& a) { return a.adaptive; }},
    {"--sharp", "velund", [](const Arguments& a) { return a.sharp; }},
    {"--boundaries", "velund", [](const Arguments& a) { return a.boundaries; }},
    {"--curve", "verrix", [](const Arguments& a) { return !a.curves.empty(); }},
    {"--hard-edges", "verrix", [](const Arguments& a) { return a.hard_edges >= 0.0; }},
    {"--cross-field-route", "verrix", [](const Arguments& a) { return a.cross_field_route; }},
    {"--tspline", "verrix", [](const Arguments& a) { return !a.tspline.output.empty(); }},
};

// Parses the command line; on failure returns a one-line message.
std::optional<std::string> parse(int argc, char** argv, Arguments& args)
{
    // Set before the loop so that --engine can replace it. The name is not checked in parse();
    // run() looks it up and reports an unknown one.
    args.engine = remesh::remesh_engines().front().name;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            // Moves i on to the value, so the loop does not see it again as an argument of its
            // own. The next word is taken even when it starts with a dash: "--curve --sat" makes
            // "--sat" the file name. Call it once per option, as each call uses up another
            // argument.
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        if (a == "--engine") {
            const char* v = value();
            if (!v)
                return std::string("--engine needs a name");
            args.engine = v;
        } else if (a == "--faces" || a == "--threads") {
            const char* v = value();
            // The null test comes first because parse_positive() calls strlen on its argument; a
            // missing value and a malformed one then give the same message.
            const auto n = v ? parse_positive(v) : std::nullopt;
            if (!n)
                return a + " needs a positive integer";
            (a == "--faces" ? args.faces : args.threads) = *n;
        } else if (a == "--curve") {
            const char* v = value();
            if (!v)
                return std::string("--curve needs a file");
            args.curves.push_back(v);
        } else if (a == "--hard-edges") {
            const char* v = value();
            const auto degrees = v ? parse_double(v) : std::nullopt;
            // 0 is allowed and 180 is not, the range that hard_edges.hh states for its angle.
            if (!degrees || *degrees < 0.0 || *degrees >= 180.0)
                return std::string("--hard-edges needs an angle in degrees from 0 to below 180");
            args.hard_edges = *degrees;
        } else if (a == "--tspline") {
            const char* v = value();
            // An empty name is refused here because an empty tspline.output is what later means
            // that no T-spline was asked for.
            if (!v || !*v)
                return std::string("--tspline needs a file");
            args.tspline.output = v;
        } else if (a == "--tspline-tolerance") {
            const char* v = value();
            const auto t = v ? parse_double(v) : std::nullopt;
            if (!t || *t < 0.0)
                return std::string("--tspline-tolerance needs a number >= 0");
            args.tspline.tolerance = *t;
            args.tspline_settings = true;
        } else if (a == "--tspline-iterations") {
            const char* v = value();
            const auto n = v ? parse_positive(v) : std::nullopt;
            if (!n)
                return std::string("--tspline-iterations needs a positive integer");
            args.tspline.iterations = *n;
            args.tspline_settings = true;
        } else if (a == "--tspline-edge-samples") {
            const char* v = value();
            // Starting at -1 lets a single test catch the failures: from_chars leaves n alone when
            // the text holds no number or one too large for int, so n < 0 still holds. Zero
            // samples is a valid setting, which is why parse_positive() is not used.
            int n = -1;
            const char* end = v ? v + std::strlen(v) : nullptr;
            if (!v || std::from_chars(v, end, n).ptr != end || n < 0)
                return std::string("--tspline-edge-samples needs an integer >= 0");
            args.tspline.edge_samples = n;
            args.tspline_settings = true;
        } else if (a == "--tspline-reflect") {
            const char* v = value();
            const auto plane = v ? parse_plane(v) : std::nullopt;
            if (!plane)
                return std::string("--tspline-reflect needs px,py,pz,nx,ny,nz with a normal that is not zero");
            // Planes add up in the order given, whereas a repeated --tspline-tolerance or
            // --tspline-iterations replaces the earlier value.
            args.tspline.reflect.push_back(*plane);
            args.tspline_settings = true;
        } else if (a == "--pure-quad") {
            args.pure_quad = true;
        } else if (a == "--deterministic") {
            args.deterministic = true;
        } else if (a == "--verbose") {
            args.verbose = true;
        } else if (a == "--quiet") {
            args.quiet = true;
        } else if (a == "--help") {
            args.help = true;
            // Returns at once, ahead of the checks for required arguments, so "rtk-remesh --help"
            // alone is valid. Arguments after --help are not looked at, but an error in one before
            // it is still reported.
            return std::nullopt;
        } else if (a == "--sat") {
            args.sat = true;
        } else if (a == "--adaptive") {
            args.adaptive = true;
        } else if (a == "--sharp") {
            args.sharp = true;
        } else if (a == "--boundaries") {
            args.boundaries = true;
        } else if (a == "--cross-field-route") {
            args.cross_field_route = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // Has to stay behind the known options, since it catches whatever else starts with a
            // dash. A lone "-" is too short for it and counts as a file name.
            return "unknown option " + a;
        } else if (args.input.empty()) {
            // The first free argument is the input, the second the output and a third is an error.
            // Options may stand before, between or after them.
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
        return std::string("INPUT and OUTPUT are required");
    // Settled before the mesh is read, and run() relies on it: it dereferences output_format() of
    // this same name when it writes the result.
    if (!remesh::output_format(args.output))
        return "the output '" + args.output + "' names no format rtk-remesh writes (.obj, .off, .ply or .stl)";
    // Options that only one engine reads are refused for the others, all alike.
    for (const EngineOption& o : kEngineOptions)
        if (o.given(args) && args.engine != o.engine)
            return std::string(o.name) + " needs --engine " + o.engine;
    // The flag is needed because the values in args.tspline do not show whether they were typed or
    // are defaults.
    if (args.tspline_settings && args.tspline.output.empty())
        return std::string("the --tspline-* options need --tspline OUT.kvf");
    return std::nullopt;
}

// Discards what the engines print to standard output, so that the JSON line stands alone.
class NullBuffer : public std::streambuf
{
protected:
    // No buffer area is ever set, so a character put on its own arrives here. Returning it reports
    // success; returning end-of-file would put the stream in a failed state.
    int overflow(int c) override { return c; }
    // Claims to have taken all n characters, since a smaller count would set the stream's error
    // bit.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// While it lives, what the engines print to standard output (the stream and the file descriptor under
// the C library) goes to standard error (--verbose) or nowhere, so that standard output holds only the
// JSON line.
class QuietConsole
{
public:
    // Output leaves by two ways, the buffer of std::cout and file descriptor 1, so both are
    // switched. Text already pending in either is flushed first, or it would come out at the new
    // target.
    explicit QuietConsole(bool to_stderr)
    {
        std::cout.flush();
        console_ = std::cout.rdbuf(to_stderr ? std::cerr.rdbuf() : &discard_);
        std::fflush(stdout);
        // A copy of the real standard output, kept for restore(). If it cannot be made, the
        // descriptor is left as it is, because a redirection could not be undone.
        saved_fd_ = ::dup(STDOUT_FILENO);
        const int target_fd = to_stderr ? ::dup(STDERR_FILENO) : ::open("/dev/null", O_WRONLY);
        if (saved_fd_ >= 0 && target_fd >= 0)
            ::dup2(target_fd, STDOUT_FILENO);
        // After dup2 descriptor 1 refers to the target by itself, so this extra descriptor is
        // closed and does not leak.
        if (target_fd >= 0)
            ::close(target_fd);
    }
    ~QuietConsole() { restore(); }
    // May be called more than once: each half marks itself as done, so the destructor does nothing
    // after an explicit call. run() calls it before it prints the JSON line and on each failure of
    // the engine.
    void restore()
    {
        if (console_) {
            std::cout.rdbuf(console_);
            console_ = nullptr;
        }
        if (saved_fd_ >= 0) {
            // Text the engine left in the C library's buffer must go out while descriptor 1 still
            // points at the quiet target. Flushed after the switch back, it would land in front of
            // the JSON line.
            std::fflush(stdout);
            ::dup2(saved_fd_, STDOUT_FILENO);
            ::close(saved_fd_);
            saved_fd_ = -1;
        }
    }

private:
    // std::cout holds a plain pointer to this buffer while the redirection lasts, so the object
    // has to stay in place until restore() has run.
    NullBuffer discard_;
    std::streambuf* console_ = nullptr;
    int saved_fd_ = -1;
};

// Returns the text with its quotes, escaping quotes and backslashes: a"b becomes "a\"b".
std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // JSON allows no raw control characters inside a string, so they are dropped rather than
        // escaped. The cast matters where char is signed: a byte of a UTF-8 sequence would be
        // negative there, compare as less than 0x20 and be lost.
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        out += c;
    }
    return out + "\"";
}

// The progress line on standard error: stage, bar and percentage, redrawn in place. Reports may come
// from an engine's worker thread.
class ProgressLine
{
public:
    void report(const char* stage, double progress)
    {
        // The cast cuts off the fraction, so 0.379 gives 37. The clamp keeps a value outside 0 to
        // 1 from upsetting the bar.
        const int percent = std::clamp(int(progress * 100.0), 0, 100);
        std::lock_guard<std::mutex> lock(mutex_);
        // Engines may report far more often than the percentage changes; a report that would draw
        // the same line again costs no write.
        if (stage_ == stage && percent == percent_)
            return;
        stage_ = stage;
        percent_ = percent;
        // Twenty cells of 5 percent each and the closing zero. At 37 percent, 37 / 5 = 7 cells are
        // filled; the twentieth fills only at 100.
        char bar[21];
        for (int k = 0; k < 20; ++k)
            bar[k] = k < percent / 5 ? '#' : '.';
        bar[20] = '\0';
        char line[128];
        const int n = std::snprintf(line, sizeof(line), "\rrtk-remesh: %-9s [%s] %3d%%\x1b[K", stage, bar, percent);
        write_all(line, n);
        drawn_ = true;
    }
    // Takes the line away, so that what follows starts on a clean line.
    void clear()
    {
        // Takes the same lock as report(), so a line being drawn by another thread is finished
        // before it is erased.
        std::lock_guard<std::mutex> lock(mutex_);
        // Erases only if something was drawn, so that with --quiet, or with standard error sent to
        // a file, no control codes are written. The 4 counts the bytes: carriage return, escape,
        // bracket and K.
        if (drawn_)
            write_all("\r\x1b[K", 4);
        drawn_ = false;
    }

private:
    static void write_all(const char* text, int n)
    {
        while (n > 0) {
            // write() may take only part of the text, so the loop goes on with the rest. On an
            // error it gives up silently, because a lost progress line must not stop the run.
            const ssize_t w = ::write(STDERR_FILENO, text, std::size_t(n));
            if (w <= 0)
                return;
            text += w;
            n -= int(w);
        }
    }

    std::mutex mutex_;
    std::string stage_;
    // Lies outside 0 to 100, so the first report differs from it and is drawn.
    int percent_ = -1;
    bool drawn_ = false;
};

int run(int argc, char** argv)
{
    // The checks run from cheap to costly: arguments, engine name, input mesh, output path, and
    // only then the engine.
    Arguments args;
    if (const auto error = parse(argc, argv, args)) {
        std::cerr << "rtk-remesh: " << *error << " (" << kUsage << ")" << std::endl;
        return kExitUsage;
    }
    if (args.help) {
        std::cout << help_text();
        return 0;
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
    // Tested before the engine starts, so that a bad output path does not cost a whole remeshing
    // run.
    if (!remesh::check_writable(args.output, error)) {
        std::cerr << "rtk-remesh: " << error << std::endl;
        return kExitUsage;
    }

    // The limit holds only as long as this object lives, so it is declared at function level and
    // covers the engine run. Without --threads it stays null and oneTBB keeps its own default.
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
    options.curves = args.curves;
    options.hard_edges = args.hard_edges;
    options.cross_field_route = args.cross_field_route;
    options.tspline = args.tspline;
    std::vector<std::pair<std::string, double>> stage_seconds;
    std::optional<double> tspline_seconds;
    std::vector<std::pair<std::string, double>> stage_cpu_seconds;
    // These callbacks refer to locals of run(), which must therefore outlive the engine call. The
    // CPU time of the "tspline" stage is dropped here, because the JSON line reports only its
    // elapsed time.
    options.stage_cpu_time = [&stage_cpu_seconds](const char* stage, double seconds) {
        if (std::strcmp(stage, "tspline") != 0)
            stage_cpu_seconds.emplace_back(stage, seconds);
    };
    options.stage_time = [&stage_seconds, &tspline_seconds](const char* stage, double seconds) {
        // The T-spline fit gets a field of its own in the JSON line instead of a place among the
        // stages. The optional stays empty if the stage is not reported, and the field is then
        // left out.
        if (std::strcmp(stage, "tspline") == 0)
            tspline_seconds = seconds;
        else
            stage_seconds.emplace_back(stage, seconds);
    };
    ProgressLine progress_line;
    // Both conditions must hold, as the line is redrawn with terminal control codes that would
    // clutter a log file. Otherwise options.progress is not set.
    if (!args.quiet && ::isatty(STDERR_FILENO))
        options.progress = [&progress_line](const char* stage, double progress) {
            progress_line.report(stage, progress);
        };

    // Engines print with std::cout (Ostara) and with the C library (Velund): both are kept off standard
    // output, on standard error with --verbose.
    QuietConsole quiet(args.verbose);
    // The run takes the input over (and releases it early); the report needs only its counts.
    const std::size_t input_vertices = input.vertices.size(), input_faces = input.triangles.size();
    remesh::QuadMesh output;
    const auto start = std::chrono::steady_clock::now();
    try {
        // input is moved from here on and must not be read again, which is why its two counts were
        // taken above.
        output = engine->run(std::move(input), options);
    } catch (const remesh::EngineCallFailure& e) {
        // Each handler puts standard output back and erases the progress line before it prints, so
        // the message starts on a clean line. This message and the next handler's are printed
        // without the program's name in front.
        quiet.restore();
        progress_line.clear();
        std::cerr << e.what() << std::endl; // the line names the engine itself
        return kExitEngine;
    } catch (const remesh::ExportFailure& e) {
        quiet.restore();
        progress_line.clear();
        std::cerr << e.what() << std::endl;
        return kExitEngine;
    } catch (const std::exception& e) {
        quiet.restore();
        progress_line.clear();
        std::cerr << "rtk-remesh: " << e.what() << std::endl;
        return kExitEngine;
    } catch (...) {
        quiet.restore();
        progress_line.clear();
        std::cerr << "rtk-remesh: the engine failed" << std::endl;
        return kExitEngine;
    }
    // Read before the mesh is written, so the figure covers the engine call but neither reading
    // the input nor writing the output.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    quiet.restore();
    progress_line.clear();
    // An empty result counts as a failure of the engine, and no output file is written for it.
    if (output.faces.empty()) {
        std::cerr << "rtk-remesh: the engine produced no faces" << std::endl;
        return kExitEngine;
    }
    if (!remesh::write_mesh(args.output, output, *remesh::output_format(args.output), error)) {
        std::cerr << "rtk-remesh: " << error << std::endl;
        return kExitUsage;
    }

    std::size_t quads = 0;
    for (const auto& f : output.faces)
        quads += f[2] != f[3] ? 1 : 0;
    std::ostringstream json;
    // The classic locale keeps a decimal point and leaves out digit grouping. Under another locale
    // 12000 could be printed as 12,000, which is not a JSON number.
    json.imbue(std::locale::classic());
    json.setf(std::ios::fixed);
    json << "{\"engine\":" << json_string(engine->name) << ",\"input_vertices\":" << input_vertices
         << ",\"input_faces\":" << input_faces << ",\"output_vertices\":" << output.vertices.size()
         << ",\"output_faces\":" << output.faces.size() << ",\"output_quads\":" << quads;
    // The precision stays in force until it is changed, so each time below has three decimals
    // (12.3456 becomes 12.346) and the memory figure, written last, has one. A new field must go
    // on the right side of these calls.
    json.precision(3);
    json << ",\"seconds\":" << seconds;
    // The object is left out when the engine reported no stages, so a reader of the line must
    // treat it as optional. Stages appear in the order they were reported.
    if (!stage_seconds.empty()) {
        json << ",\"stage_seconds\":{";
        for (std::size_t i = 0; i < stage_seconds.size(); ++i)
            json << (i ? "," : "") << json_string(stage_seconds[i].first) << ":" << stage_seconds[i].second;
        json << "}";
    }
    if (!stage_cpu_seconds.empty()) {
        json << ",\"stage_cpu_seconds\":{";
        for (std::size_t i = 0; i < stage_cpu_seconds.size(); ++i)
            json << (i ? "," : "") << json_string(stage_cpu_seconds[i].first) << ":" << stage_cpu_seconds[i].second;
        json << "}";
    }
    if (tspline_seconds)
        json << ",\"tspline_seconds\":" << *tspline_seconds;
    json.precision(1);
    json << ",\"peak_memory_mb\":" << Platform::peak_resident_mib() << "}";
    // Has to come after quiet.restore(), or the line would go where the engine's messages went. It
    // is printed only once the output file has been written.
    std::cout << json.str() << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing leaves the program as an exception: a failure outside the engine (memory while reading,
    // for one) still ends with a message and an exit code.
    // The process's allocator keeps large freed blocks for reuse (see process_allocator.hh), and its BLAS
    // calls run on their caller's thread (see blas_threads.hh).
    remesh::keep_freed_memory();
    // Called before run() so that the setting holds for all the engine's BLAS calls. The result is
    // ignored on purpose: false only means that another BLAS is in use, and the program works with
    // that too.
    remesh::single_threaded_blas();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Stands before the general handler, which would otherwise take it, as bad_alloc derives
        // from std::exception.
        std::cerr << "rtk-remesh: out of memory" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "rtk-remesh: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "rtk-remesh: unexpected failure" << std::endl;
    }
    // Reached only from the handlers above, since run() returns its own code. A failure while
    // reading the mesh that surfaces as an exception therefore ends with 1, not 2.
    return kExitEngine;
}
