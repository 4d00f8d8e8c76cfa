// The patch simplification pass: every patch whose opposite sides differ is split into rectangles (one
// unequal pair: two valence-three nodes; two: a corner node or a valence-five / valence-three pair, and one
// more pair split when the two differences are unequal), the layout checked after each patch.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/Progress/Context.hh"

#include <cstdlib>
#include <functional>

namespace IGM {

namespace {

// The first side start from h on (at most four sides on) whose lengths L[0 ... 3] satisfy `_fits`; -1 when none.
int rotation_where(const TMesh& _t, int _h, const std::function<bool(const std::array<int, 4>&)>& _fits)
{
    int s = _h;
    for (int i = 0; i < 4; ++i, s = _t.next_side(s)) {
        std::array<int, 4> L {};
        int x = s;
        for (int k = 0; k < 4; ++k, x = _t.next_side(x))
            L[k] = _t.side_integer_length(x);
        if (_fits(L))
            return s;
    }
    return -1;
}

bool one_pair_long_first(const std::array<int, 4>& _L) { return _L[2] < _L[0] && _L[3] == _L[1]; }
bool two_pairs_long_first(const std::array<int, 4>& _L) { return _L[2] < _L[0] && _L[3] < _L[1]; }

} // namespace

void TMeshSimplification::check_even_perimeters()
{
    t_mesh_.update_faces();
    for (int f = 0; f < t_mesh_.n_faces(); ++f) {
        const int fh = t_mesh_.face_halfedge(f);
        int corners = 0;
        for (int x : t_mesh_.face_loop(fh))
            corners += t_mesh_.corner(x) ? 1 : 0;
        // Sides are only defined between four corners (and a loop without one has no side to start from).
        if (corners != 4)
            throw Error(1);
        const std::array<int, 4> L = side_lengths(t_mesh_.next_side(fh));
        if ((L[0] + L[1] + L[2] + L[3]) % 2 != 0)
            throw Error(1);
    }
}

bool TMeshSimplification::simplify(double _unit)
{
    Progress::checkpoint();
    // The pass's vertex tag, used by the region refinements of the splits. The holder removes it from the mesh
    // (and hands region refinement back to the splitter's tag) however the pass ends.
    struct PassTag
    {
        explicit PassTag(TMeshSimplification& _s) : s(_s), tag(_s.mesh_, 1), outer(_s.pass_tag_) { s.pass_tag_ = &tag; }
        ~PassTag() { s.pass_tag_ = outer; }
        PassTag(const PassTag&) = delete;
        PassTag& operator=(const PassTag&) = delete;
        TMeshSimplification& s;
        VertexTagger tag;
        VertexTagger* outer;
    } pass_tag(*this);

    check_even_perimeters();
    // Patches made by the splits are not visited: their halfedges are not among these.
    std::vector<int> patches;
    for (int f = 0; f < t_mesh_.n_faces(); ++f)
        patches.push_back(t_mesh_.face_halfedge(f));

    bool changed = false;
    for (const int fh : patches) {
        const int h = t_mesh_.next_side(fh);
        const std::array<int, 4> L = side_lengths(h);
        const bool first_differs = L[0] != L[2], second_differs = L[1] != L[3];
        Progress::checkpoint();
        if (first_differs != second_differs) {
            const int s = rotation_where(t_mesh_, h, one_pair_long_first);
            if (s < 0)
                throw Error(1);
            for (int n : split_one_pair(s))
                check_patches_around_node(n);
            changed = true;
        } else if (first_differs) {
            const int s = rotation_where(t_mesh_, h, two_pairs_long_first);
            if (s < 0)
                throw Error(1);
            const int r = split_two_pairs(s, _unit);
            const int node = t_mesh_.from_node(t_mesh_.prev(r));
            if (std::abs(L[1] - L[3]) != std::abs(L[0] - L[2])) {
                // The patch of r keeps one unequal pair.
                const int s1 = rotation_where(t_mesh_, r, one_pair_long_first);
                if (s1 >= 0)
                    for (int n : split_one_pair(s1))
                        check_patches_around_node(n);
            }
            check_patches_around_node(node);
            changed = true;
        }
        if (!t_mesh_.check_links() || !t_mesh_.check_faces(false) || !t_mesh_.check_out_halfedges())
            throw Error(1);
    }
    Progress::checkpoint();
    return changed;
}

} // namespace IGM
