// Splitting patches whose opposite sides differ into rectangles: new singular nodes inside the patch joined to
// its sides, and the check that the patches around such a node are rectangles.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MappedTMesh.hh"
#include "Verrix/IGM/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

namespace {

// A patch loop that does not close within this many steps is broken.
constexpr int LOOP_LIMIT = 1000;

} // namespace

// Splices a new edge to _n into the loop after _x, as _x, h0, h1, old next, and returns h0, which
// ends at _n. An empty _path gives real length 0.
int TMeshSimplification::grow_dead_end(int _x, int _n, std::vector<int> _path)
{
    double length = 0.0;
    for (int g : _path)
        length += mesh_.calc_edge_length(HH(g));
    // Read before linking, since link(_x, h0) replaces the successor h1 must lead back to.
    const int old_next = t_mesh_.next(_x);
    const int e = t_mesh_.add_edge(t_mesh_.to_node(_x), _n, -1);
    const int h0 = 2 * e, h1 = 2 * e + 1;
    t_mesh_.set_out_halfedge(_n, h1);
    t_mesh_.set_length(e, length);
    t_mesh_.set_halfedge_path(h0, _path);
    t_mesh_.link(_x, h0);
    t_mesh_.link(h1, old_next);
    for (int h : {_x, h0, h1})
        t_mesh_.set_corner(h, 1);
    // The new node is a dead end until a later edge reaches it.
    t_mesh_.link(h0, h1);
    return h0;
}

// Cuts a patch with L0 > L2 and L1 = L3 into four rectangles around two new nodes. For sides 6, 3,
// 2, 3, c is 2: side 0 is split at 2 and 4, edges of length 3 lead from there to a and b, one of
// length 2 joins a and b, and two of length 2 join them to C3 and C2.
std::array<int, 2> TMeshSimplification::split_one_pair(int _h)
{
    Progress::checkpoint();
    int L[4];
    {
        int s = _h;
        for (int i = 0; i < 4; ++i, s = t_mesh_.next_side(s))
            L[i] = t_mesh_.side_integer_length(s);
    }
    if (L[1] != L[3] || L[2] >= L[0] || (L[0] - L[2]) % 2 != 0)
        throw Error(1);
    const int c = (L[0] - L[2]) / 2;

    const int p = split_side_at_length(_h, c);
    const int q = split_side_at_length(_h, L[2] + c);
    // The last halfedges of sides 1 and 2: they end at the corners C2 and C3.
    const auto last_of_side = [&](int _s) {
        int x = _s;
        for (int steps = 0; !t_mesh_.corner(x); ++steps) {
            if (steps > LOOP_LIMIT)
                throw Error(1);
            x = t_mesh_.next(x);
        }
        return x;
    };
    // Looked up before the new edges grow, because grow_dead_end marks p and q as corners and
    // would change the sides seen from _h.
    const int side1 = t_mesh_.next_side(_h);
    const int c2h = last_of_side(side1);
    const int c3h = last_of_side(t_mesh_.next_side(side1));

    int k = 0;
    for (int n = 0; n < t_mesh_.n_nodes(); ++n)
        k += t_mesh_.singular(n) ? 1 : 0;
    const int a = t_mesh_.add_node(k);
    const int b = t_mesh_.add_node(k + 1);

    split_loop_chords(patch_loop_path(_h, {}), splitter_.vertex_tag(), splitter_);
    // Equals L1 / (L1 + c), the proportion of the integer lengths set below; sides 6, 3, 2, 3 give
    // (1/3, 0.6) and (2/3, 0.6).
    const double v = 1.0 - double(c) / double(L[1] + c);
    const std::vector<int> vertices =
        insert_vertices_at_uvs(_h, {Vec2(double(c) / L[0], v), Vec2(double(L[2] + c) / L[0], v)});
    t_mesh_.set_node_vertex(a, vertices[0]);
    t_mesh_.set_node_vertex(b, vertices[1]);

    const auto into = [&](int _v) { return mesh_.opposite_halfedge_handle(mesh_.halfedge_handle(VH(_v))).idx(); };
    if (t_mesh_.path(p).empty() || t_mesh_.path(q).empty())
        throw Error(1);
    const int pa = grow_dead_end(p, a, uv_path_between(t_mesh_.path(p).back(), into(vertices[0])));
    const int qb = grow_dead_end(q, b, uv_path_between(t_mesh_.path(q).back(), into(vertices[1])));

    const int c3a = connect_halfedges(c3h, pa, true);
    const int c2b = connect_halfedges(c2h, qb, true);
    if (c3a < 0 || c2b < 0)
        throw Error(1);
    const int ab = connect_halfedges(c3a, qb, true);
    if (ab < 0)
        throw Error(1);

    // The pieces c, L2, c of side 0 now each face an edge of equal length, and side 2 faces ab.
    t_mesh_.set_integer_length(TMesh::edge_of(pa), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(qb), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(ab), L[2]);
    t_mesh_.set_integer_length(TMesh::edge_of(c3a), c);
    t_mesh_.set_integer_length(TMesh::edge_of(c2b), c);
    t_mesh_.derive_edge_directions(TMesh::edge_of(pa));
    t_mesh_.derive_edge_directions(TMesh::edge_of(qb));
    return {a, b};
}

// Turns once around _n over its outgoing halfedges. A failed check throws Error 1; the result is
// never false.
bool TMeshSimplification::check_patches_around_node(int _n)
{
    const int start = t_mesh_.out_halfedge(_n);
    if (start < 0)
        throw Error(1);
    int g = start;
    for (int turns = 0;; ++turns) {
        if (turns > LOOP_LIMIT)
            throw Error(1);
        int corners = 0, steps = 0;
        int x = g;
        do {
            if (++steps > LOOP_LIMIT || x < 0)
                throw Error(1);
            corners += t_mesh_.corner(x) ? 1 : 0;
            x = t_mesh_.next(x);
        } while (x != g);
        if (corners != 4)
            throw Error(1);
        // opposite(g) shares its loop with the next halfedge of the turn, so a full turn compares
        // every patch at _n, the first one last.
        if (!t_mesh_.opposite_sides_equal(TMesh::opposite(g)))
            throw Error(1);
        g = t_mesh_.next(TMesh::opposite(g));
        if (g == start)
            return true;
    }
}

// Fills the last trace of _list, so the caller must append one first.
double TMeshSimplification::trace_cost(int _h, TraceList& _list, const Vec2& _start, const Vec2& _end, double _target,
                                       double _unit)
{
    check_uv_orientation();
    const TraceCrossing crossing = trace_between(_h, _start, _end);
    const std::vector<Vec3> polyline = trace_path(_start, crossing.start_face, _end, crossing.end_face, crossing.crossed);
    if (polyline.empty() || _list.empty())
        throw Error(1);
    Trace& trace = _list.back();
    trace.points.clear();
    double length = 0.0;
    for (size_t i = 0; i < polyline.size(); ++i) {
        trace.points.push_back({polyline[i][0], polyline[i][1], polyline[i][2]});
        if (i > 0)
            length += (polyline[i] - polyline[i - 1]).norm();
    }
    const double l = length / _unit;
    // A deviation weighs more on a short trace: with target 3, l = 2 costs 1 / 2.1 = 0.48 but l =
    // 4 costs 1 / 4.1 = 0.24. The 0.1 keeps the divisor positive at length zero.
    trace.cost = (l - _target) * (l - _target) / (l + 0.1);
    return trace.cost;
}

int TMeshSimplification::lowest_total_split(const std::vector<double>& _straight, const std::vector<double>& _shifted)
{
    const size_t n = std::min(_straight.size(), _shifted.size());
    // Split k: the straight costs of candidates 1 ... k and the shifted ones of k + 1 ... n.
    double total = 0.0;
    for (size_t i = 0; i < n; ++i)
        total += _shifted[i];
    int best = 0;
    double best_total = total;
    for (size_t k = 1; k <= n; ++k) {
        // Candidate k moves from shifted to straight. Straight {1, 5} and shifted {4, 2} give
        // totals 6, 3, 6, so k = 1; the strict comparison keeps the smallest k on a tie.
        total += _straight[k - 1] - _shifted[k - 1];
        if (total < best_total) {
            best_total = total;
            best = int(k);
        }
    }
    return best;
}

int TMeshSimplification::best_split(int _h, int _top, int _bottom, int _shift, double _straight_target,
                                    double _shifted_target, TraceList& _straight, TraceList& _shifted, double _unit)
{
    parametrize_patch_square(_h);
    std::vector<double> straight, shifted;
    const size_t first_straight = _straight.size(), first_shifted = _shifted.size();
    // A _top of 2 or less leaves no candidates and yields 0. The offsets of 1e-9 keep both ends
    // just inside the unit square.
    for (int i = 1; i <= _top - 2; ++i) {
        Progress::checkpoint();
        const Vec2 start(double(i) / _top, 0.999999999);
        _straight.emplace_back();
        _shifted.emplace_back();
        straight.push_back(trace_cost(_h, _straight, start, Vec2(double(i) / _bottom, 1e-9), _straight_target, _unit));
        shifted.push_back(
            trace_cost(_h, _shifted, start, Vec2(double(_shift + i) / _bottom, 1e-9), _shifted_target, _unit));
    }
    const int k = lowest_total_split(straight, shifted);
    // The lists may already hold earlier traces, hence the offsets. With three candidates and k =
    // 1, the first is straight and the other two shifted.
    for (size_t i = 0; i < straight.size(); ++i) {
        _straight[first_straight + i].chosen = int(i) + 1 <= k;
        _shifted[first_shifted + i].chosen = int(i) + 1 > k;
    }
    return k;
}

} // namespace IGM
