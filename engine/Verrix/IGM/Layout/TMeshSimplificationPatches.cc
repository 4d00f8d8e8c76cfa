// Splitting patches whose opposite sides differ into rectangles: new singular nodes inside the patch joined to
// its sides, and the check that the patches around such a node are rectangles.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <utility>

namespace IGM {

namespace {

// A patch loop that does not close within this many steps is broken.
constexpr int LOOP_LIMIT = 1000;

// A mesh halfedge that ends at the vertex.
int halfedge_into(const TriMesh& _mesh, int _v)
{
    // The opposite of a halfedge that leaves _v arrives at _v; which of the incident ones this is
    // depends on the mesh.
    return _mesh.opposite_halfedge_handle(_mesh.halfedge_handle(VH(_v))).idx();
}

} // namespace

// Adds an edge from the end of _x to _n that no other edge meets yet: the -1 makes grow_edge link
// the new halfedge to its own opposite, so the patch loop runs out to _n and straight back.
int TMeshSimplification::grow_dead_end(int _x, int _n, std::vector<int> _path)
{
    return grow_edge(_x, _n, std::move(_path), -1);
}

// Links a new edge from the end node of _x to _n in right after _x and returns its outgoing
// halfedge. If _into already ends at _n, the new edge arrives beside it and closes off a patch; a
// negative _into leaves _n a dead end. The next link of _into is replaced, which fits an _into
// that has been a dead end so far.
int TMeshSimplification::grow_edge(int _x, int _n, std::vector<int> _path, int _into)
{
    double length = 0.0;
    for (int g : _path)
        length += mesh_.calc_edge_length(HH(g));
    // Read before link(_x, h0) replaces it: the way back, h1, has to lead on to this halfedge.
    const int old_next = t_mesh_.next(_x);
    const int e = t_mesh_.add_edge(t_mesh_.to_node(_x), _n, -1);
    const int h0 = 2 * e, h1 = 2 * e + 1;
    t_mesh_.set_length(e, length);
    t_mesh_.set_halfedge_path(h0, _path);
    t_mesh_.link(_x, h0);
    t_mesh_.link(h1, old_next);
    // The turns around the new edge become corners: from _x into it, at _n, and from h1 back into
    // the side.
    for (int h : {_x, h0, h1})
        t_mesh_.set_corner(h, 1);
    if (_into < 0) {
        // The new node is a dead end until a later edge reaches it.
        t_mesh_.set_out_halfedge(_n, h1);
        t_mesh_.link(h0, h1);
    } else {
        // _x, h0 and the way back along _into now lie on one loop; _into, h1 and the old successor
        // of _x lie on the other.
        t_mesh_.link(h0, TMesh::opposite(_into));
        t_mesh_.link(_into, h1);
    }
    return h0;
}

// Integer lengths in loop order, starting with the side of _h, so 0 and 2 are opposite sides, as
// are 1 and 3.
std::array<int, 4> TMeshSimplification::side_lengths(int _h) const
{
    std::array<int, 4> L {};
    int s = _h;
    for (int i = 0; i < 4; ++i, s = t_mesh_.next_side(s))
        L[i] = t_mesh_.side_integer_length(s);
    return L;
}

// Walks on to the first halfedge that ends in a corner, which is _h itself if it already does.
int TMeshSimplification::side_last(int _h) const
{
    int x = _h;
    for (int steps = 0; !t_mesh_.corner(x); ++steps) {
        if (steps > LOOP_LIMIT)
            throw Error(1);
        x = t_mesh_.next(x);
    }
    return x;
}

// Counts the nodes marked singular; the callers give this count to the next node they add. It is
// taken before adding, so two nodes added together get k and k + 1.
int TMeshSimplification::next_singular_mark() const
{
    int k = 0;
    for (int n = 0; n < t_mesh_.n_nodes(); ++n)
        k += t_mesh_.singular(n) ? 1 : 0;
    return k;
}

// Splits a patch with equal sides 1 and 3 and a side 0 longer than side 2 into four rectangles.
// Two inner nodes a and b are joined to side 0, to the corners C3 and C2 and to each other. For
// lengths 6, 3, 2, 3 the surplus is 4 and c = 2: side 0 is cut at 2 and 4, which gives three 2 x 3
// patches along it and a 2 x 2 patch between ab and side 2. Returns a and b.
std::array<int, 2> TMeshSimplification::split_one_pair(int _h)
{
    Progress::checkpoint();
    const std::array<int, 4> L = side_lengths(_h);
    // An odd surplus cannot be shared evenly between both ends of side 0 in whole numbers. As side
    // 0 is strictly longer, c is at least 1.
    if (L[1] != L[3] || L[2] >= L[0] || (L[0] - L[2]) % 2 != 0)
        throw Error(1);
    const int c = (L[0] - L[2]) / 2;

    const int p = split_side_at_length(_h, c);
    // Both offsets count from the start of side 0, so the cut at c does not shift this one, and
    // the piece between them is as long as side 2.
    const int q = split_side_at_length(_h, L[2] + c);
    // The last halfedges of sides 1 and 2: they end at the corners C2 and C3.
    const int side1 = t_mesh_.next_side(_h);
    const int c2h = side_last(side1);
    const int c3h = side_last(t_mesh_.next_side(side1));

    const int k = next_singular_mark();
    const int a = t_mesh_.add_node(k);
    const int b = t_mesh_.add_node(k + 1);

    split_loop_chords(patch_loop_path(_h, {}), region_tag(), splitter_);
    // This equals L1 / (L1 + c), the share of the height taken by the edges up from side 0.
    // Lengths 6, 3, 2, 3 give v = 0.6, with the nodes at u = 1/3 and 2/3.
    const double v = 1.0 - double(c) / double(L[1] + c);
    const std::vector<int> vertices =
        insert_vertices_at_uvs(_h, {Vec2(double(c) / L[0], v), Vec2(double(L[2] + c) / L[0], v)});
    t_mesh_.set_node_vertex(a, vertices[0]);
    t_mesh_.set_node_vertex(b, vertices[1]);

    // The new edges set out from the last halfedge of these paths, so an empty path gives no
    // starting point.
    if (t_mesh_.path(p).empty() || t_mesh_.path(q).empty())
        throw Error(1);
    const int pa = grow_dead_end(p, a, uv_path_between(t_mesh_.path(p).back(), halfedge_into(mesh_, vertices[0])));
    const int qb = grow_dead_end(q, b, uv_path_between(t_mesh_.path(q).back(), halfedge_into(mesh_, vertices[1])));

    const int c3a = connect_halfedges(c3h, pa, true);
    const int c2b = connect_halfedges(c2h, qb, true);
    if (c3a < 0 || c2b < 0)
        throw Error(1);
    // c3a borders the part that still holds both a and b, so this last edge separates the middle
    // patch from the one along side 2.
    const int ab = connect_halfedges(c3a, qb, true);
    if (ab < 0)
        throw Error(1);

    // The edges up from side 0 copy sides 1 and 3, ab copies side 2, and the edges to the corners
    // take half the surplus each.
    t_mesh_.set_integer_length(TMesh::edge_of(pa), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(qb), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(ab), L[2]);
    t_mesh_.set_integer_length(TMesh::edge_of(c3a), c);
    t_mesh_.set_integer_length(TMesh::edge_of(c2b), c);
    t_mesh_.derive_edge_directions(TMesh::edge_of(pa));
    t_mesh_.derive_edge_directions(TMesh::edge_of(qb));
    return {a, b};
}

// Turns once around _n and throws at the first patch without four corners or equal opposite sides,
// so a normal return is always true.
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
        // The patch of opposite(g) is the one the next g lies in. Over a full turn the patches
        // compared here are therefore the same ones whose corners are counted.
        if (!t_mesh_.opposite_sides_equal(TMesh::opposite(g)))
            throw Error(1);
        g = t_mesh_.next(TMesh::opposite(g));
        if (g == start)
            return true;
    }
}

// Traces between two points of the patch square and stores the 3D polyline and its cost in the
// last entry of _list, which the caller has to append beforehand.
double TMeshSimplification::trace_cost(int _h, TraceList& _list, const Vec2& _start, const Vec2& _end, double _target,
                                       double _unit)
{
    const TraceCrossing crossing = trace_between(_h, _start, _end, true);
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
    // Dividing by _unit makes the length comparable with integer lengths. Dividing the squared
    // deviation by l makes a short trace dearer than a long one: for a target of 3, l = 2 costs 1
    // / 2.1 = 0.48 and l = 4 costs 1 / 4.1 = 0.24. The 0.1 keeps the cost finite at length zero.
    const double l = length / _unit;
    trace.cost = (l - _target) * (l - _target) / (l + 0.1);
    return trace.cost;
}

// Starts with the total for k = 0 and moves one candidate at a time from shifted to straight.
// Straight costs 1, 5 and shifted costs 3, 2 give totals 5, 3, 6 for k = 0, 1, 2, so the result is
// 1. Empty lists give 0, and the smallest k wins a tie.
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
        total += _straight[k - 1] - _shifted[k - 1];
        if (total < best_total) {
            best_total = total;
            best = int(k);
        }
    }
    return best;
}

// Prices a straight and a shifted trace per candidate and returns how many of the first candidates
// go straight. Candidate i starts at i / _top opposite _h and ends at i / _bottom or (_shift + i)
// / _bottom on the side of _h: with 5, 8 and a shift of 3, candidate 2 runs from 0.4 to 0.25 or
// 0.625. The result is at most _top - 2; a _top below 3 has no candidates and gives 0.
int TMeshSimplification::best_split(int _h, int _top, int _bottom, int _shift, double _straight_target,
                                    double _shifted_target, TraceList& _straight, TraceList& _shifted, double _unit)
{
    parametrize_patch_square(_h);
    std::vector<double> straight, shifted;
    // The lists may already hold traces, so the flags below are set relative to these sizes.
    const size_t first_straight = _straight.size(), first_shifted = _shifted.size();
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
    for (size_t i = 0; i < straight.size(); ++i) {
        _straight[first_straight + i].chosen = int(i) + 1 <= k;
        _shifted[first_shifted + i].chosen = int(i) + 1 > k;
    }
    return k;
}

// Splits a patch whose sides 0 and 1 are both longer than their opposites by one inner node N,
// joined to side 0, side 1 and corner C3. Lengths 5, 4, 3, 2 give m = 2 and three rectangles. If
// the surpluses differ, the patch between sides 0 and 1 keeps the rest: 6, 4, 3, 2 leaves it with
// 4, 2, 3, 2. The returned halfedge starts that patch's part of side 0.
int TMeshSimplification::split_at_corner_node(int _h)
{
    Progress::checkpoint();
    const std::array<int, 4> L = side_lengths(_h);
    if (!(L[2] < L[0] && L[3] < L[1]))
        throw Error(1);
    const int m = std::min(L[1] - L[3], L[0] - L[2]);
    // The side-1 node lies at L1 - m >= L3 from the side's start; a zero-length side 3 leaves no room.
    if (L[1] - m < 1)
        throw Error(1);
    parametrize_patch_square(_h);
    const int p = split_side_at_length(_h, m);
    const int q = split_side_at_length(t_mesh_.next_side(_h), L[1] - m);
    const int c3h = side_last(t_mesh_.next_side(t_mesh_.next_side(_h)));
    if (t_mesh_.path(p).empty() || t_mesh_.path(q).empty())
        throw Error(1);

    const int n = t_mesh_.add_node(next_singular_mark());
    split_loop_chords(patch_loop_path(_h, {}), region_tag(), splitter_);
    const int v = insert_vertices_at_uvs(_h, {Vec2(double(m) / L[0], double(L[1] - m) / L[1])}).front();
    t_mesh_.set_node_vertex(n, v);

    // P -> N through the patch, then Q -> N through what that edge leaves of it (arriving beside P -> N).
    std::vector<int> to_n;
    {
        RegionPathFinder finder(mesh_);
        const int from = t_mesh_.path(p).back();
        const int pv = mesh_.to_vertex_handle(HH(from)).idx();
        finder.find_region_path(pv, v, to_n, patch_loop_path(_h, {}), from, -1);
        // A search without a result is repeated once after the loop's chords are split, with the
        // loop path built afresh.
        if (to_n.empty()) {
            split_loop_chords(patch_loop_path(_h, {}), region_tag(), splitter_);
            finder.find_region_path(pv, v, to_n, patch_loop_path(_h, {}), from, -1);
        }
    }
    if (to_n.empty())
        throw Error(1);
    const int pn = grow_dead_end(p, n, to_n);
    const int np = TMesh::opposite(pn);
    std::vector<int> from_q = region_path_between(q, pn);
    if (from_q.empty())
        throw Error(1);
    // Around N: P -> N -> Q on one side, Q -> N -> P on the other.
    const int qn = grow_edge(q, n, std::move(from_q), pn);
    const int e = TMesh::edge_of(qn);

    // Outside the patch between sides 0 and 1, one loop with six corners is left; this edge cuts
    // it into the patch along side 3 and the one along side 2.
    const int c3n = connect_halfedges(c3h, pn, false);
    if (c3n < 0)
        throw Error(1);
    t_mesh_.set_integer_length(TMesh::edge_of(pn), L[3]);
    t_mesh_.set_integer_length(e, L[2]);
    t_mesh_.set_integer_length(TMesh::edge_of(c3n), m);
    t_mesh_.derive_edge_directions(TMesh::edge_of(pn));
    t_mesh_.derive_edge_directions(e);
    return t_mesh_.next(np);
}

// Finds the offsets d on side 2 and f on side 3 at which straight traces give way to shifted ones.
// d is at most max(L2 - 2, 0) and f at most max(L3 - 2, 1). The second best_split leaves the patch
// square parametrized from side 1, so code that needs UVs from _h has to parametrize again.
std::array<int, 2> TMeshSimplification::choose_trace_offsets(int _h, double _unit)
{
    const std::array<int, 4> L = side_lengths(_h);
    if (!(L[2] < L[0] && L[3] < L[1]))
        throw Error(1);
    const auto& names = trace_property_names();
    for (const char* name : names)
        trace_list(mesh_, name);
    TraceList& no_y_left_right = trace_list(mesh_, names[1]);
    TraceList& y_left_right = trace_list(mesh_, names[2]);
    TraceList& no_y_top_bottom = trace_list(mesh_, names[3]);
    TraceList& y_top_bottom = trace_list(mesh_, names[4]);
    const int m = std::min(L[1] - L[3], L[0] - L[2]);
    // Across: straight down the short side 3 (length L3) left of d, shifted by m under the long side 1 right of it.
    const int d = best_split(_h, L[2], L[0], m, L[3], L[1], no_y_top_bottom, y_top_bottom, _unit);
    // Up: straight across to side 1 (length L0) below f, shifted by m under the short side 2 above it.
    const int e = best_split(t_mesh_.next_side(_h), L[3], L[1], m, L[0], L[2], y_left_right, no_y_left_right, _unit);
    // With at least 1 here, the lower cut on side 1 in split_two_pairs, at L1 - L3 + f - u, stays
    // off the corner even when L1 - L3 equals u.
    return {d, std::max(e, 1)};
}

// Splits a patch with a surplus on sides 0 and 1 and returns the start of side 0 of the patch
// between them, where any remaining surplus ends up. Lengths 8, 7, 5, 4 with d = 2 and f = 1 give
// u = 3: side 0 is cut at 2 and 5, side 1 at 1 and 4.
int TMeshSimplification::split_two_pairs(int _h, double _unit)
{
    Progress::checkpoint();
    const std::array<int, 4> L = side_lengths(_h);
    const std::array<int, 2> offsets = choose_trace_offsets(_h, _unit);
    const int d = offsets[0], f = offsets[1];
    // As f is at least 1, this catches a side 3 of length zero.
    if (f > L[3])
        throw Error(1);
    if (d == 0 && f == L[3])
        return split_at_corner_node(_h);
    // Sides 1 and 3 lose the same height, so both surpluses survive for the corner node: 6, 7, 3,
    // 4 with f = 2 leaves 6, 5, 3, 2.
    if (d == 0) {
        // Cut off the top rectangle L2 x (L3 - f); the corner node splits the rest.
        const int s1 = split_side_at_length(t_mesh_.next_side(_h), L[1] + f - L[3]);
        const int s3 = split_side_at_length(t_mesh_.next_side(t_mesh_.next_side(t_mesh_.next_side(_h))), L[3] - f);
        const int cut = connect_halfedges(s1, s3, true);
        if (cut < 0)
            throw Error(1);
        t_mesh_.set_integer_length(TMesh::edge_of(cut), L[2]);
        return split_at_corner_node(_h);
    }
    // Given the range of f, this happens when L3 is 1.
    if (f == L[3]) {
        // Cut off the left rectangle d x L3; the corner node splits the rest.
        const int s0 = split_side_at_length(_h, d);
        const int s2 = split_side_at_length(t_mesh_.next_side(t_mesh_.next_side(_h)), L[2] - d);
        const int cut = connect_halfedges(s0, s2, true);
        if (cut < 0)
            throw Error(1);
        t_mesh_.set_integer_length(TMesh::edge_of(cut), L[3]);
        // The opposite of cut leads back to side 0, so its successor is the part of side 0 where
        // the remaining patch begins.
        return split_at_corner_node(t_mesh_.next(TMesh::opposite(cut)));
    }

    // A valence-five node N1 at (d, f) and a valence-three node N2 at (d + u, f).
    Progress::checkpoint();
    const std::array<int, 2> pair = place_singularity_pair(_h, d, f);
    const int u = std::min(L[1] - L[3], L[0] - L[2]);
    const int delta = L[1] - L[3];
    const int s0a = split_side_at_length(_h, d);
    const int s0b = split_side_at_length(_h, u + d);
    // Taken before g2 is linked in behind s0b, after which next(s0b) would be g2.
    const int r = t_mesh_.next(s0b);
    const int side1 = t_mesh_.next_side(_h);
    const int s1a = split_side_at_length(side1, delta + f - u);
    const int s1b = split_side_at_length(side1, delta + f);
    const int side2 = t_mesh_.next_side(side1);
    const int s2 = split_side_at_length(side2, L[2] - d);
    const int s3 = split_side_at_length(t_mesh_.next_side(side2), L[3] - f);
    if (t_mesh_.path(s0a).empty() || t_mesh_.path(s0b).empty())
        throw Error(1);

    const int k = next_singular_mark();
    const int n1 = t_mesh_.add_node(k);
    const int n2 = t_mesh_.add_node(k + 1);
    t_mesh_.set_node_vertex(n1, pair[0]);
    t_mesh_.set_node_vertex(n2, pair[1]);

    // S0a -> N1 runs UV-straight, through a waypoint halfway to N2 when the straight line would pass N2 on the
    // wrong side. The waypoint goes in through the patch square of h (S0a need not start a side).
    const int from = t_mesh_.path(s0a).back();
    const int into1 = halfedge_into(mesh_, pair[0]), into2 = halfedge_into(mesh_, pair[1]);
    std::vector<int> to_n1;
    if (!is_ccw(uvs_.uv_value(HH(from)), uvs_.uv_value(HH(into2)), uvs_.uv_value(HH(into1)))) {
        const Vec2 half = 0.5 * (uvs_.uv_value(HH(into1)) + uvs_.uv_value(HH(into2)));
        const int w = insert_vertices_at_uvs(_h, {half}).front();
        to_n1 = uv_path_between(from, halfedge_into(mesh_, w));
        // The halfedge into N1 is looked up again rather than taken from into1, since inserting w
        // has changed the mesh.
        const std::vector<int> rest = uv_path_between(to_n1.back(), halfedge_into(mesh_, pair[0]));
        to_n1.insert(to_n1.end(), rest.begin(), rest.end());
    } else {
        to_n1 = uv_path_between(from, into1);
    }
    const int g1 = grow_dead_end(s0a, n1, to_n1);
    const int g2 = grow_dead_end(s0b, n2, uv_path_between(t_mesh_.path(s0b).back(), halfedge_into(mesh_, pair[1])));

    // The order matters: each edge is attached beside an earlier one that borders the part not yet
    // divided, going around N1 from side 3 over side 2 to side 1, then on through N2. A failure
    // passes -1 down to the check.
    const int c1 = connect_halfedges(s3, g1, true);
    const int c2 = c1 < 0 ? -1 : connect_halfedges(s2, c1, true);
    const int c3 = c2 < 0 ? -1 : connect_halfedges(s1b, c2, true);
    const int c4 = c3 < 0 ? -1 : connect_halfedges(c3, g2, true);
    const int c5 = c4 < 0 ? -1 : connect_halfedges(c4, s1a, true);
    if (c5 < 0)
        throw Error(1);

    // For lengths 8, 7, 5, 4 with d = 2 and f = 1 these are 1, 1, 2, 3, 3, 3, 3.
    const std::pair<int, int> lengths[] = {{g1, f},          {g2, f},          {c1, d}, {c2, L[3] - f},
                                           {c3, L[2] - d}, {c4, u}, {c5, L[2] - d}};
    for (const auto& [h, l] : lengths)
        t_mesh_.set_integer_length(TMesh::edge_of(h), l);
    t_mesh_.derive_edge_directions(TMesh::edge_of(g1));
    t_mesh_.derive_edge_directions(TMesh::edge_of(g2));
    return r;
}

} // namespace IGM
