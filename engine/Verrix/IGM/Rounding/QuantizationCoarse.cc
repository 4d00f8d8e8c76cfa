// Quantization types 1, 3 and 4: coarse cycle insertion with a layout simplification, and the wide-loop
// growth from zero (along the chains between singular nodes, or along one chain of every edge and then the
// collapsed groups of zero-length edges), with the zero groups they leave.
#include "Verrix/IGM/Rounding/Quantization.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <numeric>
#include <set>

namespace IGM {

namespace {

// The real length of every edge, written back bit for bit by restore() or, unless released, on leaving the
// scope (errors included).
class RealLengths
{
public:
    explicit RealLengths(TMesh& _t) : t_(_t)
    {
        for (int e = 0; e < _t.n_edges(); ++e)
            saved_.push_back(_t.length(e));
    }
    ~RealLengths()
    {
        if (armed_)
            restore();
    }
    RealLengths(const RealLengths&) = delete;
    RealLengths& operator=(const RealLengths&) = delete;
    void restore()
    {
        for (int e = 0; e < int(saved_.size()); ++e)
            t_.set_length(e, saved_[std::size_t(e)]);
        armed_ = false;
    }

private:
    TMesh& t_;
    std::vector<double> saved_;
    bool armed_ = true;
};

// The check mode `_mode` for the scope's duration; the mode found comes back on every exit.
class CheckMode
{
public:
    CheckMode(TMesh& _t, int _mode) : t_(_t), saved_(_t.check_mode()) { _t.set_check_mode(_mode); }
    ~CheckMode() { t_.set_check_mode(saved_); }
    CheckMode(const CheckMode&) = delete;
    CheckMode& operator=(const CheckMode&) = delete;

private:
    TMesh& t_;
    int saved_;
};

void zero_all_lengths(TMesh& _t)
{
    for (int e = 0; e < _t.n_edges(); ++e)
        _t.set_integer_length(e, 0);
}

// The end nodes of a group's edges, ascending.
std::set<int> group_nodes(const TMesh& _t, const std::vector<int>& _group)
{
    std::set<int> nodes;
    for (int e : _group) {
        nodes.insert(_t.from_node(2 * e));
        nodes.insert(_t.to_node(2 * e));
    }
    return nodes;
}

// The index sum s of the group's nodes and the number j of its nodes with non-zero index; IGM::Error 1 for
// an index sum without any non-regular node.
std::pair<int, int> group_index(const TMesh& _t, const std::vector<int>& _group)
{
    int s = 0, j = 0;
    for (int n : group_nodes(_t, _group)) {
        const int c = _t.node_defect(n);
        s += c;
        j += c != 0;
    }
    if (s != 0 && j == 0)
        throw Error(1);
    return {s, j};
}

} // namespace

void Quantization::quantize_coarse(double _time_limit, Splitter* _splitter)
{
    TMesh& T = t();
    if (!std::isfinite(stop_angle) || !(stop_angle > 0.0))
        throw Error(1);
    if (!_splitter)
        throw Error(1);
    // The zero-length edge collapse re-routes mesh paths: a layout whose halfedges do not run along mesh
    // paths yet (before the patch mesh has written them) would be contracted as a whole.
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e) && (T.path(2 * e).empty() || T.path(2 * e + 1).empty()))
            throw Error(1);
    Progress::checkpoint();
    zero_all_lengths(T);
    mark_positive_edges();
    const double c = stop_angle;
    {
        RealLengths real(T);
        for (int e = 0; e < T.n_edges(); ++e)
            if (!T.deleted(e))
                T.set_length(e, T.length(e) * (1.0 / c));
        if (T.check_mode() == 3) {
            length_offset = 0.0;
            stop_angle = 45.0;
            auto chains = edge_chains(0.0, false);
            T.set_edge_chains(chains);
        }
        optimize_cycle_insertion(_time_limit);
        real.restore();
    }
    TMeshSimplification simplification(*surface_mesh, *t_mesh, *_splitter, true, chain_length > 0.0);
    simplification.new_collapse_zero_edges();
    simplification.extend_t_junctions();
    // A coarse layout of zero area contracts entirely: nothing is left to quantize.
    bool any_live = false;
    for (int e = 0; e < T.n_edges() && !any_live; ++e)
        any_live = !T.deleted(e);
    if (!any_live)
        throw Error(1);
    LoopGraph graph(T);
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e))
            T.set_adjustable(e, true);
    const CheckMode mode(T, 0);
    greedy_cycle_insertion(graph, false, _time_limit);
    if (!T.nodes_separated())
        throw Error(1);
}

void Quantization::quantize_chain_loops()
{
    TMesh& T = t();
    Progress::checkpoint();
    zero_all_lengths(T);
    mark_positive_edges();
    Progress::checkpoint();
    auto chains = edge_chains(chain_length, false);
    T.set_edge_chains(chains);
    T.set_check_mode(3);
    insert_wide_loops();
    Progress::checkpoint();
    quantize_strips();
    if (!T.nodes_separated())
        throw Error(1);
}

void Quantization::quantize_wide_loops()
{
    TMesh& T = t();
    Progress::checkpoint();
    zero_all_lengths(T);
    std::vector<std::vector<int>> chains(1);
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e))
            chains[0].push_back(e);
    T.set_edge_chains(chains);
    insert_wide_loop_rounds();
    TriMesh& mesh = *surface_mesh;
    for (const std::vector<int>& group : zero_groups()) {
        const auto [s, j] = group_index(T, group);
        if (s != 0 || j <= 1)
            continue;
        // The group merges several singular nodes into a regular one: their vertices need not stay.
        for (int n : group_nodes(T, group)) {
            if (!T.singular(n))
                continue;
            const int v = t_mesh->node_progenitor(n).index();
            if (mesh.has_vertex_status() && v >= 0 && v < int(mesh.n_vertices()))
                mesh.status(VH(v)).set_feature(false);
        }
    }
    quantize_strips();
    if (!T.nodes_separated())
        throw Error(1);
}

std::vector<std::vector<int>> Quantization::zero_groups() const
{
    const TMesh& T = t();
    std::vector<int> root(std::size_t(T.n_nodes()));
    std::iota(root.begin(), root.end(), 0);
    const auto find = [&](int _n) {
        while (root[std::size_t(_n)] != _n) {
            root[std::size_t(_n)] = root[std::size_t(root[std::size_t(_n)])];
            _n = root[std::size_t(_n)];
        }
        return _n;
    };
    const auto zero = [&](int _e) { return !T.deleted(_e) && T.integer_length(_e) == 0; };
    for (int e = 0; e < T.n_edges(); ++e)
        if (zero(e))
            root[std::size_t(find(T.from_node(2 * e)))] = find(T.to_node(2 * e));
    std::vector<std::vector<int>> groups;
    std::vector<int> group_of(std::size_t(T.n_nodes()), -1);
    for (int e = 0; e < T.n_edges(); ++e) {
        if (!zero(e))
            continue;
        int& g = group_of[std::size_t(find(T.from_node(2 * e)))];
        if (g < 0) {
            g = int(groups.size());
            groups.emplace_back();
        }
        groups[std::size_t(g)].push_back(e);
    }
    return groups;
}

bool Quantization::zero_group_collapses(const std::vector<int>& _group) const
{
    const TMesh& T = t();
    int counted = 0, a = -1;
    for (int e : _group)
        for (int c : {2 * e, 2 * e + 1}) {
            if (!T.boundary(c)) {
                if (T.integer_length(e) != 0)
                    throw Error(1);
                if (T.side_integer_length(T.next_side(c)) < 1 && T.side_integer_length(T.opposite_side(c)) < 1)
                    continue;
            }
            ++counted;
            a = c;
        }
    if (counted == 0)
        return false;
    // Around the group: the next halfedge, then turning around its start node past edges of non-zero
    // length.
    const long long limit = T.n_halfedges();
    long long steps = 0;
    int x = a;
    do {
        x = T.next(x);
        for (long long turns = 0; x >= 0 && T.integer_length(TMesh::edge_of(x)) != 0; ++turns) {
            if (turns > limit)
                throw Error(1);
            x = T.next(TMesh::opposite(x));
        }
        if (x < 0 || ++steps > limit)
            throw Error(1);
    } while (x != a);
    return counted == steps;
}

bool Quantization::add_collapsed_group_chain()
{
    TMesh& T = t();
    std::vector<std::vector<int>> chains = T.edge_chains();
    const std::vector<std::vector<int>> groups = zero_groups();
    int best = -1, best_j = -1;
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto [s, j] = group_index(T, groups[g]);
        if ((s == 0 || j == 1) && zero_group_collapses(groups[g]))
            continue;
        if (j > best_j) {
            best = int(g);
            best_j = j;
        }
    }
    if (best >= 0)
        chains.push_back(groups[std::size_t(best)]);
    T.set_edge_chains(chains);
    return best >= 0;
}

} // namespace IGM
