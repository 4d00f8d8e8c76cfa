// Verrix::DirectionField::Curvature::Data: the curvature directions of a work mesh, kept in its curvature
// slot: the estimator with its face properties (curvatures per work-mesh unit), the settings of the
// estimate and the filter, and the magnitude range of the last estimate. A magnitude is |curvature| / 0.02.
// The face properties are removed by release_properties before the slot drops the data.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"

#include <memory>
#include <vector>

namespace IGM {
class PrincipalCurvatureFast;
}

namespace Verrix {
class WorkMesh;
}

namespace Verrix::DirectionField::Curvature {

// A region of the parametrization as the map computation copies it; no curvature operation adds one.
struct Region
{
    std::vector<int> faces;
    int values[4] = {0, 0, 0, 0};
    double weight = 0.0;
    bool flags[2] = {false, false};
};

class Data : public IData
{
public:
    // Curvature per work-mesh unit of magnitude 1.
    static constexpr double MAGNITUDE_SCALE = 0.02;

    explicit Data(WorkMesh& _mesh);
    ~Data() override;

    // Estimates curvatures and directions with the convolution sigma and trusts every face; nothing
    // when the option directions_disable_curvature is on.
    void estimate();
    // Trust only faces whose magnitude reaches magnitude_min_filter and whose anisotropy reaches
    // anisotropy; not cumulative.
    void filter();
    // Error 66 outside [0, 1]; otherwise estimates, then filters with magnitude 1 and anisotropy 0.9 x.
    void set_regularity(double _x);

    // The four curvature properties of a face (curvatures per work-mesh unit); zeros before an estimate.
    void face_curvature(int _face, double& _min, double& _max, TriMesh::Point& _min_direction,
                        TriMesh::Point& _max_direction) const;
    // True once an estimate has written the face properties.
    bool estimated() const;
    // Whether the face's direction is trusted ("CurvSaliency" not 0; NaN counts as trusted) and its
    // direction of minimal curvature.
    bool trusted(int _face) const;
    TriMesh::Point min_direction(int _face) const;

    // Around a stage that reads no curvature (the relaxed stage's solve): frees the face curvatures and
    // directions when an estimate over the unchanged mesh gives them again bit for bit, and runs that
    // estimate (IGM::PrincipalCurvatureFast::release_results, rebuild_results).
    void release_results();
    void rebuild_results();

    void release_properties() override;

    double convolution_sigma = 8.0;
    double magnitude_max = -1.0;
    double magnitude_min = -1.0;
    double magnitude_min_filter = 1.0;
    double anisotropy = 0.9;
    double regularity = 0.5;
    std::vector<Region> regions;
    // Feature-curve paths handed to the map computation's parametrization (its closed-loop list); starts
    // empty, and no operation of the engine adds to it.
    std::vector<IGM::FeaturePath> feature_paths;

private:
    WorkMesh& mesh_;
    std::unique_ptr<IGM::PrincipalCurvatureFast> curvature_;
};

} // namespace Verrix::DirectionField::Curvature
