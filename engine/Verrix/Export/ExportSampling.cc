/*
 * Samples the smoothed fine mesh down to the output quad mesh and evaluates the result. Sampler
 * picks the fine vertices on multiples of the sample level, joins them to quads by walking
 * straight lines of fine edges, and copies each block of fine vertices into the sample grid of its
 * quad. The sample function then swaps the meshes in the Impl and attaches curve pieces to the
 * grid sides. Later queries read those grids: evaluate blends points and curves, and
 * corner_origins maps quad corners back to input triangles. The grids live in a face property,
 * found through sample_grid_handle.
 */
#include "Verrix/Export/ExportSampling.hh"

#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Smooth/SmoothMap.hh"
#include "Verrix/Symmetry/SymmetryData.hh"

#include <cmath>
#include <map>

namespace Verrix::Export {

namespace {

using Location = Curve::FeatureLocation;
using PVH = PolyMesh::VertexHandle;
using PHH = PolyMesh::HalfedgeHandle;
using PFH = PolyMesh::FaceHandle;

void fail(Outcome::ErrorIndex _code) { throw Error(int(_code)); }

OpenMesh::FPropHandleT<SampleGrid> grid_handle(const QuadMesh::Impl& _impl)
{
    return OpenMesh::FPropHandleT<SampleGrid>(_impl.sample_grid_handle);
}

// A fine vertex continues a straight grid line: valence 4 inside, 3 on the boundary.
bool regular(const PolyMesh& _m, PVH _v)
{
    return int(_m.valence(_v)) == (_m.is_boundary(_v) ? 3 : 4);
}

// The straight continuation of a halfedge across its end vertex, invalid when there is none.
PHH straight_on(const PolyMesh& _m, PHH _h)
{
    if (!regular(_m, _m.to_vertex_handle(_h)))
        return PHH();
    const PHH n = _m.next_halfedge_handle(_m.opposite_halfedge_handle(_m.next_halfedge_handle(_h)));
    // A line that meets the boundary head-on yields the boundary halfedge, which has no face, so
    // the walk ends there. A line along the boundary with its face beside it goes on.
    return _m.face_handle(n).is_valid() ? n : PHH();
}

// The state of one sampling run. The methods have to run as output_vertices, output_quads,
// compact: the quads look corners up in the tables of the first step, and compact may renumber the
// vertices, after which fine_to_out and out_to_fine no longer match the mesh.
struct Sampler
{
    const PolyMesh& fine;
    const std::vector<Location>& locations;
    int s;
    bool partial;
    PolyMesh& out; // built in place: a copy of the mesh would copy every sample grid
    std::vector<int> fine_to_out, out_to_fine;
    std::vector<char> marked;
    OpenMesh::FPropHandleT<SampleGrid> grids;
    std::map<int, PVH> fixed;

    Location location(PVH _v) const
    {
        return std::size_t(_v.idx()) < locations.size() ? locations[std::size_t(_v.idx())] : Location {};
    }

    void output_vertices(OpenMesh::VPropHandleT<IGM::QuadMesh::Extractor::Parameter> _params)
    {
        ::Progress::checkpoint();
        out.request_vertex_status();
        fine_to_out.assign(fine.n_vertices(), -1);
        for (auto b : fine.vertices()) {
            if (fine.has_vertex_status() && fine.status(b).hidden())
                continue;
            // The parameters count steps of the fine grid. With s = 2 the vertex at (4, -2) is
            // kept and the one at (3, 2) is not. A negative odd value leaves the remainder -1, so
            // the test has to be against 0.
            const auto& p = fine.property(_params, b);
            // Rounded half away from zero; negative multiples count too.
            if (std::lround(p.u) % s != 0 || std::lround(p.v) % s != 0)
                continue;
            const PVH d = out.add_vertex(fine.point(b));
            fine_to_out[std::size_t(b.idx())] = d.idx();
            out_to_fine.push_back(b.idx());
            const Location l = location(b);
            if (l.kind == Location::FEATURE_VERTEX) {
                out.status(d).set_feature(true);
                fixed[l.index] = d;
            }
        }
    }

    // Walks the four sides of the block that starts with fine halfedge `_l`; false when a side is not
    // straight or does not end at an output vertex, or the fourth side misses the start.
    bool corners(PHH _l, int _c[4]) const
    {
        _c[0] = fine_to_out[std::size_t(fine.from_vertex_handle(_l).idx())];
        PHH h = _l;
        // A side is s fine halfedges long: the starting one and s - 1 straight steps. Its end must
        // be an output vertex; then next turns into the following side. The fourth side has to
        // come back to the first corner, otherwise the walk was not around a block.
        for (int side = 1; side <= 4; ++side) {
            for (int step = 1; step < s; ++step) {
                h = straight_on(fine, h);
                if (!h.is_valid())
                    return false;
            }
            const int corner = fine_to_out[std::size_t(fine.to_vertex_handle(h).idx())];
            if (corner < 0)
                return false;
            if (side == 4)
                return corner == _c[0];
            _c[side] = corner;
            h = fine.next_halfedge_handle(h);
        }
        return false;
    }

    // Stores the end vertex of _h at column _c and row _r, at index _c + _r * n. Sides 0 and 1 are
    // the first and last column, indexed by row; sides 2 and 3 are the first and last row, indexed
    // by column. A corner therefore goes to two sides.
    void assign(SampleGrid& _g, int _c, int _r, PHH _h)
    {
        const int n = _g.n;
        // Marks the halfedge as used up, which stops output_quads from starting the same block
        // again at another corner.
        marked[std::size_t(_h.idx())] = 1;
        const PVH v = fine.to_vertex_handle(_h);
        _g.points[std::size_t(_c + _r * n)] = TriMesh::Point(fine.point(v)[0], fine.point(v)[1], fine.point(v)[2]);
        const Location l = location(v);
        _g.locations[std::size_t(_c + _r * n)] = l;
        if (_c == 0)
            _g.sides[0].locations[std::size_t(_r)] = l;
        else if (_c == n - 1)
            _g.sides[1].locations[std::size_t(_r)] = l;
        if (_r == 0)
            _g.sides[2].locations[std::size_t(_c)] = l;
        else if (_r == n - 1)
            _g.sides[3].locations[std::size_t(_c)] = l;
        // The last vertex stored with a FACE location decides; a grid without one keeps the
        // default.
        if (l.kind == Location::FACE)
            _g.face_origin = l.index;
        ::Progress::checkpoint();
        ::Progress::checkpoint();
    }

    // Fills a quad's grid from its block's fine quads, row by row from `_l`; false when a fine vertex met
    // on the way is not regular or a step leaves the mesh.
    bool fill(SampleGrid& _g, PHH _l)
    {
        // A block of s by s quads has s + 1 points a side, so s = 2 gives a grid of 9 points.
        const int n = s + 1;
        _g = SampleGrid();
        _g.n = n;
        _g.points.assign(std::size_t(n * n), TriMesh::Point(0, 0, 0));
        _g.locations.assign(std::size_t(n * n), Location {Location::FIXED, -1, 0.0, 0.0});
        for (auto& side : _g.sides)
            side.locations.assign(std::size_t(n), Location {Location::FIXED, -1, 0.0, 0.0});
        PHH row = _l;
        for (int i = 0; i < s; ++i) {
            PHH a = row;
            for (int j = 1; j <= s; ++j) {
                const PHH a1 = fine.next_halfedge_handle(a), a2 = fine.next_halfedge_handle(a1),
                          a3 = fine.next_halfedge_handle(a2);
                // The halfedge a runs along the lower edge of the cell from column j - 1 to j, so
                // the four ends go round the cell. Inner points are stored again by neighbouring
                // cells, with the same values.
                assign(_g, j, i, a);
                assign(_g, j, i + 1, a1);
                assign(_g, j - 1, i + 1, a2);
                assign(_g, j - 1, i, a3);
                if (j < s) {
                    a = straight_on(fine, a);
                    if (!a.is_valid())
                        return false;
                }
            }
            if (i + 1 < s) {
                // Two next steps reach the upper edge of the row's first quad, running backwards;
                // its opposite starts the row above in the right direction.
                row = fine.opposite_halfedge_handle(fine.next_halfedge_handle(fine.next_halfedge_handle(row)));
                if (!fine.face_handle(row).is_valid())
                    return false;
            }
        }
        return true;
    }

    void output_quads()
    {
        marked.assign(fine.n_halfedges(), 0);
        for (std::size_t d = 0; d < out_to_fine.size(); ++d) {
            const PVH b(out_to_fine[d]);
            const PHH first = fine.halfedge_handle(b);
            if (!first.is_valid())
                continue;
            PHH l = first;
            do {
                const PHH next = fine.next_halfedge_handle(fine.opposite_halfedge_handle(l));
                // A block can be reached from any of its four corners; the mark lets the first one
                // build it. Boundary halfedges start no block.
                if (fine.face_handle(l).is_valid() && !marked[std::size_t(l.idx())])
                    block(l);
                l = next;
            } while (l != first);
        }
    }

    void block(PHH _l)
    {
        int c[4];
        if (!corners(_l, c)) {
            if (!partial)
                fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
            ::Progress::checkpoint();
            return;
        }
        // A block whose corners coincide, as on a short closed strip, cannot be a quad and is
        // dropped in either mode.
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (c[i] == c[j])
                    return;
        const PFH f = out.add_face(PVH(c[0]), PVH(c[1]), PVH(c[2]), PVH(c[3]));
        if (!f.is_valid()) {
            if (!partial)
                fail(Outcome::EXPORT_QUAD_MESH_SAMPLING_FAILED);
            return;
        }
        // The first halfedge runs from the last corner to the first.
        out.set_halfedge_handle(f, out.find_halfedge(PVH(c[3]), PVH(c[0])));
        // The property already holds a grid for the new face. In partial mode a grid filled
        // halfway is kept with its quad.
        if (!fill(out.property(grids, f), _l) && !partial)
            fail(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    }

    // Removes output vertices without a quad; the fixed-vertex map follows the compaction and drops the
    // removed ones.
    void compact()
    {
        bool removed = false;
        for (auto v : out.vertices())
            if (out.is_isolated(v)) {
                out.delete_vertex(v, false);
                removed = true;
            }
        // Must come before the collection, since a removed vertex has no new index its entry could
        // follow.
        for (auto it = fixed.begin(); it != fixed.end();)
            it = out.status(it->second).deleted() ? fixed.erase(it) : std::next(it);
        if (!removed)
            return;
        // The collection rewrites the handles behind these pointers, so the fixed map gets the new
        // indices in place.
        std::vector<PVH*> vertices;
        std::vector<PHH*> halfedges;
        std::vector<PFH*> faces;
        for (auto& entry : fixed)
            vertices.push_back(&entry.second);
        out.garbage_collection(vertices, halfedges, faces);
    }
};

// Whether the faces form one piece (faces meeting at a vertex count as joined).
bool one_component(const PolyMesh& _m)
{
    if (_m.n_faces() == 0)
        return true;
    std::vector<char> seen(_m.n_faces(), 0);
    std::vector<PFH> stack {PFH(0)};
    seen[0] = 1;
    std::size_t reached = 1;
    while (!stack.empty()) {
        const PFH f = stack.back();
        stack.pop_back();
        for (auto v : _m.fv_range(f))
            for (auto g : _m.vf_range(v))
                if (!seen[std::size_t(g.idx())]) {
                    seen[std::size_t(g.idx())] = 1;
                    ++reached;
                    stack.push_back(g);
                }
    }
    return reached == _m.n_faces();
}

} // namespace

SampleGrid::SampleGrid(const SampleGrid& _o) { *this = _o; }

SampleGrid& SampleGrid::operator=(const SampleGrid& _o)
{
    if (this == &_o)
        return *this;
    n = _o.n;
    points = _o.points;
    locations = _o.locations;
    for (int i = 0; i < 4; ++i) {
        sides[i].locations = _o.sides[i].locations;
        sides[i].piece = _o.sides[i].piece ? std::make_unique<Curve::PathSpan>(*_o.sides[i].piece) : nullptr;
    }
    curve_sides = _o.curve_sides;
    face_origin = _o.face_origin;
    return *this;
}

namespace {
// The cell and the fraction of a parameter in [0, 1] on a grid of n points.
std::pair<int, double> cell(int _n, double _x)
{
    ::Progress::checkpoint();
    // With n = 3, x = 0.75 gives t = 1.5, so cell 1 and fraction 0.5. At x = 1 the cell would be
    // 2, past the last one; it is set back to 1 with fraction 1, so that bilinear can read point c
    // + 1. Needs n of at least 2.
    const double t = (_n - 1) * _x;
    int c = int(std::floor(t));
    if (c >= _n - 1)
        c = _n - 2;
    return {c, t - c};
}
} // namespace

TriMesh::Point SampleGrid::bilinear(double _u, double _v) const
{
    const auto [cu, fu] = cell(n, _u);
    const auto [cv, fv] = cell(n, _v);
    return (1 - fu) * (1 - fv) * point(cu, cv) + fu * (1 - fv) * point(cu + 1, cv) + fu * fv * point(cu + 1, cv + 1) +
           (1 - fu) * fv * point(cu, cv + 1);
}

// Adds curve corrections to the bilinear surface. On a side with a piece the difference between
// curve and grid line is taken at the same parameter and faded out linearly towards the opposite
// side. At u = 0 the term d0 counts in full and d1 not at all, so the surface runs on the curve of
// side 0 as long as the curves end at the grid's corner points.
TriMesh::Point SampleGrid::evaluate(double _u, double _v) const
{
    const TriMesh::Point b = bilinear(_u, _v);
    if (curve_sides == 0)
        return b;
    const TriMesh::Point zero(0, 0, 0);
    const auto& s = sides;
    const TriMesh::Point d0 = s[0].piece ? s[0].piece->point(_v) - bilinear(0, _v) : zero;
    const TriMesh::Point d1 = s[1].piece ? s[1].piece->point(_v) - bilinear(1, _v) : zero;
    const TriMesh::Point d2 = s[2].piece ? s[2].piece->point(_u) - bilinear(_u, 0) : zero;
    const TriMesh::Point d3 = s[3].piece ? s[3].piece->point(_u) - bilinear(_u, 1) : zero;
    return b + (1 - _u) * d0 + _u * d1 + (1 - _v) * d2 + _v * d3;
}

// Runs the Sampler and installs its result. Nothing in the Impl changes until the sampling has
// succeeded; after that an error, as for several components, leaves the new state behind for
// extract to reset.
void sample(QuadMesh::Impl& _impl, const std::vector<Location>& _locations, const Curve::FeatureGraph& _graph,
            bool _partial)
{
    auto out = std::make_unique<PolyMesh>();
    Sampler sampler {*_impl.quad_mesh, _locations, _impl.sample_level, _partial, *out, {}, {}, {}, OpenMesh::FPropHandleT<SampleGrid>(), {}};
    sampler.out.add_property(sampler.grids, "sample_grids");
    sampler.output_vertices(OpenMesh::VPropHandleT<IGM::QuadMesh::Extractor::Parameter>(_impl.params_handle));
    sampler.output_quads();
    sampler.compact();

    _impl.sample_mesh = std::move(_impl.quad_mesh);
    _impl.quad_mesh = std::move(out);
    PolyMesh& q = *_impl.quad_mesh;
    _impl.sample_grid_handle = sampler.grids.idx();
    _impl.fixed_vertices.clear();
    _impl.fixed_vertices_by_quad_vertex.clear();
    for (const auto& [work_vertex, vertex] : sampler.fixed) {
        _impl.fixed_vertices[work_vertex] = vertex.idx();
        _impl.fixed_vertices_by_quad_vertex[vertex.idx()] = work_vertex;
    }
    q.request_edge_status();
    q.request_face_status();
    _impl.symmetry_cut_edges_.clear();
    const Symmetry::Data* symmetry = _impl.work_mesh().symmetry_data;
    if (symmetry)
        _impl.symmetry_cut_edges_.assign(symmetry->cuts().size(), {});
    for (auto f : q.faces()) {
        SampleGrid& g = q.property(sampler.grids, f);
        g.curve_sides = 0;
        for (auto& side : g.sides) {
            // A side gets a piece when the graph finds an arc span for its locations, else null.
            // The side locations thus decide which quad edges are flagged as features further
            // down.
            side.piece = _graph.arc_span(side.locations);
            if (side.piece)
                ++g.curve_sides;
        }
        PHH h = q.halfedge_handle(f);
        for (int k = 0; k < 4; ++k, h = q.next_halfedge_handle(h)) {
            const auto& piece = g.sides[SIDE_OF_HALFEDGE[k]].piece;
            const auto e = q.edge_handle(h);
            q.status(e).set_feature(piece != nullptr);
            const int cut = piece ? piece->symmetry_cut() : -1;
            if (cut >= 0 && cut < int(_impl.symmetry_cut_edges_.size()))
                _impl.symmetry_cut_edges_[std::size_t(cut)].push_back(e.idx());
        }
    }
    ::Progress::checkpoint();
    ::Progress::checkpoint();
    if (!one_component(q))
        fail(Outcome::EXPORT_QUAD_MESH_MULTIPLE_COMPONENTS);
}

const SampleGrid& sample_grid(const QuadMesh::Impl& _impl, int _quad)
{
    return _impl.quad_mesh->property(grid_handle(_impl), PFH(_quad));
}

namespace {

// The input triangle of work-mesh face g and the coordinates of P in it (least squares in its plane).
template <typename T> QuadMesh::QuadPointMapT<T> record(const WorkMesh& _w, int _g, const TriMesh::Point& _p)
{
    const TriMesh& m = _w.mesh;
    const TriMesh::FaceHandle f(_g);
    const int triangle = _w.face_index.is_valid() ? m.property(_w.face_index, f) : _g;
    // The input triangle's corners in their input order (a face made by the refinement is not one).
    TriMesh::Point c[3];
    const std::size_t first = 3 * std::size_t(triangle);
    if (triangle >= 0 && first + 2 < _w.imported_triangles.size()) {
        for (std::size_t i = 0; i < 3; ++i)
            c[i] = m.point(TriMesh::VertexHandle(_w.imported_triangles[first + i]));
    } else {
        auto h = m.halfedge_handle(f);
        for (int i = 0; i < 3; ++i, h = m.next_halfedge_handle(h))
            c[i] = m.point(m.to_vertex_handle(h));
    }
    // Solves P = c0 + u e1 + v e2 by least squares. With e1 = (2,0,0), e2 = (0,4,0) and d =
    // (1,1,5): a = 4, b = 16, cc = 0, D = 64, so u = 32 / 64 = 0.5 and v = 16 / 64 = 0.25; the
    // offset along the normal drops out. A degenerate triangle has D = 0 and yields its first
    // corner.
    const TriMesh::Point e1 = c[1] - c[0], e2 = c[2] - c[0], d = _p - c[0];
    const double a = e1.sqrnorm(), b = e2.sqrnorm(), cc = OpenMesh::dot(e1, e2), d1 = OpenMesh::dot(e1, d),
                 d2 = OpenMesh::dot(e2, d), D = a * b - cc * cc;
    double u = 0.0, v = 0.0;
    if (D != 0.0) {
        u = (b * d1 - cc * d2) / D;
        v = (a * d2 - cc * d1) / D;
    }
    return QuadMesh::QuadPointMapT<T>(triangle, T(u), T(v));
}

// The face of the first halfedge around a work-mesh vertex that has one, -1 when none.
int face_at_vertex(const TriMesh& _m, int _x)
{
    for (auto h : _m.voh_range(TriMesh::VertexHandle(_x)))
        if (_m.face_handle(h).is_valid())
            return _m.face_handle(h).idx();
    return -1;
}

template <typename T> QuadMesh::QuadPointMapT<T> snapped_to_curve(QuadMesh::QuadPointMapT<T> _r)
{
    T u = _r.u(), v = _r.v();
    if (1.0 - double(u) - double(v) < 1e-8) {
        u = T(1) - v;
        v = T(1) - u;
    } else if (double(u) < 1e-8) {
        u = T(0);
        v = T(1) - (T(1) - v);
    }
    if (double(v) < 1e-8) {
        u = T(1) - (T(1) - u);
        v = T(0);
    }
    return QuadMesh::QuadPointMapT<T>(_r.triangle_index(), u, v);
}

// Used for a point on a corner of the triangle: (0.98, 0.01) becomes (1, 0).
template <typename T> QuadMesh::QuadPointMapT<T> rounded(QuadMesh::QuadPointMapT<T> _r)
{
    return QuadMesh::QuadPointMapT<T>(_r.triangle_index(), T(std::round(double(_r.u()))), T(std::round(double(_r.v()))));
}

} // namespace

template <typename T> QuadMesh::QuadPointMapT<T> surface_record(const WorkMesh& _work, int _face, const TriMesh::Point& _p)
{
    return record<T>(_work, _face, _p);
}
template QuadMesh::QuadPointMapT<float> surface_record(const WorkMesh&, int, const TriMesh::Point&);
template QuadMesh::QuadPointMapT<double> surface_record(const WorkMesh&, int, const TriMesh::Point&);

int location_face(const WorkMesh& _work, const Location& _l)
{
    const TriMesh& m = _work.mesh;
    switch (_l.kind) {
    case Location::VERTEX: return _l.index >= 0 ? face_at_vertex(m, _l.index) : -1;
    case Location::EDGE: {
        if (_l.index < 0)
            return -1;
        const TriMesh::EdgeHandle e(_l.index);
        const int f = m.face_handle(m.halfedge_handle(e, 0)).idx();
        return f >= 0 ? f : m.face_handle(m.halfedge_handle(e, 1)).idx();
    }
    case Location::FACE: return _l.index;
    default: return -1;
    }
}

template <typename T> void corner_origins(const QuadMesh::Impl& _impl, std::vector<QuadMesh::QuadPointMapT<T>>& _out)
{
    _impl.check_extracted();
    const PolyMesh& q = *_impl.quad_mesh;
    const WorkMesh& w = _impl.work_mesh();
    const TriMesh& m = w.mesh;
    _out.assign(4 * q.n_faces(), QuadMesh::QuadPointMapT<T>());
    if (_impl.sample_grid_handle < 0)
        return;
    // Corner index 4 q + k of every halfedge k of quad q; side position of every quad halfedge.
    std::vector<int> corner(q.n_halfedges(), -1);
    for (auto f : q.faces()) {
        PHH h = q.halfedge_handle(f);
        for (int k = 0; k < 4; ++k, h = q.next_halfedge_handle(h))
            corner[std::size_t(h.idx())] = 4 * f.idx() + k;
    }
    auto feature_at = [&](int _x) {
        for (auto e : m.ve_range(TriMesh::VertexHandle(_x)))
            if (m.has_edge_status() && m.status(e).feature())
                return true;
        return false;
    };
    // The work-mesh face on the curve at F, from quad halfedge t ending at F; -1 when none.
    auto curve_face = [&](PHH _t) {
        // Turns around F through its outgoing halfedges until one lies on a feature edge. The test
        // after the loop is needed because the loop also ends after a full turn.
        const PHH start = q.opposite_halfedge_handle(_t);
        PHH h = start;
        do {
            if (q.status(q.edge_handle(h)).feature())
                break;
            h = q.opposite_halfedge_handle(q.prev_halfedge_handle(h));
        } while (h != start);
        if (!q.status(q.edge_handle(h)).feature())
            return -1;
        PHH in = q.opposite_halfedge_handle(h);
        if (!q.face_handle(in).is_valid())
            return -1;
        const int c = corner[std::size_t(in.idx())];
        const int side = SIDE_OF_HALFEDGE[c % 4];
        const auto& piece = sample_grid(_impl, c / 4).sides[side].piece;
        if (!piece)
            return -1;
        // The quad halfedge ends at parameter 1 on sides 1 and 2 and at 0 on sides 0 and 3. On the
        // latter two it runs against the side's parameter, so the curve halfedge is turned round.
        const double x = side == 1 || side == 2 ? 1.0 : 0.0;
        auto wh = TriMesh::HalfedgeHandle(piece->halfedge_at(x));
        if (x == 0.0)
            wh = m.opposite_halfedge_handle(wh);
        // On a boundary curve the halfedge with a face is taken.
        if (!m.face_handle(wh).is_valid())
            wh = m.opposite_halfedge_handle(wh);
        return m.face_handle(wh).idx();
    };
    std::vector<char> handled(q.n_vertices(), 0);
    const int s = _impl.sample_level;
    for (auto f : q.faces()) {
        const SampleGrid& g = sample_grid(_impl, f.idx());
        PHH t = q.halfedge_handle(f);
        for (int k = 0; k < 4; ++k, t = q.next_halfedge_handle(t)) {
            const PVH F = q.to_vertex_handle(t);
            if (handled[std::size_t(F.idx())] || g.n == 0)
                continue;
            // Corners 0 to 3 sit at (0,0), (1,0), (1,1) and (0,1). The location is read from side
            // 0 or 1 at row 0 or s.
            const int cu = k == 1 || k == 2 ? 1 : 0, cv = k >= 2 ? 1 : 0;
            const Location l = g.sides[cu == 0 ? 0 : 1].locations[std::size_t(s * cv)];
            const TriMesh::Point P(q.point(F)[0], q.point(F)[1], q.point(F)[2]);
            int face = -1;
            bool curve = false;
            switch (l.kind) {
            case Location::VERTEX:
                face = face_at_vertex(m, l.index);
                break;
            case Location::EDGE: {
                const TriMesh::EdgeHandle e(l.index);
                face = m.face_handle(m.halfedge_handle(e, 0)).idx();
                if (face < 0)
                    face = m.face_handle(m.halfedge_handle(e, 1)).idx();
                break;
            }
            case Location::FACE:
                face = l.index;
                break;
            case Location::ARC:
                curve = true;
                break;
            case Location::FEATURE_VERTEX:
                // A feature vertex without a feature edge is an isolated point and is treated like
                // a plain vertex.
                curve = feature_at(l.index);
                if (!curve)
                    face = face_at_vertex(m, l.index);
                break;
            default:
                break;
            }
            // Quads on the two sides of a curve can lie on different triangles, so each quad
            // corner gets its own record here and the vertex is not marked as handled.
            if (curve) {
                const int cf = curve_face(t);
                if (cf >= 0) {
                    const auto r = record<T>(w, cf, P);
                    _out[std::size_t(4 * f.idx() + k)] = l.kind == Location::ARC ? snapped_to_curve(r) : rounded(r);
                }
                continue;
            }
            // The entry keeps its default value, and a later quad at the same vertex may still
            // fill it.
            if (face < 0)
                continue;
            const auto r = record<T>(w, face, P);
            for (auto h : q.vih_range(F))
                if (q.face_handle(h).is_valid())
                    _out[std::size_t(corner[std::size_t(h.idx())])] = r;
            handled[std::size_t(F.idx())] = 1;
        }
    }
}

template void corner_origins(const QuadMesh::Impl&, std::vector<QuadMesh::QuadPointMapT<float>>&);
template void corner_origins(const QuadMesh::Impl&, std::vector<QuadMesh::QuadPointMapT<double>>&);

void SmoothAndSample::smooth_and_sample(QuadMesh::Impl& _impl, bool _partial)
{
    // Kept for face_origin, evaluate and corner_origins, which read the grids through it; the Impl
    // must outlive these calls.
    impl_ = &_impl;
    // The smoother reads the work mesh; it needs it as a mutable reference only by its signature.
    WorkMesh& work = const_cast<WorkMesh&>(_impl.work_mesh());
    const int factor = _impl.refinement_level * _impl.sample_level;
    Smooth::Map smoother(work, *_impl.feature_graph, *_impl.quad_mesh,
                         OpenMesh::VPropHandleT<IGM::QuadMesh::Extractor::Parameter>(_impl.params_handle), *_impl.map,
                         factor, _partial);
    smoother.compute();
    sample(_impl, smoother.locations(), *_impl.feature_graph, _partial);
}

int SmoothAndSample::face_origin(int _quad) const
{
    return impl_ && impl_->sample_grid_handle >= 0 ? sample_grid(*impl_, _quad).face_origin : -1;
}

Vector3T<double> SmoothAndSample::evaluate(int _quad, double _u, double _v) const
{
    const SampleGrid& g = sample_grid(*impl_, _quad);
    // A grid of fewer than two points a side has no cell to interpolate in.
    if (g.n < 2)
        fail(Outcome::EXPORT_QUAD_MESH_FACE_EVALUATION_FAILED);
    const TriMesh::Point p = g.evaluate(_u, _v);
    return {p[0], p[1], p[2]};
}

void SmoothAndSample::corner_origins(std::vector<QuadMesh::QuadPointMapT<float>>& _out) const
{
    // The qualification is needed: the member of the same name hides the free function.
    Export::corner_origins(*impl_, _out);
}

void SmoothAndSample::corner_origins(std::vector<QuadMesh::QuadPointMapT<double>>& _out) const
{
    Export::corner_origins(*impl_, _out);
}

} // namespace Verrix::Export
