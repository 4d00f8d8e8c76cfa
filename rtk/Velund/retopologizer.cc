/*
 * Drives the engine through its stages on one shared solver: the setters fill the raw mesh,
 * preprocess normalises it and builds the hierarchy, compute_cross_field fits the fields on that
 * hierarchy, and compute_quads turns them into a quad mesh. Two flags in Impl enforce this order,
 * and a stage called too early returns false. Results leave in the caller's units through
 * denormalised. Between steps the stages report progress and poll for an abort, which ends the
 * operation with false before its outputs are written.
 */
#include "Velund/retopologizer.hh"

#include "Velund/optimizer.hh"
#include "Velund/quad_layout.hh"

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Velund {

struct Retopologizer::Impl
{
    int target_face_count = 0;
    velcore::Solver solver;
    // The fields of the last compute_cross_field are complete.
    bool fields_computed = false;
    // compute_quads has run on those fields: the quad layout rewrites level 0's triangles in place, so
    // neither the layout nor the field computation can run on them again, and the singularities are
    // those recorded before it.
    bool fields_consumed = false;
    std::vector<Singularity> singularities_before_quads;

    // True once preprocess has built the hierarchy the later operations work on.
    bool prepared() const
    {
        // The emptiness test must come first, since level 0 is indexed right after it.
        return !solver.hierarchy.positions.empty() && solver.hierarchy.positions[0].cols() > 0 &&
               solver.hierarchy.triangles.cols() > 0;
    }

    // Applies scale, then offset: with scale 2 and offset 1, a coordinate of 0.5 becomes 2. The
    // sum is done in double and narrowed to float only at the end.
    Vertex denormalised(const Eigen::Vector3d& p) const
    {
        const Eigen::Vector3d q = solver.normalize_scale * p + solver.normalize_offset;
        return {static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z())};
    }
};

namespace {

// Reports progress and polls for an abort; true when the caller asked to stop.
bool aborted_at(Retopologizer::UpdateCallback* callback, double progress)
{
    if (callback == nullptr)
        return false;
    // Progress is reported before the poll, so the callback may decide to stop in response to this
    // very update.
    callback->update(progress);
    return callback->is_aborted();
}

} // namespace

Retopologizer::Retopologizer() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Retopologizer::~Retopologizer() = default;

const velcore::Solver& Retopologizer::solver() const { return impl_->solver; }

bool Retopologizer::set_vertex_count(int n)
{
    if (n < 1)
        return false;
    // Eigen's resize neither keeps the old columns when the count changes nor zeroes the new ones,
    // so each vertex has to be set afterwards.
    impl_->solver.vertices.resize(3, n);
    return true;
}

bool Retopologizer::set_vertex(int i, double x, double y, double z)
{
    if (i < 0 || i >= impl_->solver.vertices.cols())
        return false;
    impl_->solver.vertices.col(i) = Eigen::Vector3d(x, y, z);
    return true;
}

bool Retopologizer::set_face_count(int n)
{
    if (n < 1)
        return false;
    impl_->solver.faces.resize(3, n);
    return true;
}

bool Retopologizer::set_face(int i, int a, int b, int c)
{
    if (i < 0 || i >= impl_->solver.faces.cols())
        return false;
    impl_->solver.faces.col(i) = Eigen::Vector3i(a, b, c);
    return true;
}

bool Retopologizer::preprocess(int target_faces, bool preserve_sharp, bool preserve_boundary, bool adaptive_scale,
                               bool minimum_cost_flow, bool sat_flip_removal, UpdateCallback* callback,
                               std::vector<Vertex>& out_vertices, std::vector<int>& out_triangles)
{
    velcore::Solver& s = impl_->solver;
    impl_->target_face_count = target_faces;
    s.preserve_sharp = preserve_sharp ? 1 : 0;
    s.preserve_boundary = preserve_boundary ? 1 : 0;
    s.adaptive_scale = adaptive_scale ? 1 : 0;
    s.minimum_cost_flow = minimum_cost_flow ? 1 : 0;
    s.sat_flip_removal = sat_flip_removal ? 1 : 0;
    s.callback = callback;
    if (aborted_at(callback, 0.0))
        return false;
    // Cleared before the mesh is rebuilt, so that fields of the previous mesh cannot reach
    // compute_quads if a later step aborts or throws.
    impl_->fields_computed = false;
    impl_->fields_consumed = false;
    s.normalize_to_unit_box();
    if (aborted_at(callback, 0.1))
        return false;
    s.initialize_for_face_count(target_faces);
    if (aborted_at(callback, 0.2))
        return false;

    const Eigen::MatrixXd& V = s.hierarchy.positions[0];
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    out_vertices.resize(V.cols());
    for (int i = 0; i < V.cols(); ++i)
        out_vertices[i] = impl_->denormalised(V.col(i));
    // Corners are stored face after face: corner 1 of face 2 lands at index 7.
    out_triangles.resize(3 * F.cols());
    for (int f = 0; f < F.cols(); ++f)
        for (int k = 0; k < 3; ++k)
            out_triangles[3 * f + k] = F(k, f);
    return true;
}

bool Retopologizer::compute_cross_field(const std::vector<RTK::FieldConstraint>& constraints)
{
    velcore::Solver& s = impl_->solver;
    if (!impl_->prepared() || impl_->fields_consumed)
        return false;
    // Stays false until the last poll has passed, so a run that aborts or throws partway leaves
    // compute_quads refusing to start.
    impl_->fields_computed = false;
    UpdateCallback* callback = s.callback;
    s.set_up_constraints(constraints);
    if (aborted_at(callback, 0.3))
        return false;
    velcore::optimize_orientation_field(s.hierarchy);
    if (aborted_at(callback, 0.4))
        return false;
    s.find_orientation_singularities();
    if (aborted_at(callback, 0.5))
        return false;
    if (s.adaptive_scale == 1)
        s.estimate_scale_slopes();
    if (aborted_at(callback, 0.6))
        return false;
    velcore::optimize_scale_field(s.hierarchy, s.vertex_density, s.adaptive_scale);
    s.adaptive_scale = 1;
    if (aborted_at(callback, 0.75))
        return false;
    velcore::optimize_position_field(s.hierarchy, 1);
    if (aborted_at(callback, 0.9))
        return false;
    s.find_position_singularities();
    if (aborted_at(callback, 1.0))
        return false;
    impl_->fields_computed = true;
    return true;
}

bool Retopologizer::get_singularities(std::vector<Singularity>& out)
{
    const velcore::Solver& s = impl_->solver;
    out.clear();
    if (impl_->fields_consumed) {
        out = impl_->singularities_before_quads;
        return true;
    }
    // Before a hierarchy exists the answer is an empty list, not a failure.
    if (s.hierarchy.positions.empty())
        return true;
    const Eigen::MatrixXd& V = s.hierarchy.positions[0];
    const Eigen::MatrixXi& F = s.hierarchy.triangles;
    for (const auto& [face, index] : s.singularities) {
        if (index == 0 || face < 0 || face >= F.cols())
            continue;
        const Eigen::Vector3d centroid = (V.col(F(0, face)) + V.col(F(1, face)) + V.col(F(2, face))) / 3.0;
        const Vertex p = impl_->denormalised(centroid);
        // Index 1 gives valence 3; any other non-zero index gives valence 5.
        out.push_back({p.x, p.y, p.z, index == 1 ? 3 : 5});
    }
    return true;
}

bool Retopologizer::compute_quads(UpdateCallback* callback, std::vector<Vertex>& out_positions,
                                  std::vector<int>& out_quads)
{
    velcore::Solver& s = impl_->solver;
    if (!impl_->prepared() || !impl_->fields_computed || impl_->fields_consumed)
        return false;
    if (aborted_at(callback, 0.0))
        return false;
    // Must run before fields_consumed is set: once it is, get_singularities copies from this same
    // member, which it has just cleared, and the record would end up empty.
    get_singularities(impl_->singularities_before_quads);
    // Set before the layout starts, so a throw or an abort during it still marks the fields as
    // spent. Only another preprocess clears the flag.
    impl_->fields_consumed = true;
    // The lambda forwards progress but does not poll; this function asks about an abort just
    // before the layout and again after it.
    velcore::compute_quad_layout(s, 0, [callback](double fraction) {
        if (callback != nullptr)
            callback->update(fraction);
    });
    if (aborted_at(callback, 1.0))
        return false;
    out_positions.resize(s.quad_positions.size());
    for (std::size_t i = 0; i < s.quad_positions.size(); ++i)
        out_positions[i] = impl_->denormalised(s.quad_positions[i]);
    // Four indices per quad, flattened: corner 1 of quad 2 lands at index 9.
    out_quads.resize(4 * s.quad_faces.size());
    for (std::size_t q = 0; q < s.quad_faces.size(); ++q)
        for (int j = 0; j < 4; ++j)
            out_quads[4 * q + j] = s.quad_faces[q][j];
    return true;
}

} // namespace Velund
