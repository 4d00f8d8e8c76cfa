/*
 * Counts the structural features of a quad mesh from its vertex indices alone; positions are never
 * read. One pass over the faces builds an edge-to-faces map and a list of faces round each vertex,
 * and the later passes work from those two tables. The edge pass must finish before the vertex
 * pass, which reads the valences, boundary flags and boundary loops it fills. Vertex indices are
 * used unchecked, so they must lie within the vertex array.
 */
#include "mesh_quality.hh"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace remesh {

namespace {

// Corners of a face without the repeated last index of a stored triangle.
int corner_count(const std::array<int, 4>& f)
{
    return f[2] == f[3] ? 3 : 4;
}

struct UnionFind
{
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t(0)); }
    std::size_t find(std::size_t x)
    {
        // Each step points x at its grandparent, which shortens the path for later calls.
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void unite(std::size_t a, std::size_t b) { parent[find(a)] = find(b); }
};

} // namespace

MeshStructure measure_structure(const QuadMesh& mesh)
{
    MeshStructure s;
    s.faces = mesh.faces.size();
    const std::size_t nV = mesh.vertices.size();

    // Undirected edge -> (face, +1 when the face runs from the lower to the higher index, else -1).
    std::map<std::pair<int, int>, std::vector<std::pair<std::size_t, int>>> edges;
    std::vector<std::vector<std::size_t>> vertex_faces(nV);
    std::set<std::vector<int>> corner_sets;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& face = mesh.faces[f];
        const int c = corner_count(face);
        std::vector<int> ids(face.begin(), face.begin() + c);
        std::vector<int> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        // A face naming a vertex twice counts in faces and degenerate_faces only. It adds no
        // edges, so a vertex found only in such faces ends up unused.
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            s.degenerate_faces++;
            continue;
        }
        (c == 4 ? s.quads : s.triangles)++;
        // The key is sorted, so (1, 2, 3) and (3, 2, 1) count as a repeat. The repeated face still
        // adds its edges below.
        if (!corner_sets.insert(sorted).second)
            s.repeated_faces++;
        for (int k = 0; k < c; ++k) {
            const int a = ids[k], b = ids[(k + 1) % c];
            edges[{std::min(a, b), std::max(a, b)}].push_back({f, a < b ? 1 : -1});
            vertex_faces[std::size_t(a)].push_back(f);
        }
    }

    s.edges = edges.size();
    UnionFind pieces(nV);
    for (const auto& edge : edges)
        pieces.unite(std::size_t(edge.first.first), std::size_t(edge.first.second));
    // A vertex without faces is its own root too, so it must be excluded here.
    for (std::size_t v = 0; v < nV; ++v)
        if (!vertex_faces[v].empty() && pieces.find(v) == v)
            s.components++;

    std::vector<int> valence(nV, 0);
    std::vector<bool> on_boundary(nV, false);
    UnionFind loops(nV);
    for (const auto& [edge, users] : edges) {
        valence[std::size_t(edge.first)]++;
        valence[std::size_t(edge.second)]++;
        if (users.size() == 1) {
            s.boundary_edges++;
            on_boundary[std::size_t(edge.first)] = on_boundary[std::size_t(edge.second)] = true;
            loops.unite(std::size_t(edge.first), std::size_t(edge.second));
        } else if (users.size() > 2) {
            s.non_manifold_edges++;
        } else if (users[0].second == users[1].second) {
            // Neighbours that turn alike run their shared edge in opposite directions, giving +1
            // and -1; equal signs mean they disagree.
            s.inconsistent_edges++;
        }
    }

    // A vertex is manifold when its faces form one fan: faces joined through shared edges at the vertex.
    for (std::size_t v = 0; v < nV; ++v) {
        const auto& around = vertex_faces[v];
        if (around.empty()) {
            s.unused_vertices++;
            continue;
        }
        s.used_vertices++;
        // Elements are positions in around, not face indices.
        UnionFind fans(around.size());
        std::map<int, std::size_t> first_face_of_neighbour;
        for (std::size_t i = 0; i < around.size(); ++i) {
            const auto& face = mesh.faces[around[i]];
            const int c = corner_count(face);
            for (int k = 0; k < c; ++k) {
                if (face[k] != int(v))
                    continue;
                // Faces sharing a neighbour share the edge to it and are joined. Two cones
                // touching only at v share none, leaving two roots.
                for (int neighbour : {face[(k + 1) % c], face[(k + c - 1) % c]}) {
                    const auto it = first_face_of_neighbour.find(neighbour);
                    if (it == first_face_of_neighbour.end())
                        first_face_of_neighbour[neighbour] = i;
                    else
                        fans.unite(i, it->second);
                }
            }
        }
        std::size_t roots = 0;
        for (std::size_t i = 0; i < around.size(); ++i)
            roots += fans.find(i) == i ? 1 : 0;
        if (roots > 1)
            s.non_manifold_vertices++;
        const int regular = on_boundary[v] ? 3 : 4;
        if (valence[v] != regular)
            s.irregular_vertices++;
        if (valence[v] == 2 && !on_boundary[v])
            s.valence_two_vertices++;
        // Only boundary edges join this set, so each loop has one root; loops touching at a vertex
        // count as one.
        if (on_boundary[v] && loops.find(v) == v)
            s.boundary_loops++;
    }
    return s;
}

} // namespace remesh
