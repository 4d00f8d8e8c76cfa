// Verrix::DirectionField::Curvature::Estimate: estimates the principal curvatures and directions of every
// face of a work mesh, every face trusted. Commit drops the cross field and the map.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::DirectionField::Curvature {

class VERRIX_API Estimate : public IModify
{
public:
    explicit Estimate(IWorkMesh& _work_mesh);
    ~Estimate() override;
    Estimate(const Estimate&) = delete;
    Estimate& operator=(const Estimate&) = delete;

    // 50 when the mesh is locked.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive.
    Outcome commit() override;
    void cancel() override;
    // Gaussian sigma of the estimate in work-mesh units (100 per length unit); 55 when inactive, 63 for a
    // value that is not a positive finite number.
    Outcome set_convolution_sigma(double _sigma);

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::DirectionField::Curvature
