// The rounding's last stage: decimation and final optimisation of the mapped patches, then singular corners
// on integer points and feature edges on integer iso-lines; and the refinement of faces too large in UV.
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

// Nearest integer, halves away from zero.
double nearest_integer(double _x) { return std::round(_x); }

} // namespace

void DifferentialRounding::check_singularities_integral(const std::vector<Vec2>& _points)
{
    // Point by point, so that a non-finite point fails too (a running maximum would skip it).
    for (const Vec2& p : _points)
        if (!(std::hypot(p[0] - nearest_integer(p[0]), p[1] - nearest_integer(p[1])) <= 1e-4))
            throw Error(1);
}

void DifferentialRounding::finalize(const std::vector<Vec2>& _singularities)
{
    Base::ScopeTimer timer("IGM::DifferentialRounding::finalize", 2);
    Progress::tick("IGM::DifferentialRounding::finalize");
    TriMesh& d = *decimated_;
    if (mode == 1) {
        decimate_and_flip(std::max(int(_singularities.size()), 1) * Options::coarse_mesh_density);
        final_optimize_adaptive_barrier();
    } else if (mode == 2 || mode == 3) {
        final_optimize_barrier_frame_field();
    } else {
        throw Error(1);
    }
    uv_angle_deviation_report(d);
    check_singularities_integral(collect_singularities());

    for (VH v : d.vertices()) {
        if (!is_feature(d, v) || !is_singular_vertex(v))
            continue;
        for (HH h : d.vih_range(v))
            if (d.face_handle(h).is_valid()) {
                Vec2& p = d.property(uv, h);
                p = Vec2(nearest_integer(p[0]), nearest_integer(p[1]));
            }
    }
    snap_feature_edges();
    check_singularities_integral(collect_singularities());

    (void)quality_report();
    d.garbage_collection();
    d.update_normals();
}

void DifferentialRounding::snap_feature_edges()
{
    TriMesh& d = *decimated_;
    for (HH h : d.halfedges()) {
        if (!d.face_handle(h).is_valid() || !is_feature(d, d.edge_handle(h)))
            continue;
        const VH v = d.to_vertex_handle(h);
        if (is_feature(d, v) && is_singular_vertex(v))
            continue;
        const Vec2 e = d.property(uv, h) - d.property(uv, d.prev_halfedge_handle(h));
        int k = std::abs(e[0]) >= std::abs(e[1]) ? 1 : 0;
        HH c = h;
        std::size_t steps = 0;
        while (true) {
            Vec2& p = d.property(uv, c);
            p[k] = nearest_integer(p[k]);
            // The next corner around v, across the edge of next(c); only the parity of the quarter turn
            // matters here, so it is read without the translation check.
            const HH n = d.next_halfedge_handle(c);
            const HH across = d.opposite_halfedge_handle(n);
            if (!d.face_handle(across).is_valid() || across == h || ++steps > d.valence(v) + 1u)
                break;
            if (edge_uv_transition(d, uv, d.edge_handle(n)).rotation % 2 == 1)
                k = 1 - k;
            c = across;
        }
    }
}

void DifferentialRounding::refine_large_faces(double _max_area2)
{
    TriMesh& d = *decimated_;
    Splitter splitter(*this);
    for (bool split = true; split;) {
        split = false;
        const std::size_t n = d.n_faces();
        for (std::size_t i = 0; i < n; ++i) {
            const FH f {int(i)};
            if (d.status(f).deleted() || !(face_uv_area2(f) > _max_area2))
                continue;
            HH longest = d.halfedge_handle(f);
            for (HH h : d.fh_range(f))
                if (edge_length_sq_uv(h) > edge_length_sq_uv(longest))
                    longest = h;
            VH created;
            splitter.split_edge(created, longest, 0.5);
            split = true;
        }
    }
    d.garbage_collection();
}

} // namespace IGM
