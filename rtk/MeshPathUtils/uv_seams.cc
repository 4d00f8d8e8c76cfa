// UV seam detection: an edge is a seam when the faces that share it give its two end vertices different
// uv indices (indices are compared, not coordinates).
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"

namespace RTK {

namespace {

// Calls `seam` with every seam edge key in ascending order.
template <class Visit>
void visit_uv_seams(const MeshTopology& mesh, Visit&& seam)
{
    // Per edge key: the (uv at smaller, uv at larger) pair of its first occurrence and whether a later
    // occurrence differed from the one before it.
    struct Record
    {
        int uv_small, uv_large;
        bool differs;
    };
    std::map<std::pair<int, int>, Record> edges;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const int n = mesh.face_size(f);
        for (int i = 0; i < n; ++i) {
            const int j = i + 1 == n ? 0 : i + 1;
            const int a = mesh.face_vertex_index(f, i), b = mesh.face_vertex_index(f, j);
            const int ua = mesh.face_uv_index(f, i), ub = mesh.face_uv_index(f, j);
            const bool a_small = a < b;
            const std::pair<int, int> key = a_small ? std::make_pair(a, b) : std::make_pair(b, a);
            const int us = a_small ? ua : ub, ul = a_small ? ub : ua;
            auto [it, inserted] = edges.try_emplace(key, Record{us, ul, false});
            if (!inserted) {
                Record& r = it->second;
                if (r.uv_small != us || r.uv_large != ul)
                    r.differs = true;
                r.uv_small = us;
                r.uv_large = ul;
            }
        }
    }
    for (const auto& [key, record] : edges)
        if (record.differs)
            seam(key);
}

} // namespace

std::vector<std::pair<int, int>> find_uv_seam_edges(const MeshTopology& mesh)
{
    std::vector<std::pair<int, int>> seams;
    visit_uv_seams(mesh, [&](const std::pair<int, int>& key) { seams.push_back(key); });
    return seams;
}

std::map<std::pair<int, int>, bool> find_uv_seam_edge_map(const MeshTopology& mesh)
{
    std::map<std::pair<int, int>, bool> seams;
    visit_uv_seams(mesh, [&](const std::pair<int, int>& key) { seams.emplace_hint(seams.end(), key, true); });
    return seams;
}

void add_uv_seams_as_constraints(const MeshTopology& mesh, std::vector<std::vector<int>>& constraints)
{
    const auto seams = find_uv_seam_edges(mesh);
    constraints.reserve(constraints.size() + seams.size());
    for (const auto& [a, b] : seams)
        constraints.push_back({a, b});
}

} // namespace RTK
