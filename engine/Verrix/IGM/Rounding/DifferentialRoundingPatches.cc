// The rounding's patch stage: the quantized layout simplified and checked, its patches mapped back onto the
// decimated mesh with axis labels along the arcs, and one parametrization per patch.
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVRotations.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <set>
#include <vector>

namespace IGM {

namespace {

MappedTMesh& layout_of(const DifferentialRounding& _r)
{
    MappedTMesh* t = _r.t_mesh();
    if (t == nullptr)
        throw Error(1);
    return *t;
}

void require_unflipped(const DifferentialRounding& _r)
{
    const RoundingQuality q = _r.quality_report();
    if (q.flipped > 0 || q.degenerate > 0)
        throw Error(1);
}

// The halfedges whose transitions a walk around the shared vertex v = target(_from) = source(_to) crosses,
// from the face of `_from` to the face of `_to`, counter-clockwise (crossing next(g)) or, when that meets
// the boundary, clockwise (crossing g). Empty when either halfedge has no face or both lie in one face.
std::vector<int> side_walk(const TriMesh& _m, HH _from, HH _to)
{
    std::vector<int> crossed;
    if (!_m.face_handle(_from).is_valid() || !_m.face_handle(_to).is_valid())
        return crossed;
    const std::size_t limit = 2 * std::size_t(_m.valence(_m.to_vertex_handle(_from))) + 2;
    for (HH g = _from; _m.next_halfedge_handle(g) != _to;) {
        const HH n = _m.next_halfedge_handle(g);
        if (_m.is_boundary(_m.opposite_halfedge_handle(n)) || crossed.size() > limit) {
            crossed.clear();
            for (HH c = _from; _m.next_halfedge_handle(c) != _to;) {
                if (_m.is_boundary(_m.opposite_halfedge_handle(c)) || crossed.size() > limit)
                    throw Error(1);
                crossed.push_back(c.idx());
                c = _m.prev_halfedge_handle(_m.opposite_halfedge_handle(c));
            }
            return crossed;
        }
        crossed.push_back(n.idx());
        g = _m.opposite_halfedge_handle(n);
    }
    return crossed;
}

// The frame-field routes' repair of patches holding a nearly degenerate UV triangle: the interior nodes of
// such patches move (TMeshSimplification::reparametrize_around_node) and the patches around every moved
// node are parametrized again.
void repair_bad_patches(DifferentialRounding& _r)
{
    TriMesh& d = _r.decimated_mesh();
    MappedTMesh& t = layout_of(_r);
    t.update_faces();
    // Marks of the flood: faces reached, and the mesh edges on the current patch's boundary path.
    std::vector<int> face_mark(d.n_faces(), -1);
    std::vector<int> edge_mark(d.n_edges(), -1);
    std::set<int> nodes;
    for (int f = 0; f < t.n_faces(); ++f) {
        if (t.face_deleted(f))
            continue;
        const std::vector<int> loop = t.face_loop(t.face_halfedge(f));
        std::vector<FH> stack;
        for (int th : loop)
            for (int h : t.path(th)) {
                edge_mark[std::size_t(d.edge_handle(HH(h)).idx())] = f;
                const FH inside = d.face_handle(HH(h));
                if (inside.is_valid() && face_mark[std::size_t(inside.idx())] != f) {
                    face_mark[std::size_t(inside.idx())] = f;
                    stack.push_back(inside);
                }
            }
        bool bad = false;
        while (!stack.empty() && !bad) {
            const FH g = stack.back();
            stack.pop_back();
            if (_r.face_uv_area2(g) < Options::ffr_bad_triangle_threshold) {
                bad = true;
                break;
            }
            for (HH h : d.fh_range(g)) {
                const FH n = d.opposite_face_handle(h);
                if (n.is_valid() && edge_mark[std::size_t(d.edge_handle(h).idx())] != f &&
                    face_mark[std::size_t(n.idx())] != f) {
                    face_mark[std::size_t(n.idx())] = f;
                    stack.push_back(n);
                }
            }
        }
        if (bad)
            for (int th : loop)
                nodes.insert(t.to_node(th));
    }
    Progress::tick("IGM::DifferentialRounding::repair_bad_patches");
    if (nodes.empty())
        return;
    DifferentialRounding::Splitter splitter(_r);
    // Patch numbers change with every update of the faces: the halfedges around each moved node stand for
    // its patches until the last move is done.
    std::vector<int> around;
    {
        TMeshSimplification simplification(d, t, splitter, true, _r.chain_length > 0.0);
        for (int n : nodes) {
            if (t.node_deleted(n) || t.singular(n) || t.node_feature(n))
                continue;
            int boundary = -1;
            if (t.find_boundary_halfedge(n, boundary))
                continue;
            if (!simplification.reparametrize_around_node(n))
                continue;
            for (int h : simplification.node_halfedges(n))
                around.insert(around.end(), {h, TMesh::opposite(h)});
        }
    }
    t.update_faces();
    std::set<int> patches;
    for (int h : around)
        if (!t.deleted(TMesh::edge_of(h)) && t.face(h) >= 0)
            patches.insert(t.face(h));
    TMeshPatchParametrizer parametrizer(d, t, splitter);
    for (int f : patches)
        parametrizer.parametrize_patch(t.face_halfedge(f));
}

} // namespace

void DifferentialRounding::map_patches()
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::map_patches", 2);
    Progress::tick("IGM::DifferentialRounding::map_patches");
    TriMesh& d = *decimated_;
    simplify_layout();
    // Every layout simplification copies its working UVs from "IGM:uv" when it starts: the array (16 bytes
    // a halfedge, 7.2 MB on bunny00 at this point) need not live through the coarsening's decimation.
    remove_named_properties(d, {"simplification uvs"});
    MappedTMesh& t = layout_of(*this);
    t.build_patch_property(d);
    label_uv_axes();
    if (mode == 1)
        coarsen_layout_mesh(t);
    per_patch_parametrization();

    // The quarter turn that brings the first labelled halfedge's UV edge onto its label.
    struct Labels
    {
        TriMesh& mesh;
        UVAxisProperty handle;
        explicit Labels(TriMesh& _m) : mesh(_m) { mesh.add_property(handle); }
        ~Labels() { mesh.remove_property(handle); }
    } labels(d);
    for (HH h : d.halfedges())
        d.property(labels.handle, h) = d.property(uv_axis, h).idx;
    rotate_uvs(d, uv, uv_axis_rotation(d, uv, labels.handle));
    require_unflipped(*this);
    integer_transitions = true;
}

void DifferentialRounding::simplify_layout()
{
    TriMesh& d = *decimated_;
    MappedTMesh& t = layout_of(*this);
    require_unflipped(*this);
    if (!t.check_paths(d, false))
        throw Error(1);
    Splitter splitter(*this);
    TMeshSimplification simplification(d, t, splitter, true, chain_length > 0.0);
    simplification.new_collapse_zero_edges();
    simplification.trace_from_dead_ends();
    mark_small_boundary_nodes();

    bool boundary = false;
    for (int h : t.halfedges())
        boundary = boundary || t.boundary(h);
    if (!boundary && (remove_short_cycles || repulse != nullptr)) {
        simplification.trace_from_singular_nodes();
        Quantization q(t, false);
        if (remove_short_cycles) {
            const double matched = t.integer_area();
            q.remove_short_cycles();
            // Loops the repair lengthened add quads after target matching; when they do, loops are
            // shortened again, without bringing a short cycle back, while the count exceeds the target's
            // tolerance. A count that matching left outside the tolerance stays as it is.
            if (t.integer_area() > matched) {
                q.target_face_number = target_face_number;
                q.target_face_number_tolerance = target_face_number_tolerance;
                q.trim_to_target();
            }
        }
        if (repulse != nullptr)
            q.repulse_boundaries(*repulse);
    }
    if (!t.all_edges_have_length())
        throw Error(1);
    t.update_faces();
    // Patches are not merged afterwards: the layout already has four-cornered patches with equal opposite
    // sides and lengths on every edge, which is all the patch property and the parametrization need.
}

void DifferentialRounding::mark_small_boundary_nodes()
{
    TriMesh& d = *decimated_;
    MappedTMesh& t = layout_of(*this);
    const ConstUVAccessor uv2_charts(d, uv2);
    std::vector<char> walked(std::size_t(t.n_halfedges()), 0);
    for (int start : t.halfedges()) {
        if (walked[std::size_t(start)] || !t.boundary(start))
            continue;
        // The layout's boundary loop through `start`.
        std::vector<int> loop;
        for (int h = start; loop.empty() || h != start; h = t.next(h)) {
            if (h < 0 || walked[std::size_t(h)])
                throw Error(1);
            walked[std::size_t(h)] = 1;
            loop.push_back(h);
        }
        bool fixed = false;
        for (int h : loop) {
            const int v = t.vertex(t.to_node(h));
            if (v < 0)
                throw Error(1);
            fixed = fixed || is_feature(d, VH(v));
        }
        if (fixed)
            continue;
        const std::vector<int>& path = t.path(start);
        if (path.empty())
            throw Error(1);
        HH b(path.back());
        if (!d.is_boundary(b))
            b = d.opposite_halfedge_handle(b);
        if (!d.is_boundary(b))
            throw Error(1);

        // Unroll the mesh's boundary loop through b into the chart of the face beside it.
        double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
        TransitionFunction to_unrolled; // chart of the current face into the unrolled chart
        const auto add = [&](HH _corner) {
            const Vec2 p = applied(to_unrolled, d.property(uv2, _corner));
            for (int k = 0; k < 2; ++k)
                lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        };
        HH c = b;
        std::size_t steps = 0;
        do {
            // Around the target of c, from the face of opposite(c) to the face before the next boundary edge.
            HH g = d.prev_halfedge_handle(d.opposite_halfedge_handle(c));
            while (!d.is_boundary(d.opposite_halfedge_handle(g))) {
                add(g);
                TransitionFunction back;
                uv2_charts.transition(back, d.opposite_halfedge_handle(g));
                append_transition(back, to_unrolled);
                to_unrolled = back;
                g = d.prev_halfedge_handle(d.opposite_halfedge_handle(g));
                if (++steps > 4 * d.n_halfedges())
                    throw Error(1);
            }
            add(g);
            c = d.next_halfedge_handle(c);
        } while (c != b);
        if (hi[0] - lo[0] <= 2.0 && hi[1] - lo[1] <= 2.0)
            d.status(VH(t.vertex(t.to_node(start)))).set_feature(true);
    }
}

void DifferentialRounding::label_uv_axes()
{
    TriMesh& d = *decimated_;
    MappedTMesh& t = layout_of(*this);
    for (HH h : d.all_halfedges())
        d.property(uv_axis, h).idx = -1;
    const RoundingUVAccessor charts(*this);
    for (int th : t.halfedges()) {
        const std::vector<int>& path = t.path(th);
        if (path.empty())
            continue;
        int label = ((t.direction(th) % 4) + 4) % 4;
        d.property(uv_axis, HH(path[0])).idx = label;
        for (std::size_t i = 1; i < path.size(); ++i) {
            const int r = compose_transitions(charts, side_walk(d, HH(path[i - 1]), HH(path[i]))).rotation;
            label = (label + 4 - r) % 4;
            d.property(uv_axis, HH(path[i])).idx = label;
        }
    }
}

void DifferentialRounding::per_patch_parametrization()
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::per_patch_parametrization", 2);
    Progress::tick("IGM::DifferentialRounding::per_patch_parametrization");
    TriMesh& d = *decimated_;
    MappedTMesh& t = layout_of(*this);
    Splitter splitter(*this);
    TMeshPatchParametrizer parametrizer(d, t, splitter);
    parametrizer.parametrize();
    if ((mode == 2 || mode == 3) && Options::ffr_improve_patches)
        repair_bad_patches(*this);

    const RoundingQuality q = quality_report();
    const auto& registry = Test::Checksum::registry();
    const auto it = registry.find("DifferentialRounding::per_patch_parametrization()-min_angle");
    if (it != registry.end() && it->second->active()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", q.min_angle);
        Test::Checksum::record(*it->second, q.min_angle > 0.0 ? 0 : 2, text);
    }
    rechart_along_spanning_tree();
}

} // namespace IGM
