/*
 * Adds curves to a work mesh as one transaction and ties mesh edges to them. Each public call that
 * changes the batch is written to the journal first and then passed to `Impl`, where errors are
 * thrown as numbers and come back through `guarded_call` as an `Outcome`. Prepare saves the vertex
 * positions and curve segments; after that, edges are collected, definitions added and vertices
 * assigned in the order of the calls. Commit marks the collected edges as features, while cancel
 * restores the saved state and drops the definitions added since prepare.
 */
#include "Verrix/Curve/CurveAddBatch.hh"

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/ModifyImplT.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveCircle.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/Curve/CurveFiles.hh"
#include "Verrix/Journal/Record.hh"
#include "Verrix/Progress/Context.hh"

#include <cstdint>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

namespace Verrix::Curve::Add {

namespace {

// The companion of a curve file: "Vertices:" with imported vertex indices, "Parameters:" with one curve
// parameter per vertex, as white-space separated tokens. Refuses (error 1, one line on standard error) when
// a keyword is missing or the two lists differ in length.
void read_companion(const std::string& _name, std::vector<int>& _vertices, std::vector<double>& _parameters)
{
    std::ifstream in(_name);
    // The classic locale fixes the point as decimal separator, whatever global locale the host
    // program has set. It must be in place before the first number is read.
    in.imbue(std::locale::classic());
    if (!in)
        Files::refuse(_name.c_str(), "the companion cannot be read");
    std::string word;
    ::Progress::checkpoint();
    if (!(in >> word) || word != "Vertices:")
        Files::refuse(_name.c_str(), "the companion does not start with \"Vertices:\"");
    // Reads until a token is not an integer, normally the next keyword. The "P" of "Parameters:"
    // stops the extraction without being consumed, so the whole word can still be read.
    for (int v; in >> v;)
        _vertices.push_back(v);
    // The failed integer read left the stream in a failed state, in which every further read would
    // fail. At the end of the file the next read fails again and the missing keyword is reported.
    in.clear();
    ::Progress::checkpoint();
    if (!(in >> word) || word != "Parameters:")
        Files::refuse(_name.c_str(), "no \"Parameters:\" after the vertex list of the companion");
    // Ends at the end of the file or at the first token that is not a number. A list cut short,
    // say 3 vertices but 2 parameters, is caught by the size comparison.
    for (double t; in >> t;)
        _parameters.push_back(t);
    if (_vertices.size() != _parameters.size())
        Files::refuse(_name.c_str(), "the companion lists " + std::to_string(_vertices.size()) + " vertices and " +
                                         std::to_string(_parameters.size()) + " parameters");
}

// Control points a b_spline call reads, or -1 for arguments refused before anything is read.
std::int64_t b_spline_point_number(int _degree, int _knot_number, const double* _knots, const Vector3d* _points,
                                   bool _periodic)
{
    // The sum is formed in 64 bits because twice a large degree would overflow an int. Degree 3
    // needs at least 8 knots, which gives 8 - 3 - 1 = 4 points, or 8 - 3 + 1 = 6 if periodic.
    // Accepted arguments give at least 2 points, so -1 cannot be mistaken for a count.
    if (_degree < 1 || std::int64_t(_knot_number) < 2 * std::int64_t(_degree) + 2 || _knots == nullptr ||
        _points == nullptr)
        return -1;
    return std::int64_t(_knot_number) - _degree + (_periodic ? 1 : -1);
}

} // namespace

// Holds the state of one batch between prepare and commit or cancel. The vertex positions are
// backed up in a property on the mesh itself, so whoever adds it must also remove it; the segments
// are kept in a vector here.
class Batch::Impl : public Modify::ImplT<Data>
{
public:
    using ImplT::ImplT;

    ~Impl() override
    {
        // Cancel has to run here, since a call from the base destructor would no longer reach this
        // class's `on_cancel`. The removal after it covers a committed batch, whose backup is
        // still on the mesh.
        cancel();
        remove_backup();
    }

    void prepare() override
    {
        // Comes first so that a refused prepare, for example while this batch is active, throws
        // before any counter, edge or backup is touched.
        ImplT::prepare();
        number = 0;
        changed = false;
        // A previous commit leaves its backup property on the mesh. It must go before
        // `add_property` overwrites the handle, or it could no longer be removed.
        remove_backup();
        edge_list.clear();
        TriMesh& m = mesh.mesh;
        m.add_property(backup);
        // Set before the copying starts, so that the property is still removed if a later step
        // throws.
        backup_added = true;
        for (auto v : m.vertices())
            m.property(backup, v) = m.point(v);
        segment_backup = data->segments();
    }

    int vertex_of(int _index) const
    {
        // Translates an index of the imported vertices to one of the work mesh. A negative entry
        // in the table means the input vertex has no counterpart and is refused like an index out
        // of range. The sign is tested first because the cast would turn -1 into a huge number.
        if (_index < 0 || std::size_t(_index) >= mesh.input_vertices.size() || mesh.input_vertices[_index] < 0)
            throw Error(51);
        return mesh.input_vertices[_index];
    }

    void edge(int _from, int _to)
    {
        check_active();
        const int a = vertex_of(_from), b = vertex_of(_to);
        const auto h = mesh.mesh.find_halfedge(TriMesh::VertexHandle(a), TriMesh::VertexHandle(b));
        if (!h.is_valid())
            throw Error(52);
        // Stores the undirected edge, so naming the two vertices in either order records the same
        // index. Vertices not joined by an edge were refused with error 52.
        edge_list.push_back(mesh.mesh.edge_handle(h).idx());
    }

    void edges(const int* _indices, int _count)
    {
        check_active();
        if (_count > 0 && _indices == nullptr)
            throw Error(1);
        // The indices come in pairs, from and to, and are widened before doubling to avoid int
        // overflow. If a pair is refused, the edges of the pairs before it stay in the list. A
        // count of zero or less adds nothing.
        for (int i = 0; i < _count; ++i)
            edge(_indices[2 * std::size_t(i)], _indices[2 * std::size_t(i) + 1]);
    }

    const IDefine* b_spline(int _degree, int _knot_number, const double* _knots, const Vector3d* _points,
                            const double* _weights, bool _periodic)
    {
        check_active();
        // The number of control points follows from the knots, so the caller must supply that many
        // in `_points`. Only the points are mapped with the mesh's transform; knots and weights
        // are passed on as given.
        const std::int64_t n = b_spline_point_number(_degree, _knot_number, _knots, _points, _periodic);
        if (n < 0)
            throw Error(1);
        const Invariance::Transform transform = Invariance::transform_of(mesh);
        std::vector<Vector3d> mapped(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < mapped.size(); ++i)
            mapped[i] = Files::snap_point(_points[i], transform);
        return add(std::make_unique<BSpline>(_degree, _knot_number, _knots, mapped.data(), _weights, _periodic));
    }

    const IDefine* circle(const Vector3d& _center, const Vector3d& _major, const Vector3d& _minor)
    {
        check_active();
        const Invariance::Transform transform = Invariance::transform_of(mesh);
        // The centre is a position and the two radii are vectors, so they go through different
        // mappings.
        return add(std::make_unique<Circle>(Files::snap_point(_center, transform),
                                            Files::snap_direction(_major, transform),
                                            Files::snap_direction(_minor, transform)));
    }

    void assign(const IDefine* _definition, int _count, const int* _indices, const double* _parameters)
    {
        check_active();
        const TriMesh& m = mesh.mesh;
        // Assigning can move vertices, so their positions are noted first and compared exactly
        // afterwards. Indices without a work-mesh vertex are skipped here and left to
        // `data->assign` to judge.
        std::vector<std::pair<int, TriMesh::Point>> before;
        if (_indices != nullptr)
            for (int i = 0; i < _count; ++i) {
                const int k = _indices[i];
                if (k >= 0 && std::size_t(k) < mesh.input_vertices.size() && mesh.input_vertices[k] >= 0)
                    before.emplace_back(mesh.input_vertices[k], m.point(TriMesh::VertexHandle(mesh.input_vertices[k])));
            }
        data->assign(edge_list, _definition, _count, _indices, _parameters);
        for (const auto& [v, p] : before)
            if (m.point(TriMesh::VertexHandle(v)) != p)
                changed = true;
    }

    void file(const char* _name)
    {
        check_active();
        ::Progress::checkpoint();
        if (_name == nullptr)
            throw Error(1);
        auto curve = std::make_unique<BSpline>(_name, Invariance::transform_of(mesh));
        std::string companion = _name;
        // Replaces what follows the last dot, so "wing.abc" leads to "wing.cdm" beside it.
        companion.replace(companion.rfind('.') + 1, std::string::npos, "cdm");
        std::vector<int> vertices;
        std::vector<double> parameters;
        read_companion(companion, vertices, parameters);
        // The curve is added only after both files have been read, so an unreadable companion
        // leaves no definition behind. From here on the raw pointer is used, since ownership has
        // passed on.
        const IDefine* definition = add(std::move(curve));
        // A failed assignment keeps the curve owned and counted.
        assign(definition, int(vertices.size()), vertices.data(), parameters.data());
    }

    void set_assign_tolerance(double _value)
    {
        check_active();
        data->set_assign_tolerance(_value);
    }

    // Definitions added since the last prepare. The count survives a commit and tells cancel how
    // many to drop from the end.
    int number = 0;
    // Becomes true once an assignment has moved a vertex, and stays so until the next prepare or a
    // cancel.
    bool changed = false;
    std::vector<int> edge_list;

protected:
    void compute() override
    {
        ::Progress::run_stage(::Progress::add_curves_node(), [&] {
            ::Progress::checkpoint();
            // Feature flags are set only here, so cancelling an active batch has none to undo.
            // Curvature is invalidated even if no vertex moved.
            TriMesh& m = mesh.mesh;
            for (int e : edge_list)
                m.status(TriMesh::EdgeHandle(e)).set_feature(true);
            mesh.invalidate_curvature();
        });
    }

    void on_cancel() override
    {
        TriMesh& m = mesh.mesh;
        if (backup_added) {
            // The status may be read only if the mesh carries that property. Deleted and hidden
            // vertices are left where they are.
            const bool status = m.has_vertex_status();
            for (auto v : m.vertices()) {
                if (status && (m.status(v).deleted() || m.status(v).hidden()))
                    continue;
                m.set_point(v, m.property(backup, v));
            }
        }
        // The segments go back first, so that those made in this batch are gone before the
        // definitions they were assigned to are dropped. `number` must still hold its count at
        // that point and is cleared after.
        data->restore_segments(segment_backup);
        data->drop_last_definitions(number);
        number = 0;
        changed = false;
        remove_backup();
        edge_list.clear();
    }

private:
    const IDefine* add(std::unique_ptr<IDefine> _definition)
    {
        // The data takes over the pointer, and the caller gets it only for reference. Each
        // addition must be counted, because cancel removes exactly the last `number` definitions.
        IDefine* d = _definition.release();
        data->add_definition(d);
        ++number;
        return d;
    }

    void remove_backup()
    {
        // The flag tells whether the handle refers to a property on the mesh, which makes a second
        // call harmless. Shrinking asks for the memory back, which clearing alone would keep.
        if (backup_added)
            mesh.mesh.remove_property(backup);
        backup_added = false;
        segment_backup.clear();
        segment_backup.shrink_to_fit();
    }

    // Meaningful only while `backup_added` is true.
    OpenMesh::VPropHandleT<TriMesh::Point> backup;
    bool backup_added = false;
    std::vector<Segment> segment_backup;
};

namespace {

Outcome run(const std::function<void()>& _body, const char* _expression)
{
    Outcome result;
    return guarded_call(result, _body, _expression);
}

// A negative count becomes 0 instead of wrapping to an enormous unsigned length, so the journal is
// not asked to read an array for it.
std::uint64_t count_of(std::int64_t _n) { return _n > 0 ? std::uint64_t(_n) : 0; }

} // namespace

Batch::Batch(IWorkMesh& _work_mesh)
{
    // The construction is recorded under the object's address, the key by which later records
    // refer to it.
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(__FILE__);
        Journal::record_construction(_stream, "Verrix::Curve::Add::Batch::Batch", this, _work_mesh, "_work_mesh");
    });
    impl_ = new Impl(_work_mesh);
}

Batch::~Batch()
{
    Journal::record(
        [&](Journal::Stream& _stream) { _stream.destroy("Verrix::Curve::Add::Batch::~Batch", Journal::key_of(this)); });
    // Deleting the implementation cancels a batch that is still active.
    delete impl_;
}

Outcome Batch::prepare()
{
    // Recording comes before running, so calls that are then refused are in the journal too.
    Journal::record(
        [&](Journal::Stream& _stream) { Journal::record_checked_call(_stream, "Verrix::Curve::Add::Batch::prepare", this); });
    return run([&] { impl_->prepare(); }, "impl_->prepare()");
}

bool Batch::active() const { return impl_->active(); }

Outcome Batch::commit()
{
    Journal::record(
        [&](Journal::Stream& _stream) { Journal::record_checked_call(_stream, "Verrix::Curve::Add::Batch::commit", this); });
    Outcome result;
    return track_usage(result, "Verrix::Curve::Add::Batch::commit",
                       [&] { return guarded_call(result, [&] { impl_->commit(); }, "impl_->commit()"); });
}

void Batch::cancel()
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.call_method("Verrix::Curve::Add::Batch::cancel", Journal::key_of(this), Journal::ArgumentList());
    });
    // Runs without `guarded_call` and returns nothing, so an exception here would reach the
    // caller.
    impl_->cancel();
}

Outcome Batch::edge(int _from_vrtx_idx, int _to_vrtx_idx)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Curve::Add::Batch::edge", this, _from_vrtx_idx, _to_vrtx_idx);
    });
    return run([&] { impl_->edge(_from_vrtx_idx, _to_vrtx_idx); }, "impl_->edge(_from_vrtx_idx, _to_vrtx_idx)");
}

Outcome Batch::edges(int _edge_nmbr, const int* _vrtx_indcs)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {
            Journal::argument_text(_stream, _edge_nmbr),
            Journal::record_array_argument(_stream, "_vrtx_indcs", 2 * count_of(_edge_nmbr), _vrtx_indcs)};
        _stream.check_method_call("Verrix::Curve::Add::Batch::edges", Journal::key_of(this), arguments);
    });
    return run([&] { impl_->edges(_vrtx_indcs, _edge_nmbr); }, "impl_->edges(_vrtx_indcs, _edge_nmbr)");
}

Outcome Batch::b_spline(const IDefine*& _bspl, int _degr, int _knts_nmbr, const double* _knts, const Vector3d* _pnts,
                        const double* _wghts, bool _prdc)
{
    // Cleared before anything else, so that the caller holds null after any failure.
    _bspl = nullptr;
    std::string booked;
    Journal::record([&](Journal::Stream& _stream) {
        // Arguments refused before anything is read are recorded without their arrays.
        const std::int64_t n = b_spline_point_number(_degr, _knts_nmbr, _knts, _pnts, _prdc);
        // The name is reserved now because the record needs it, but the address it stands for is
        // known only after the call. It is bound to the object on success; an empty string means
        // nothing was recorded.
        booked = _stream.book_name("_bspl");
        Journal::ArgumentList arguments {
            Journal::record_referenced_pointer(_stream, _bspl, booked.c_str()),
            Journal::argument_text(_stream, _degr),
            Journal::argument_text(_stream, _knts_nmbr),
            Journal::record_array_argument(_stream, "_knts", n < 0 ? 0 : count_of(_knts_nmbr), n < 0 ? nullptr : _knts),
            Journal::record_array_argument(_stream, "_pnts", count_of(n), n < 0 ? nullptr : _pnts),
            Journal::record_array_argument(_stream, "_wghts", count_of(n), n < 0 ? nullptr : _wghts),
            Journal::argument_text(_stream, _prdc)};
        _stream.check_method_call("Verrix::Curve::Add::Batch::b_spline", Journal::key_of(this), arguments);
    });
    const IDefine* made = nullptr;
    Outcome result = run([&] { made = impl_->b_spline(_degr, _knts_nmbr, _knts, _pnts, _wghts, _prdc); },
                         "_bspl = impl_->b_spline(_degr, _knts_nmbr, _knts, _pnts, _wghts, _prdc)");
    if (result.ok()) {
        _bspl = made;
        Journal::record([&](Journal::Stream& _stream) {
            if (!booked.empty())
                _stream.set_name(Journal::key_of(made), booked.c_str());
        });
    }
    return result;
}

Outcome Batch::circle(const IDefine*& _crcl, const Vector3d& _cntr, const Vector3d& _maj_r, const Vector3d& _min_r)
{
    _crcl = nullptr;
    std::string booked;
    Journal::record([&](Journal::Stream& _stream) {
        booked = _stream.book_name("_crcl");
        Journal::ArgumentList arguments {Journal::record_referenced_pointer(_stream, _crcl, booked.c_str()),
                                         Journal::argument_text(_stream, _cntr), Journal::argument_text(_stream, _maj_r),
                                         Journal::argument_text(_stream, _min_r)};
        _stream.check_method_call("Verrix::Curve::Add::Batch::circle", Journal::key_of(this), arguments);
    });
    const IDefine* made = nullptr;
    Outcome result =
        run([&] { made = impl_->circle(_cntr, _maj_r, _min_r); }, "_crcl = impl_->circle(_cntr, _maj_r, _min_r)");
    // As with the spline, the pointer and its journal name are set only on success.
    if (result.ok()) {
        _crcl = made;
        Journal::record([&](Journal::Stream& _stream) {
            if (!booked.empty())
                _stream.set_name(Journal::key_of(made), booked.c_str());
        });
    }
    return result;
}

Outcome Batch::assign(const IDefine* _defn, int _vrtx_nmbr, const int* _vrtx_indcs, const double* _vrtx_prmts)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::Argument definition {"nullptr", 1};
        if (_defn != nullptr) {
            // A definition already known to the journal is written under its existing name. Any
            // other non-null one gets a new name, which is bound at once so that later calls find
            // it.
            if (const char* name = _stream.find_name(Journal::key_of(_defn))) {
                definition = Journal::Argument {name, 1};
            } else {
                const std::string booked = _stream.book_name("_defn");
                definition = Journal::record_referenced_pointer(_stream, _defn, booked.c_str());
                _stream.set_name(Journal::key_of(_defn), booked.c_str());
            }
        }
        Journal::ArgumentList arguments {
            definition, Journal::argument_text(_stream, _vrtx_nmbr),
            Journal::record_array_argument(_stream, "_vrtx_indcs", count_of(_vrtx_nmbr), _vrtx_indcs),
            Journal::record_array_argument(_stream, "_vrtx_prmts", count_of(_vrtx_nmbr), _vrtx_prmts)};
        _stream.check_method_call("Verrix::Curve::Add::Batch::assign", Journal::key_of(this), arguments);
    });
    return run([&] { impl_->assign(_defn, _vrtx_nmbr, _vrtx_indcs, _vrtx_prmts); },
               "impl_->assign(_defn, _vrtx_nmbr, _vrtx_indcs, _vrtx_prmts)");
}

Outcome Batch::file(const char* _flnm)
{
    // Recorded with the name as given, so that a replay reads the same curve.
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Curve::Add::Batch::file", this, _flnm);
    });
    return run([&] { impl_->file(_flnm); }, "impl_->file(_flnm)");
}

Outcome Batch::set_assign_tolerance(double _asgn_tol)
{
    Journal::record([&](Journal::Stream& _stream) {
        Journal::record_checked_call(_stream, "Verrix::Curve::Add::Batch::set_assign_tolerance", this, _asgn_tol);
    });
    return run([&] { impl_->set_assign_tolerance(_asgn_tol); }, "impl_->set_assign_tolerance(_asgn_tol)");
}

// Data is consulted only while the batch is active; 0.0 stands for an inactive one.
double Batch::assign_tolerance() const { return impl_->active() ? impl_->data->assign_tolerance() : 0.0; }

int Batch::number() const { return impl_->number; }

bool Batch::mesh_changed() const { return impl_->changed; }

} // namespace Verrix::Curve::Add
