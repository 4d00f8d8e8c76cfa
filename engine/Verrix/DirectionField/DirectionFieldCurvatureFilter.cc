/*
 * Filters the directions of an existing curvature estimate by magnitude and anisotropy, as a
 * modification that is prepared, adjusted, then committed or cancelled. The setters write their
 * thresholds directly into the shared curvature data, so prepare keeps the old values for cancel
 * to put back. The face saliencies are not touched until the compute step runs the data's filter.
 */
#include "Verrix/DirectionField/DirectionFieldCurvatureFilter.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace Verrix::DirectionField::Curvature {

class Filter::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    void prepare() override
    {
        // Tested before the base prepare so that missing data is reported as 62 even on a locked
        // mesh.
        if (*slot == nullptr)
            throw Error(62);
        ImplT::prepare();
        // Taken after the base prepare, which has to succeed first, and before a setter can
        // overwrite the thresholds.
        saved_magnitude_min_filter = data->magnitude_min_filter;
        saved_anisotropy = data->anisotropy;
    }

    void set_anisotropy(double _value)
    {
        check_active();
        if (!(_value >= 0.0 && _value <= 1.0))
            throw Error(65);
        data->anisotropy = _value;
    }

    void set_magnitude_min(double _value)
    {
        check_active();
        // Zero is accepted and is a bound that no magnitude falls below; infinity passes the
        // comparison and is stopped by isfinite.
        if (!(_value >= 0.0 && std::isfinite(_value)))
            throw Error(64);
        data->magnitude_min_filter = _value;
    }

    // Both start at -1, outside the ranges the setters accept, until prepare fills them.
    double saved_magnitude_min_filter = -1.0;
    double saved_anisotropy = -1.0;

protected:
    void compute() override
    {
        auto* node = ::Progress::direction_field_curvature_filter_node();
        node->trng_nmbr = int(mesh.face_number());
        ::Progress::run_stage(node, [&] {
            data->filter();
            mesh.invalidate_cross_field();
        });
    }
    void on_cancel() override
    {
        // Only the settings need restoring, because the setters never ran the filter. If prepare
        // found an anisotropy of 0.9 and it was then set to 0.4, cancel brings back 0.9.
        data->magnitude_min_filter = saved_magnitude_min_filter;
        data->anisotropy = saved_anisotropy;
    }
};

Filter::Filter(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::DirectionField::Curvature::Filter::Filter", this, _work_mesh);
}

Filter::~Filter()
{
    OperationJournal::destruction("Verrix::DirectionField::Curvature::Filter::~Filter", this);
    delete impl_;
}

Outcome Filter::prepare()
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Filter::prepare", this, "impl_->prepare()", [&] { impl_->prepare(); });
}

bool Filter::active() const { return impl_->active(); }

Outcome Filter::commit()
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Filter::commit", this, "impl_->commit()", [&] { impl_->commit(); });
}

void Filter::cancel()
{
    OperationJournal::call("Verrix::DirectionField::Curvature::Filter::cancel", this);
    impl_->cancel();
}

Outcome Filter::set_anisotropy(double _anis_fltr)
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Filter::set_anisotropy", this, "impl_->set_anisotropy(_anis_fltr)",
        [&] { impl_->set_anisotropy(_anis_fltr); }, _anis_fltr);
}

Outcome Filter::set_magnitude_min(double _magn_min_fltr)
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Filter::set_magnitude_min", this,
        "impl_->set_magnitude_min(_magn_min_fltr)", [&] { impl_->set_magnitude_min(_magn_min_fltr); }, _magn_min_fltr);
}

// The active test guards the access to data; the fallback equals the initial value in Data.
double Filter::anisotropy() const { return impl_->active() ? impl_->data->anisotropy : 0.9; }

double Filter::magnitude_min() const { return impl_->active() ? impl_->data->magnitude_min_filter : 1.0; }

} // namespace Verrix::DirectionField::Curvature
