/*
 * Drives estimate and filter together from a single regularity value. The value is held in the
 * Impl from prepare onwards and reaches the curvature data only in the compute step, which then
 * drops the cross field.
 */
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"

namespace Verrix::DirectionField::Curvature {

class Setup::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    void prepare() override
    {
        ImplT::prepare();
        // Read after the base prepare, so a new operation starts from the last regularity that was
        // applied.
        regularity = data->regularity;
    }

    void set_regularity(double _value)
    {
        check_active();
        if (!(_value >= 0.0 && _value <= 1.0))
            throw Error(66);
        // Kept out of the data until compute, so there is nothing to restore on cancel.
        regularity = _value;
    }

    double regularity = 0.5;

protected:
    void on_create() override { mesh.initialize_geometry(); }
    void compute() override
    {
        // Replaces the filter's thresholds as well: a regularity of 0.5 sets anisotropy to 0.45
        // and the magnitude bound to 1, whatever was chosen before.
        data->set_regularity(regularity);
        mesh.invalidate_cross_field();
    }
};

Setup::Setup(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::DirectionField::Curvature::Setup::Setup", this, _work_mesh);
}

Setup::~Setup()
{
    OperationJournal::destruction("Verrix::DirectionField::Curvature::Setup::~Setup", this);
    delete impl_;
}

Outcome Setup::prepare()
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Setup::prepare", this, "impl_->prepare()", [&] { impl_->prepare(); });
}

bool Setup::active() const { return impl_->active(); }

Outcome Setup::commit()
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Setup::commit", this, "impl_->commit()", [&] { impl_->commit(); });
}

void Setup::cancel()
{
    OperationJournal::call("Verrix::DirectionField::Curvature::Setup::cancel", this);
    impl_->cancel();
}

Outcome Setup::set_regularity(double _rglrty)
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Setup::set_regularity", this, "impl_->set_regularity(_rglrty)",
        [&] { impl_->set_regularity(_rglrty); }, _rglrty);
}

// Reads the Impl's own copy, so it needs no active operation.
double Setup::regularity() const { return impl_->regularity; }

} // namespace Verrix::DirectionField::Curvature
