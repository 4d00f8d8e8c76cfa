// rtk-retopo: the retopology editor run on a mesh file in the retopology plug-in's calling order: an
// editor with automatic recomputation off, the engine and its settings, the input, its hard edges, the
// job-info callback (0.25 s), a request for the retopology, then update every 25 ms until the Retopology
// job has finished or a job has failed. One JSON line per finished record on standard output, progress on
// standard error. Exit codes: 0 success, 1 a failed job, 2 bad arguments or input.
#include "Foundation/message.hh"
#include "RetopologyEditor/retopology_editor.hh"
#include "hard_edges.hh"
#include "mesh_io.hh"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Turns a mesh file into a quad OBJ by driving the editor, keeping job records and other text on
// separate streams. main first points descriptor 1 at standard error and keeps a copy of the old
// standard output for the records, then parses the arguments, reads the mesh and configures the
// editor. The job callback prints progress, or writes a record and queues it under a mutex. The
// main loop drains that queue until the wanted jobs are done or one has failed, and only then are
// the files written. Text from the message callback and std::cout passes through one shared
// ErrorLines.
constexpr int kExitFailure = 1;
// Also returned when standard output cannot be redirected or an output path fails its check up
// front; a write that fails after the run gives kExitFailure instead.
constexpr int kExitUsage = 2;
const char* const kUsage =
    "usage: rtk-retopo --engine verrix|ostara|velund --faces N [--decimate T --cache DIR] [--hard-edges DEG]\n"
    "                  [--preview OUT.obj] [--deterministic] INPUT OUTPUT.obj";
const char* const kHelp =
    "Runs the retopology editor on INPUT (OBJ, OFF, PLY, STL, OM) and writes the quads to OUTPUT.obj.\n"
    "  --engine E        verrix, ostara or velund\n"
    "  --faces N         target face count\n"
    "  --decimate T      work on a proxy decimated to T triangles (only when T is below the input's count)\n"
    "  --cache DIR       folder of the proxy cache (created when missing; without it nothing is cached); needs\n"
    "                    --decimate\n"
    "  --hard-edges DEG  edges whose faces meet at more than DEG degrees constrain the cross field\n"
    "  --preview OUT.obj also compute the quad preview and write its lines (Verrix; with Ostara and Velund the\n"
    "                    preview is empty, as they give no cross field to trace)\n"
    "  --deterministic   Ostara's deterministic mode\n"
    "One JSON line per finished job record (job, type, error, message, seconds) on standard output;\n"
    "progress on standard error. Exit 0 on success, 1 when a job failed, 2 on bad arguments or input.";

// Negative numbers mean "not given". Each lies outside the range parse accepts for its option, so
// 0 stays usable as a hard-edge angle.
struct Arguments
{
    int engine = -1;
    int faces = -1;
    int decimate = -1;
    std::string cache;
    double hard_edges = -1.0;
    std::string preview;
    bool deterministic = false;
    std::string input, output;
};

// The whole text must be used up: "12x" stops at the x and is refused, as are an empty text and a
// number too big for int.
bool parse_int(const std::string& text, int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// std::from_chars also reads "inf" and "nan", which the isfinite test turns away. It ignores the
// locale, so the decimal sign is a point everywhere.
bool parse_double(const std::string& text, double& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// 0 parsed, 1 help shown, 2 error.
int parse(int argc, char** argv, Arguments& a, std::string& error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches none of its branches and falls
        // through to the "unknown or incomplete option" error.
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            return 1;
        } else if (arg == "--engine" && has_value) {
            const std::string name = argv[++i];
            // These numbers go unchanged to set_retopology_engine_type and are later compared with
            // the RetopologyEngineBase constants, so both must stay in step.
            a.engine = name == "verrix" ? 0 : name == "ostara" ? 1 : name == "velund" ? 2 : -1;
            if (a.engine < 0) {
                error = "unknown engine " + name;
                return 2;
            }
        } else if (arg == "--faces" && has_value) {
            if (!parse_int(argv[++i], a.faces) || a.faces < 1) {
                error = "--faces needs a positive whole number";
                return 2;
            }
        } else if (arg == "--decimate" && has_value) {
            if (!parse_int(argv[++i], a.decimate) || a.decimate < 4) {
                error = "--decimate needs a whole number of at least 4";
                return 2;
            }
        } else if (arg == "--cache" && has_value) {
            a.cache = argv[++i];
            if (a.cache.empty()) {
                error = "--cache needs a folder";
                return 2;
            }
        } else if (arg == "--hard-edges" && has_value) {
            if (!parse_double(argv[++i], a.hard_edges) || a.hard_edges < 0.0 || a.hard_edges >= 180.0) {
                error = "--hard-edges needs an angle in degrees from 0 to below 180";
                return 2;
            }
        } else if (arg == "--preview" && has_value) {
            a.preview = argv[++i];
        } else if (arg == "--deterministic") {
            a.deterministic = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown or incomplete option " + arg;
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    // Checked after the loop, so options and file names may come in any order, even mixed.
    if (a.engine < 0 || a.faces < 1 || positional.size() != 2) {
        error = "--engine, --faces and two file names are required";
        return 2;
    }
    if (!a.cache.empty() && a.decimate < 0) {
        error = "--cache DIR holds decimated proxies and needs --decimate T (without it nothing is decimated, so "
                "nothing would be cached)";
        return 2;
    }
    a.input = positional[0];
    a.output = positional[1];
    return 0;
}

// Returns the text as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays UTF-8.
std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Writes the polylines as OBJ vertices and "l" elements; no lines at all give an empty file and
// still succeed. Nine digits are enough to read each float back exactly.
bool write_lines(const std::string& path, const std::vector<std::vector<RTK::GePoint3<float>>>& lines)
{
    std::ofstream out(path);
    out.imbue(std::locale::classic());
    out.precision(9);
    int next = 1;
    for (const auto& line : lines) {
        for (const auto& p : line)
            out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
        // An "l" element needs two points, so a single point is written as a vertex only.
        if (line.size() > 1) {
            out << 'l';
            for (std::size_t k = 0; k < line.size(); ++k)
                out << ' ' << next + int(k);
            out << '\n';
        }
        // OBJ numbers vertices from 1 through the whole file. Lines of 3 and 2 points give "l 1 2
        // 3" and "l 4 5"; a single point advances the count too, as its vertex was written.
        next += int(line.size());
    }
    // Closing before the test makes the last buffered bytes count: a full disk may show only here.
    out.close();
    return bool(out);
}

// Standard error carries the engines' text and the progress records: only whole lines, one writer at a
// time, so that a record never lands inside a line an engine is still drawing (a progress bar of dots).
class ErrorLines
{
public:
    // Engine text: written up to its last line end; the rest waits for the line's end.
    void text(const char* text)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _pending += text;
        // With "ab" pending, a text of "c\nd" writes "abc\n" and leaves "d" waiting.
        const std::size_t end = _pending.rfind('\n');
        if (end == std::string::npos)
            return;
        std::fwrite(_pending.data(), 1, end + 1, stderr);
        _pending.erase(0, end + 1);
    }
    // One whole line (with its line end).
    void line(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Goes out ahead of any pending engine text, which stays in _pending and is not cut in two
        // by this line.
        std::fputs(line.c_str(), stderr);
    }
    // What is left of an unfinished line, ended.
    void flush()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_pending.empty())
            std::fputs((_pending + "\n").c_str(), stderr);
        _pending.clear();
    }

private:
    std::mutex _mutex;
    std::string _pending;
};

// One instance for all writers, since the lock and the pending text only work when shared. It is
// made on first use.
ErrorLines& error_lines()
{
    static ErrorLines lines;
    return lines;
}

// std::cout for the engines that print with it (Ostara): its text reaches ErrorLines.
class ErrorLinesBuffer : public std::streambuf
{
protected:
    // The buffer sets up no put area, so each single character arrives here at once and ErrorLines
    // does the collecting.
    int overflow(int c) override
    {
        if (c != traits_type::eof()) {
            const char text[2] = {static_cast<char>(c), '\0'};
            error_lines().text(text);
        }
        // Must differ from eof even when c is eof, or std::cout would take the call as failed and
        // stop printing.
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // The stream's characters need not end in a zero, so they are copied into a string that
        // does.
        error_lines().text(std::string(s, static_cast<std::size_t>(n)).c_str());
        return n;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The job records own standard output; whatever the engines print goes to standard error.
    std::fflush(stdout);
    // Taken before dup2 replaces descriptor 1, as this copy is then the way back to the caller's
    // standard output.
    const int records_fd = ::dup(1);
    FILE* records = records_fd >= 0 ? ::fdopen(records_fd, "w") : nullptr;
    if (!records || ::dup2(2, 1) < 0) {
        std::perror("rtk-retopo: standard output");
        return kExitUsage;
    }
    // What the engines print with the C library goes out a line at a time.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    RTK::Message::set_print_callback([](int, const char* text) { error_lines().text(text); });
    static ErrorLinesBuffer cout_lines;
    // Swaps the buffer of std::cout on construction and puts the old one back on every return from
    // main, because std::cout outlives cout_lines. Declared ahead of the editor, it is destroyed
    // after it, so text printed while the editor shuts down is still collected.
    struct EndLines
    {
        std::streambuf* cout = std::cout.rdbuf(&cout_lines);
        ~EndLines()
        {
            std::cout.rdbuf(cout);
            error_lines().flush();
        }
    } end_lines;
    Arguments args;
    std::string error;
    const int parsed = parse(argc, argv, args, error);
    if (parsed == 1) {
        // Help was asked for, so it goes to the real standard output through records; stdout
        // itself now leads to standard error.
        std::fprintf(records, "%s\n%s\n", kUsage, kHelp);
        std::fclose(records);
        return 0;
    }
    if (parsed != 0) {
        std::cerr << "rtk-retopo: " << error << "\n" << kUsage << std::endl;
        return kExitUsage;
    }
    remesh::TriangleMesh read;
    if (!remesh::read_triangle_mesh(args.input, read, error)) {
        std::cerr << "rtk-retopo: " << error << std::endl;
        return kExitUsage;
    }
    // Tested before the computation, so a bad path is reported at once and not after a long run.
    if (!remesh::check_writable(args.output, error) || (!args.preview.empty() && !remesh::check_writable(args.preview, error))) {
        std::cerr << "rtk-retopo: " << error << std::endl;
        return kExitUsage;
    }
    RTK::MeshTopology input;
    input.set_maintain_vertex_neighbours(false);
    // Faces name their vertices by index, so all vertices go in first and in file order.
    for (const auto& p : read.vertices)
        input.add_vertex({float(p[0]), float(p[1]), float(p[2])});
    for (const auto& t : read.triangles)
        input.add_face(3, t.data());
    input.set_maintain_vertex_neighbours(true);
    if (input.num_faces() == 0) {
        std::cerr << "rtk-retopo: " << args.input << " has no faces" << std::endl;
        return kExitUsage;
    }

    // The plug-in's calling order.
    RTK::RetopologyEditor editor;
    // The switches come before any setting or mesh that could set off a recomputation; the jobs
    // are requested explicitly further down.
    editor.set_decimation_auto_compute(false);
    editor.set_cross_field_auto_compute(false);
    editor.set_quad_preview_auto_compute(false);
    editor.set_retopology_auto_compute(false);
    editor.set_retopology_engine_type(args.engine);
    editor.set_target_face_count(args.faces);
    if (args.engine == RTK::RetopologyEngineBase::Verrix) {
        editor.set_verrix_use_face_target(true);
        editor.set_verrix_use_face_tolerance(true);
    }
    // With another engine --deterministic is accepted but has no effect.
    if (args.engine == RTK::RetopologyEngineBase::Ostara)
        editor.set_ostara_deterministic(args.deterministic);
    if (args.decimate > 0) {
        editor.set_use_decimation(true);
        editor.set_decimation_target(args.decimate);
        // The folder is an empty string when --cache was not given.
        editor.set_decimation_cache_folder(args.cache);
    }
    editor.set_input_mesh(input);
    if (args.hard_edges >= 0.0) {
        // The edges are found and marked on the editor's own mesh, so this has to follow
        // set_input_mesh.
        RTK::MeshTopology& mesh = editor.input_mesh();
        mesh.clear_hard_edges();
        for (const auto& edge : remesh::hard_edges_above(mesh, args.hard_edges, args.faces))
            mesh.add_hard_edge(edge);
        const bool any = !mesh.hard_edges().empty();
        // Setting the opposite value first makes the second call a real change whatever the flag
        // was before; it ends on only when at least one edge was marked.
        editor.set_use_hard_edges(!any);
        editor.set_use_hard_edges(any);
        std::cerr << "rtk-retopo: " << mesh.hard_edges().size() << " hard edges above " << args.hard_edges
                  << " degrees" << std::endl;
    }

    // Started after reading and setup, so the reported seconds cover the jobs and not the loading
    // of the file.
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::mutex mutex;
    std::vector<RTK::RetopologyEditor::JobInfo> finished;
    editor.set_job_info_callback(
        [&](RTK::RetopologyEditor::JobInfo info) {
            // Type 0 is a progress report and leaves no record: a progress of 0.425 prints as "
            // 42.5%". The loop below takes type 1 as success and type 2 as failure.
            if (info.report_type == 0) {
                char line[128];
                std::snprintf(line, sizeof line, "rtk-retopo: %s %5.1f%%\n", info.job_name, 100.0 * info.progress);
                error_lines().line(line);
                return;
            }
            std::ostringstream json;
            // The classic locale keeps a decimal point and no digit grouping, without which the
            // numbers would not be valid JSON.
            json.imbue(std::locale::classic());
            json << "{\"job\":" << json_text(info.job_name) << ",\"type\":" << info.report_type
                 << ",\"error\":" << info.outcome.error << ",\"message\":" << json_text(info.outcome.message);
            json.setf(std::ios::fixed);
            json.precision(3);
            json << ",\"seconds\":" << seconds() << "}";
            // One lock covers both the write and the queue, so records appear in the order the
            // main loop sees them and never mix.
            std::lock_guard<std::mutex> lock(mutex);
            std::fprintf(records, "%s\n", json.str().c_str());
            // Flushed per record, so a program reading through a pipe gets each one as its job
            // ends.
            std::fflush(records);
            finished.push_back(info);
        },
        0.25);
    editor.request_retopology(false);
    if (!args.preview.empty())
        editor.request_quad_preview(false);

    // Without --preview that job counts as done from the start, and the loop waits for the
    // retopology alone.
    bool retopology_done = false, preview_done = args.preview.empty(), failed = false;
    while (!failed && !(retopology_done && preview_done)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        editor.update();
        std::string status;
        double progress = 0.0;
        editor.get_job_status(status, progress);
        // Taken only after update() has returned: the callback locks the same mutex, which is not
        // recursive, so holding it across update() would deadlock if the callback ran on this
        // thread.
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& info : finished) {
            // A failure of whichever job ends the run, while success counts only for the two jobs
            // asked for; other finished jobs merely leave their record.
            failed = failed || info.report_type == 2;
            retopology_done = retopology_done || (info.job == RTK::TaskManager::Task::Retopology && info.report_type == 1);
            preview_done = preview_done || (info.job == RTK::TaskManager::Task::QuadPreview && info.report_type == 1);
        }
        finished.clear();
    }
    // Ends a half-drawn engine line, so the messages that follow start on a line of their own.
    error_lines().flush();
    // Failure wins even when the retopology finished in the same batch, and then neither output is
    // written.
    if (failed) {
        editor.abort_all_jobs();
        return kExitFailure;
    }
    const RTK::MeshTopology& quads = editor.retopology_mesh();
    if (!quads.write_obj(args.output.c_str(), quads.num_normals() > 0, 9)) {
        std::cerr << "rtk-retopo: cannot write " << args.output << std::endl;
        return kExitFailure;
    }
    // Runs after the quads are saved, so a failure here leaves OUTPUT.obj in place although the
    // exit code is 1.
    if (!args.preview.empty() && !write_lines(args.preview, editor.quad_preview_lines())) {
        std::cerr << "rtk-retopo: cannot write " << args.preview << std::endl;
        return kExitFailure;
    }
    // The preview traces the engine's cross field; Ostara and Velund hand the editor none (a zero cross on
    // every face), so their preview job succeeds with no line.
    if (!args.preview.empty() && editor.quad_preview_lines().empty())
        std::cerr << "rtk-retopo: the quad preview in " << args.preview << " is empty"
                  << (args.engine == RTK::RetopologyEngineBase::Verrix
                          ? ""
                          : args.engine == RTK::RetopologyEngineBase::Ostara ? ": the Ostara engine gives no cross field to trace (only Verrix does)"
                                                                             : ": the Velund engine gives no cross field to trace (only Verrix does)")
                  << std::endl;
    std::cerr << "rtk-retopo: " << quads.num_faces() << " faces, " << quads.num_vertices() << " vertices in "
              << seconds() << " s" << std::endl;
    return 0;
}
