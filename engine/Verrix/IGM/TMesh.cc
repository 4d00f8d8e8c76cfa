/*
 * Builds and edits the layout by appending to parallel arrays and rewriting halfedge links. A new
 * edge starts unlinked, so whoever adds one must join it to its neighbours; subdivide_edge does so
 * itself for the edge it splits. Deletion sets flags and leaves the links in place, which lets the
 * turns around a node still pass over deleted edges. Such a turn goes from g to next(g ^ 1), since
 * g ^ 1 arrives at the node that g leaves.
 */
#include "Verrix/IGM/TMesh.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

TMesh::TMesh() = default;
TMesh::~TMesh() = default;

// Every node array must grow here together, because n_nodes() reads the size of just one of them.
// The node has no outgoing halfedge until add_edge starts an edge at it.
int TMesh::add_node(int _mark)
{
    singular_.push_back(_mark >= 0);
    mapped_.push_back(false);
    free_.push_back(false);
    out_halfedge_.push_back(-1);
    position_.push_back({0.0, 0.0, 0.0});
    node_feature_.push_back(false);
    node_deleted_.push_back(false);
    vertex_.push_back(-1);
    return n_nodes() - 1;
}

int TMesh::add_mapped_node()
{
    const int n = add_node(-1);
    mapped_[n] = true;
    return n;
}

int TMesh::add_free_node()
{
    const int n = add_node(-1);
    free_[n] = true;
    return n;
}

int TMesh::add_edge(int _from, int _to, int _source_trace)
{
    const int e = n_edges();
    for (int side = 0; side < 2; ++side) {
        next_.push_back(-1);
        prev_.push_back(-1);
        // Halfedge 2e ends at _to and 2e + 1 at _from.
        to_node_.push_back(side == 0 ? _to : _from);
        corner_.push_back(0);
        boundary_.push_back(false);
        path_.emplace_back();
        face_.push_back(-1);
        direction_.push_back(-1);
        reference_halfedge_.push_back(-1);
    }
    spare_mark_.push_back(false);
    source_trace_.push_back(_source_trace);
    deleted_.push_back(false);
    integer_length_.push_back(0);
    length_.push_back(0.0);
    feature_.push_back(false);
    auxiliary_.push_back(false);
    adjustable_.push_back(false);
    edge_chain_.push_back(-1);
    // Only the first edge that leaves a node sets its outgoing halfedge; the end node _to is not
    // touched here.
    if (_from >= 0 && out_halfedge_[_from] < 0)
        out_halfedge_[_from] = 2 * e;
    return e;
}

int TMesh::add_auxiliary_edge(int _from, int _to)
{
    const int e = add_edge(_from, _to, -1);
    auxiliary_[e] = true;
    return e;
}

void TMesh::set_halfedge_path(int _h, std::vector<int>& _path)
{
    path_[_h] = std::move(_path);
    // A moved-from vector has unspecified contents, so the promised empty argument needs this
    // call.
    _path.clear();
}

void TMesh::clear_edge_path(int _h)
{
    path_[_h].clear();
    path_[_h ^ 1].clear();
    invalidate_halfedge(_h);
    invalidate_halfedge(_h ^ 1);
}

void TMesh::invalidate_halfedge(int _h)
{
    direction_[_h] = -1;
    reference_halfedge_[_h] = -1;
}

void TMesh::set_node_vertex(int _n, int _v) { vertex_[_n] = _v; }

void TMesh::set_integer_length(int _e, int _l)
{
    const int c = edge_chain_[_e];
    // Adds the difference, so it must run before the old length is overwritten: a chain sum of 10
    // becomes 12 when an edge goes from 3 to 5.
    if (c >= 0 && c < int(chain_integer_length_.size()))
        chain_integer_length_[c] += _l - integer_length_[_e];
    integer_length_[_e] = _l;
}

void TMesh::subdivide_edge(int _h, int _k, int _i)
{
    Progress::checkpoint();
    // A position outside the path would split outside the list; refuse it before anything changes.
    if (_i < 0 || _i > int(path_[_h].size()))
        throw Error(1);
    const int e = _h >> 1;
    const int len = integer_length_[e];
    const double real = length_[e];
    // The neighbours at the far end, t after _h and p before its opposite, are read before
    // relinking overwrites them.
    const int t = next_[_h];
    const int p = prev_[_h ^ 1];
    const int n = add_node(-1);
    const int b = to_node_[_h];
    const int e2 = add_edge(n, b, -1);
    const int h2 = 2 * e2;
    const int oh = _h ^ 1;

    next_[_h] = h2;
    prev_[h2] = _h;
    next_[h2] = t;
    if (t >= 0)
        prev_[t] = h2;
    next_[h2 + 1] = oh;
    prev_[oh] = h2 + 1;
    if (p >= 0)
        next_[p] = h2 + 1;
    prev_[h2 + 1] = p;
    to_node_[_h] = n;
    out_halfedge_[n] = oh;
    // The opposite of _h now leaves n instead of b, so b must not keep it as its outgoing
    // halfedge.
    out_halfedge_[b] = h2 + 1;

    // The corner of _h belongs to its old end b and moves to h2. Both halfedges that now end at n
    // get 0, so neither patch turns there.
    corner_[h2] = corner_[_h] ? 1 : 0;
    corner_[h2 + 1] = 0;
    corner_[_h] = 0;
    boundary_[h2] = boundary_[_h];
    boundary_[h2 + 1] = boundary_[oh];

    const std::vector<int> whole = path_[_h];
    std::vector<int> second(whole.begin() + _i, whole.end());
    std::vector<int> first(whole.begin(), whole.begin() + _i);
    set_halfedge_path(h2, second);
    set_halfedge_path(_h, first);

    spare_mark_[e2] = spare_mark_[e];
    // Written directly, not through set_integer_length: the parts add up to len, so the chain sum
    // stays right once e2 joins the chain below.
    integer_length_[e] = _k;
    integer_length_[e2] = len - _k;
    // The real length is shared in proportion: len 4, _k 1 and real 2.0 give 0.5 and 1.5. With len
    // 0 the new edge takes all of it.
    length_[e] = len < 1 ? 0.0 : double(_k) / double(len) * real;
    length_[e2] = real - length_[e];
    feature_[e2] = feature_[e];
    node_feature_[n] = feature_[e];

    const int c = edge_chain_[e];
    if (c >= 0) {
        edge_chain_[e2] = c;
        edge_chains_[c].push_back(e2);
    }
}

void TMesh::subdivide_edge_at(int _h, int _k)
{
    Progress::checkpoint();
    const int m = int(path_[_h].size());
    const int len = integer_length_[_h >> 1];
    // The offsets 1 and 2 keep the split off the path ends even for _k = 0 or _k = len: with _k 1,
    // len 4 and m 10 the position is trunc(3.33) = 3.
    int i = int(std::trunc(double(_k + 1) / double(len + 2) * double(m)));
    if (i > m - 1)
        i = m - 1;
    // This bound wins over the one above. A path of one mesh halfedge goes whole to the first
    // part, and an empty path makes subdivide_edge throw.
    if (i < 2)
        i = 1;
    subdivide_edge(_h, _k, i);
}

void TMesh::clear()
{
    next_.clear();
    prev_.clear();
    to_node_.clear();
    corner_.clear();
    boundary_.clear();
    path_.clear();
    face_.clear();
    direction_.clear();
    reference_halfedge_.clear();
    spare_mark_.clear();
    source_trace_.clear();
    deleted_.clear();
    integer_length_.clear();
    length_.clear();
    feature_.clear();
    auxiliary_.clear();
    adjustable_.clear();
    edge_chain_.clear();
    singular_.clear();
    mapped_.clear();
    free_.clear();
    out_halfedge_.clear();
    position_.clear();
    node_feature_.clear();
    node_deleted_.clear();
    vertex_.clear();
    face_halfedge_.clear();
    face_deleted_.clear();
    edge_chains_.clear();
    chain_integer_length_.clear();
}

// Acts only if the end node of _h uses the opposite of _h as its outgoing halfedge. It then turns
// to the first edge not deleted, and flags the node as deleted when the turn finds none.
void TMesh::repair_out_halfedge(int _h)
{
    const int a = to_node_[_h];
    const int oh = _h ^ 1;
    if (a < 0 || out_halfedge_[a] != oh)
        return;
    int d = next_[_h];
    int steps = 0;
    while (d >= 0 && d != oh && deleted_[d >> 1]) {
        if (++steps > 20)
            throw Error(1);
        d = next_[d ^ 1];
    }
    if (d >= 0 && d != oh && !deleted_[d >> 1])
        out_halfedge_[a] = d;
    else
        node_deleted_[a] = true;
}

void TMesh::delete_edge(int _e)
{
    repair_out_halfedge(2 * _e);
    repair_out_halfedge(2 * _e + 1);
    deleted_[_e] = true;
}

void TMesh::broken_walk() { throw Error(1); }

// Tests each halfedge leaving _from in turn, without skipping deleted edges. An unlinked halfedge
// gives -1, but a turn that never closes throws.
int TMesh::find_halfedge(int _from, int _to) const
{
    const int start = out_halfedge_[_from];
    if (start < 0)
        return -1;
    int g = start, steps = 0;
    do {
        if (to_node_[g] == _to)
            return g;
        const int n = next_[g ^ 1];
        if (n < 0)
            return -1;
        g = walk_step(n, steps);
    } while (g != start);
    return -1;
}

int TMesh::node_valence(int _n) const
{
    const int start = out_halfedge_[_n];
    if (start < 0)
        return 0;
    int count = 0, g = start, steps = 0;
    do {
        ++count;
        // The sign is tested before walk_step, which would throw on -1; an open fan therefore
        // returns the count reached so far.
        g = next_[g ^ 1];
    } while (g >= 0 && walk_step(g, steps) != start);
    return count;
}

} // namespace IGM
