/*
 * Implements the public cross field operation as a thin shell around Impl, which works on the
 * active Data. Setters go through the operation journal, check that the operation is active and
 * then store a value in Data; the solve reads those values later. Getters skip the journal and
 * fall back to the defaults while nothing is active. Failures inside the lambdas are thrown as
 * Error numbers, while the methods that return an Outcome hand the number back to the caller.
 */
#include "Verrix/CrossField/CrossFieldCompute.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/IGM/Field/CrossField.hh"

#include <cmath>

namespace Verrix::CrossField {

class Compute::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    void prepare() override
    {
        // The base class goes first, so if it throws, the progress node keeps its earlier face
        // count.
        ImplT::prepare();
        ::Progress::cross_field_compute_node()->trng_nmbr = int(mesh.face_number());
    }

    Data& active_data() const
    {
        // This check has to come before the dereference, and the setters rely on it for their
        // error 55.
        check_active();
        return *data;
    }

    // Code 55 when inactive; error `_code` for a value that is not finite.
    void set_finite(double Data::*_setting, double _value, int _code)
    {
        // Activity is tested before the value, so a NaN given to an inactive operation reports 55
        // and not `_code`.
        Data& d = active_data();
        if (!std::isfinite(_value))
            throw Error(_code);
        d.*_setting = _value;
    }

protected:
    void on_create() override { mesh.initialize_geometry(); }
    void compute() override
    {
        ::Progress::run_stage(::Progress::cross_field_compute_node(), [&] {
            // If the solve throws, the next line is skipped and the existing map survives. Once a
            // new field exists, a map made from the old one no longer fits it.
            data->compute(IGM::CrossField::AUTO);
            mesh.invalidate_map();
        });
    }
};

Compute::Compute(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::CrossField::Compute::Compute", this, _work_mesh);
}

Compute::~Compute()
{
    OperationJournal::destruction("Verrix::CrossField::Compute::~Compute", this);
    delete impl_;
}

Outcome Compute::prepare()
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::prepare", this, "impl_->prepare()", [&] { impl_->prepare(); });
}

bool Compute::active() const { return impl_->active(); }

Outcome Compute::commit()
{
    OperationJournal::checked_call("Verrix::CrossField::Compute::commit", this);
    Outcome result;
    // Usage tracking encloses the guarded call, so the tracker's return value is what the caller
    // receives.
    return track_usage(result, "Verrix::CrossField::Compute::commit", [&] {
        return guarded_call(
            result, [&] { impl_->commit(); }, "impl_->commit()");
    });
}

void Compute::cancel()
{
    OperationJournal::call("Verrix::CrossField::Compute::cancel", this);
    // There is no Outcome to carry a failure here, so anything thrown by the implementation
    // reaches the caller.
    impl_->cancel();
}

Outcome Compute::set_curve_singularity_separation(double _crv_sing_sprt)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_curve_singularity_separation", this,
        "impl_->set_curve_singularity_separation(_crv_sing_sprt)",
        [&] {
            // Stored in the caller's units. Data::compute() multiplies both curve lengths by 100
            // when it constrains the field, so 0.5 is used as 50.
            impl_->set_finite(&Data::curve_singularity_separation, _crv_sing_sprt,
                              Outcome::DIRECTION_FIELD_GEODESIC_RADIUS_INVALID);
        },
        _crv_sing_sprt);
}

Outcome Compute::set_curve_direction_influence(double _crv_drct_infl)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_curve_direction_influence", this,
        "impl_->set_curve_direction_influence(_crv_drct_infl)",
        [&] {
            impl_->set_finite(&Data::curve_direction_influence, _crv_drct_infl,
                              Outcome::DIRECTION_FIELD_GEODESIC_RADIUS_INVALID);
        },
        _crv_drct_infl);
}

Outcome Compute::set_curve_force_regularity(bool _crv_frce_rglt)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_curve_force_regularity", this,
        "impl_->set_curve_force_regularity(_crv_frce_rglt)",
        [&] { impl_->active_data().curve_force_regularity = _crv_frce_rglt; }, _crv_frce_rglt);
}

Outcome Compute::set_curve_smooth_angle(double _crv_smth_angl)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_curve_smooth_angle", this, "impl_->set_curve_smooth_angle(_crv_smth_angl)",
        [&] { impl_->set_finite(&Data::curve_smooth_angle, _crv_smth_angl, Outcome::TODO_UNDEFINED_ERROR_MESSAGE); },
        _crv_smth_angl);
}

Outcome Compute::set_min_interior_valence(int _min_intr_vlnc)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_min_interior_valence", this,
        "impl_->set_min_interior_valence(_min_intr_vlnc)",
        [&] { impl_->active_data().set_min_interior_valence(_min_intr_vlnc); }, _min_intr_vlnc);
}

Outcome Compute::set_vertex_valence_min(int _vrtx_idx, int _min_vlnc)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_vertex_valence_min", this,
        "impl_->set_vertex_valence_min(_vrtx_idx, _min_vlnc)",
        [&] {
            Data& data = impl_->active_data();
            // The caller's index refers to the imported mesh and must be translated before Data
            // sees it, since Data works with work mesh indices. A bad vertex is therefore reported
            // before a bad valence.
            data.set_vertex_valence_min(input_vertex(impl_->mesh, _vrtx_idx), _min_vlnc);
        },
        _vrtx_idx, _min_vlnc);
}

Outcome Compute::set_target_face_number(int _number)
{
    return OperationJournal::checked_member(
        "Verrix::CrossField::Compute::set_target_face_number", this, "impl_->set_target_face_number(_number)",
        [&] {
            Data& d = impl_->active_data();
            // Zero is allowed and means that the number is not known.
            if (_number < 0)
                throw Error(95);
            d.target_face_number = _number;
        },
        _number);
}

bool Compute::target_changes_field(const IWorkMesh& _work_mesh, int _number)
{
    return Data::target_changes_weights(work_mesh_of(_work_mesh), _number);
}

void Compute::set_default_values() const
{
    OperationJournal::call("Verrix::CrossField::Compute::set_default_values", this);
    // Unlike the setters this is not wrapped, so error 55 arrives as an exception.
    impl_->active_data().set_default_values();
}

double Compute::curve_singularity_separation() const
{
    return impl_->active() ? impl_->data->curve_singularity_separation : Data::DEFAULT_SEPARATION;
}

int Compute::target_face_number() const
{
    return impl_->active() ? impl_->data->target_face_number : Data::DEFAULT_TARGET_FACE_NUMBER;
}

double Compute::curve_direction_influence() const
{
    return impl_->active() ? impl_->data->curve_direction_influence : Data::DEFAULT_INFLUENCE;
}

bool Compute::curve_force_regularity() const
{
    return impl_->active() ? impl_->data->curve_force_regularity : Data::DEFAULT_FORCE_REGULARITY;
}

double Compute::curve_smooth_angle() const
{
    return impl_->active() ? impl_->data->curve_smooth_angle : Data::DEFAULT_SMOOTH_ANGLE;
}

int Compute::min_interior_valence() const
{
    return impl_->active() ? impl_->data->min_interior_valence : Data::DEFAULT_MIN_INTERIOR_VALENCE;
}

int Compute::vertex_valence_min(int _vrtx_idx) const
{
    // The vertex is checked even when the operation is inactive, and error 51 is thrown because
    // the return type has no room for it.
    const int v = input_vertex(impl_->mesh, _vrtx_idx);
    if (impl_->active())
        return impl_->data->vertex_valence_min(v);
    // Without active data the general rule is repeated here with the default values. One halfedge
    // is enough to test, because the mesh library keeps a boundary vertex's outgoing halfedge on
    // the boundary; an isolated vertex counts as boundary too.
    const auto& m = impl_->mesh.mesh;
    const auto h = m.halfedge_handle(TriMesh::VertexHandle(v));
    const bool boundary = !h.is_valid() || !m.face_handle(h).is_valid();
    return boundary ? 2 : Data::DEFAULT_MIN_INTERIOR_VALENCE;
}

} // namespace Verrix::CrossField
