// Splitting patches whose opposite sides differ into rectangles: new singular nodes inside the patch joined to
// its sides, and the check that the patches around such a node are rectangles.
#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/MappedTMesh.hh"
#include "Verrix/IGM/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

namespace {

// A patch loop that does not close within this many steps is broken.
constexpr int LOOP_LIMIT = 1000;

} // namespace

int TMeshSimplification::grow_dead_end(int _x, int _n, std::vector<int> _path)
{
    double length = 0.0;
    for (int g : _path)
        length += mesh_.calc_edge_length(HH(g));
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
    const int side1 = t_mesh_.next_side(_h);
    const int c2h = last_of_side(side1);
    const int c3h = last_of_side(t_mesh_.next_side(side1));

    int k = 0;
    for (int n = 0; n < t_mesh_.n_nodes(); ++n)
        k += t_mesh_.singular(n) ? 1 : 0;
    const int a = t_mesh_.add_node(k);
    const int b = t_mesh_.add_node(k + 1);

    split_loop_chords(patch_loop_path(_h, {}), splitter_.vertex_tag(), splitter_);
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

    t_mesh_.set_integer_length(TMesh::edge_of(pa), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(qb), L[1]);
    t_mesh_.set_integer_length(TMesh::edge_of(ab), L[2]);
    t_mesh_.set_integer_length(TMesh::edge_of(c3a), c);
    t_mesh_.set_integer_length(TMesh::edge_of(c2b), c);
    t_mesh_.derive_edge_directions(TMesh::edge_of(pa));
    t_mesh_.derive_edge_directions(TMesh::edge_of(qb));
    return {a, b};
}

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
        if (!t_mesh_.opposite_sides_equal(TMesh::opposite(g)))
            throw Error(1);
        g = t_mesh_.next(TMesh::opposite(g));
        if (g == start)
            return true;
    }
}

} // namespace IGM
