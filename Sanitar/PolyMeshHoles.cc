/*
 * Finds the open edges of a polygon mesh, links them into loops and either records the loops or
 * covers them with new faces. Both entry points fill the mesh in first, as the walk in
 * OpenEdgeLoops reads the edge list and its face links. Finding records each loop; filling adds
 * faces for the loops that Fillable accepts and records the rest. The loops hold plain indices
 * into the mesh and are gathered completely before the first face is added.
 */
#include "Sanitar/PolyMeshHoles.h"

#include <ZendaSDK/MNMesh.h>

#include <unordered_map>
#include <vector>

namespace {

struct HoleLoop {
    std::vector<int> vertices; // in the walking direction: against the direction of the faces on its edges
    std::vector<int> edges;    // edges[k] runs from vertices[k] to vertices[k + 1] (cyclically)
    bool closed = true;        // false: open edges that form no loop
};

// The open edges of the filled-in mesh as loops. Each open edge is walked from the face's second vertex
// on it to its first; where a vertex has several open edges leaving it, the walk splits off a simple loop
// each time it comes back to a vertex it already passed.
std::vector<HoleLoop> OpenEdgeLoops(const MNMesh& mesh)
{
    struct Step {
        int from, to, edge;
    };
    std::vector<Step> steps;
    std::unordered_multimap<int, std::size_t> leaving;
    for (int e = 0; e < mesh.ENum(); ++e) {
        const MNEdge& edge = mesh.e[e];
        // An open edge has a first face and no second one.
        if (edge.GetFlag(MN_DEAD) || edge.f2 >= 0 || edge.f1 < 0 || edge.f1 >= mesh.FNum())
            continue;
        const MNFace& face = mesh.f[edge.f1];
        if (face.GetFlag(MN_DEAD))
            continue;
        int a = edge.v1, b = edge.v2;
        // When the face runs from v2 to v1, the ends are swapped so that a to b is the face's
        // direction; the step is then stored as b to a.
        for (int k = 0; k < face.deg; ++k)
            if (face.vtx[k] == edge.v2 && face.vtx[(k + 1) % face.deg] == edge.v1) {
                a = edge.v2;
                b = edge.v1;
                break;
            }
        leaving.emplace(b, steps.size());
        steps.push_back({b, a, e});
    }
    std::vector<bool> used(steps.size(), false);
    auto next = [&](int v) -> long {
        const auto range = leaving.equal_range(v);
        for (auto it = range.first; it != range.second; ++it)
            if (!used[it->second])
                return static_cast<long>(it->second);
        return -1;
    };
    std::vector<HoleLoop> loops;
    for (std::size_t first = 0; first < steps.size(); ++first) {
        if (used[first])
            continue;
        // path holds the vertices of the walk not yet cut off as a loop, and at gives each one's
        // place in it, so that a return is found without a search.
        std::vector<int> path{steps[first].from}, pathEdges;
        std::unordered_map<int, std::size_t> at{{steps[first].from, 0}};
        long s = static_cast<long>(first);
        while (s >= 0) {
            used[static_cast<std::size_t>(s)] = true;
            const Step& step = steps[static_cast<std::size_t>(s)];
            pathEdges.push_back(step.edge);
            const auto seen = at.find(step.to);
            if (seen != at.end()) {
                // With path 1, 2, 3, 4 and a step back to 2, the loop is 2, 3, 4 with three edges;
                // path shrinks to 1, 2 and keeps the edge between them. The cut-off vertices leave
                // at, so the walk may pass them again.
                HoleLoop loop;
                loop.vertices.assign(path.begin() + static_cast<long>(seen->second), path.end());
                loop.edges.assign(pathEdges.begin() + static_cast<long>(seen->second), pathEdges.end());
                for (std::size_t k = seen->second + 1; k < path.size(); ++k)
                    at.erase(path[k]);
                path.resize(seen->second + 1);
                pathEdges.resize(seen->second);
                loops.push_back(std::move(loop));
            } else {
                at.emplace(step.to, path.size());
                path.push_back(step.to);
            }
            s = next(path.back());
        }
        // Edges left over led to a vertex with no unused edge leaving it, so they form an open
        // chain.
        if (!pathEdges.empty()) {
            HoleLoop chain;
            chain.vertices = path;
            chain.edges = pathEdges;
            chain.closed = false;
            loops.push_back(std::move(chain));
        }
    }
    return loops;
}

bool Fillable(const HoleLoop& loop) { return loop.closed && loop.edges.size() >= 3; }

MeshValidationResult Record(const MNMesh& mesh, const HoleLoop& loop)
{
    MeshValidationResult r = MeshValidationResult::Make(ErrorType::MeshHole);
    r.vertexIndex = loop.vertices.front();
    r.faceIndex = mesh.e[loop.edges.front()].f1;
    r.spareIndex = static_cast<int>(loop.edges.size());
    r.flag = !Fillable(loop);
    return r;
}

} // namespace

void FindPolyMeshHoles(MNMesh& mesh, MeshValidationResultList& list)
{
    if (!mesh.GetFlag(MN_MESH_FILLED_IN))
        mesh.FillInMesh();
    for (const HoleLoop& loop : OpenEdgeLoops(mesh))
        list.push_back(Record(mesh, loop));
}

int FillPolyMeshHoles(MNMesh& mesh, MeshValidationResultList& list)
{
    if (!mesh.GetFlag(MN_MESH_FILLED_IN))
        mesh.FillInMesh();
    int closed = 0;
    for (const HoleLoop& loop : OpenEdgeLoops(mesh)) {
        if (!Fillable(loop)) {
            list.push_back(Record(mesh, loop));
            continue;
        }
        const MNFace& neighbour = mesh.f[mesh.e[loop.edges.front()].f1];
        // Copied by value, because NewFace may move the face array and leave neighbour dangling.
        const DWORD groups = neighbour.smGroup;
        const MtlID material = neighbour.material;
        const std::size_t n = loop.vertices.size();
        if (n == 3) {
            mesh.NewFace(3, loop.vertices.data(), groups, material);
        } else {
            Point3 centre(0.0f, 0.0f, 0.0f);
            for (int v : loop.vertices)
                centre += mesh.P(v);
            const int c = mesh.NewVert(centre / static_cast<float>(n));
            for (std::size_t k = 0; k < n; ++k) {
                // The triangles keep the loop's direction: four vertices give (v0, v1, c), (v1,
                // v2, c), (v2, v3, c) and (v3, v0, c).
                const int tri[3] = {loop.vertices[k], loop.vertices[(k + 1) % n], c};
                mesh.NewFace(3, tri, groups, material);
            }
        }
        ++closed;
    }
    // One rebuild after the last loop covers all new faces; when none was added, the mesh is left
    // as it is.
    if (closed > 0) {
        mesh.InvalidateGeomCache();
        mesh.InvalidateTopoCache(true);
        mesh.FillInMesh();
    }
    return closed;
}
