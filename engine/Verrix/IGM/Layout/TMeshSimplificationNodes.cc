// Valence-two node removal: nodes that only continue a line are dissolved by joining their two edges, and
// edges that are a whole side of both their patches next to an edge of integer length 0 are removed.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

bool TMeshSimplification::removable_node(int _n) const
{
    return !t_mesh_.node_deleted(_n) && !t_mesh_.singular(_n) && !t_mesh_.free(_n) && !t_mesh_.mapped(_n) &&
           t_mesh_.node_valence(_n) == 2;
}

void TMeshSimplification::remove_node(int _n)
{
    Progress::checkpoint();
    if (!removable_node(_n))
        throw Error(1);
    const int b = t_mesh_.out_halfedge(_n);
    const int p = t_mesh_.prev(b), x = t_mesh_.next(b);
    const int o = TMesh::opposite(b);
    const int q = t_mesh_.prev(o), y = t_mesh_.next(o);
    const int e = TMesh::edge_of(p), f = TMesh::edge_of(b);

    // The progenitors as they stand, before the joined path replaces them.
    std::vector<MappedProgenitor> progenitors = t_mesh_.halfedge_progenitors(p);
    const MappedProgenitor& node = t_mesh_.node_progenitor(_n);
    if (node.kind != 3)
        progenitors.push_back(node);
    const std::vector<MappedProgenitor> after = t_mesh_.halfedge_progenitors(b);
    progenitors.insert(progenitors.end(), after.begin(), after.end());

    std::vector<int> path = t_mesh_.path(p);
    path.insert(path.end(), t_mesh_.path(b).begin(), t_mesh_.path(b).end());
    t_mesh_.set_halfedge_path(p, path);
    t_mesh_.clear_edge_path(b);
    t_mesh_.set_halfedge_progenitors(p, std::move(progenitors));
    t_mesh_.set_halfedge_progenitors(b, {});

    // The joined edge takes both lengths; each chain's sum follows its edges.
    const int moved = t_mesh_.integer_length(f);
    t_mesh_.set_integer_length(e, t_mesh_.integer_length(e) + moved);
    t_mesh_.set_length(e, t_mesh_.length(e) + t_mesh_.length(f));
    t_mesh_.set_integer_length(f, 0);

    t_mesh_.link(p, x);
    t_mesh_.link(q, y);
    t_mesh_.set_to_node(p, t_mesh_.to_node(b));
    t_mesh_.set_corner(p, t_mesh_.corner(b) ? 1 : 0);
    t_mesh_.delete_edge(f);
    t_mesh_.delete_node(_n);
    t_mesh_.update_directions();
}

bool TMeshSimplification::remove_edge(int _k)
{
    Progress::checkpoint();
    const int h = 2 * _k, o = 2 * _k + 1;
    // With the same patch on both sides the edge holds the patch together: removing it would split one loop
    // into two.
    const std::vector<int> loop = t_mesh_.face_loop(h);
    if (std::find(loop.begin(), loop.end(), o) != loop.end())
        return false;
    const int ph = t_mesh_.prev(h), po = t_mesh_.prev(o);
    t_mesh_.link(ph, t_mesh_.next(o));
    t_mesh_.link(po, t_mesh_.next(h));
    t_mesh_.set_corner(ph, 0);
    t_mesh_.set_corner(po, 0);
    t_mesh_.delete_edge(_k);
    for (int n : {t_mesh_.to_node(o), t_mesh_.to_node(h)})
        if (removable_node(n))
            remove_node(n);
    return true;
}

void TMeshSimplification::remove_valence_two_nodes()
{
    Progress::checkpoint();
    Progress::checkpoint();
    for (int n = 0; n < t_mesh_.n_nodes(); ++n)
        if (removable_node(n))
            remove_node(n);

    const int edges = t_mesh_.n_edges();
    for (int i = 0; i < edges; ++i) {
        if (t_mesh_.deleted(i) || t_mesh_.integer_length(i) >= 1)
            continue;
        const int neighbours[4] = {TMesh::edge_of(t_mesh_.next(2 * i)), TMesh::edge_of(t_mesh_.prev(2 * i)),
                                   TMesh::edge_of(t_mesh_.next(2 * i + 1)), TMesh::edge_of(t_mesh_.prev(2 * i + 1))};
        for (int k : neighbours) {
            const int a = 2 * k, b = 2 * k + 1;
            if (t_mesh_.deleted(k) || t_mesh_.boundary(a) || t_mesh_.boundary(b) || t_mesh_.feature(k) ||
                t_mesh_.singular(t_mesh_.to_node(a)) || t_mesh_.singular(t_mesh_.to_node(b)))
                continue;
            if (t_mesh_.corner(a) && t_mesh_.corner(t_mesh_.prev(a)) && t_mesh_.corner(b) && t_mesh_.corner(t_mesh_.prev(b)))
                remove_edge(k);
        }
    }
    Progress::checkpoint();
}

} // namespace IGM
