// The saliency filter of the principal-curvature estimate: which faces' directions the cross field may
// align to.
#include "Verrix/IGM/Field/PrincipalCurvatureFast.hh"

#include "Verrix/Progress/Context.hh"

#include <cmath>
#include <deque>
#include <vector>

namespace IGM {

namespace {

// A zero vector comes back unchanged instead of turning into NaNs, and its dot product with any
// finite vector is 0.
Vec3 normalized_or_same(Vec3 _v)
{
    const double l = _v.norm();
    if (l != 0.0)
        _v /= l;
    return _v;
}

} // namespace

void PrincipalCurvatureFast::filter(double _magnitude_min, double _anisotropy_min, double _neighbour_min,
                                    double _normal_max)
{
    Progress::checkpoint();
    if (!registered_)
        return;
    for (std::size_t i = 0; i < mesh_.n_faces(); ++i) {
        const FH f {int(i)};
        double saliency = 1.0;
        const double a = std::fabs(mesh_.property(max_curvature_, f));
        const double b = std::fabs(mesh_.property(min_curvature_, f));
        if (a < _magnitude_min) {
            saliency = 0.0;
        } else if (gauss_curvature(f) >= 0.0) {
            // Relative gap of the two magnitudes: 4 and 3 give 0.25, 0 and 0 give 0. Faces of
            // negative Gauss curvature skip this test, so a saddle with equal magnitudes is not
            // rejected here.
            const double anisotropy = a > 0.0 ? std::fabs(a - b) / a : 0.0;
            if (anisotropy < _anisotropy_min)
                saliency = 0.0;
        }
        if (saliency > 0.0) {
            const Vec3 d = normalized_or_same(mesh_.property(min_direction_, f));
            for (FH g : mesh_.ff_range(f)) {
                // The sign of a direction carries no meaning here, hence the absolute value. The
                // neighbour's direction is read and not its saliency, so the order of the faces
                // does not matter.
                if (std::fabs(OpenMesh::dot(d, normalized_or_same(mesh_.property(min_direction_, g)))) < _neighbour_min)
                    saliency = 0.0;
            }
            const Vec3 n = normalized_or_same(mesh_.calc_face_normal(f));
            // The cosine between direction and normal: a large value means that the direction
            // leaves the plane of the face.
            if (std::fabs(OpenMesh::dot(n, d)) > _normal_max)
                saliency = 0.0;
        }
        mesh_.property(saliency_, f) = saliency;
    }
    Progress::checkpoint();
    clear_boundary_regions();
}

// Floods inward from boundary edges that are not features and zeroes the salient faces it reaches;
// faces of zero saliency stop it. It has to follow the loop in filter, which would overwrite the
// zeros.
void PrincipalCurvatureFast::clear_boundary_regions()
{
    Progress::checkpoint();
    std::vector<char> visited(mesh_.n_faces(), 0);
    std::deque<FH> queue;
    for (EH e : mesh_.edges()) {
        if (skipped(mesh_, e) || !mesh_.is_boundary(e) || is_feature(mesh_, e))
            continue;
        HH h = mesh_.halfedge_handle(e, 0);
        if (!mesh_.face_handle(h).is_valid())
            h = mesh_.opposite_halfedge_handle(h);
        const FH f = mesh_.face_handle(h);
        if (!f.is_valid() || !(mesh_.property(saliency_, f) > 0.0) || visited[f.idx()])
            continue;
        queue.push_back(f);
        while (!queue.empty()) {
            const FH g = queue.front();
            queue.pop_front();
            // Several neighbours can queue the same face, so it is tested again when taken out.
            if (!(mesh_.property(saliency_, g) > 0.0) || visited[g.idx()])
                continue;
            mesh_.property(saliency_, g) = 0.0;
            visited[g.idx()] = 1;
            for (FH n : mesh_.ff_range(g))
                queue.push_back(n);
        }
    }
    Progress::checkpoint();
}

} // namespace IGM
