/*
 * Moves one singularity of a cross field to another vertex as a prepared change. The order is
 * prepare, set_from_vertex, set_to_vertex, then commit to carry the move out or cancel to drop it.
 * The two chosen vertices are kept in the implementation object between calls, and the setters
 * check each choice as it is made. The public methods pass each step to the journal and return the
 * failing ones' errors as an Outcome.
 */
#include "Verrix/Singularity/SingularityMoveSingle.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/CrossField/CrossFieldData.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Singularity/SingularityQuery.hh"

namespace Verrix::Singularity::Move {

class Single::Impl : public Modify::ImplT<CrossField::Data>
{
public:
    using ImplT::ImplT;

    void prepare() override
    {
        // Without a cross field there is nothing to move, so this is checked before the base class
        // prepares anything.
        if (*slot == nullptr)
            throw Error(87);
        ImplT::prepare();
    }

    void set_from_vertex(int _input)
    {
        check_active();
        const int v = CrossField::input_vertex(mesh, _input);
        // The target was checked against the current source, so the source is fixed once a target
        // is set. Until then a further call replaces it.
        if (to_vertex != -1)
            throw Error(74);
        if (!data->is_singular(v))
            throw Error(72);
        from_vertex = v;
    }

    void set_to_vertex(int _input, Info& _info)
    {
        check_active();
        const int v = CrossField::input_vertex(mesh, _input);
        if (from_vertex == -1)
            throw Error(73);
        // The check needs both ends, hence the source first. If it throws, the assignment below is
        // skipped and an earlier target stays; a later valid target replaces it.
        data->check_singularity_move(from_vertex, v, _info);
        to_vertex = v;
    }

    // For both fields -1 means not chosen yet.
    int from_vertex = -1;
    int to_vertex = -1;

protected:
    void compute() override
    {
        // A move needs both ends: without a target it is not permitted, and nothing changes.
        if (to_vertex == -1)
            throw Error(71);
        data->move_singularity(from_vertex, to_vertex);
        // Reached only when the move did not throw. Clearing both ends means the next move has to
        // choose its vertices again.
        from_vertex = to_vertex = -1;
        mesh.invalidate_map();
    }
    void on_cancel() override { from_vertex = to_vertex = -1; }
};

Single::Single(IWorkMesh& _work_mesh)
    : impl_(new Impl(_work_mesh))
{
    OperationJournal::construction(__FILE__, "Verrix::Singularity::Move::Single::Single", this, _work_mesh);
}

Single::~Single()
{
    // Recorded before the implementation is deleted, while the object is still whole.
    OperationJournal::destruction("Verrix::Singularity::Move::Single::~Single", this);
    delete impl_;
}

Outcome Single::prepare()
{
    return OperationJournal::checked_member(
        "Verrix::Singularity::Move::Single::prepare", this, "impl_->prepare()", [&] { impl_->prepare(); });
}

bool Single::active() const { return impl_->active(); }

Outcome Single::commit()
{
    return OperationJournal::checked_member(
        "Verrix::Singularity::Move::Single::commit", this, "impl_->commit()", [&] { impl_->commit(); });
}

void Single::cancel()
{
    OperationJournal::call("Verrix::Singularity::Move::Single::cancel", this);
    impl_->cancel();
}

Outcome Single::set_from_vertex(int _from_vrt_idx)
{
    return OperationJournal::checked_member(
        "Verrix::Singularity::Move::Single::set_from_vertex", this, "impl_->set_from_vertex(_from_vrt_idx)",
        [&] { impl_->set_from_vertex(_from_vrt_idx); }, _from_vrt_idx);
}

Outcome Single::set_to_vertex(int _to_vrt_idx, Info& _to_snglr)
{
    // The caller's Info object is unknown to the journal, so a declaration for a fresh variable is
    // written first and its name tied to the object's address. The recorded call then has a
    // variable to pass for the output argument.
    Journal::record([&](Journal::Stream& _stream) {
        const std::string name = _stream.unique_name("sngl_info");
        _stream.impl() << "Verrix::Singularity::Info " << name << ";\n";
        _stream.set_name(Journal::key_of(&_to_snglr), name.c_str());
        Journal::ArgumentList arguments { Journal::argument_text(_stream, _to_vrt_idx), Journal::Argument { name, 1 } };
        _stream.check_method_call("Verrix::Singularity::Move::Single::set_to_vertex", Journal::key_of(this), arguments);
    });
    Outcome result;
    return guarded_call(
        result, [&] { impl_->set_to_vertex(_to_vrt_idx, _to_snglr); }, "impl_->set_to_vertex(_to_vrt_idx, _to_snglr)");
}

} // namespace Verrix::Singularity::Move
