// Time per weld of MNMesh::WeldEdge against OpenMesh's collapse, over the same sequence of edges: 20% of
// bunny00's edges, picked at random among those OpenMesh allows to collapse at their turn.
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace {

using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;

bool loadOpenMesh(const std::string& path, OMesh& om)
{
    if (!OpenMesh::IO::read_mesh(om, path))
        return false;
    om.request_vertex_status();
    om.request_edge_status();
    om.request_face_status();
    return true;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    const std::string path = testdata::mesh_path("bunny00.off").string();
    // The sequence: (kept vertex, merged vertex) pairs, each allowed by OpenMesh when its turn comes.
    std::vector<std::pair<int, int>> welds;
    {
        OMesh om;
        if (!loadOpenMesh(path, om)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::size_t want = om.n_edges() / 5;
        std::mt19937 rng(2026);
        std::uniform_int_distribution<int> pick(0, int(om.n_edges()) - 1);
        for (std::size_t attempt = 0; welds.size() < want && attempt < 100 * want; ++attempt) {
            auto eh = om.edge_handle(pick(rng));
            if (om.status(eh).deleted())
                continue;
            auto h = om.halfedge_handle(eh, int(attempt & 1));
            if (!om.is_collapse_ok(h))
                continue;
            welds.emplace_back(om.to_vertex_handle(h).idx(), om.from_vertex_handle(h).idx());
            om.collapse(h);
        }
        std::printf("bunny00: %zu vertices, %zu edges; welds: %zu (target %zu)\n", om.n_vertices(), om.n_edges(),
                    welds.size(), want);
    }
    const int runs = 5;
    double best[2] = {1e300, 1e300}, bestCollapse = 1e300;
    int refused = 0;
    std::size_t facesOurs = 0, facesTheirs = 0;
    for (int run = 0; run < runs; ++run) {
        // Ours: find the edge from the kept vertex's list, weld (the kept vertex is the edge's first end, so
        // the edge is flipped when it runs the other way), then collapse the dead.
        MNMesh m;
        ZendaSDK::ReadMeshFile(path, m);
        m.FillInMesh();
        m.OrderVerts();
        refused = 0;
        auto start = std::chrono::steady_clock::now();
        for (auto [keep, gone] : welds) {
            int x = -1;
            for (int y : m.vedg[keep])
                if (m.e[y].OtherVert(keep) == gone) {
                    x = y;
                    break;
                }
            if (x < 0) {
                ++refused;
                continue;
            }
            if (m.e[x].v1 != keep) {
                // A weld keeps the first end: turn the edge around (the faces swap sides with it).
                MNEdge& ed = m.e[x];
                if (ed.f2 < 0) {
                    ++refused;
                    continue;
                }
                std::swap(ed.v1, ed.v2);
                std::swap(ed.f1, ed.f2);
            }
            refused += !m.WeldEdge(x);
        }
        auto collapseStart = std::chrono::steady_clock::now();
        m.CollapseDeadStructs();
        bestCollapse = std::min(bestCollapse, seconds(collapseStart));
        best[0] = std::min(best[0], seconds(start));
        facesOurs = static_cast<std::size_t>(m.FNum());

        OMesh om;
        loadOpenMesh(path, om);
        start = std::chrono::steady_clock::now();
        for (auto [keep, gone] : welds)
            om.collapse(om.find_halfedge(om.vertex_handle(gone), om.vertex_handle(keep)));
        om.garbage_collection();
        best[1] = std::min(best[1], seconds(start));
        facesTheirs = om.n_faces();
    }
    const double n = double(welds.size());
    std::printf("%-28s %12s %14s %10s\n", "", "total (ms)", "per weld (us)", "faces");
    std::printf("%-28s %12.2f %14.3f %10zu\n", "MNMesh::WeldEdge + collapse", best[0] * 1e3, best[0] / n * 1e6, facesOurs);
    std::printf("%-28s %12.2f %14.3f %10zu\n", "OpenMesh collapse + gc", best[1] * 1e3, best[1] / n * 1e6, facesTheirs);
    std::printf("  of which CollapseDeadStructs: %.2f ms\n", bestCollapse * 1e3);
    std::printf("ratio ours / OpenMesh: %.2f (goal: within 2x); refused welds: %d\n", best[0] / best[1], refused);
    return refused == 0 && facesOurs == facesTheirs ? 0 : 2;
}
