/*
 * Forwards the public quad mesh calls to an Impl, which holds the levels and the extracted result,
 * and turns errors thrown there into Outcome values. Setters and extract change that Impl; the
 * queries read from it. Most array queries let Impl fill a vector of its own element type, then
 * convert the values into the caller's storage, so index types are checked against the vertex
 * count before indices are narrowed. The templates are instantiated at the end for a fixed set of
 * types that has to agree with the header.
 */
#include "Verrix/Export/ExportQuadMesh.hh"

#include "Verrix/Base/ArrayTImpl.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/DirectionField/OperationJournal.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"

#include <limits>

namespace Verrix::Export {

namespace {

// Compares as 64-bit unsigned values, so a negative count becomes huge and is refused as well. For
// unsigned short a mesh of 65535 vertices passes and one of 65536 throws.
template <typename Index> void check_index_type(int _vertex_count)
{
    if (std::uint64_t(_vertex_count) > std::uint64_t(std::numeric_limits<Index>::max()) ||
        std::uint64_t(_vertex_count) > std::uint64_t(std::numeric_limits<int>::max()))
        throw Error(int(Outcome::INDEX_TYPE_SIZE_INSUFFICIENT));
}

// Casts without a range check, so check_index_type has to run first, and _out needs room for
// _in.size() elements.
template <typename Index, typename Out> void copy_indices(const std::vector<int>& _in, Out* _out)
{
    for (std::size_t i = 0; i < _in.size(); ++i)
        _out[i] = static_cast<Index>(_in[i]);
}

// Coordinates stay in double through the change to the caller's frame and are narrowed to Real
// last. Writes three values per vertex, in vertex order.
template <typename Real> void write_positions(const QuadMesh::Impl& _impl, Real* _out)
{
    std::vector<Vector3T<double>> points;
    _impl.vertex_positions(points);
    for (const auto& p : points) {
        const Vector3T<double> q = _impl.work_mesh().to_input(TriMesh::Point(p.x, p.y, p.z));
        *_out++ = static_cast<Real>(q.x);
        *_out++ = static_cast<Real>(q.y);
        *_out++ = static_cast<Real>(q.z);
    }
}

} // namespace

// A constructor has no Outcome to return, so an error thrown while Impl is built reaches the
// caller, and the journal entry is then not made.
QuadMesh::QuadMesh(const IWorkMesh& _work_mesh) : work_mesh_(&_work_mesh), impl_(new Impl(work_mesh_of(_work_mesh)))
{
    OperationJournal::construction(__FILE__, "Verrix::Export::QuadMesh::QuadMesh", this, _work_mesh);
}

QuadMesh::~QuadMesh()
{
    OperationJournal::destruction("Verrix::Export::QuadMesh::~QuadMesh", this);
    delete impl_;
}

Outcome QuadMesh::set_refinement_level(int _rfnm_lvl)
{
    return OperationJournal::checked_member("Verrix::Export::QuadMesh::set_refinement_level", this,
                                            "impl_->set_refinement_level(_rfnm_lvl)",
                                            [&] { impl_->set_refinement_level(_rfnm_lvl); }, _rfnm_lvl);
}

int QuadMesh::refinement_level() const { return impl_->refinement_level; }

Outcome QuadMesh::set_sample_level(int _smpl_lvl)
{
    return OperationJournal::checked_member("Verrix::Export::QuadMesh::set_sample_level", this,
                                            "impl_->set_sample_level(_smpl_lvl)",
                                            [&] { impl_->set_sample_level(_smpl_lvl); }, _smpl_lvl);
}

Outcome QuadMesh::set_curve_density_level(int _ftre_dnst_lvl)
{
    return OperationJournal::checked_member("Verrix::Export::QuadMesh::set_curve_density_level", this,
                                            "impl_->set_curve_density_level(_ftre_dnst_lvl)",
                                            [&] { impl_->set_curve_density_level(_ftre_dnst_lvl); }, _ftre_dnst_lvl);
}

// The guarded call is nested inside the usage tracking, so the tracked function hands back an
// Outcome for an error thrown by Impl.
Outcome QuadMesh::extract()
{
    OperationJournal::checked_call("Verrix::Export::QuadMesh::extract", this);
    Outcome result;
    return track_usage(result, "Verrix::Export::QuadMesh::extract",
                       [&] { return guarded_call(result, [&] { impl_->extract(); }, "impl_->extract()"); });
}

// The array is resized before the pointer overload makes its checks, so a failed call can still
// change its size. The product is formed in 64 bits because four times the quad count may exceed
// int.
template <typename Index> Outcome QuadMesh::quad_indices(ArrayT<Index>& _quad_indcs) const
{
    _quad_indcs.resize(4 * std::uint64_t(impl_->quad_number()));
    return quad_indices(_quad_indcs.data());
}

template <typename Index> Outcome QuadMesh::quad_indices(Index* _quad_indcs) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            // The order of the checks decides which code is reported when several apply. The
            // caller's storage is not written until Impl has delivered the complete list.
            impl_->check_extracted();
            check_index_type<Index>(impl_->vertex_number());
            if (_quad_indcs == nullptr)
                throw Error(int(Outcome::ARRAY_BEGIN_NULL));
            std::vector<int> indices;
            impl_->quad_indices(indices);
            copy_indices<Index>(indices, _quad_indcs);
        },
        "impl_->quad_indices(_quad_indcs)");
}

template <typename Real> Outcome QuadMesh::vertex_positions(ArrayT<Real>& _coords) const
{
    _coords.resize(3 * std::uint64_t(impl_->vertex_number()));
    return vertex_positions(_coords.data());
}

// Hands the vectors on as one flat run of numbers, which relies on x, y and z lying next to each
// other without padding. An empty array has no first element to point at, so null is passed and
// the pointer overload reports ARRAY_BEGIN_NULL for an extracted mesh.
template <typename Real> Outcome QuadMesh::vertex_positions(ArrayT<Vector3T<Real>>& _pstns) const
{
    _pstns.resize(std::uint64_t(impl_->vertex_number()));
    return vertex_positions(_pstns.size() == 0 ? static_cast<Real*>(nullptr) : &_pstns[0].x);
}

template <typename Real> Outcome QuadMesh::vertex_positions(Real* _coords) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            impl_->check_extracted();
            if (_coords == nullptr)
                throw Error(int(Outcome::ARRAY_BEGIN_NULL));
            write_positions(*impl_, _coords);
        },
        "impl_->vertex_positions(_coords)");
}

// The number of curve edges is known only once Impl has listed them, so the array is resized
// inside the guarded call and keeps its contents when an earlier step throws.
template <typename Index> Outcome QuadMesh::curve_edge_indices(ArrayT<Index>& _crve_edge_indcs) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            impl_->check_extracted();
            check_index_type<Index>(impl_->vertex_number());
            std::vector<int> indices;
            impl_->curve_edges(indices);
            _crve_edge_indcs.resize(indices.size());
            copy_indices<Index>(indices, _crve_edge_indcs.data());
        },
        "impl_->curve_edge_indices(_crve_edge_indcs)");
}

template <typename Index>
Outcome QuadMesh::symmetry_cut_edge_indices(int _cut_indx, ArrayT<Index>& _cut_edge_indcs) const
{
    // Journalled before the work starts, with the output array as a named reference, so the entry
    // does not depend on how the call ends.
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {Journal::argument_text(_stream, _cut_indx),
                                         Journal::journal_reference_argument(_stream, _cut_edge_indcs, "_cut_edge_indcs")};
        _stream.check_method_call("Verrix::Export::QuadMesh::symmetry_cut_edge_indices", Journal::key_of(this), arguments);
    });
    Outcome result;
    return guarded_call(
        result,
        [&] {
            std::vector<int> indices;
            // Impl judges the cut index first, so a bad index is reported ahead of an index type
            // that is too small.
            impl_->symmetry_cut_edges(_cut_indx, indices);
            check_index_type<Index>(impl_->vertex_number());
            _cut_edge_indcs.resize(indices.size());
            copy_indices<Index>(indices, _cut_edge_indcs.data());
        },
        "impl_->symmetry_cut_edge_indices(_cut_indx, _cut_edge_indcs)");
}

int QuadMesh::symmetry_cut_number() const
{
    OperationJournal::call("Verrix::Export::QuadMesh::symmetry_cut_number", this);
    return impl_->symmetry_cut_number();
}

Outcome QuadMesh::map_vertex_fixed_indices(ArrayT<PairT<int, int>>& _vrtx_indx_pairs) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            impl_->check_extracted();
            _vrtx_indx_pairs.resize(impl_->fixed_vertices.size());
            std::size_t i = 0;
            for (const auto& [work, quad] : impl_->fixed_vertices)
                _vrtx_indx_pairs[i++] = PairT<int, int> {work, quad};
        },
        "impl_->map_vertex_fixed_indices(_vrtx_indx_pairs)");
}

// This and the next two queries return plain numbers without a guarded call, so an error thrown by
// Impl would reach the caller.
int QuadMesh::quad_number() const { return impl_->quad_number(); }

int QuadMesh::vertex_number() const { return impl_->vertex_number(); }

int QuadMesh::quad_progenitor_any(int _quad_idx) const { return impl_->quad_progenitor_any(_quad_idx); }

template <typename T> Outcome QuadMesh::quad_corner_progenitors(ArrayT<QuadPointMapT<T>>& _quad_crnrs) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            std::vector<QuadPointMapT<T>> corners;
            impl_->quad_corner_progenitors(corners);
            _quad_crnrs.resize(corners.size());
            for (std::size_t i = 0; i < corners.size(); ++i)
                _quad_crnrs[i] = corners[i];
        },
        "impl_->quad_corner_progenitors(_quad_crnrs)");
}

template <typename T> Outcome QuadMesh::evaluate(int _quad_idx, double _u, double _v, Vector3T<T>& _pstn) const
{
    Outcome result;
    return guarded_call(
        result,
        [&] {
            // The result goes through a local, so _pstn keeps its old value when the evaluation
            // throws.
            const Vector3T<double> p = impl_->evaluate(_quad_idx, _u, _v);
            _pstn = Vector3T<T> {static_cast<T>(p.x), static_cast<T>(p.y), static_cast<T>(p.z)};
        },
        "_pstn = impl_->evaluate(_quad_idx, _u, _v)");
}

Outcome QuadMesh::save(const char* _flnm, bool _smpls) const
{
    OperationJournal::checked_call("Verrix::Export::QuadMesh::save", this, _flnm, _smpls);
    Outcome result;
    // A null name is replaced before it reaches Impl, while the journal call above gets the
    // pointer as passed.
    return guarded_call(result, [&] { impl_->save(_flnm ? _flnm : "", _smpls); }, "impl_->save(_flnm, _smpls)");
}

// The member templates are defined in this source file and declared extern in the header, so a
// type added to one list must be added to the other or callers fail to link.
#define VERRIX_QUAD_INDEX(I)                                                                                     \
    template VERRIX_API Outcome QuadMesh::quad_indices<I>(ArrayT<I>&) const;                                    \
    template VERRIX_API Outcome QuadMesh::quad_indices<I>(I*) const;                                            \
    template VERRIX_API Outcome QuadMesh::curve_edge_indices<I>(ArrayT<I>&) const;                              \
    template VERRIX_API Outcome QuadMesh::symmetry_cut_edge_indices<I>(int, ArrayT<I>&) const;
#define VERRIX_QUAD_REAL(R)                                                                                      \
    template VERRIX_API Outcome QuadMesh::quad_corner_progenitors<R>(ArrayT<QuadPointMapT<R>>&) const;          \
    template VERRIX_API Outcome QuadMesh::evaluate<R>(int, double, double, Vector3T<R>&) const;                 \
    template VERRIX_API Outcome QuadMesh::vertex_positions<R>(ArrayT<R>&) const;                                \
    template VERRIX_API Outcome QuadMesh::vertex_positions<R>(ArrayT<Vector3T<R>>&) const;                      \
    template VERRIX_API Outcome QuadMesh::vertex_positions<R>(R*) const;
VERRIX_QUAD_INDEX(unsigned short)
VERRIX_QUAD_INDEX(int)
VERRIX_QUAD_INDEX(unsigned int)
VERRIX_QUAD_REAL(float)
VERRIX_QUAD_REAL(double)

} // namespace Verrix::Export

namespace Verrix {
// Explicit instantiation has to stand in a namespace enclosing the template, hence the return to
// Verrix; the member definitions come from ArrayTImpl.hh.
template class ArrayT<Export::QuadMesh::QuadPointMapT<float>>;
template class ArrayT<Export::QuadMesh::QuadPointMapT<double>>;
} // namespace Verrix
