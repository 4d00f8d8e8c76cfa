// Verrix::DirectionField::Curvature::Setup: one regularity value in [0, 1] that estimates again and filters
// with magnitude 1 and anisotropy 0.9 x regularity. Commit drops the cross field and the map.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::DirectionField::Curvature {

class VERRIX_API Setup : public IModify
{
public:
    explicit Setup(IWorkMesh& _work_mesh);
    ~Setup() override;
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    // 50 when the mesh is locked; takes the data's last regularity.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive.
    Outcome commit() override;
    void cancel() override;
    // 66 outside [0, 1] (NaN included), 55 when inactive.
    Outcome set_regularity(double _rglrty);
    // 0.5 before prepare.
    double regularity() const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::DirectionField::Curvature
