/*
 * Ties mesh edges to curve definitions through one segment per edge, which maps a local position
 * from 0 to 1 onto a range of curve parameters. assign does the fitting: it translates the
 * imported vertices, finds the halfedges between them, settles the parameters and checks the
 * distances, and only then moves vertices and writes segments. The segments live in an edge
 * property created on first use; until then the readers report straight edges. Segments point to
 * definitions without owning them, so a definition must be unlinked before it is deleted.
 */
#include "Verrix/Curve/CurveData.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Verrix::Curve {

namespace {

TriMesh::Point to_point(const Vector3d& _v) { return {_v.x, _v.y, _v.z}; }
Vector3d to_vector(const TriMesh::Point& _p) { return {_p[0], _p[1], _p[2]}; }

} // namespace

Segment Segment::oriented(int _h) const
{
    if (_h == halfedge)
        return *this;
    // `_h` must be the other halfedge of the same edge, which is not checked. A segment on
    // halfedge 4 with parameters 0.2 and 0.8 reads 0.8 and 0.2 from halfedge 5.
    return Segment {_h, definition, t1, t0};
}

TriMesh::Point Segment::point(const WorkMesh& _mesh, double _x) const
{
    // Interpolates the parameter, not the position: t0 = 1, t1 = 3 and `_x` = 0.25 evaluate the
    // curve at 1.5.
    if (definition != nullptr)
        return to_point(definition->evaluate((1.0 - _x) * t0 + _x * t1));
    const TriMesh::HalfedgeHandle h(halfedge);
    return (1.0 - _x) * _mesh.mesh.point(_mesh.mesh.from_vertex_handle(h)) +
           _x * _mesh.mesh.point(_mesh.mesh.to_vertex_handle(h));
}

TriMesh::Point Segment::tangent(const WorkMesh& _mesh, double _x) const
{
    TriMesh::Point t;
    if (definition != nullptr) {
        Vector3d p, d;
        definition->evaluate((1.0 - _x) * t0 + _x * t1, p, d);
        // The factor is the chain rule for the local position. Its sign matters: where t1 < t0 the
        // segment runs against the curve's parameter, and the tangent must turn round to point at
        // the to-vertex.
        t = to_point(d) * (t1 - t0);
    } else {
        const TriMesh::HalfedgeHandle h(halfedge);
        t = _mesh.mesh.point(_mesh.mesh.to_vertex_handle(h)) - _mesh.mesh.point(_mesh.mesh.from_vertex_handle(h));
    }
    const double length = t.norm();
    return length == 0.0 ? TriMesh::Point(0.0, 0.0, 0.0) : t / length;
}

TriMesh::Point Segment::project(const TriMesh::Point& _point, const double* _hint, double* _x_out) const
{
    double hint = 0.0;
    // The hint arrives as a local position, but the definition expects a curve parameter.
    if (_hint != nullptr)
        hint = (1.0 - *_hint) * t0 + *_hint * t1;
    double t = 0.0;
    TriMesh::Point p = to_point(definition->project(to_vector(_point), _hint != nullptr ? &hint : nullptr, &t));
    // Also holds for a falling range: t0 = 3, t1 = 1 and t = 2.5 give 0.25.
    double x = (t - t0) / (t1 - t0);
    // Past an end, the point is replaced together with the position so that the two still agree.
    if (x < 0.0) {
        x = 0.0;
        p = to_point(definition->evaluate(t0));
    } else if (x > 1.0) {
        x = 1.0;
        p = to_point(definition->evaluate(t1));
    }
    if (_x_out != nullptr)
        *_x_out = x;
    return p;
}

// A ratio that is not above zero, NaN included, gives tolerance 0.
Data::Data(WorkMesh& _mesh) : mesh_(_mesh), assign_tolerance_(_mesh.ratio() > 0.0 ? _mesh.ratio() : 0.0) {}

// The property is stored in the mesh and would stay there otherwise, so the mesh must outlive this
// object. OpenMesh ignores the call for a handle that was never added.
Data::~Data() { mesh_.mesh.remove_property(segments_); }

void Data::add_segments()
{
    if (segments_.is_valid())
        return;
    mesh_.mesh.add_property(segments_);
    init_segments(0);
}

Segment Data::segment(int _edge) const
{
    // OpenMesh numbers the halfedges of edge e as 2e and 2e + 1; the first stands for a straight
    // edge.
    if (!segments_.is_valid())
        return Segment {2 * _edge, nullptr, -1.0, -1.0};
    return mesh_.mesh.property(segments_, TriMesh::EdgeHandle(_edge));
}

const std::vector<Segment>& Data::segments() const
{
    // Static, so that the returned reference stays valid. With curves present the reference is to
    // the live segments, so a caller who wants to restore them later must copy them.
    static const std::vector<Segment> none;
    return segments_.is_valid() ? mesh_.mesh.property(segments_).data_vector() : none;
}

void Data::restore_segments(const std::vector<Segment>& _segments)
{
    if (_segments.empty()) {
        // Every definition made since the copy is dropped with its segments: the edges are straight.
        mesh_.mesh.remove_property(segments_);
        return;
    }
    add_segments();
    std::vector<Segment>& current = mesh_.mesh.property(segments_).data_vector();
    // Copies no more than both sides hold; edges beyond the copy keep their present segments.
    std::copy_n(_segments.begin(), std::min(_segments.size(), current.size()), current.begin());
}

void Data::init_segments(int _first_edge)
{
    if (!segments_.is_valid())
        return;
    for (int e = std::max(_first_edge, 0); e < int(mesh_.mesh.n_edges()); ++e) {
        Segment& s = mesh_.mesh.property(segments_, TriMesh::EdgeHandle(e));
        s.halfedge = 2 * e;
        s.definition = nullptr;
    }
}

void Data::add_definition(IDefine* _definition)
{
    // Owned before the vector grows, so the definition is freed if push_back throws.
    std::unique_ptr<IDefine> owned(_definition);
    definitions_.push_back(std::move(owned));
}

void Data::drop_last_definitions(int _count)
{
    if (_count < 0 || _count > int(definitions_.size()))
        throw Error(1);
    const auto first = definitions_.end() - _count;
    for (auto e : mesh_.mesh.edges()) {
        if (!segments_.is_valid())
            break; // no curve assigned: no segment refers to a definition
        Segment& s = mesh_.mesh.property(segments_, e);
        // Segments are unlinked before the erase below, or they would keep dangling pointers. With
        // 5 definitions and `_count` 2, those at indices 3 and 4 go.
        if (std::any_of(first, definitions_.end(), [&](const auto& _d) { return _d.get() == s.definition; }))
            s.definition = nullptr;
    }
    definitions_.erase(first, definitions_.end());
}

void Data::set_assign_tolerance(double _value)
{
    // Written as a negation so that NaN is refused too.
    if (!(_value >= 0.0 && _value <= 1.0))
        throw Error(83);
    assign_tolerance_ = std::max(_value, mesh_.ratio());
}

bool Data::turning_angle(int _a, int _b, double& _angle) const
{
    const TriMesh& m = mesh_.mesh;
    const Segment sa = segment(m.edge_handle(TriMesh::HalfedgeHandle(_a)).idx()).oriented(_a);
    const Segment sb = segment(m.edge_handle(TriMesh::HalfedgeHandle(_b)).idx()).oriented(_b);
    // The incoming segment is measured at its end and the outgoing one at its start, both at the
    // shared vertex. The angle has no sign: 0 is straight on, pi / 2 a right angle, pi a full
    // reversal.
    const TriMesh::Point t1 = sa.tangent(mesh_, 1.0), t2 = sb.tangent(mesh_, 0.0);
    const double y = OpenMesh::cross(t1, t2).norm(), x = OpenMesh::dot(t1, t2);
    // Happens when a tangent is zero; atan2 would report 0, which reads as straight on. `_angle`
    // is left untouched.
    if (y == 0.0 && x == 0.0)
        return false;
    _angle = std::atan2(y, x);
    return true;
}

void Data::assign(std::vector<int>& _edges, const IDefine* _definition, int _count, const int* _vertex_indices,
                  const double* _parameters)
{
    Progress::checkpoint();
    if (_definition == nullptr)
        throw Error(77);
    if (_count < 0)
        throw std::length_error("negative curve vertex count");
    if (_vertex_indices == nullptr)
        throw Error(78); // no vertex array: an empty sequence
    TriMesh& m = mesh_.mesh;

    // Map to work-mesh vertices, merging consecutive repeats (their parameters averaged).
    std::vector<int> v;
    std::vector<double> t;
    std::vector<int> run;
    for (int i = 0; i < _count; ++i) {
        const int k = _vertex_indices[i];
        // A negative entry in input_vertices gives no work-mesh vertex to use, so it is refused
        // like an index out of range.
        if (k < 0 || std::size_t(k) >= mesh_.input_vertices.size() || mesh_.input_vertices[std::size_t(k)] < 0)
            throw Error(51);
        const int w = mesh_.input_vertices[std::size_t(k)];
        if (v.empty() || v.back() != w) {
            v.push_back(w);
            if (_parameters != nullptr) {
                t.push_back(_parameters[i]);
                run.push_back(1);
            }
        } else if (_parameters != nullptr) {
            t.back() += _parameters[i];
            run.back() += 1;
        }
    }
    // Repeats with parameters 0.2 and 0.4 were summed to 0.6 and become 0.3. Without given
    // parameters t is still empty here.
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] /= double(run[i]);
    const int n = int(v.size());
    // Counted after merging: the sequence 7, 7, 7 is a single vertex and fails.
    if (n < 2)
        throw Error(78);

    std::vector<TriMesh::HalfedgeHandle> chain(n - 1);
    for (int j = 0; j + 1 < n; ++j) {
        // The direction matters: the halfedge runs from v[j] to v[j + 1], so t[j] belongs at its
        // from-vertex when the segment is written.
        chain[j] = m.find_halfedge(TriMesh::VertexHandle(v[j]), TriMesh::VertexHandle(v[j + 1]));
        if (!chain[j].is_valid())
            throw Error(79);
    }
    if (_parameters == nullptr) {
        t.resize(n);
        for (int k = 0; k < n; ++k) {
            const TriMesh::Point& x = m.point(TriMesh::VertexHandle(v[k]));
            // Each vertex uses its predecessor's parameter as hint, which keeps the sequence
            // continuous across the seam of a periodic curve. Only the parameter is kept; the
            // position is evaluated below.
            _definition->project(to_vector(x), k == 0 ? nullptr : &t[k - 1], &t[k]);
        }
    }
    const bool closed = m.to_vertex_handle(chain[n - 2]) == m.from_vertex_handle(chain[0]);

    const double r = 100.0 * assign_tolerance_;
    std::vector<TriMesh::Point> moved(n);
    for (int k = 0; k < n; ++k) {
        const TriMesh::VertexHandle vk(v[k]);
        const TriMesh::Point x = m.point(vk);
        const TriMesh::Point p = to_point(_definition->evaluate(t[k]));
        // The negated test also rejects a NaN point. A tolerance of 0.001 allows a distance below
        // 0.1; a tolerance of 0 accepts nothing.
        if (!((x - p).sqrnorm() < r * r)) {
            Progress::checkpoint();
            throw Error(81);
        }
        // The chain's own edges at this vertex are left out below, since their segments are about
        // to be replaced. At the ends of a closed chain the neighbour is the edge at the other
        // end.
        const int previous = k > 0 ? m.edge_handle(chain[k - 1]).idx() : (closed ? m.edge_handle(chain[n - 2]).idx() : -1);
        const int next = k < n - 1 ? m.edge_handle(chain[k]).idx() : (closed ? m.edge_handle(chain[0]).idx() : -1);
        TriMesh::Point sum = p;
        int collected = 0;
        for (auto h : m.voh_range(vk)) {
            const auto e = m.edge_handle(h);
            if (e.idx() == previous || e.idx() == next)
                continue;
            const Segment s = segment(e.idx());
            if (s.definition == nullptr)
                continue;
            // Finds which end of the other curve's segment lies at this vertex, and so which
            // parameter to evaluate.
            const bool at_from = m.from_vertex_handle(TriMesh::HalfedgeHandle(s.halfedge)) == vk;
            const TriMesh::Point q = to_point(s.definition->evaluate(at_from ? s.t0 : s.t1));
            if (!((q - p).sqrnorm() < r * r)) {
                Progress::checkpoint();
                throw Error(82);
            }
            sum += q;
            ++collected;
        }
        // Where curves meet, the vertex goes to the mean of their points: (0, 0, 0) and (0.02, 0,
        // 0) give (0.01, 0, 0).
        moved[k] = sum / double(1 + collected);
    }
    // The checks that raise errors are all behind, so no rejected chain has moved a vertex. In a
    // closed chain the first vertex is listed twice and keeps the position of its last entry.
    for (int k = 0; k < n; ++k)
        m.set_point(TriMesh::VertexHandle(v[k]), moved[k]);
    add_segments();
    for (int j = 0; j + 1 < n; ++j) {
        const auto e = m.edge_handle(chain[j]);
        // Replaces an earlier curve on this edge, if there was one.
        m.property(segments_, e) = Segment {chain[j].idx(), _definition, t[j], t[j + 1]};
        _edges.push_back(e.idx());
    }
}

} // namespace Verrix::Curve
