/*
 * Collects boundary edges, named by pairs of input vertices, and turns them into one new cut in
 * the mesh's symmetry data. Callers run prepare, then any mix of edge, edge_path and edges, then
 * commit or cancel. The modifying calls are journalled first and then forwarded to Impl, where
 * failures are thrown as Error codes; run turns these into the returned Outcome. Edges wait in a
 * list inside Impl, so the stored cuts are not touched until compute hands that list to add_cut.
 */
#include "Verrix/Symmetry/SymmetryAddCut.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/Journal/Record.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

namespace Verrix::Symmetry::Add {

class Cut::Impl : public Modify::ImplT<Symmetry::Data>
{
public:
    using ImplT::ImplT;

    void prepare() override
    {
        // The base call comes first because it throws when the mesh is already locked. A second
        // prepare during an active operation therefore leaves the collected edges as they are.
        ImplT::prepare();
        edge_list.clear();
        index = -1;
    }

    void edge(int _from, int _to)
    {
        check_active();
        const int vertex_count = static_cast<int>(mesh.input_vertices.size());
        // The range tests must precede the lookups, which use the two indices as subscripts. A
        // negative entry means that the input vertex has no mesh vertex, as for one that no
        // triangle uses.
        if (_from < 0 || _to < 0 || _from >= vertex_count || _to >= vertex_count ||
            mesh.input_vertices[_from] < 0 || mesh.input_vertices[_to] < 0)
            throw Error(51);
        const auto h = mesh.mesh.find_halfedge(TriMesh::VertexHandle(mesh.input_vertices[_from]),
                                               TriMesh::VertexHandle(mesh.input_vertices[_to]));
        if (!h.is_valid())
            throw Error(52);
        // Both half-edges of an edge lead to the same edge handle, so 0-1 and 1-0 collect the same
        // index.
        const auto eh = mesh.mesh.edge_handle(h);
        if (!mesh.mesh.is_boundary(eh))
            throw Error(54);
        // A repeated edge is appended again without harm: add_cut writes to a map keyed by edge,
        // so the second entry assigns the same cut.
        edge_list.push_back(eh.idx());
    }

    std::vector<int> edge_list;
    int index = -1;

protected:
    void compute() override
    {
        Progress::run_stage(Progress::add_symmetry_cuts_node(), [&] {
            // add_cut goes first: if it throws, as for an empty list, index keeps its value and
            // the cross field is not invalidated.
            index = data->add_cut(edge_list);
            mesh.invalidate_cross_field();
        });
    }

    void on_cancel() override
    {
        edge_list.clear();
        index = -1;
    }
};

namespace {

Outcome run(const std::function<void()>& _body, const char* _expression)
{
    Outcome result;
    return guarded_call(result, _body, _expression);
}

} // namespace

Cut::Cut(IWorkMesh& _work_mesh)
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(__FILE__);
        Journal::record_construction(_stream, "Verrix::Symmetry::Add::Cut::Cut", this, _work_mesh, "_work_mesh");
    });
    // Owned through a raw pointer and freed in the destructor; the deleted copy operations keep it
    // to one owner.
    impl_ = new Impl(_work_mesh);
}

Cut::~Cut()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.destroy("Verrix::Symmetry::Add::Cut::~Cut", Journal::key_of(this));
    });
    delete impl_;
}

Outcome Cut::prepare()
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Symmetry::Add::Cut::prepare", this);
    });
    return run([&] { impl_->prepare(); }, "impl_->prepare()");
}

bool Cut::active() const { return impl_->active(); }

Outcome Cut::edge(int _from_vrtx_idx, int _to_vrtx_idx)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Symmetry::Add::Cut::edge", this, _from_vrtx_idx,
                                     _to_vrtx_idx);
    });
    return run([&] { impl_->edge(_from_vrtx_idx, _to_vrtx_idx); }, "impl_->edge(_from_vrtx_idx, _to_vrtx_idx)");
}

Outcome Cut::edge_path(int _vrtx_nmbr, const int* _vrtx_indcs)
{
    Journal::record([&](Journal::Stream& _stream) {
        // A negative count is raised to 0 before the cast, which would otherwise make it a huge
        // unsigned length.
        Journal::ArgumentList arguments {
            Journal::argument_text(_stream, _vrtx_nmbr),
            Journal::record_array_argument(_stream, "_vrtx_indcs", static_cast<std::uint64_t>(std::max(_vrtx_nmbr, 0)),
                                           _vrtx_indcs)};
        _stream.check_method_call("Verrix::Symmetry::Add::Cut::edge_path", Journal::key_of(this), arguments);
    });
    return run(
        [&] {
            // Checked here as well as in edge, because a path of fewer than two vertices never
            // reaches edge and would succeed while inactive.
            impl_->check_active();
            if (_vrtx_nmbr > 0 && _vrtx_indcs == nullptr)
                throw Error(47);
            // n vertices give n - 1 edges, and the last is not joined to the first. A failing pair
            // ends the loop, but the edges before it stay collected.
            for (int i = 1; i < _vrtx_nmbr; ++i)
                impl_->edge(_vrtx_indcs[i - 1], _vrtx_indcs[i]);
        },
        "impl_->edge_path(_vrtx_nmbr, _vrtx_indcs)");
}

Outcome Cut::edges(int _edge_nmbr, const int* _vrtx_indcs)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {
            Journal::argument_text(_stream, _edge_nmbr),
            Journal::record_array_argument(_stream, "_vrtx_indcs",
                                           2 * static_cast<std::uint64_t>(std::max(_edge_nmbr, 0)), _vrtx_indcs)};
        _stream.check_method_call("Verrix::Symmetry::Add::Cut::edges", Journal::key_of(this), arguments);
    });
    return run(
        [&] {
            impl_->check_active();
            if (_edge_nmbr > 0 && _vrtx_indcs == nullptr)
                throw Error(47);
            for (int i = 0; i < _edge_nmbr; ++i)
                impl_->edge(_vrtx_indcs[2 * i], _vrtx_indcs[2 * i + 1]);
        },
        "impl_->edges(_edge_nmbr, _vrtx_indcs)");
}

// A commit that fails for lack of edges leaves the mesh locked, so the caller still has to cancel.
Outcome Cut::commit()
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Symmetry::Add::Cut::commit", this);
    });
    return run([&] { impl_->commit(); }, "impl_->commit()");
}

void Cut::cancel()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.call_method("Verrix::Symmetry::Add::Cut::cancel", Journal::key_of(this), Journal::ArgumentList());
    });
    impl_->cancel();
}

int Cut::index() const { return impl_->index; }

} // namespace Verrix::Symmetry::Add
