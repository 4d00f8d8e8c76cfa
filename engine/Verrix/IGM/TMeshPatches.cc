// Patch loops, sides, walks around nodes, chains and areas of the T-mesh.
#include "Verrix/IGM/TMesh.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

// Numbers the patches afresh in order of their lowest starting halfedge, so face indices held from
// before a call may no longer fit.
void TMesh::update_faces()
{
    face_halfedge_.clear();
    face_deleted_.clear();
    std::fill(face_.begin(), face_.end(), -1);
    for (int i = 0; i < n_halfedges(); ++i) {
        if (deleted_[i >> 1] || boundary_[i] || face_[i] != -1)
            continue;
        const int f = n_faces();
        face_halfedge_.push_back(i);
        face_deleted_.push_back(false);
        int h = i, steps = 0;
        do {
            face_[h] = f;
            h = next_[h];
        } while (h >= 0 && walk_step(h, steps) != i);
    }
}

std::vector<int> TMesh::face_loop(int _h) const
{
    std::vector<int> loop;
    int h = _h;
    do {
        loop.push_back(h);
        // Catches a chain that runs into a cycle not containing _h, which would otherwise never
        // end.
        if (loop.size() > 100000)
            throw Error(1);
        h = next_[h];
        if (h < 0) // an unlinked halfedge: the loop cannot close
            throw Error(1);
    } while (h != _h);
    return loop;
}

std::vector<int> TMesh::face_path(int _h) const
{
    std::vector<int> out;
    int h = _h, steps = 0;
    do {
        out.insert(out.end(), path_[h].begin(), path_[h].end());
        h = walk_step(next_[h], steps);
    } while (h != _h);
    return out;
}

std::vector<int> TMesh::edge_paths(const std::vector<int>& _halfedges) const
{
    std::vector<int> out;
    for (int h : _halfedges)
        out.insert(out.end(), path_[h].begin(), path_[h].end());
    return out;
}

// Collects from _h forward to the next corner, not the whole side. If _h itself ends at a corner,
// the result is just _h, or empty without _with_first.
std::vector<int> TMesh::side_halfedges(int _h, bool _with_first) const
{
    std::vector<int> out;
    if (_with_first)
        out.push_back(_h);
    int x = _h, steps = 0;
    while (!corner_[x]) {
        x = walk_step(next_[x], steps);
        out.push_back(x);
    }
    return out;
}

// Backs up to the start of the side first, so any halfedge of a side gives the same list. A patch
// without corners throws.
std::vector<int> TMesh::side_path(int _h) const
{
    int h = _h, steps = 0;
    for (int p = walk_step(prev_[h], steps); !corner_[p]; p = walk_step(prev_[h], steps))
        h = p;
    return side_halfedges(h, true);
}

// Starts at _h, unlike side_path, so halfedges earlier on the side are left out.
std::vector<int> TMesh::side_mesh_path(int _h) const { return edge_paths(side_halfedges(_h, true)); }

int TMesh::path_integer_length(int _h, bool _with_first) const
{
    int sum = 0;
    for (int h : side_halfedges(_h, _with_first))
        sum += L(h);
    return sum;
}

double TMesh::path_length(int _h, bool _with_first) const
{
    double sum = 0.0;
    for (int h : side_halfedges(_h, _with_first))
        sum += length_[h >> 1];
    return sum;
}

int TMesh::side_integer_length(int _h) const
{
    int sum = 0;
    for (int h : side_path(_h))
        sum += L(h);
    return sum;
}

double TMesh::side_length(int _h) const
{
    double sum = 0.0;
    for (int h : side_path(_h))
        sum += length_[h >> 1];
    return sum;
}

// If _h already ends at a corner, this is simply its successor. The last link is returned
// unchecked and can be -1.
int TMesh::next_side(int _h) const
{
    int h = _h, steps = 0;
    while (!corner_[h])
        h = walk_step(next_[h], steps);
    return next_[h];
}

int TMesh::side_end(int _h) const
{
    // The step comes before the corner test, so a halfedge that ends at a corner yields the end of
    // the following side, not itself.
    int steps = 0;
    int h = walk_step(next_[_h], steps);
    while (!corner_[h])
        h = walk_step(next_[h], steps);
    return h;
}

// Counts the corner at the end of _h1 but not the one at _h2, and gives 0 when they are equal. On
// a rectangle with one edge per side, two opposite sides give 2. Both must lie on one loop, or the
// walk throws.
int TMesh::corners_between(int _h1, int _h2) const
{
    int count = 0, steps = 0;
    for (int h = _h1; h != _h2; h = walk_step(next_[h], steps))
        count += corner_[h] ? 1 : 0;
    return count;
}

int TMesh::halfedge_across_corner(int _h) const
{
    if (!corner_[_h])
        return next_[_h];
    // g arrives at the same node inside the neighbouring patch. If that patch turns there too, the
    // two quarter turns make its next halfedge the straight continuation of _h; otherwise there is
    // none.
    const int g = next_[_h] ^ 1;
    if (boundary_[g] || !corner_[g])
        return -1;
    return next_[g];
}

// Turns around the end node of _h to find the halfedge whose opposite precedes oh in its patch,
// and returns it only if that patch has a corner there. Giving up after 100 steps yields -1, not
// an error.
int TMesh::find_previous_corner_halfedge(int _h) const
{
    const int oh = _h ^ 1;
    int g = oh;
    for (int step = 0; step < 100; ++step) {
        if (next_[g ^ 1] == oh)
            return corner_[g ^ 1] ? g : -1;
        g = next_[g ^ 1];
        if (g < 0)
            return -1;
    }
    return -1;
}

// Finds the next halfedge with a non-empty path. The search may come round to _h itself, which is
// returned if its own path is not empty.
int TMesh::next_bound_halfedge(int _h) const
{
    int h = next_[_h], steps = 0;
    while (h >= 0 && walk_step(h, steps) != _h && path_[h].empty())
        h = next_[h];
    return h >= 0 && !path_[h].empty() ? h : -1;
}

int TMesh::prev_bound_halfedge(int _h) const
{
    int h = prev_[_h], steps = 0;
    while (h >= 0 && walk_step(h, steps) != _h && path_[h].empty())
        h = prev_[h];
    return h >= 0 && !path_[h].empty() ? h : -1;
}

// Leaves _h unchanged when it returns false, including when an unlinked halfedge cuts the turn
// short.
bool TMesh::find_boundary_halfedge(int _n, int& _h) const
{
    const int start = out_halfedge_[_n];
    if (start < 0)
        return false;
    int g = start, steps = 0;
    do {
        if (boundary_[g]) {
            _h = g;
            return true;
        }
        g = next_[g ^ 1];
    } while (g >= 0 && walk_step(g, steps) != start);
    return false;
}

bool TMesh::is_boundary_node(int _n) const
{
    int h = -1;
    return find_boundary_halfedge(_n, h);
}

int TMesh::node_defect(int _n) const
{
    int turns = 0;
    const int start = out_halfedge_[_n];
    if (start >= 0) {
        int g = start, steps = 0;
        do {
            const int o = g ^ 1;
            // A patch with a corner at the node fills one quarter, one that runs straight past
            // fills two, and the outside counts as one. Four corners, or two corners and a
            // straight side at a T-junction, give defect 0 inside; three corners give 1.
            turns += (boundary_[o] || corner_[o]) ? 1 : 2;
            g = next_[o];
        } while (g >= 0 && walk_step(g, steps) != start);
    }
    return (is_boundary_node(_n) ? 3 : 4) - turns;
}

void TMesh::set_edge_chains(std::vector<std::vector<int>>& _chains)
{
    Progress::checkpoint();
    edge_chains_ = std::move(_chains);
    _chains.clear();
    std::fill(edge_chain_.begin(), edge_chain_.end(), -1);
    chain_integer_length_.assign(edge_chains_.size(), 0);
    // An edge listed in two chains keeps the later index but counts in both sums; edges in no
    // chain stay at -1.
    for (size_t c = 0; c < edge_chains_.size(); ++c)
        for (int e : edge_chains_[c])
            edge_chain_[e] = int(c);
    for (size_t c = 0; c < edge_chains_.size(); ++c)
        for (int e : edge_chains_[c])
            chain_integer_length_[c] += integer_length_[e];
}

namespace {

template <typename Length> double four_side_area(const TMesh& _m, Length _length)
{
    double total = 0.0;
    for (int f = 0; f < _m.n_faces(); ++f) {
        int h = _m.face_halfedge(f), steps = 0;
        // Moves to a corner first, so that the next halfedge starts a side and each round below
        // covers exactly one.
        while (!_m.corner(h))
            h = _m.walk_step(_m.next(h), steps);
        double l[4];
        for (int s = 0; s < 4; ++s) {
            // A patch with fewer than four corners goes round its loop more than once.
            steps = 0;
            const int first = _m.walk_step(_m.next(h), steps);
            l[s] = _length(first);
            h = first;
            while (!_m.corner(h))
                h = _m.walk_step(_m.next(h), steps);
        }
        // Opposite sides are averaged, so they may differ: sides 3, 2, 3, 4 give 3 times 3 = 9.
        total += ((l[1] + l[3]) / 2.0) * ((l[0] + l[2]) / 2.0);
    }
    return total;
}

} // namespace

double TMesh::integer_area()
{
    // The sum runs over the face list, which must match the current links; the call also renumbers
    // the faces.
    update_faces();
    return four_side_area(*this, [this](int _h) { return double(side_integer_length(_h)); });
}

double TMesh::area()
{
    update_faces();
    return four_side_area(*this, [this](int _h) { return side_length(_h); });
}

} // namespace IGM
