// Input preparation of the element data: wall time, heap added and per-face cost for one large piece and
// for many small pieces. Prints one line per case and the two ratios the element data is held to.
#include "RetopologyComponentData.h"

#include "Foundation/message.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"
#include "test_data.hh"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <map>
#include <utility>
#include <vector>

namespace {

double HeapMegabytes() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Linux reports ru_maxrss in KiB, so one division gives MiB. It is a high-water mark for the whole
// process and does not drop when memory is freed.
double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Processor seconds of the whole process (all threads).
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time and then the microsecond parts: 1 s and 250000 us make 1.25 s.
    // With several busy threads the result can exceed the wall time.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One 1-to-4 midpoint split of every triangle.
MNMesh Subdivide(const MNMesh& in)
{
    MNMesh out;
    // The old vertices go in first and in order, so the corner indices of the input faces are
    // valid in the new mesh as they stand.
    for (int i = 0; i < in.VNum(); ++i)
        out.NewVert(in.P(i));
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        // The smaller index comes first, so edge (7, 3) seen from one face and (3, 7) from its
        // neighbour find the same midpoint. Without this the two faces would get separate vertices
        // and the surface would split along the edge.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto it = mid.find(key);
        if (it != mid.end())
            return it->second;
        const int v = out.NewVert((in.P(a) + in.P(b)) * 0.5f);
        mid.emplace(key, v);
        return v;
    };
    for (int fi = 0; fi < in.FNum(); ++fi) {
        const MNFace& f = in.f[fi];
        // Only the first three corners are read, so the input has to consist of triangles.
        const int a = f.vtx[0], b = f.vtx[1], c = f.vtx[2];
        const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, all wound like the original. Each pass
        // multiplies the face count by four.
        const int t[4][3] = {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}};
        for (const auto& tri : t)
            out.NewFace(3, tri);
    }
    out.FillInMesh();
    out.OrderVerts();
    return out;
}

// Builds separate pieces by giving each tetrahedron four vertices of its own. They stand on a grid
// with spacing 2 and have legs of length 1, so neighbours do not touch. Piece 12345 starts at (90,
// 46, 2): 45, 23 and 1 steps of 2.
MNMesh Tetrahedra(int count)
{
    MNMesh m;
    for (int i = 0; i < count; ++i) {
        const Point3 s(2.f * float(i % 100), 2.f * float((i / 100) % 100), 2.f * float(i / 10000));
        // The faces below address the vertices as b to b + 3, which relies on the four being added
        // one after another.
        const int b = m.NewVert(s);
        m.NewVert(s + Point3(1.f, 0.f, 0.f));
        m.NewVert(s + Point3(0.f, 1.f, 0.f));
        m.NewVert(s + Point3(0.f, 0.f, 1.f));
        // Each edge is walked in opposite directions by its two faces, so every piece is closed
        // and consistently wound with its faces outward.
        const int faces[4][3] = {{b, b + 2, b + 1}, {b, b + 1, b + 3}, {b + 1, b + 2, b + 3}, {b + 2, b, b + 3}};
        for (const auto& f : faces)
            m.NewFace(3, f);
    }
    m.FillInMesh();
    m.OrderVerts();
    return m;
}

struct Figures {
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    double heapAddedMB = 0.0;
    int elements = 0;
};

// SetInputMergedMesh as the modifier calls it, then every element's lists with the angle source at 30 degrees.
Figures Prepare(const MNMesh& input)
{
    Figures f;
    const double heapBefore = HeapMegabytes();
    // Allocated on the heap after the first reading, so the object itself counts in the added
    // heap, and deleted before returning so that the next run starts without it.
    auto* data = new RetopologyComponentData();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    data->SetInputMergedMesh(input, nullptr, Matrix3(), true, true, false);
    data->SetHardEdgeAngle(30.f);
    const int* lists[7];
    unsigned counts[7];
    // The returned lists are overwritten on each call and never read; the calls are made for the
    // time and heap they cost.
    for (int e = 0; e < data->GetElementCount(); ++e)
        data->GetHardEdgeLists(lists, counts, 1, e);
    f.seconds = Seconds(start);
    f.cpuSeconds = CpuSeconds() - cpuStart;
    // Has to be read while data is still alive, since the figure is what the prepared data holds,
    // not what was used in passing.
    f.heapAddedMB = HeapMegabytes() - heapBefore;
    f.elements = data->GetElementCount();
    delete data;
    return f;
}

// bunny00 as one element with materials, groups, colours, a UV channel and explicit normals; its Verrix
// retopology to 5000 quads (the editor polled every 25 ms), then the four transfers onto the quads.
void TransferAgainstRetopology(const MNMesh& bunny)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    RetopologyComponentData data;
    data.SetInputMergedMesh(bunny, nullptr, Matrix3(), true, true, false);
    MNMesh& input = *data.GetElementMesh(0, 0, false);
    for (int j = 0; j < input.FNum(); ++j) {
        // Neighbouring face numbers get different values: face 7 gets material 1 and smoothing
        // group bit 1 << 2 = 4.
        input.f[j].material = MtlID(j % 3);
        input.f[j].smGroup = 1u << (j % 5);
    }
    for (int channel : {0, 1}) {
        input.InitMap(channel);
        MNMap& map = *input.M(channel);
        // Both channels take their values from the vertex position, so they vary over the surface.
        // Channel 0 uses all three coordinates, while channel 1 is flat with a third coordinate of
        // 0.
        for (int v = 0; v < input.VNum(); ++v)
            map.v[v] = Point3(0.5f + input.P(v).x, 0.5f + input.P(v).y, channel == 0 ? 0.5f + input.P(v).z : 0.0f);
    }
    input.SpecifyNormals();
    MNNormalSpec& spec = *input.GetSpecifiedNormals();
    spec.CheckNormals();
    for (int j = 0; j < input.FNum(); ++j)
        for (int k = 0; k < input.f[j].deg; ++k) {
            spec.SetNormal(j, k, input.P(input.f[j].vtx[k]).Normalize());
            // The normal is looked up after SetNormal, so the explicit mark goes to the one the
            // corner uses after that call.
            spec.SetNormalExplicit(spec.Face(j).GetNormalID(k), true);
        }

    data.SetVerrixParameters(5000, 10.0f, 1, 0.5f, 0.5f, 0.5f, false, "", 0);
    const bool sources[7] = {false, false, false, false, false, false, false};
    // Atomic because the callback may run on a different thread from the polling loop that reads
    // them.
    std::atomic<bool> done{false}, failed{false};
    const auto start = std::chrono::steady_clock::now();
    data.StartRetopology(
        [&](RTK::RetopologyEditor::JobInfo info) {
            // failed is set before done, so a loop that leaves because of done already sees the
            // failure.
            if (info.report_type == 2)
                failed = true;
            if (info.report_type == 2 || (info.report_type == 1 && info.job == 4))
                done = true;
        },
        sources, -1, 0);
    for (;;) {
        data.UpdateRetopologyJobs(0);
        // The second condition ends the wait when the job stops without a final report. done is
        // then still false and the check below reports a failure.
        if (done || !data.IsRetopologyJobRunning(0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The loop looks only about every 25 ms, so this time can include up to roughly one such wait
    // after the work has ended.
    const double retopology = Seconds(start);
    RTK::Message::set_print_callback({});
    // The result is copied only after a successful run and before mesh 2 is read. The copy falls
    // between the two timings and counts in neither.
    if (failed || !done || !data.CopyRetopologyResult(0)) {
        std::printf("bunny00 retopology to 5000 quads failed\n");
        return;
    }
    const int quads = data.GetElementMesh(2, 0, false)->FNum();
    const auto transferStart = std::chrono::steady_clock::now();
    data.UpdateRetopologizedMeshAttributes(0, true, false, true, 1, true);
    const double transfer = Seconds(transferStart);
    // The share is the transfer time over the retopology time: 0.4 s after 8 s prints 5.0%. The
    // limit is printed but not enforced.
    std::printf("bunny00 to %d quads: retopology %.3f s, the four transfers %.3f s = %.1f%% (limit 10%%)\n", quads,
                retopology, transfer, 100.0 * transfer / retopology);
}

} // namespace

int main(int argc, char** argv)
{
    // "small": the one-piece and many-piece cases only; "pieces": the many-piece case five times (to profile);
    // "transfer": the transfers against the retopology only.
    const bool smallOnly = argc > 1 && std::string(argv[1]) == "small";
    if (argc > 1 && std::string(argv[1]) == "transfer") {
        MNMesh bunny;
        std::string error;
        if (!ZendaSDK::ReadMeshFile(testdata::mesh_path("bunny00").string(), bunny, &error))
            return 1;
        TransferAgainstRetopology(bunny);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "pieces") {
        const MNMesh pieces = Tetrahedra(20000);
        for (int round = 0; round < 5; ++round) {
            const Figures f = Prepare(pieces);
            std::printf("20000 tetrahedra: %.3f s, %.3f processor s\n", f.seconds, f.cpuSeconds);
        }
        return 0;
    }
    MNMesh bunny;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(testdata::mesh_path("bunny00").string(), bunny, &error)) {
        std::printf("bunny00: %s\n", error.c_str());
        return 1;
    }
    bunny.FillInMesh();
    bunny.OrderVerts();

    std::printf("%-26s %9s %9s %10s %10s %12s %12s %9s\n", "case", "faces", "elements", "seconds", "cpu_s",
                "us_per_face", "heap_add_MB", "peak_MB");
    // Time per face is in microseconds: 0.08 s for 80000 faces gives 1.000. The peak is read when
    // the row is printed and covers everything the process has done so far, so a later row can
    // show the peak of an earlier case.
    auto report = [](const char* name, int faces, const Figures& f) {
        std::printf("%-26s %9d %9d %10.3f %10.3f %12.3f %12.1f %9.1f\n", name, faces, f.elements, f.seconds,
                    f.cpuSeconds, 1e6 * f.seconds / faces, f.heapAddedMB, PeakMegabytes());
    };

    // Large: the input mesh's own heap is measured as the heap its copy takes.
    double inputMB = 0.0;
    Figures big;
    if (!smallOnly) {
        // Two passes give 4 x 4 = 16 times the faces, hence the name of the row.
        const MNMesh large = Subdivide(Subdivide(bunny));
        const double before = HeapMegabytes();
        {
            const MNMesh copy(large);
            // The reading is taken while the copy is alive. The inner scope then frees it, so it
            // is not in the heap when Prepare takes its own first reading.
            inputMB = HeapMegabytes() - before;
        }
        big = Prepare(large);
        report("bunny00 x16", large.FNum(), big);
    }

    // The per-face comparison: each case once cold (the first run of each touches fresh heap pages), then
    // both once more as warm-up and five alternating runs each; the ratio is that of the medians, so both
    // sides run under the same conditions.
    const MNMesh pieces = Tetrahedra(20000);
    const Figures oneCold = Prepare(bunny);
    report("bunny00 (first)", bunny.FNum(), oneCold);
    const Figures manyCold = Prepare(pieces);
    report("20000 tetrahedra (first)", pieces.FNum(), manyCold);
    // These two results are dropped on purpose; the runs only bring the process into the same
    // state for both sides.
    Prepare(bunny);
    Prepare(pieces);
    std::vector<Figures> ones, manys;
    for (int round = 0; round < 5; ++round) {
        ones.push_back(Prepare(bunny));
        manys.push_back(Prepare(pieces));
    }
    // Takes the runs by value, so sorting leaves the caller's order alone. It returns one whole
    // run, index 2 of 5 by wall time, so its processor time and heap belong to that same run and
    // are not medians of their own.
    auto median = [](std::vector<Figures> runs) {
        std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
        return runs[runs.size() / 2];
    };
    const Figures one = median(ones);
    const Figures many = median(manys);
    report("bunny00 (median of 5)", bunny.FNum(), one);
    report("20000 tetrahedra (median)", pieces.FNum(), many);

    // With "small" the large case is skipped and inputMB stays 0, so the division has to be
    // skipped too.
    if (!smallOnly)
        std::printf("input mesh heap %.1f MB; heap added / input heap = %.2f (limit 4)\n", inputMB,
                    big.heapAddedMB / inputMB);
    if (!smallOnly)
        TransferAgainstRetopology(bunny);
    // If the 80000 tetrahedron faces take 0.16 s, 2 us each, and the single piece needs 1.25 us
    // per face, this gives 1.60. Dividing by the face counts makes the two meshes comparable
    // despite their sizes. The limits are for the reader: the exit code is 0 whatever the ratios
    // are.
    const double perFaceRatio = (many.seconds / pieces.FNum()) / (one.seconds / bunny.FNum());
    std::printf("time per face, 20000 pieces / one piece = %.2f (limit 2); processor time per face: %.2f; "
                "first runs: %.2f\n",
                perFaceRatio, (many.cpuSeconds / pieces.FNum()) / (one.cpuSeconds / bunny.FNum()),
                (manyCold.seconds / pieces.FNum()) / (oneCold.seconds / bunny.FNum()));
    return 0;
}
