// The converter's samples: positions on the vertices, inside the edges and inside the faces of the surface,
// each evaluated as a comb under the forced extraction settings and paired with its target on the quad mesh;
// the gap cache that the samples fill.
#include "Verrix/Export/ConverterEdits.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/TSplineConverter.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <limits>

namespace Verrix::Export::TSplineUtils {

namespace {

using kurvant::ChainLock;
using kurvant::Outcome;
using kurvant::Surface;
using kurvant::SurfPos;

// Stands in for a parameter that the sampled element doesn't have: a vertex position passes it for
// both u and v, an edge position for v. In sample_faces it also seeds an inverted, empty range.
constexpr double MAXD = std::numeric_limits<double>::max();

// The walk of one kind's existing elements, with the settings lock every evaluation goes through.
struct SampleFrame
{
    ChainLock lock;     // L
    // Every comb is evaluated through this lock, while the walk over elements reads the surface
    // through `iteration`.
    ChainLock settings; // S
    ChainLock iteration;

    // `lock` has to be taken first, since both other locks are derived from it.
    explicit SampleFrame(const Surface& _surface) : lock(_surface)
    {
        settings = kurvant::lock_with_extraction_settings(lock, true);
        kurvant::relock_chain(iteration, lock);
    }
    const kurvant_TSplineSurface* surface() const { return iteration.surface(); }

    // Evaluates the position into the comb; Verrix::Error 110 when it cannot be evaluated.
    void evaluate(SurfPos _position, kurvant::Comb& _comb) const
    {
        Outcome o;
        kurvant::comb_at_position(settings, o, std::move(_position), _comb, 4);
        if (!o.is_success())
            throw Error(110);
    }
};

SurfPos position(const Surface& _surface, double _u, double _v, uint32_t _element)
{
    SurfPos p;
    p.u = _u;
    p.v = _v;
    p.element = _element;
    p.surface = _surface;
    return p;
}

} // namespace

// ---- Gap cache ----

void GapRecord::accumulate(const Surface& _surface, const kurvant_Comb* _comb, const Point3& _target, int _class,
                           int32_t _element)
{
    double p[4] = {0, 0, 0, 0};
    {
        const ChainLock lock(_surface);
        kurvant_Comb_getPoint(_comb, lock.surface(), p);
    }
    // Turns a weighted point into a plain one. A weight of 1 needs no division, and a weight of 0
    // would divide by zero, so such a point keeps its raw coordinates.
    if (p[3] != 0.0 && p[3] != 1.0)
        for (int i = 0; i < 3; ++i)
            p[i] /= p[3];
    const double dx = p[0] - _target.x, dy = p[1] - _target.y, dz = p[2] - _target.z;
    // The gap stays squared here and in everything stored from it. The cut-off of 1e-12 is
    // therefore a distance of 1e-6: a gap of 0.001 gives 1e-6 and is kept, one of 1e-7 gives 1e-14
    // and leaves no entry for its element.
    const double s = dx * dx + dy * dy + dz * dz;
    if (s < 1e-12)
        return;
    const int row = _class == 1 ? 1 : 0;
    max[row] = std::max(max[row], s);
    // An element can be sampled many times, but keeps one entry with its largest squared gap.
    // emplace leaves an existing entry alone, so 4e-6 followed by 9e-6 needs the assignment below
    // to end at 9e-6.
    auto [it, added] = worst[row].emplace(_element, s);
    if (!added && s > it->second)
        it->second = s;
}

// Empties the sorted lists together with the maps they were built from, which makes the next
// worst_entry sort anew. The -1 in `cache` can't be mistaken for a squared gap, which is never
// negative.
void Dist::reset()
{
    cache[0] = cache[1] = -1.0;
    for (GapRecord& r : records)
        for (int row = 0; row < 2; ++row) {
            r.max[row] = 0.0;
            r.worst[row].clear();
            r.sorted[row].clear();
        }
}

// Gives the entry of rank _k, counted from 0 at the largest gap. With _k past the last entry it
// returns false and leaves both outputs untouched. The list is sorted on the first call and reused
// until reset(), so accumulate must have taken in all samples before that call.
bool Dist::worst_entry(int _record, int _row, size_t _k, int32_t& _element, double& _gap)
{
    GapRecord& r = records[_record];
    if (_k >= r.worst[_row].size())
        return false;
    std::vector<GapEntry>& sorted = r.sorted[_row];
    if (sorted.empty()) {
        for (const auto& [element, gap] : r.worst[_row])
            sorted.push_back({gap, element});
        // Equal gaps are ordered by the higher element index, which makes the ranking unambiguous:
        // gaps of 4e-6 on elements 3 and 7 and 9e-6 on element 5 come out as 5, 7, 3.
        std::sort(sorted.begin(), sorted.end(), [](const GapEntry& _a, const GapEntry& _b) {
            return _a.gap != _b.gap ? _a.gap > _b.gap : _a.element > _b.element;
        });
    }
    _element = sorted[_k].element;
    _gap = sorted[_k].gap;
    return true;
}

// ---- Targets ----

Point3 QuadMeshToTSpline::Impl::evaluate_quad_mesh(uint32_t _face, double _u, double _v) const
{
    Progress::checkpoint();
    double du = 0.0, dv = 0.0;
    uint32_t face = _face;
    // Follows a face back to the one that has no origin entry, adding up the parameter shifts on
    // the way. If face 9 comes from 4 with shift (1, 0) and 4 from 2 with (0, 1), then (0.25, 0.5)
    // on face 9 is evaluated at (1.25, 1.5) on face 2.
    for (size_t steps = 0;; ++steps) {
        auto it = face_origins.find(face);
        if (it == face_origins.end())
            break;
        // A walk that repeats no face uses each entry at most once, so more steps than entries
        // prove a circle.
        if (steps > face_origins.size())
            throw Error(110); // the origins run in a circle
        du += it->second.du;
        dv += it->second.dv;
        face = it->second.face;
    }
    // An index too large for int is passed on as -1 instead of being wrapped by the cast.
    const int q = face > uint32_t(std::numeric_limits<int>::max()) ? -1 : int(face);
    return symmetry_build ? symmetry_build->evaluate(q, _u + du, _v + dv) : quad_mesh->evaluate(q, _u + du, _v + dv);
}

// ---- Generators ----

void QuadMeshToTSpline::Impl::sample_vertices(SampleSink& _sink, int _mode)
{
    const SampleFrame frame(surface);
    const kurvant_TSplineSurface* s = frame.surface();
    if (!frame.lock.surface())
        return;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX);
    // Indices below the end may belong to no existing element, hence the test on each one; the
    // edge and face walks do the same.
    for (uint32_t v = 0; v < end; ++v) {
        if (!kurvant_TSplineSurface_exists(s, v, kurvant::VERTEX))
            continue;
        const int cls = kurvant::vertex_class(surface, v);
        // Mode 1 keeps the vertices of nonzero class, mode 2 those of class 0, and other modes
        // keep both.
        if ((_mode == 1 && cls == 0) || (_mode == 2 && cls != 0))
            continue;
        const kurvant::IFacePos positions = kurvant::vertex_face_position(frame.iteration, v);
        const kurvant::ElementRef face = positions.first_face();
        // A vertex without a usable face ends the sampling with an error, whereas sample_edges
        // skips an edge that has none.
        if (face.index == kurvant::INVALID_INDEX || !kurvant_Face_exists(s, face.index) ||
            kurvant_IFacePos_isBad(s, face.index))
            throw Error(1);
        kurvant::Comb comb;
        frame.evaluate(position(surface, MAXD, MAXD, v), comb);
        // The comb is evaluated at the vertex itself, the target through a face beside it, so the
        // vertex is first expressed in that face's parameters.
        const auto [u, w] = kurvant::position_in_face(positions, v, 0.0);
        const Point3 target = evaluate_quad_mesh(face.index, u, w);
        _sink.vertex(surface, comb.handle, target, cls, v);
    }
}

void QuadMeshToTSpline::Impl::sample_edges(SampleSink& _sink, int _mode)
{
    const SampleFrame frame(surface);
    const kurvant_TSplineSurface* s = frame.surface();
    if (!frame.lock.surface())
        return;
    const int n = divisions;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::EDGE);
    for (uint32_t e = 0; e < end; ++e) {
        if (!kurvant_TSplineSurface_exists(s, e, kurvant::EDGE))
            continue;
        const bool border = kurvant::edge_is_on_border(frame.iteration, e);
        if ((_mode == 1 && !border) || (_mode == 2 && border))
            continue;
        uint32_t link = kurvant::INVALID_INDEX;
        const kurvant::IFacePos positions = kurvant::edge_face_position(frame.iteration, e, link);
        if (positions.empty())
            continue; // no face beside the edge: nothing to aim at
        const uint32_t face = positions.first_face().index;
        const double len = kurvant_Edge_interval(s, e);
        const bool origin = kurvant_Edge_originLink(s, e) == link;
        // Both ends are left out because they are vertices. With 4 divisions and an interval of 2,
        // t is 0.5, 1 and 1.5; with 1 division there are no samples.
        for (int j = 1; j < n; ++j) {
            const double t = (double(j) / double(n)) * len;
            kurvant::Comb comb;
            // t runs along `link`, but the edge's parameter runs along its origin link. From the
            // opposite link it is mirrored: t = 0.5 on an interval of 2 becomes 1.5. The target
            // keeps t, as it is looked up along the link's own side.
            frame.evaluate(position(surface, origin ? t : len - t, MAXD, e), comb);
            const auto [u, v] = positions.position_along(positions[0], t);
            const Point3 target = evaluate_quad_mesh(face, u, v);
            _sink.edge(surface, comb.handle, target, link, t, border, e);
        }
    }
}

void QuadMeshToTSpline::Impl::sample_faces(SampleSink& _sink, int _mode)
{
    // Mode 1 restricts the edges to the border, and the inside of a face has none.
    if (_mode == 1)
        return;
    const SampleFrame frame(surface);
    const kurvant_TSplineSurface* s = frame.surface();
    if (!frame.lock.surface())
        return;
    const int n = divisions;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::FACE);
    for (uint32_t f = 0; f < end; ++f) {
        if (!kurvant_TSplineSurface_exists(s, f, kurvant::FACE))
            continue;
        double r[4] = {MAXD, -MAXD, MAXD, -MAXD};
        kurvant_Face_range(s, f, r);
        for (int j = 1; j < n; ++j)
            for (int k = 1; k < n; ++k) {
                const double a = double(j) / double(n), b = double(k) / double(n);
                // Blends the range ends r[0], r[1] for u and r[2], r[3] for v, staying strictly
                // inside. Four divisions give 3 x 3 samples per face.
                const double u = (1 - a) * r[0] + r[1] * a, v = (1 - b) * r[2] + r[3] * b;
                kurvant::Comb comb;
                frame.evaluate(position(surface, u, v, f), comb);
                const Point3 target = evaluate_quad_mesh(f, u, v);
                _sink.face(surface, comb.handle, target, 0, f);
            }
    }
}

// Adds to _faces without clearing it, so calls for several edges gather one set without
// duplicates.
void QuadMeshToTSpline::Impl::collect_edge_faces(uint32_t _edge, std::set<uint32_t>& _faces) const
{
    const ChainLock lock(surface);
    const kurvant_TSplineSurface* s = lock.surface();
    if (!s || !kurvant_Edge_exists(s, _edge))
        return;
    std::vector<uint32_t> faces(16, kurvant::INVALID_INDEX);
    uint32_t count = 0;
    // If 16 slots don't do, the count reported by the failed call sizes the buffer for a second
    // one.
    if (!kurvant_getEdgeFaces(s, _edge, faces.data(), 16, &count)) {
        faces.assign(count, kurvant::INVALID_INDEX);
        kurvant_getEdgeFaces(s, _edge, faces.data(), count, &count);
    }
    faces.resize(std::min<size_t>(count, faces.size()));
    for (uint32_t f : faces)
        if (f != kurvant::INVALID_INDEX)
            _faces.insert(f);
}

void QuadMeshToTSpline::Impl::collect_vertex_faces(uint32_t _vertex, std::set<uint32_t>& _faces) const
{
    const ChainLock lock(surface);
    for (uint32_t f : kurvant::IVertFaces(lock, _vertex))
        if (f != kurvant::INVALID_INDEX)
            _faces.insert(f);
}

// Applies the same mirroring as sample_edges to a single link parameter. Without a surface the
// position comes back with an invalid element.
kurvant::SurfPos edge_position(const Surface& _surface, uint32_t _link, double _t)
{
    SurfPos p = position(_surface, _t, MAXD, kurvant::INVALID_INDEX);
    if (!_surface.exists())
        return p;
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    p.element = kurvant_Link_edge(s, _link);
    const uint32_t origin = kurvant_Edge_originLink(s, p.element);
    if (origin != _link)
        p.u = kurvant_Edge_interval(s, p.element) - _t;
    return p;
}

} // namespace Verrix::Export::TSplineUtils
