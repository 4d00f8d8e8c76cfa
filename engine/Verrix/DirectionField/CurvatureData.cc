/*
 * Runs the principal curvature estimator over a work mesh and keeps its settings and magnitude
 * range beside it. An estimate writes the face properties and sets each face's saliency to 1; the
 * filter then works on those properties with the current thresholds, so it has to come after an
 * estimate. The readers look at the same properties and answer with zeros or false while the
 * estimator has none registered.
 */
#include "Verrix/DirectionField/CurvatureData.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Field/PrincipalCurvatureFast.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Verrix::DirectionField::Curvature {

namespace {
constexpr double CONE_ANGLE = 0.09817477042468103; // pi / 32
}

Data::Data(WorkMesh& _mesh) : mesh_(_mesh), curvature_(std::make_unique<IGM::PrincipalCurvatureFast>(_mesh.mesh)) {}

// Defined here, where the estimator is a complete type; the header only forward-declares it, and
// the unique_ptr could not delete it there.
Data::~Data() = default;

void Data::estimate()
{
    Progress::checkpoint();
    // Leaves the magnitude range and the saliencies as they were.
    if (Options::directions_disable_curvature)
        return;
    curvature_->compute_adaptive_clusters(CONE_ANGLE, convolution_sigma);
    TriMesh& m = mesh_.mesh;
    double largest = 0.0, smallest = std::numeric_limits<double>::max();
    for (auto f : m.faces()) {
        if (IGM::skipped(m, f))
            continue;
        // The running value stands first in max and min, so a NaN curvature compares false and is
        // passed over.
        largest = std::max(largest, std::fabs(m.property(curvature_->max_curvature(), f)));
        smallest = std::min(smallest, std::fabs(m.property(curvature_->min_curvature(), f)));
    }
    // Back to magnitudes: a largest curvature of 0.05 gives 0.05 / 0.02 = 2.5.
    magnitude_max = largest / MAGNITUDE_SCALE;
    magnitude_min = smallest / MAGNITUDE_SCALE;
    for (std::size_t i = 0; i < m.n_faces(); ++i)
        m.property(curvature_->saliency(), TriMesh::FaceHandle(int(i))) = 1.0;
    Progress::checkpoint();
}

void Data::filter()
{
    Progress::checkpoint();
    curvature_->filter(magnitude_min_filter * MAGNITUDE_SCALE, anisotropy, -1.0, 1.0);
}

void Data::set_regularity(double _x)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too,
    // before any setting changes.
    if (!(_x >= 0.0 && _x <= 1.0))
        throw Error(66);
    estimate();
    regularity = _x;
    magnitude_min_filter = 1.0;
    anisotropy = 0.9 * _x;
    Progress::checkpoint();
    filter();
}

bool Data::estimated() const { return curvature_->registered(); }

void Data::face_curvature(int _face, double& _min, double& _max, TriMesh::Point& _min_direction,
                          TriMesh::Point& _max_direction) const
{
    if (!estimated()) {
        _min = _max = 0.0;
        _min_direction = _max_direction = TriMesh::Point(0.0, 0.0, 0.0);
        return;
    }
    const TriMesh& m = mesh_.mesh;
    const TriMesh::FaceHandle f(_face);
    _min = m.property(curvature_->min_curvature(), f);
    _max = m.property(curvature_->max_curvature(), f);
    _min_direction = m.property(curvature_->min_direction(), f);
    _max_direction = m.property(curvature_->max_direction(), f);
}

bool Data::trusted(int _face) const
{
    return estimated() && mesh_.mesh.property(curvature_->saliency(), TriMesh::FaceHandle(_face)) != 0.0;
}

TriMesh::Point Data::min_direction(int _face) const
{
    return estimated() ? mesh_.mesh.property(curvature_->min_direction(), TriMesh::FaceHandle(_face))
                       : TriMesh::Point(0.0, 0.0, 0.0);
}

void Data::release_results() { curvature_->release_results(); }

void Data::rebuild_results() { curvature_->rebuild_results(); }

void Data::release_properties() { curvature_->release_properties(); }

} // namespace Verrix::DirectionField::Curvature
