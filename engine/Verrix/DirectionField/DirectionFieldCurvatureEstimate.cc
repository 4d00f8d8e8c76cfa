/*
 * Carries out the curvature estimate as a modification that is prepared, given its sigma, then
 * committed or cancelled. The public class only forwards to its Impl and records the calls in the
 * operation journal, while the Impl works on the mesh's curvature data. The sigma goes straight
 * into that data, where the estimate picks it up.
 */
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/DirectionField/CurvatureData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace Verrix::DirectionField::Curvature {

class Estimate::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    void set_convolution_sigma(double _sigma)
    {
        // Comes first, so an inactive call fails before the value is judged or the data touched.
        check_active();
        if (!(std::isfinite(_sigma) && _sigma > 0.0))
            throw Error(63);
        data->convolution_sigma = _sigma;
    }

protected:
    void on_create() override { mesh.initialize_geometry(); }
    void compute() override
    {
        auto* node = ::Progress::direction_field_curvature_estimate_node();
        node->trng_nmbr = int(mesh.face_number());
        ::Progress::run_stage(node, [&] {
            // The cross field is dropped only after the estimate returns; an exception from the
            // estimate leaves this step undone.
            data->estimate();
            mesh.invalidate_cross_field();
        });
    }
};

Estimate::Estimate(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::DirectionField::Curvature::Estimate::Estimate", this, _work_mesh);
}

Estimate::~Estimate()
{
    OperationJournal::destruction("Verrix::DirectionField::Curvature::Estimate::~Estimate", this);
    delete impl_;
}

Outcome Estimate::prepare()
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Estimate::prepare", this, "impl_->prepare()", [&] { impl_->prepare(); });
}

bool Estimate::active() const { return impl_->active(); }

Outcome Estimate::commit()
{
    OperationJournal::checked_call("Verrix::DirectionField::Curvature::Estimate::commit", this);
    Outcome result;
    // The same result object goes to both wrappers: guarded_call runs the Impl's commit inside the
    // callable that track_usage receives.
    return track_usage(result, "Verrix::DirectionField::Curvature::Estimate::commit", [&] {
        return guarded_call(
            result, [&] { impl_->commit(); }, "impl_->commit()");
    });
}

void Estimate::cancel()
{
    OperationJournal::call("Verrix::DirectionField::Curvature::Estimate::cancel", this);
    impl_->cancel();
}

Outcome Estimate::set_convolution_sigma(double _sigma)
{
    return OperationJournal::checked_member(
        "Verrix::DirectionField::Curvature::Estimate::set_convolution_sigma", this,
        "impl_->set_convolution_sigma(_sigma)", [&] { impl_->set_convolution_sigma(_sigma); }, _sigma);
}

} // namespace Verrix::DirectionField::Curvature
