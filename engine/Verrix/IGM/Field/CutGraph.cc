/*
 * Cuts a triangle mesh open along edges. A Dijkstra search over faces, stepping from centroid to
 * centroid, leaves a spanning forest of crossed edges, and the cut starts as the edges that this
 * forest does not cross. Loose branches are then peeled off, and shortest edge paths tie the given
 * vertices to what remains. The search state lives in mesh properties owned by the diagram object,
 * so the tree edges have to be copied out before it is destroyed.
 */
#include "Verrix/IGM/Field/CutGraph.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Progress/Context.hh"

#include <cfloat>
#include <deque>
#include <set>
#include <utility>

namespace IGM {

DiscreteVoronoiDiagram::DiscreteVoronoiDiagram(TriMesh& _mesh) : mesh_(_mesh)
{
    mesh_.add_property(cell_id_, "DVD_FP_cell_id");
    mesh_.add_property(point_, "DVD_FP_point");
    mesh_.add_property(fdata_, "DVD_FP_fdata");
    for (FH f : mesh_.all_faces()) {
        Vec3 c(0.0, 0.0, 0.0);
        int n = 0;
        for (HH h : mesh_.fh_range(f)) {
            c += mesh_.point(mesh_.to_vertex_handle(h));
            ++n;
        }
        mesh_.property(point_, f) = n > 0 ? c / double(n) : c;
        mesh_.property(cell_id_, f) = -1;
        mesh_.property(fdata_, f) = FaceData();
    }
}

DiscreteVoronoiDiagram::~DiscreteVoronoiDiagram()
{
    mesh_.remove_property(cell_id_);
    mesh_.remove_property(point_);
    mesh_.remove_property(fdata_);
}

void DiscreteVoronoiDiagram::clear_seeds()
{
    seeds_.clear();
    for (FH f : mesh_.all_faces())
        mesh_.property(cell_id_, f) = -1;
}

void DiscreteVoronoiDiagram::compute()
{
    for (FH f : mesh_.all_faces()) {
        mesh_.property(cell_id_, f) = -1;
        mesh_.property(fdata_, f) = FaceData();
    }
    // The order reads the distances live from the mesh, so a face must leave the set before its
    // distance changes. Equal distances fall back to the index, or the set would drop one of two
    // such faces as a duplicate.
    auto less = [this](int _a, int _b) {
        const double da = mesh_.property(fdata_, FH(_a)).distance, db = mesh_.property(fdata_, FH(_b)).distance;
        return da < db || (da == db && _a < _b);
    };
    std::set<int, decltype(less)> front(less);
    for (size_t i = 0; i < seeds_.size(); ++i) {
        const FH f(seeds_[i]);
        // A face seeded twice is taken out first and ends up once in the set, with the later
        // seed's index.
        front.erase(f.idx());
        FaceData& d = mesh_.property(fdata_, f);
        d.seed_index = int(i);
        d.distance = 0.0;
        front.insert(f.idx());
    }
    while (!front.empty()) {
        const FH f(*front.begin());
        front.erase(front.begin());
        const FaceData fd = mesh_.property(fdata_, f);
        // Setting the cell makes the face final: the loop below passes over faces that already
        // have one.
        mesh_.property(cell_id_, f) = fd.seed_index;
        for (HH h : mesh_.fh_range(f)) {
            const FH g = mesh_.face_handle(mesh_.opposite_halfedge_handle(h));
            if (!g.is_valid() || mesh_.property(cell_id_, g) != -1)
                continue;
            const double d = (mesh_.property(point_, f) - mesh_.property(point_, g)).norm() + fd.distance;
            FaceData& gd = mesh_.property(fdata_, g);
            if (gd.distance > d) {
                front.erase(g.idx());
                gd.distance = d;
                gd.seed_index = fd.seed_index;
                // The halfedge belongs to the nearer face f. A shorter way found later overwrites
                // it, so a face keeps one parent.
                gd.parent_halfedge = h.idx();
                front.insert(g.idx());
            }
        }
    }
}

void DiscreteVoronoiDiagram::tree_edges(std::vector<bool>& _edges) const
{
    _edges.assign(mesh_.n_edges(), false);
    for (FH f : mesh_.all_faces()) {
        const int p = mesh_.property(fdata_, f).parent_halfedge;
        // Halfedges 2e and 2e + 1 form edge e, so halfedge 7 marks edge 3. Seeds and unreached
        // faces hold -1 and mark nothing.
        if (p != -1)
            _edges[p >> 1] = true;
    }
}

namespace CutGraph {

void remove_dangling_edges(const TriMesh& _mesh, std::vector<bool>& _cut)
{
    Progress::checkpoint();
    if (_cut.size() < _mesh.n_edges())
        return;
    std::vector<int> count(_mesh.n_vertices(), 0);
    for (EH e : _mesh.all_edges())
        if (_cut[e.idx()]) {
            ++count[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 0)).idx()];
            ++count[_mesh.to_vertex_handle(_mesh.halfedge_handle(e, 1)).idx()];
        }
    std::deque<int> queue;
    for (size_t v = 0; v < count.size(); ++v)
        if (count[v] == 1)
            queue.push_back(int(v));
    while (!queue.empty()) {
        const VH v(queue.front());
        queue.pop_front();
        // The count may have dropped since the vertex was queued: both ends of a lone edge are
        // queued, and removing the edge for the first leaves the second with 0.
        if (count[v.idx()] != 1)
            continue;
        for (HH h : _mesh.voh_range(v)) {
            const EH e = _mesh.edge_handle(h);
            if (!_cut[e.idx()])
                continue;
            _cut[e.idx()] = false;
            --count[v.idx()];
            const int w = _mesh.to_vertex_handle(h).idx();
            if (--count[w] == 1)
                queue.push_back(w);
            break;
        }
    }
}

void connect_to_cut_graph(const TriMesh& _mesh, const std::vector<int>& _targets, std::vector<bool>& _cut)
{
    Progress::checkpoint();
    const size_t nv = _mesh.n_vertices();
    std::vector<double> dist(nv, DBL_MAX);
    std::vector<int> back(nv, -1);
    std::set<std::pair<double, int>> front;
    // Sources have distance 0 and no way back, which is where the path walk below stops.
    auto make_source = [&](VH _v) {
        dist[_v.idx()] = 0.0;
        back[_v.idx()] = -1;
        for (HH h : _mesh.voh_range(_v))
            front.insert({1.0, h.idx()});
    };
    for (VH v : _mesh.all_vertices()) {
        bool on_cut = false;
        for (HH h : _mesh.voh_range(v))
            if (_cut[_mesh.edge_handle(h).idx()]) {
                on_cut = true;
                break;
            }
        if (on_cut)
            make_source(v);
    }
    std::set<int> targets(_targets.begin(), _targets.end());
    // Without any cut edge there is nothing to grow from. A tetrahedron shows how this happens:
    // the dual tree crosses 3 of its 6 edges, and the other 3 form a tree that is peeled away
    // completely.
    if (front.empty() && !_targets.empty()) {
        make_source(VH(_targets.front()));
        targets.erase(_targets.front());
    }
    while (!front.empty() && !targets.empty()) {
        const auto [d, hi] = *front.begin();
        front.erase(front.begin());
        const HH h(hi);
        const VH v = _mesh.to_vertex_handle(h);
        // Entries are not removed when a vertex gets a shorter distance, so outdated ones are
        // dropped here.
        if (dist[v.idx()] <= d)
            continue;
        if (!targets.count(v.idx())) {
            dist[v.idx()] = d;
            back[v.idx()] = _mesh.opposite_halfedge_handle(h).idx();
            for (HH g : _mesh.voh_range(v))
                front.insert({d + 1.0, g.idx()});
            continue;
        }
        targets.erase(v.idx());
        // The reached target and the vertices on its path become sources, so later targets may
        // join the cut anywhere along it.
        make_source(v);
        HH g = _mesh.opposite_halfedge_handle(h);
        for (;;) {
            _cut[_mesh.edge_handle(g).idx()] = true;
            const VH u = _mesh.to_vertex_handle(g);
            // Read before make_source resets it to -1, which would end the walk too early.
            const int b = back[u.idx()];
            if (b == -1)
                break;
            make_source(u);
            g = HH(b);
        }
    }
}

void greedy_cut_graph(TriMesh& _mesh, const std::vector<int>& _singular_vertices, std::vector<bool>& _cut, int _seed_face)
{
    Base::ScopeTimer timer("IGM::CutGraph::greedy_cut_graph", 2);
    {
        DiscreteVoronoiDiagram dvd(_mesh);
        dvd.add_seed(_seed_face);
        dvd.compute();
        dvd.tree_edges(_cut);
    }
    _cut.flip();
    remove_dangling_edges(_mesh, _cut);
    // This has to come after the peeling: a path to a singular vertex may end there with a single
    // cut edge and would be removed again.
    connect_to_cut_graph(_mesh, _singular_vertices, _cut);
}

} // namespace CutGraph

} // namespace IGM
