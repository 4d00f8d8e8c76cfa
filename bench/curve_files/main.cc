// Benchmark of the curve files, through the engine's exported interface. Prints wall times (median and best
// of the repetitions) and peak resident memory:
//  - Curve::Add::Batch::file with a ".d" and with a ".kvs" curve (degree 1 through the chain's vertices, the
//    companion giving each vertex its parameter) on an open edge chain of bunny00 subdivided once, against
//    b_spline plus assign with the same data in the same run (goal: within 1.5x);
//  - reading ".d" files of 10^4, 10^5 and 10^6 control points (cubic) with the BSpline file constructor
//    (goal: time per point flat within 1.5x).
//
//   bench_curve_files [repetitions]
#include "Platform/Process.hh"
#include "mesh_io.hh"
#include "mesh_refine.hh"
#include "test_data.hh"

#include "Verrix/Base/Basic.hh"
#include "Verrix/Curve/CurveAddBatch.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <sys/resource.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the clock once more and subtracts; the steady clock never steps back, so a system time
// adjustment cannot spoil a measurement.
double seconds_since(std::chrono::steady_clock::time_point _start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
}

// CPU seconds of this thread: unlike wall time, not stretched when a busy machine preempts the run.
double thread_seconds()
{
    timespec t {};
    // Counts only the calling thread: work an engine call hands to other threads would show in the
    // wall time but not here.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Page faults of this thread that needed no disk access, counted since the thread began; callers
// take the difference of two calls, as with the clocks.
long minor_faults()
{
    rusage r {};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt;
}

// Takes its argument by value because it sorts it. The vector must not be empty. With an even
// count it returns the upper of the two middle values: 4 entries give index 2.
double median(std::vector<double> _v)
{
    std::sort(_v.begin(), _v.end());
    return _v[_v.size() / 2];
}

// An open edge chain of at least `_length` vertices (when the mesh allows): shortest edge paths, each from
// the end of the chain so far to the vertex farthest from it, never through a vertex already on the chain.
std::vector<int> long_chain(const remesh::TriangleMesh& _mesh, std::size_t _length)
{
    const int n = int(_mesh.vertices.size());
    // Neighbours by vertex. An edge shared by two triangles is entered twice from each end; the
    // duplicate costs one more comparison and changes nothing, since only a strictly shorter path
    // is accepted below.
    std::vector<std::vector<int>> next(n);
    for (const auto& t : _mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            next[t[k]].push_back(t[(k + 1) % 3]);
            next[t[(k + 1) % 3]].push_back(t[k]);
        }
    std::vector<char> used(n, 0);
    std::vector<int> chain {0};
    used[0] = 1;
    while (chain.size() < _length) {
        // Each round is a fresh Dijkstra search from the current chain end; only the marks in
        // `used` carry over from earlier rounds.
        std::vector<double> cost(n, std::numeric_limits<double>::max());
        std::vector<int> previous(n, -1);
        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        cost[chain.back()] = 0;
        queue.push({0, chain.back()});
        int far = chain.back();
        while (!queue.empty()) {
            // Copied, not referenced, because the pop that follows destroys the queue's top
            // element.
            const auto [c, a] = queue.top();
            queue.pop();
            // A vertex is queued again whenever a shorter path to it is found, so outdated entries
            // remain; this drops those whose cost has since been beaten.
            if (c > cost[a])
                continue;
            // Only vertices taken from the queue compete, so one that cannot be reached, still at
            // the maximum cost, is never chosen as the farthest.
            if (c > cost[far])
                far = a;
            for (int b : next[a]) {
                // Keeps paths off the chain, which is what keeps it from crossing itself. The
                // chain's end is marked too, but the search starts there and has no need to enter
                // it again.
                if (used[b])
                    continue;
                const auto& p = _mesh.vertices[a];
                const auto& q = _mesh.vertices[b];
                const double w = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
                if (c + w < cost[b]) {
                    cost[b] = c + w;
                    previous[b] = a;
                    queue.push({c + w, b});
                }
            }
        }
        // No unused vertex can be reached from the end: the chain stays shorter than requested,
        // and callers have to use its real size.
        if (far == chain.back())
            break;
        // The predecessors lead from the far vertex back to the chain's end, so the piece is
        // collected backwards and appended in reverse. The end itself is left out, being on the
        // chain already. The last piece is cut off once the length is reached.
        std::vector<int> piece;
        for (int v = far; v != chain.back(); v = previous[v])
            piece.push_back(v);
        for (auto it = piece.rbegin(); it != piece.rend() && chain.size() < _length; ++it) {
            chain.push_back(*it);
            used[*it] = 1;
        }
    }
    return chain;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// anything reads it. Binary mode keeps the line ends as they are.
void write(const fs::path& _path, const std::string& _text) { std::ofstream(_path, std::ios::binary) << _text; }

std::string number(double _v)
{
    // 17 significant digits bring a double back exactly when read. The longest such text has 24
    // characters, so 40 are enough.
    char s[40];
    std::snprintf(s, sizeof s, "%.17g", _v);
    return s;
}

// A ".d" text of an open curve of `_degree` whose kernel knots are 0 .. k - 1 (multiplicity 1).
std::string d_text(int _degree, const std::vector<Verrix::Vector3d>& _points)
{
    // Two fewer than the textbook count of points + degree + 1, as the outermost knot at each end
    // is left out: 1000 points give 1000 knots at degree 1, and 10000 points give 10002 at degree
    // 3.
    const std::size_t knots = _points.size() + _degree - 1;
    std::string s = "Type: nubs\nDegree: " + std::to_string(_degree) + "\nForm: open\nNumber of knots: " +
                    std::to_string(knots) + "\nKnots and multiplicities:\n";
    for (std::size_t k = 0; k < knots; ++k)
        s += std::to_string(k) + " 1\n";
    s += "Points:\n";
    for (const auto& p : _points)
        s += number(p.x) + " " + number(p.y) + " " + number(p.z) + "\n";
    return s;
}

} // namespace

int main(int _argc, char** _argv)
{
    // Text that is not a number becomes 0 in atoi and is raised to 1, so that the medians and
    // minima below always have a value.
    const int repetitions = _argc > 1 ? std::max(1, std::atoi(_argv[1])) : 7;
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_curve_files_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    Platform::reset_peak_resident();
    auto start = std::chrono::steady_clock::now();
    remesh::TriangleMesh bunny;
    std::string error;
    if (!remesh::read_triangle_mesh(testdata::mesh_path("bunny00").string(), bunny, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const remesh::TriangleMesh mesh = remesh::subdivide_at_midpoints(bunny);
    const std::vector<int> chain = long_chain(mesh, 1000);
    std::vector<double> coords;
    for (const auto& v : mesh.vertices)
        coords.insert(coords.end(), {v[0], v[1], v[2]});
    std::vector<int> triangles;
    for (const auto& t : mesh.triangles)
        triangles.insert(triangles.end(), t.begin(), t.end());
    Verrix::Basic work;
    {
        Verrix::Import::TriangleMesh import;
        if (!import.setup<double, int>(int(mesh.vertices.size()), 0, coords.data(), int(mesh.triangles.size()),
                                       triangles.data()).ok()) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        work.reset(import.release());
    }
    std::printf("bunny00 subdivided: %zu vertices, %zu triangles; chain of %zu vertices   %8.3f s   peak %8.1f MiB\n",
                mesh.vertices.size(), mesh.triangles.size(), chain.size(), seconds_since(start),
                Platform::peak_resident_mib());

    // The chain as a degree-1 curve: control points at its vertices, vertex i at parameter i.
    const int n = int(chain.size());
    std::vector<Verrix::Vector3d> points;
    std::vector<double> parameters;
    // Lists mesh vertex indices, then one parameter for each in the same order. It is saved under
    // the same stem as both curve files.
    std::string companion = "Vertices:";
    for (int i = 0; i < n; ++i) {
        const auto& p = mesh.vertices[chain[i]];
        points.push_back({p[0], p[1], p[2]});
        parameters.push_back(i);
        companion += " " + std::to_string(chain[i]);
    }
    companion += "\nParameters:";
    for (int i = 0; i < n; ++i)
        companion += " " + std::to_string(i);
    companion += "\n";
    std::vector<double> knots {0.0};
    for (int i = 0; i < n; ++i)
        knots.push_back(i);
    // For 4 vertices this gives 0 0 1 2 3 3: n + 2 knots, whose inner n are those d_text writes,
    // so all modes describe the same curve.
    knots.push_back(n - 1); // textbook knots of degree 1: the ends doubled
    write(dir / "chain.d", d_text(1, points));
    write(dir / "chain.cdm", companion);
    Verrix::Curve::BSpline(1, int(knots.size()), knots.data(), points.data(), nullptr, false)
        .save((dir / "chain.kvs").string().c_str());

    // The first entry must remain the baseline, since the ratios below divide by times[0]. The
    // lambdas hold references to the arrays above, which have to outlive them.
    const std::vector<std::pair<const char*, std::function<Verrix::Outcome(Verrix::Curve::Add::Batch&)>>> modes {
        {"b_spline + assign", [&](Verrix::Curve::Add::Batch& _b) {
             const Verrix::Curve::IDefine* d = nullptr;
             Verrix::Outcome o = _b.b_spline(d, 1, int(knots.size()), knots.data(), points.data(), nullptr, false);
             return o.ok() ? _b.assign(d, n, chain.data(), parameters.data()) : o;
         }},
        {"file .d", [&](Verrix::Curve::Add::Batch& _b) { return _b.file((dir / "chain.d").string().c_str()); }},
        {"file .kvs", [&](Verrix::Curve::Add::Batch& _b) { return _b.file((dir / "chain.kvs").string().c_str()); }},
    };
    // The modes take turns in every repetition, so that a busy machine slows them alike.
    std::vector<std::vector<double>> times(modes.size()), cpu_times(modes.size());
    Platform::reset_peak_resident();
    for (int rep = 0; rep < 3 * repetitions; ++rep)
        for (std::size_t m = 0; m < modes.size(); ++m) {
            // Every run gets a batch of its own, set up before the clocks start, so that only the
            // mode's call is timed.
            Verrix::Curve::Add::Batch batch(work.modify());
            batch.prepare();
            batch.set_assign_tolerance(0.01);
            const double cpu_start = thread_seconds();
            start = std::chrono::steady_clock::now();
            const Verrix::Outcome o = modes[m].second(batch);
            times[m].push_back(seconds_since(start));
            cpu_times[m].push_back(thread_seconds() - cpu_start);
            if (!o.ok()) {
                std::fprintf(stderr, "%s failed with %d\n", modes[m].first, int(o.error_index()));
                return 1;
            }
            // Ends the run by cancelling, so that its curve is not meant to stay in the model for
            // the next one.
            batch.cancel();
        }
    for (std::size_t m = 0; m < modes.size(); ++m)
        std::printf("%-20s %6d vertices   wall median %9.5f s, best %9.5f s   cpu median %9.5f s\n", modes[m].first,
                    n, median(times[m]), *std::min_element(times[m].begin(), times[m].end()), median(cpu_times[m]));
    std::printf("peak %8.1f MiB\n", Platform::peak_resident_mib());
    for (std::size_t m = 1; m < modes.size(); ++m)
        std::printf("%s / b_spline + assign: wall median %.2fx, wall best %.2fx, cpu median %.2fx (goal 1.5x)\n",
                    modes[m].first, median(times[m]) / median(times[0]),
                    *std::min_element(times[m].begin(), times[m].end()) /
                        *std::min_element(times[0].begin(), times[0].end()),
                    median(cpu_times[m]) / median(cpu_times[0]));
    std::printf("\n");

    // ".d" reading at growing sizes: a cubic wandering around a circle.
    std::vector<double> per_point, cpu_per_point;
    for (int size : {10000, 100000, 1000000}) {
        std::vector<Verrix::Vector3d> cubic;
        for (int i = 0; i < size; ++i) {
            // The angle grows by 0.001 per point at every size, so a larger file holds more turns,
            // not denser points: about 1.6 turns for 10^4 points and 159 for 10^6.
            const double a = 0.001 * i;
            cubic.push_back({std::cos(a), std::sin(a), 1e-6 * i});
        }
        write(dir / "big.d", d_text(3, cubic));
        // Hides the outer `times` of the batch modes; these hold the runs of one size only.
        std::vector<double> times, cpu;
        long faults = 0;
        // Reset after the file is written, but `cubic` is still alive, so its memory is part of
        // the printed peak.
        Platform::reset_peak_resident();
        const int runs = repetitions;
        for (int rep = 0; rep < runs; ++rep) {
            const long faults_start = minor_faults();
            const double cpu_start = thread_seconds();
            start = std::chrono::steady_clock::now();
            // The constructor does the whole read. The curve is destroyed at the end of the
            // iteration, after the clocks are read, so freeing it is not timed.
            const Verrix::Curve::BSpline curve((dir / "big.d").string().c_str(), Verrix::Invariance::Transform());
            times.push_back(seconds_since(start));
            cpu.push_back(thread_seconds() - cpu_start);
            // Overwritten by each run: the printed count is that of the last one, not a sum or a
            // median.
            faults = minor_faults() - faults_start;
            if (curve.control_point_number() != size) {
                std::fprintf(stderr, "read %d points of %d\n", curve.control_point_number(), size);
                return 1;
            }
        }
        // Wall time per point comes from the best run, which other load disturbs least; CPU time
        // per point comes from the median.
        const double best = *std::min_element(times.begin(), times.end());
        per_point.push_back(best / size);
        cpu_per_point.push_back(median(cpu) / size);
        std::printf(".d read, %8d points   wall median %8.4f s, best %8.4f s = %6.1f ns/point   cpu median %8.4f s = "
                    "%6.1f ns/point   %7ld page faults   peak %7.1f MiB\n",
                    size, median(times), best, 1e9 * per_point.back(), median(cpu), 1e9 * cpu_per_point.back(), faults,
                    Platform::peak_resident_mib());
    }
    // Compares the highest and lowest cost per point, whichever sizes they belong to, so the ratio
    // is at least 1. The goals are only printed: missing one does not change the exit code.
    std::printf("cpu time per point, largest / smallest = %.2fx (goal 1.5x)\n",
                *std::max_element(cpu_per_point.begin(), cpu_per_point.end()) /
                    *std::min_element(cpu_per_point.begin(), cpu_per_point.end()));
    std::printf("best wall time per point, largest / smallest = %.2fx (goal 1.5x)\n",
                *std::max_element(per_point.begin(), per_point.end()) /
                    *std::min_element(per_point.begin(), per_point.end()));
    fs::remove_all(dir);
    return 0;
}
