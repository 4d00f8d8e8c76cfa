// Boundary patch simplification: a patch along the surface boundary closed by two runs of auxiliary edges
// (edges the motorcycle graph added between free nodes) is cut by a new edge between two new nodes, each one
// mesh halfedge away from a corner.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

void TMeshSimplification::simplify_boundary_patches()
{
    Progress::checkpoint();
    std::vector<bool> visited(t_mesh_.n_halfedges(), false);
    for (int i = 0; i < t_mesh_.n_halfedges(); ++i) {
        visited.resize(t_mesh_.n_halfedges(), false);
        if (t_mesh_.deleted(TMesh::edge_of(i)) || t_mesh_.boundary(i) || visited[i])
            continue;
        const int o = TMesh::opposite(i);
        if (!t_mesh_.boundary(o) || !t_mesh_.auxiliary(TMesh::edge_of(i)) || t_mesh_.free(t_mesh_.to_node(o)))
            continue;
        // The first halfedge of every run of auxiliary edges, from i round the loop (no run across the start).
        std::vector<int> runs;
        bool in_run = false;
        for (int x : t_mesh_.face_loop(i)) {
            visited[x] = true;
            const bool aux = t_mesh_.auxiliary(TMesh::edge_of(x));
            if (aux && !in_run)
                runs.push_back(x);
            in_run = aux;
        }
        if (runs.size() != 2)
            continue;
        bool fits = true;
        for (int p : runs)
            fits = fits && t_mesh_.corner(p) && t_mesh_.corner(t_mesh_.next(p)) && t_mesh_.auxiliary(TMesh::edge_of(p));
        if (!fits)
            continue;
        Progress::checkpoint();
        cut_boundary_patch(runs.front());
    }
    Progress::checkpoint();
}

void TMeshSimplification::cut_boundary_patch(int _h)
{
    const int a = t_mesh_.prev(_h);
    const int r = t_mesh_.next(t_mesh_.next(t_mesh_.next(_h)));
    if (t_mesh_.path(a).empty() || t_mesh_.path(r).empty())
        throw Error(1);
    // Each side to be cut needs a mesh vertex one halfedge from its corner that is not the other end.
    for (int x : {a, r})
        if (t_mesh_.path(x).size() == 1) {
            Progress::checkpoint();
            split_path_halfedge(x, 0, 0.5);
        }
    const double a_length = t_mesh_.length(TMesh::edge_of(a)), r_length = t_mesh_.length(TMesh::edge_of(r));
    const int n = t_mesh_.n_nodes();
    subdivide_edge_prepared(a, 0, int(t_mesh_.path(a).size()) - 1);
    subdivide_edge_prepared(r, 0, 1);
    if (t_mesh_.to_node(a) != n || t_mesh_.to_node(r) != n + 1)
        throw Error(1);
    // The pieces next to the corners are nearly nothing; the long pieces keep their side's real length.
    t_mesh_.set_length(TMesh::edge_of(a), a_length);
    t_mesh_.set_length(TMesh::edge_of(t_mesh_.next(a)), 0.001);
    t_mesh_.set_length(TMesh::edge_of(t_mesh_.next(r)), r_length);
    t_mesh_.set_length(TMesh::edge_of(r), 0.001);
    connect_halfedges(a, r, false);
}

} // namespace IGM
