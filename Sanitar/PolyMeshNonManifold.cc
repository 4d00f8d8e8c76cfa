/*
 * Hands the corners of the live faces to the host's remediation class and, on repair, writes its
 * answer back into the mesh. The host numbers faces by their position among the live ones, so
 * liveFaces turns each answer back into a mesh face. The write-back has a fixed order: new
 * vertices, face corners, edges, then the per-vertex lists, as later steps read what earlier ones
 * wrote. RebuildLoop runs each of these as a parallel loop that ends before the next starts.
 * Detection alone leaves the mesh unchanged and only adds records.
 */
#include "Sanitar/PolyMeshNonManifold.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/RecordReduce.h"

#include <ZendaSDK/RemediateNonManifoldGeometry.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

using PolyMeshCheck::InRange;

namespace {
// One rebuild loop: a parallel loop over [0, count) in its own task-group context; an empty range is not
// started.
void RebuildLoop(int count, int grain, const std::function<void(const tbb::blocked_range<int>&)>& body)
{
    if (count <= 0)
        return;
    tbb::task_group_context ctx;
    // simple_partitioner halves the range until no piece is larger than the grain: 25000 items
    // with grain 10000 run as four pieces of 6250. body can be called from several threads at
    // once, so its iterations must not write to the same places.
    tbb::parallel_for(tbb::blocked_range<int>(0, count, grain), body, tbb::simple_partitioner(), ctx);
}

} // namespace

bool RunNonManifoldRemediation(ZendaSDK::RemediateNonManifoldGeometry& remedy, bool detectOnly,
                               MeshValidationResultList& local)
{
    std::size_t vertexCount = 0, edgeCount = 0;
    if (detectOnly)
        remedy.FindNonManifoldEdgesAndVertices(vertexCount, edgeCount);
    else
        remedy.RemediateNonManifoldEdgesAndVertices(vertexCount, edgeCount);
    if (vertexCount > 0)
        for (int v : remedy.GetDetectedNonManifoldVertexIndices())
            local.push_back(MeshValidationResult::Vertex(ErrorType::VertexNonManifold, v));
    for (std::size_t i = 0; i < edgeCount; ++i)
        local.push_back(MeshValidationResult::Make(ErrorType::MeshEdgeNonManifold));
    return vertexCount != 0 || edgeCount != 0;
}

void FindAndSplitNonManifoldVerticesAndEdges(MNMesh& mesh, bool detectOnly, MeshValidationResultList& records)
{
    // Gathering.
    const int oldCount = mesh.VNum();
    // A set bit means that no live face used the vertex before the split. The last loop leaves
    // such vertices alone, so that vertices which were already unused are not marked dead here.
    BitArray idle;
    idle.SetSize(oldCount);
    idle.SetAll();
    std::vector<int> liveFaces, starts, corners;
    for (int f = 0; f < mesh.FNum(); ++f) {
        const MNFace& face = mesh.f[f];
        if (face.GetFlag(MN_DEAD))
            continue;
        liveFaces.push_back(f);
        starts.push_back(static_cast<int>(corners.size()));
        const int n = std::min(face.deg, face.vtx.Count());
        for (int k = 0; k < n; ++k) {
            const int w = face.vtx[k];
            if (InRange(w, idle.GetSize()))
                idle.Clear(w);
            // Pushed even when out of range, so that corner k of the face stays at its start plus
            // k.
            corners.push_back(w);
        }
    }
    // The closing offset lets every face's corner count be read as a difference: faces of 4 and 3
    // corners give starts 0, 4, 7.
    starts.push_back(static_cast<int>(corners.size()));
    ZendaSDK::RemediateNonManifoldGeometry remedy(geo::span<const int>(corners.data(), corners.size()),
                                                  geo::span<const int>(starts.data(), starts.size()), oldCount, false);
    MeshValidationResultList local;
    const bool split = RunNonManifoldRemediation(remedy, detectOnly, local);
    if (!detectOnly) {
        const int newCount = remedy.GetNumberOfManifoldVertices();
        const int live = static_cast<int>(liveFaces.size());
        if (split) {
            mesh.setNumVerts(newCount);
            if (newCount > oldCount)
                RebuildLoop(newCount - oldCount, 10000, [&](const tbb::blocked_range<int>& r) {
                    for (int i = r.begin(); i != r.end(); ++i) {
                        const int v = oldCount + i;
                        const int source = remedy.GetSourceVertex(static_cast<std::size_t>(v));
                        // Reads only old vertices and writes only new ones, so the threads do not
                        // disturb each other.
                        if (InRange(source, oldCount))
                            mesh.v[v] = mesh.v[source];
                    }
                });
            RebuildLoop(live, 10000, [&](const tbb::blocked_range<int>& r) {
                for (int k = r.begin(); k != r.end(); ++k) {
                    const int* vv = remedy.GetManifoldVerticesForFace(static_cast<std::size_t>(k));
                    MNFace& face = mesh.f[liveFaces[static_cast<std::size_t>(k)]];
                    const int n = starts[static_cast<std::size_t>(k) + 1] - starts[static_cast<std::size_t>(k)];
                    for (int c = 0; vv && c < n; ++c)
                        face.vtx[c] = vv[c];
                }
            });
        }
        if (split || !mesh.GetFlag(MN_MESH_FILLED_IN)) {
            // Flags of the edges before the rebuild, by their (source) vertex pair.
            std::unordered_map<std::uint64_t, DWORD> flagsByPair;
            // Read before freeEdges below drops the old edges. Where several edges join the same
            // pair, emplace keeps the flags of the first.
            if (mesh.GetFlag(MN_MESH_FILLED_IN))
                for (int e = 0; e < mesh.ENum(); ++e) {
                    const MNEdge& edge = mesh.e[e];
                    if (!edge.GetFlag(MN_DEAD) && edge.flags != 0)
                        flagsByPair.emplace(EdgePairKey(edge.v1, edge.v2), edge.flags);
                }
            // Leads a split copy back to the vertex it came from: with 100 old vertices and 103
            // copied from 7, the new edge 103-12 finds the flags stored for 7-12.
            auto source = [&](int v) { return v >= oldCount ? remedy.GetSourceVertex(static_cast<std::size_t>(v)) : v; };

            mesh.freeEdges();
            for (int f : liveFaces) // every live face's edge slots exist before the edges fill them in parallel
                if (mesh.f[f].edg.Count() < mesh.f[f].deg)
                    mesh.f[f].edg.SetCount(mesh.f[f].deg);
            const int edges = static_cast<int>(remedy.GetNumberOfManifoldEdges());
            mesh.setNumEdges(edges);
            RebuildLoop(edges, 8000, [&](const tbb::blocked_range<int>& r) {
                for (int e = r.begin(); e != r.end(); ++e) {
                    const int* d = remedy.GetEdgeDataforManifoldEdge(e);
                    MNEdge& edge = mesh.e[e];
                    edge.flags = 0;
                    if (!d || !InRange(d[0], live))
                        continue;
                    const int f1 = liveFaces[static_cast<std::size_t>(d[0])];
                    // d gives two faces by live position and the corner where the edge sits in
                    // each; a second position out of range makes an open edge with f2 = -1.
                    const int f2 = InRange(d[1], live) ? liveFaces[static_cast<std::size_t>(d[1])] : -1;
                    MNFace& first = mesh.f[f1];
                    const int n = std::min(first.deg, first.vtx.Count());
                    // Checked before the slots are written, so an edge whose corners do not fit
                    // its faces leaves the faces' edge slots alone.
                    if (!InRange(d[2], n) || (f2 >= 0 && !InRange(d[3], mesh.f[f2].deg)))
                        continue;
                    edge.v1 = first.vtx[d[2]];
                    edge.v2 = first.vtx[(d[2] + 1) % n];
                    edge.f1 = f1;
                    edge.f2 = f2;
                    first.edg[d[2]] = e;
                    if (f2 >= 0)
                        mesh.f[f2].edg[d[3]] = e;
                    if (!flagsByPair.empty()) {
                        auto it = flagsByPair.find(EdgePairKey(source(edge.v1), source(edge.v2)));
                        if (it != flagsByPair.end())
                            edge.flags = it->second & ~static_cast<DWORD>(MN_DEAD);
                    }
                }
            });
            // The lists are rebuilt only now, because the fans below read the new edge slots and
            // the faces on each edge.
            mesh.freeVEdge();
            mesh.VEdgeAlloc();
            mesh.freeVFace();
            mesh.VFaceAlloc();
            // Per vertex: its fan's faces, and entry by entry the edge by which the fan reaches each face
            // (the first face's other edge for the first), then the last face's other edge when it is
            // open. Where the faces agree on orientation these are the edges each face leaves the vertex
            // by, and the closing edge its entering one.
            RebuildLoop(newCount, 6000, [&](const tbb::blocked_range<int>& r) {
                // One pair per piece of the range, so threads share no scratch space and the
                // storage is reused between vertices.
                std::vector<int> fanFaces, fanCorners;
                for (int v = r.begin(); v != r.end(); ++v) {
                    const geo::span<const int> faces = remedy.GetFacesAtVertex(v);
                    const geo::span<const int> cornersAt = remedy.GetFaceCornersAtVertex(v);
                    const int n = static_cast<int>(std::min(faces.size(), cornersAt.size()));
                    fanFaces.clear();
                    fanCorners.clear();
                    for (int i = 0; i < n; ++i) {
                        const int pos = faces[static_cast<std::size_t>(i)], c = cornersAt[static_cast<std::size_t>(i)];
                        if (!InRange(pos, live))
                            continue;
                        const int f = liveFaces[static_cast<std::size_t>(pos)];
                        if (!InRange(c, mesh.f[f].edg.Count()) || mesh.f[f].deg < 1)
                            continue;
                        fanFaces.push_back(f);
                        fanCorners.push_back(c);
                    }
                    const int m = static_cast<int>(fanFaces.size());
                    MNVertList& vf = mesh.vfac[v];
                    MNVertList& ve = mesh.vedg[v];
                    // An open fan has one edge more than faces, a closed one as many: three faces
                    // need four entries or three.
                    ve.Resize(m + 1);
                    auto leaving = [&](int i) { return mesh.f[fanFaces[i]].edg[fanCorners[i]]; };
                    auto entering = [&](int i) {
                        const MNFace& face = mesh.f[fanFaces[i]];
                        return face.edg[(fanCorners[i] + face.deg - 1) % face.deg];
                    };
                    auto joins = [&](int e, int i) {
                        return InRange(e, mesh.ENum()) && (mesh.e[e].f1 == fanFaces[i] || mesh.e[e].f2 == fanFaces[i]);
                    };
                    int last = -1;
                    for (int i = 0; i < m; ++i) {
                        vf.Append(1, &fanFaces[i]);
                        // Entry i > 0 should be the edge shared with face i - 1, and entry 0 the
                        // one not shared with face 1. Leaving edges give this when the faces agree
                        // on orientation; where they do not, the entering edge is taken if it
                        // fits.
                        int e = leaving(i);
                        if (i == 0 && m > 1 && !joins(entering(0), 1) && joins(leaving(0), 1))
                            e = entering(0);
                        else if (i > 0 && !joins(leaving(i), i - 1) && joins(entering(i), i - 1))
                            e = entering(i);
                        ve.Append(1, &e);
                        last = e;
                    }
                    if (m > 0) {
                        // The last face's edge that was not chosen above. In a closed fan it has a
                        // second face and is already the first entry, so only an open one is
                        // added.
                        const int closing = last == leaving(m - 1) ? entering(m - 1) : leaving(m - 1);
                        if (InRange(closing, mesh.ENum()) && mesh.e[closing].f2 < 0)
                            ve.Append(1, &closing);
                    }
                }
            });
            // Set last, once the edges and both kinds of per-vertex list are in place.
            mesh.SetFlag(MN_MESH_FILLED_IN);
            mesh.SetFlag(MN_MESH_VERTS_ORDERED);
        }
        // Orphaned vertices.
        idle.SetSize(newCount, true);
        // The copies have no bit from before; cleared, they are tested like used vertices.
        for (int v = oldCount; v < newCount; ++v)
            idle.Clear(v);
        for (int v = 0; v < std::min(newCount, mesh.VNum()); ++v)
            if (!idle[v] && mesh.vfac[v].Count() == 0 && mesh.vedg[v].Count() == 0)
                mesh.v[v].SetFlag(MN_DEAD);
    }
    AppendRecords(records, local);
}
