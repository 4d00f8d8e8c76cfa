// The cross-field route's chart re-cut along its layout.
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"

#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVRotations.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

// Tags layout directions on mesh halfedges, then lets the flood call unfold for the halfedges it
// crosses, which brings one face at a time into its neighbour's chart. UVs and tags turn together,
// so one rotation at the end can fit them all to the axes.
void CrossFieldBasedParametrization::recut_charts()
{
    TriMesh& m = mesh();
    MappedTMesh& t = t_mesh();
    FrameField& field = frame_field();
    UVProperty uv;
    if (!m.get_property_handle(uv, "IGM:uv"))
        throw Error(1);
    Progress::checkpoint();
    UVAxisProperty labels;
    m.add_property(labels);
    // The label property is temporary: removed on every exit.
    struct Remove
    {
        TriMesh& mesh;
        UVAxisProperty& handle;
        ~Remove() { mesh.remove_property(handle); }
    } remove {m, labels};
    for (HH h : m.all_halfedges())
        m.property(labels, h) = -1;
    // Only the first mesh halfedge of each live layout halfedge carries a direction; the others
    // keep -1, meaning no label. Each edge has two halfedges, hence h >> 1.
    for (int h = 0; h < t.n_halfedges(); ++h) {
        if (t.deleted(h >> 1) || t.path(h).empty())
            continue;
        m.property(labels, HH(t.path(h).front())) = t.direction(h);
    }
    CutFlags cut;
    get_or_add_property(m, cut, "cuttype");
    UVAccessor access(m, "IGM:uv");
    const auto unfold = [&](HH _h) {
        // The jump is stored for the even halfedge, so the odd one reads it negated. It must be
        // read before it is zeroed below.
        const double p = field.edge_pjump(m.edge_handle(_h));
        const int k = round_int((_h.idx() & 1) ? -p : p);
        // Maps -k into 0..3, since % keeps the sign in C++: k = 1 gives -1, then 3; k = -2 gives
        // 2.
        const int r = ((-k) % 4 + 4) % 4;
        field.set_period_jump(_h, 0);
        TransitionFunction tr;
        // Taken before the loop changes this face's UVs, on which the transition depends.
        access.transition(tr, _h);
        HH g = _h;
        for (int i = 0; i < 3; ++i, g = m.next_halfedge_handle(g)) {
            Vec2& w = m.property(uv, g);
            double u = w[0], v = w[1];
            tr.rotate(u, v);
            w = Vec2(u + tr.tu, v + tr.tv);
            // Label 3 with r = 3 gives 6 % 4 = 2; -1 is left alone.
            int& l = m.property(labels, g);
            if (l != -1)
                l = (l + r) % 4;
        }
    };
    spanning_tree_cut_graph(m, labels, cut, unfold);
    prune_cut_graph(m, cut, [&field](VH _v) {
        const double i = field.stored_index(_v); // "DF_VP_idx"; a NaN counts as non-zero
        return !(i == 0.0);
    });
    Progress::checkpoint();
    const int k = uv_axis_rotation(m, uv, labels);
    rotate_uvs(m, uv, k);
    Progress::checkpoint();
}

} // namespace IGM
