// Quantization types 5 to 10: the integer programs filled from the T-mesh (variables, patch sides, chains,
// weights, start values, merge groups), set up and then refused, since no integer-program solver is
// available.
#include "Verrix/IGM/Rounding/Quantization.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Rounding/QuantizationProblem.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <iostream>
#include <queue>
#include <tuple>

namespace IGM {

namespace {

constexpr double kPi = 3.141592653589793;

// The index of a node: its regular valence (4 inside, 3 at the boundary) minus its valence.
int node_index(const TMesh& _t, int _n)
{
    int h = -1;
    // An inside node of valence 5 gives 1 - 5 + 3 = -1, and a boundary node of valence 2 gives 0 -
    // 2 + 3 = 1.
    return (_t.find_boundary_halfedge(_n, h) ? 0 : 1) - _t.node_valence(_n) + 3;
}

void zero_live_lengths(TMesh& _t)
{
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            _t.set_integer_length(e, 0);
}

} // namespace

// Does not return normally: the hook, when one is set, gets the filled problem and the variable
// map, and then Error(1) is thrown. The hook therefore has to take what it needs during the call,
// since the callers hold the problem as a local that dies with the throw.
void Quantization::fail_after_setup(QuantizationProblem& _problem)
{
    if (problem_set_up)
        problem_set_up(_problem, variable_map_);
    std::cerr << "IGM::Quantization: quantization type " << type_ << " is not available\n";
    throw Error(1);
}

void Quantization::solve_quantization_problem(QuantizationProblem& _problem)
{
    Progress::checkpoint();
    _problem.setup();
    fail_after_setup(_problem);
}

// Types 7 and 8 switch on the first constructor flag, 6 and 8 the second. add_variables has to
// come first, because the later steps index by its map and size their arrays from its count.
void Quantization::compute_minimal_quantization(int _type)
{
    Progress::checkpoint();
    zero_live_lengths(t());
    MinimalLayoutProblem problem(_type == 7 || _type == 8, _type == 6 || _type == 8);
    variable_map_ = add_variables(problem, true);
    add_patch_sides(problem, variable_map_);
    set_arc_weights(problem, variable_map_);
    // The live lengths were zeroed at the start, so these start values are 0 unless a step in
    // between sets lengths.
    set_initial_values(problem, variable_map_);
    problem.chains = chain_loops(chain_length, variable_map_);
    problem.pair_records.clear();
    problem.merge_groups = merge_groups(chain_length, variable_map_);
    solve_quantization_problem(problem);
}

// Fills the problem in the same order as compute_minimal_quantization, but into the soft problem
// type, which has its own arc weights that set_arc_weights finds by cast.
void Quantization::compute_minimal_quantization_soft()
{
    Progress::checkpoint();
    zero_live_lengths(t());
    MinimalLayoutSoftProblem problem;
    variable_map_ = add_variables(problem, true);
    add_patch_sides(problem, variable_map_);
    set_arc_weights(problem, variable_map_);
    set_initial_values(problem, variable_map_);
    problem.chains = chain_loops(chain_length, variable_map_);
    problem.merge_groups = merge_groups(chain_length, variable_map_);
    solve_quantization_problem(problem);
}

// Works on single edges instead of edge classes. The sides are refined first, then the real
// lengths are measured again from the UVs, and only then are variables made, because add_variables
// copies those lengths as targets.
void Quantization::compute_even_quantization(double _grid_unit, Splitter* _splitter)
{
    if (!_splitter)
        throw Error(1);
    TMesh& T = t();
    {
        TMeshSimplification simplification(*surface_mesh, *t_mesh, *_splitter, true, chain_length > 0.0);
        simplification.refine_sides(_grid_unit);
    }
    // The UV length of a surface halfedge: the distance of its two corner UVs in its face (its opposite's
    // face on the boundary).
    const TriMesh& mesh = *surface_mesh;
    OpenMesh::HPropHandleT<Vec2> uv;
    if (!mesh.get_property_handle(uv, "IGM:uv"))
        throw Error(1);
    const auto uv_length = [&](int _g) {
        HH g(_g);
        if (mesh.is_boundary(g))
            g = mesh.opposite_halfedge_handle(g);
        // The UV stored on a halfedge is that of the corner at its tip, so the previous halfedge
        // in the face supplies the corner at its start.
        return (mesh.property(uv, g) - mesh.property(uv, mesh.prev_halfedge_handle(g))).norm();
    };
    for (int e = 0; e < T.n_edges(); ++e) {
        if (T.deleted(e))
            continue;
        double sum = 0.0;
        for (int g : T.path(2 * e))
            sum += uv_length(g);
        // Lengths are now counted in grid units: a path with UV lengths 0.3 and 0.2 and a grid
        // unit of 0.25 gets length 2.
        T.set_length(e, sum / _grid_unit);
    }
    EvenQuantizationProblem problem;
    problem.set_even_quantization(even_quantization);
    variable_map_ = add_variables(problem, false);
    add_singular_chains(problem, variable_map_);
    // These values carry no map of their own. They fit the variables because both lists run over
    // the undeleted edges in rising order, so no edge may be deleted or added between the two
    // calls.
    problem.initial_values = greedy_initial_lengths();
    add_patch_sides(problem, variable_map_);
    problem.setup();
    fail_after_setup(problem);
}

// Returns the variable of each edge, -1 for a deleted one, and fills the targets with real
// lengths. Per class, edges that must share one integer length share a variable; otherwise each
// undeleted edge has its own.
std::vector<int> Quantization::add_variables(QuantizationProblem& _problem, bool _per_class) const
{
    const TMesh& T = t();
    std::vector<int> map;
    _problem.targets.clear();
    if (_per_class) {
        const int count = edge_classes(map);
        _problem.targets.assign(std::size_t(count), 0.0);
        // The last edge of a class wins: if edges 2 and 7 share a class and have lengths 1.5 and
        // 1.6, the target is 1.6, not a mean.
        for (int e = 0; e < T.n_edges(); ++e)
            if (map[std::size_t(e)] >= 0)
                _problem.targets[std::size_t(map[std::size_t(e)])] = T.length(e);
    } else {
        map.assign(std::size_t(T.n_edges()), -1);
        for (int e = 0; e < T.n_edges(); ++e)
            if (!T.deleted(e)) {
                // Numbers stay dense across deleted edges: with edge 1 of three deleted, the map
                // is 0, -1, 1.
                map[std::size_t(e)] = int(_problem.targets.size());
                _problem.targets.push_back(T.length(e));
            }
    }
    _problem.variable_number = int(_problem.targets.size());
    return map;
}

// Appends one patch per face as four lists of variables, one per side. Existing patches are not
// cleared, so a problem should be filled once. A face without exactly four sides throws.
void Quantization::add_patch_sides(QuantizationProblem& _problem, const std::vector<int>& _map) const
{
    TMesh& T = t();
    T.update_faces();
    for (int f = 0; f < T.n_faces(); ++f) {
        // Starting at the beginning of a side keeps that side in one piece; a start in the middle
        // would split it between the first and the last list.
        const int first = T.next_side(T.face_halfedge(f));
        std::vector<std::vector<std::int64_t>> sides(1);
        const std::vector<int> loop = T.face_loop(first);
        for (int h : loop) {
            sides.back().push_back(_map[std::size_t(TMesh::edge_of(h))]);
            if (T.corner(h))
                sides.emplace_back();
        }
        if (!sides.back().empty())
            throw Error(1); // the loop does not end at a corner
        // The closing corner has opened one more list, which is empty and must go before the sides
        // are counted.
        sides.pop_back();
        if (sides.size() != 4)
            throw Error(1);
        // The sides are in loop order, so the first lies opposite the third and the second
        // opposite the fourth.
        _problem.patches.push_back({sides[0], sides[1], sides[2], sides[3]});
    }
}

// Follows each line from a singular node straight on until it meets another singular node or
// cannot continue. Marking edges as visited keeps a line between two singular nodes from being
// listed again from its far end, as its last edge is already marked when that end is tried.
void Quantization::add_singular_chains(QuantizationProblem& _problem, const std::vector<int>& _map) const
{
    const TMesh& T = t();
    std::vector<char> visited(std::size_t(T.n_edges()), 0);
    for (int h = 0; h < T.n_halfedges(); ++h) {
        const int e = TMesh::edge_of(h);
        if (T.deleted(e) || visited[std::size_t(e)] || !T.singular(T.from_node(h)))
            continue;
        std::vector<std::int64_t> chain;
        int x = h;
        // The step cap ends a walk that would circle without meeting a singular node; the edges
        // gathered so far are still kept as a chain.
        for (int steps = 0; x >= 0 && steps <= T.n_halfedges(); ++steps) {
            chain.push_back(_map[std::size_t(TMesh::edge_of(x))]);
            visited[std::size_t(TMesh::edge_of(x))] = 1;
            if (T.singular(T.to_node(x)))
                break;
            x = T.halfedge_across_corner(x);
        }
        _problem.chains.push_back(std::move(chain));
    }
}

// The weight of a variable sums, over its edges, half the lengths of the neighbouring sides
// divided by a power of the edge's own length. With power 2, length 0.99 and neighbouring sides of
// 3 and 5, an edge adds 0.5 * 8 / 1 = 4. The 0.01 keeps the divisor above zero for an edge of
// length 0.
void Quantization::set_arc_weights(QuantizationProblem& _problem, const std::vector<int>& _map) const
{
    const TMesh& T = t();
    const int p = global_options().quantization_mode;
    int largest = -1;
    for (int v : _map)
        largest = std::max(largest, v);
    std::vector<double> weights(std::size_t(largest + 1), 0.0);
    for (int e = 0; e < T.n_edges(); ++e) {
        if (T.deleted(e) || _map[std::size_t(e)] < 0)
            continue;
        double sum = 0.0;
        // A boundary halfedge has no patch beside it, so a boundary edge counts the one side it
        // has.
        for (int h : {2 * e, 2 * e + 1})
            if (!T.boundary(h))
                sum += T.side_length(T.next_side(h));
        weights[std::size_t(_map[std::size_t(e)])] += 0.5 * sum / std::pow(T.length(e) + 0.01, p);
    }
    if (auto* minimal = dynamic_cast<MinimalLayoutProblem*>(&_problem))
        minimal->arc_weights = std::move(weights);
    else if (auto* soft = dynamic_cast<MinimalLayoutSoftProblem*>(&_problem))
        soft->arc_weights = std::move(weights);
    else
        throw Error(1);
}

void Quantization::set_initial_values(QuantizationProblem& _problem, const std::vector<int>& _map) const
{
    const TMesh& T = t();
    // Sized by the problem's own count, so add_variables must have run on this problem. Where
    // edges share a variable, the highest-numbered one sets the value.
    std::vector<int> values(std::size_t(_problem.variable_count()), 0);
    for (int e = 0; e < T.n_edges(); ++e)
        if (_map[std::size_t(e)] >= 0)
            values[std::size_t(_map[std::size_t(e)])] = T.integer_length(e);
    _problem.initial_values = std::move(values);
}

// Walks straight from each singular node and lists the variables of the path up to the first event
// that makes it count: a singular node at distance _x or more, a feature edge at a corner, a
// singular node close by to the side, or the end of a path longer than _x.
std::vector<std::vector<std::int64_t>> Quantization::chain_loops(double _x, const std::vector<int>& _map) const
{
    const TMesh& T = t();
    const double w = stop_angle / 180.0 * kPi, o = length_offset;
    const auto variables = [&](const std::vector<int>& _halfedges) {
        std::vector<std::int64_t> v;
        for (int h : _halfedges)
            v.push_back(_map[std::size_t(TMesh::edge_of(h))]);
        return v;
    };
    const auto summed = [&](const std::vector<int>& _halfedges) {
        double s = 0.0;
        for (int h : _halfedges)
            s += T.length(TMesh::edge_of(h));
        return s;
    };
    std::vector<std::vector<std::int64_t>> lists;
    for (int a : T.halfedges()) {
        if (!T.singular(T.from_node(a)))
            continue;
        std::vector<int> P;
        double L = 0.0;
        bool recorded = false, reached = false;
        // Stores the path as it stands at the first event; later calls for the same start do
        // nothing, though the walk goes on and may still add side paths.
        const auto record = [&] {
            if (!recorded)
                lists.push_back(variables(P));
            recorded = true;
        };
        for (int d : straight_path(a)) {
            P.push_back(d);
            L += T.length(TMesh::edge_of(d));
            if (T.singular(T.to_node(d))) {
                // A singular node ends the walk even when it is too near to be recorded, and the
                // check after the loop is then skipped too.
                if (L >= _x)
                    record();
                reached = true;
                break;
            }
            const int g = T.corner_next(d), k = T.find_previous_corner_halfedge(d);
            // A feature edge counts whatever the length walked so far; _x is not consulted here.
            if ((g >= 0 && T.feature(TMesh::edge_of(g))) || (k >= 0 && T.feature(TMesh::edge_of(k)))) {
                Progress::checkpoint();
                record();
            }
            for (int b : {g, k}) {
                if (b < 0)
                    continue;
                const std::vector<int> B = straight_path_to_singular(b);
                if (B.empty())
                    continue;
                const double tb = summed(B);
                if (tb <= L && L >= _x) {
                    record();
                    // The side path is listed as well when it is seen from the start under more
                    // than the stop angle. With offset 0, L = 10 and a stop angle of 30 degrees,
                    // tb = 10 gives 45 degrees and is added, while tb = 5 gives about 27 and is
                    // not.
                    if (std::atan((tb - o) / (o + L)) > w) {
                        lists.push_back(variables(B));
                        Progress::checkpoint();
                    }
                }
            }
        }
        if (!reached && L > _x)
            record();
    }
    return lists;
}

// Runs a shortest-path search from each singular node out to distance _x and records a path to
// every other singular node it settles. The search continues through those nodes, so a path may
// pass over another singular node. A node that finds none still gets a group, with no paths.
std::vector<MergeGroup> Quantization::merge_groups(double _x, const std::vector<int>& _map) const
{
    const TMesh& T = t();
    // Visit tags over the nodes: a node is visited in the current search when its tag is above the base.
    std::vector<unsigned> tags(std::size_t(T.n_nodes()), 0);
    unsigned base = 0;
    const unsigned increment = 1;
    std::vector<int> predecessor(std::size_t(T.n_halfedges()), -1);
    std::vector<MergeGroup> groups;
    for (int n : T.nodes()) {
        if (!T.singular(n))
            continue;
        MergeGroup group;
        group.index = node_index(T, n);
        group.progenitor = t_mesh->node_progenitor(n).index();
        if (base >= ~(2 * increment)) {
            std::cerr << "Tagging Overflow occured...\n";
            base = 0;
            std::fill(tags.begin(), tags.end(), 0u);
        }
        // Raising the base by one makes the last search's tags stale without clearing them: with
        // base 1 visited nodes get tag 2, and once the base is 2 that tag no longer lies above it.
        base += increment;
        using Entry = std::tuple<double, int, int>; // distance, node, arriving halfedge
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
        heap.push({0.0, n, -1});
        std::vector<int> touched;
        while (!heap.empty()) {
            const auto [d, m, h] = heap.top();
            heap.pop();
            if (tags[std::size_t(m)] > base + increment)
                std::cerr << "ERROR in get_tag tag range!!!\n";
            // A node can wait in the heap several times; the nearest entry comes out first and
            // settles it, so later ones are dropped.
            if (tags[std::size_t(m)] > base)
                continue;
            if (increment == 0)
                std::cerr << "ERROR in set_tag tag range!!!\n";
            tags[std::size_t(m)] = base + 1;
            if (!(d <= _x))
                continue;
            if (T.singular(m) && m != n) {
                MergePath path;
                // Walks back along the arriving halfedges, so the arcs run from the found node to
                // the start: reaching m over a and then b gives b, a.
                for (int g = h, steps = 0; g >= 0 && steps <= T.n_halfedges(); g = predecessor[std::size_t(g)], ++steps)
                    path.arcs.push_back(_map[std::size_t(TMesh::edge_of(g))]);
                path.index = node_index(T, m);
                path.progenitor = t_mesh->node_progenitor(m).index();
                group.paths.push_back(std::move(path));
            }
            const int start = T.out_halfedge(m);
            if (start < 0)
                continue;
            int g = start;
            for (int steps = 0; steps <= T.n_halfedges(); ++steps) {
                heap.push({d + T.length(TMesh::edge_of(g)), T.to_node(g), g});
                // A halfedge leaves one node, and a node is expanded once per search, so this
                // entry is not overwritten before the paths are read.
                predecessor[std::size_t(g)] = h;
                touched.push_back(g);
                g = T.next(TMesh::opposite(g));
                if (g < 0 || g == start)
                    break;
            }
        }
        // Resets just the entries this search wrote, which spares a pass over all halfedges for
        // each singular node.
        for (int g : touched)
            predecessor[std::size_t(g)] = -1;
        groups.push_back(std::move(group));
    }
    return groups;
}

// Builds an integer layout by inserting loops greedily and then filling the edges left at zero.
// The result is read back from the T-mesh, whose integer lengths stay changed afterwards.
std::vector<int> Quantization::greedy_initial_lengths()
{
    TMesh& T = t();
    LoopGraph graph(T);
    greedy_cycle_insertion(graph, false, 100.0);
    fill_zero_edges(graph);
    std::vector<int> lengths;
    for (int e = 0; e < T.n_edges(); ++e)
        if (!T.deleted(e))
            lengths.push_back(T.integer_length(e));
    return lengths;
}

} // namespace IGM
