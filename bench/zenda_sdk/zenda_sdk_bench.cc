// Wall time and peak heap per face of the polygon mesh's topology and chunk I/O, against OpenMesh.
#include "test_data.hh"

#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <utility>

#include "heap_counter.hh"

namespace {

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

struct Figures {
    double seconds = 1e300;
    long long peakBytes = 0;
};

// Best wall time of `runs`; peak heap above the level at the start of a run (the largest over the runs).
Figures measure(int runs, const std::function<void()>& work)
{
    Figures out;
    for (int i = 0; i < runs; ++i) {
        // The peak is reset for every run, so an earlier run's high point cannot carry over into
        // this one.
        long long base = heapcount::reset_peak();
        auto start = std::chrono::steady_clock::now();
        work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.seconds = std::min(out.seconds, s);
        out.peakBytes = std::max(out.peakBytes, heapcount::peak() - base);
    }
    return out;
}

// One step of 1-to-4 midpoint subdivision of a triangle list.
void subdivide(std::vector<Point3>& pts, std::vector<int>& tris)
{
    // Keyed by the smaller index first, so that the triangles on both sides of an edge, which name
    // it as (3,7) and (7,3), share one midpoint.
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
        auto key = std::minmax(a, b);
        // The current size is the index the new point will get: with 100 points a new midpoint
        // becomes number 100 and is appended below. For a known edge the map keeps its old entry
        // and this value is ignored.
        auto [it, added] = mid.emplace(key, static_cast<int>(pts.size()));
        if (added)
            pts.push_back((pts[static_cast<std::size_t>(a)] + pts[static_cast<std::size_t>(b)]) * 0.5f);
        return it->second;
    };
    // Built apart from `tris`, which is still being read, and swapped in at the end.
    std::vector<int> out;
    out.reserve(tris.size() * 4);
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        int a = tris[t], b = tris[t + 1], c = tris[t + 2];
        int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, in the winding of the parent.
        out.insert(out.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    tris.swap(out);
}

// Prints one row with ours over OpenMesh as ratios, so below 1 is better for us. The baseline's
// peak is raised to at least 1 byte to keep the division defined.
void report(const char* what, const Figures& ours, const Figures& theirs, int faces)
{
    std::printf("%-34s %8.3f s %7.1f B/face   | OpenMesh %8.3f s %7.1f B/face   | time x%.2f  memory x%.2f\n", what,
                ours.seconds, double(ours.peakBytes) / faces, theirs.seconds, double(theirs.peakBytes) / faces,
                ours.seconds / theirs.seconds, double(ours.peakBytes) / double(std::max(theirs.peakBytes, 1LL)));
}

} // namespace

int main()
{
    std::vector<Point3> pts;
    std::vector<int> tris;
    {
        // The mesh lives only in this block; what remains is a plain point and index list, from
        // which both libraries are built alike.
        MNMesh base;
        std::string error;
        if (!ZendaSDK::ReadMeshFile(testdata::mesh_path("bunny00").string(), base, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const MNVert& v : base.v)
            pts.push_back(v.p);
        // Takes exactly three corners per face, so the input has to be a triangle mesh.
        for (const MNFace& f : base.f)
            for (int k = 0; k < 3; ++k)
                tris.push_back(f.vtx[k]);
    }
    // Three indices make a triangle, and each pass multiplies their number by four.
    while (tris.size() / 3 < 1000000)
        subdivide(pts, tris);
    const int nv = static_cast<int>(pts.size()), nf = static_cast<int>(tris.size() / 3);
    std::printf("input: bunny00 subdivided, %d vertices, %d triangles\n", nv, nf);

    // Sets positions and faces only; callers that want topology call FillInMesh and OrderVerts
    // afterwards.
    auto build = [&](MNMesh& m) {
        m.setNumVerts(nv);
        for (int i = 0; i < nv; ++i)
            m.v[i].p = pts[static_cast<std::size_t>(i)];
        m.setNumFaces(nf);
        for (int i = 0; i < nf; ++i)
            m.f[i].MakePoly(3, tris.data() + 3 * i);
    };
    auto omBuild = [&](OMesh& om) {
        // The arguments are vertices, edges and faces. A closed triangle mesh has three edges for
        // every two faces, so 1,000,000 faces reserve 1,500,000 edges and the arrays need not grow
        // during the build.
        om.reserve(static_cast<std::size_t>(nv), static_cast<std::size_t>(nf) * 3 / 2, static_cast<std::size_t>(nf));
        std::vector<OMesh::VertexHandle> vh(static_cast<std::size_t>(nv));
        for (int i = 0; i < nv; ++i) {
            const Point3& p = pts[static_cast<std::size_t>(i)];
            vh[static_cast<std::size_t>(i)] = om.add_vertex(OMesh::Point(p.x, p.y, p.z));
        }
        for (int i = 0; i < nf; ++i)
            om.add_face(vh[static_cast<std::size_t>(tris[3 * i])], vh[static_cast<std::size_t>(tris[3 * i + 1])],
                        vh[static_cast<std::size_t>(tris[3 * i + 2])]);
    };

    const int runs = 3;
    // The mesh is created inside the run, so its whole storage counts in the peak and is freed
    // before the next run.
    Figures fBuild = measure(runs, [&] { MNMesh m; build(m); });
    // These two steps change the mesh they work on, so each can be measured only once per mesh;
    // every further run builds a fresh one outside the measured part.
    Figures fFill, fOrder;
    {
        MNMesh m;
        build(m);
        fFill = measure(1, [&] { m.FillInMesh(); });
        fOrder = measure(1, [&] { m.OrderVerts(); });
        // Starts at 1 because the mesh above was the first run. Later runs can only improve the
        // times; the peaks stay those of the first.
        for (int r = 1; r < runs; ++r) {
            MNMesh m2;
            build(m2);
            Figures a = measure(1, [&] { m2.FillInMesh(); });
            Figures b = measure(1, [&] { m2.OrderVerts(); });
            fFill.seconds = std::min(fFill.seconds, a.seconds);
            fOrder.seconds = std::min(fOrder.seconds, b.seconds);
        }
    }
    // The whole sequence is what compares with OpenMesh, whose add_face links up the connectivity
    // while the faces are added.
    Figures fAll = measure(runs, [&] {
        MNMesh m;
        build(m);
        m.FillInMesh();
        m.OrderVerts();
    });
    Figures omAll = measure(runs, [&] { OMesh om; omBuild(om); });

    const std::string chunkPath = (std::filesystem::temp_directory_path() / "zenda_sdk_bench.chk").string();
    const std::string omPath = (std::filesystem::temp_directory_path() / "zenda_sdk_bench.om").string();
    // Built once, outside the measured part, so that the save runs time writing alone.
    MNMesh filled;
    build(filled);
    filled.OrderVerts();
    Figures fSave = measure(runs, [&] {
        auto s = ISave::ToFile(chunkPath);
        // The load below has to enter this chunk with OpenChunk before it can read the mesh.
        s->BeginChunk(1);
        // Close is part of the measured run, and its result is checked like that of Save; a
        // failure aborts, as the figures would mean nothing.
        if (filled.Save(s.get()) != IO_OK || s->Close() != IO_OK)
            std::abort();
    });
    Figures fLoad = measure(runs, [&] {
        auto l = ILoad::FromFile(chunkPath);
        MNMesh m;
        if (l->OpenChunk() != IO_OK || m.Load(l.get()) != IO_OK)
            std::abort();
    });
    OMesh om;
    omBuild(om);
    Figures omWrite = measure(runs, [&] {
        if (!OpenMesh::IO::write_mesh(om, omPath))
            std::abort();
    });
    // Reads the file the write runs left, into a new mesh each time.
    Figures omRead = measure(runs, [&] {
        OMesh back;
        if (!OpenMesh::IO::read_mesh(back, omPath))
            std::abort();
    });

    std::printf("%-34s %8s   %14s   | %-40s | ratios (goal: within 1.5x)\n", "", "time", "peak heap", "baseline");
    // The single steps are printed without a baseline, since only their sum has an OpenMesh
    // counterpart here.
    std::printf("%-34s %8.3f s %7.1f B/face\n", "MNMesh build (MakePoly per face)", fBuild.seconds, double(fBuild.peakBytes) / nf);
    std::printf("%-34s %8.3f s %7.1f B/face\n", "FillInMesh", fFill.seconds, double(fFill.peakBytes) / nf);
    std::printf("%-34s %8.3f s %7.1f B/face\n", "OrderVerts", fOrder.seconds, double(fOrder.peakBytes) / nf);
    report("build + FillInMesh + OrderVerts", fAll, omAll, nf);
    report("Save (chunk file)", fSave, omWrite, nf);
    report("Load (chunk file)", fLoad, omRead, nf);
    // The sizes have to be read before the files are removed below.
    std::printf("files: chunk %.1f MB, OM %.1f MB\n", std::filesystem::file_size(chunkPath) / 1e6,
                std::filesystem::file_size(omPath) / 1e6);
    std::filesystem::remove(chunkPath);
    std::filesystem::remove(omPath);
    return 0;
}
