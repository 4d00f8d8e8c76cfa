// Verrix::DirectionField::Curvature::Filter: keeps the directions of faces whose curvature is strong and
// anisotropic enough, on the latest estimate. Commit drops the cross field and the map; cancel restores
// the thresholds that prepare found.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::DirectionField::Curvature {

class VERRIX_API Filter : public IModify
{
public:
    explicit Filter(IWorkMesh& _work_mesh);
    ~Filter() override;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // 62 without curvature data (tested first), 50 when the mesh is locked.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive.
    Outcome commit() override;
    void cancel() override;

    // Relative difference of the two curvatures below which a face loses its direction, in [0, 1];
    // 65 outside (NaN included), 55 when inactive.
    Outcome set_anisotropy(double _anis_fltr);
    // Magnitude below which a face loses its direction (a magnitude of 1 is magnitude_unit per length
    // unit), at least 0 and finite; 64 otherwise, 55 when inactive.
    Outcome set_magnitude_min(double _magn_min_fltr);
    // The active data's settings; 0.9 and 1.0 when inactive.
    double anisotropy() const;
    double magnitude_min() const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::DirectionField::Curvature
