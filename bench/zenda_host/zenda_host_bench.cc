// Wall time and peak heap of the host's scene save and load, against MNMesh::Save and Load of the mesh the
// scene holds: bunny00 subdivided to about 1.2M triangles, on a node under the test modifier.
#include "PluginLoader.h"
#include "Scene.h"

#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/MeshFiles.h"
#include "ZendaSDK/Util.h"
#include "test_data.hh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "heap_counter.hh"

namespace {

// `seconds` starts huge so that the first run always replaces it.
struct Figures {
    double seconds = 1e300;
    long long peakBytes = 0;
};

// Best wall time of `runs`; the largest peak heap above the level at a run's start.
Figures best_of(int runs, const std::function<void()>& work)
{
    Figures out;
    for (int i = 0; i < runs; ++i) {
        // Subtracting the live size at the start leaves only what the run itself added: 100 MB
        // live and a peak of 130 MB give 30 MB.
        long long base = heapcount::reset_peak();
        auto start = std::chrono::steady_clock::now();
        work();
        out.seconds = std::min(out.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        out.peakBytes = std::max(out.peakBytes, heapcount::peak() - base);
    }
    return out;
}

// 1-to-4 split of every triangle through the mesh's own edges: edge e gets the new vertex nv + e.
MNMesh split_triangles(MNMesh& m)
{
    // The split needs the edge list and each face's edge indices, which this call builds; that is
    // why the mesh is taken by non-const reference.
    m.FillInMesh();
    const int nv = m.VNum(), nf = m.FNum();
    MNMesh out;
    // One new vertex per edge: the two triangles on an edge reach the same midpoint through its
    // index, with no search for duplicates.
    out.setNumVerts(nv + m.ENum());
    for (int v = 0; v < nv; ++v)
        out.v[v].p = m.v[v].p;
    for (int e = 0; e < m.ENum(); ++e)
        out.v[nv + e].p = (m.v[m.e[e].v1].p + m.v[m.e[e].v2].p) * 0.5f;
    out.setNumFaces(4 * nf);
    for (int f = 0; f < nf; ++f) {
        const MNFace& face = m.f[f];
        int a = face.vtx[0], b = face.vtx[1], c = face.vtx[2];
        // Relies on edg[k] being the edge from vtx[k] to the next corner, so edg[0] holds the
        // midpoint of a and b.
        int ab = nv + face.edg[0], bc = nv + face.edg[1], ca = nv + face.edg[2];
        // Three corner triangles and the middle one, all wound like the parent so that the
        // orientation survives.
        const int quad[4][3] = {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}};
        for (int k = 0; k < 4; ++k)
            out.f[4 * f + k].MakePoly(3, quad[k]);
    }
    return out;
}

} // namespace

int main()
{
    SetDebugSink([](const std::wstring&) {}); // the test plug-in's trace lines
    MNMesh mesh;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(testdata::mesh_path("bunny00").string(), mesh, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Each pass multiplies the faces by four, so a smaller input ends with at least one million
    // and fewer than four million.
    while (mesh.FNum() < 1000000)
        mesh = split_triangles(mesh);
    // Drops the edges, so that the size measured next and the saves below are those of a mesh
    // without an edge list.
    mesh.ClearFlag(MN_MESH_FILLED_IN);
    mesh.freeEdges();
    long long meshBytes = 0;
    {
        // The heap a plain copy takes serves as the mesh's size, the divisor of the "peak / mesh"
        // column.
        long long base = heapcount::reset_peak();
        MNMesh copy(mesh);
        meshBytes = heapcount::peak() - base;
    }
    std::printf("input: bunny00 subdivided, %d vertices, %d triangles, %.1f MB on the heap\n", mesh.VNum(), mesh.FNum(),
                double(meshBytes) / 1e6);

    // Declared before the scenes, so it is destroyed after them; both use the classes it provides.
    std::unique_ptr<ZendaHost::Plugin> plugin = ZendaHost::LoadPlugin(TEST_PLUGIN, error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The process id keeps simultaneous runs out of each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zenda_host_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string meshFile = (dir / "mesh.chunks").string(), sceneFile = (dir / "scene.scn").string();
    const int runs = 3;

    // Must come before the load below, which reads the file that the last of these runs leaves
    // behind.
    Figures meshSave = best_of(runs, [&] {
        std::unique_ptr<ISave> s = ISave::ToFile(meshFile);
        mesh.Save(s.get());
        s->Close();
    });
    // The mesh is local to the run, so every load starts empty and its memory is released before
    // the next run sets its base.
    Figures meshLoad = best_of(runs, [&] {
        std::unique_ptr<ILoad> l = ILoad::FromFile(meshFile);
        MNMesh m;
        if (m.Load(l.get()) != IO_OK)
            std::fprintf(stderr, "mesh load failed\n");
    });

    Figures sceneSave, sceneLoad;
    {
        // The block ends before the loads are measured, so this scene and its mesh are gone by
        // then.
        ZendaHost::Scene scene;
        scene.AddClasses(plugin->Classes());
        auto* obj = new PolyObject;
        obj->mm = mesh;
        INode* node = scene.AddNode("bunny", obj);
        node->GetOrMakeDerivedObject()->AddModifier(static_cast<Modifier*>(scene.FindClass("TestModifier")->Create(false)));
        // Evaluated once ahead of the timing, so this call is not part of any measured save.
        node->EvalWorldState(0);
        sceneSave = best_of(runs, [&] {
            if (!scene.Save(sceneFile, error))
                std::fprintf(stderr, "%s\n", error.c_str());
        });
    }
    // Setting up and destroying the scene happen inside the run and count towards its time.
    sceneLoad = best_of(runs, [&] {
        ZendaHost::Scene scene;
        scene.AddClasses(plugin->Classes());
        if (!scene.Load(sceneFile, error))
            std::fprintf(stderr, "%s\n", error.c_str());
    });

    // Time is compared with the bare mesh's save or load, but memory with `meshBytes`, not with
    // the bare mesh's peak: 1.5 s against 1.0 s prints x1.50.
    auto line = [&](const char* what, const Figures& scene, const Figures& raw) {
        std::printf("%-6s scene %7.3f s peak %7.1f MB | MNMesh %7.3f s peak %7.1f MB | time x%.2f (goal 1.5)  "
                    "peak / mesh x%.2f (goal < 2)\n",
                    what, scene.seconds, double(scene.peakBytes) / 1e6, raw.seconds, double(raw.peakBytes) / 1e6,
                    scene.seconds / raw.seconds, double(scene.peakBytes) / double(meshBytes));
    };
    line("save", sceneSave, meshSave);
    line("load", sceneLoad, meshLoad);
    std::printf("files: scene %.1f MB, mesh %.1f MB\n", double(std::filesystem::file_size(sceneFile)) / 1e6,
                double(std::filesystem::file_size(meshFile)) / 1e6);
    std::filesystem::remove_all(dir);
    // The goals are only printed; missing one does not change the exit code.
    return 0;
}
