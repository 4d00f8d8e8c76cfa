/*
 * Smooths the vertices of a quad mesh over the triangle mesh it was extracted from. Each vertex is
 * first classified by the surface feature it lies on. Passes then compute a target per vertex,
 * take back the moves that would turn a watched quad over, and write the remaining targets, until
 * a pass hardly moves anything or the pass limit is reached. The tables of locations and targets,
 * indexed by quad vertex, carry the state between these steps; a location changes as soon as its
 * target is computed, while positions change at the end of the pass. The normal tables must be
 * filled before a quad's facing is tested.
 */
#include "Verrix/Smooth/SmoothMap.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/IGM/Extraction/BaseComplex.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>

namespace Verrix::Smooth {

using Point = TriMesh::Point;
using HH = TriMesh::HalfedgeHandle;
using VH = TriMesh::VertexHandle;
using FH = TriMesh::FaceHandle;
using QV = PolyMesh::VertexHandle;
using QH = PolyMesh::HalfedgeHandle;

namespace {

constexpr int MAP_DATA_MISSING = 98;
// The two fractions lie evenly around one half and leave the middle ninth of the stretch between
// two arc neighbours, in which smooth_curve_vertex() lets a vertex come to rest.
constexpr double LOWER_SAMPLE = 0.4444444444444444; // 4/9
constexpr double UPPER_SAMPLE = 0.5555555555555556; // 5/9

// The named checksum when it exists with that kind and its level is on, else null.
template <typename T> const T* active_checksum(const char* _name)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    if (it == registry.end() || !it->second->active())
        return nullptr;
    return dynamic_cast<const T*>(it->second);
}

// Records the scaled-Jacobian statistics of the quad mesh on the named checksum when its level is on.
void record_quality(const char* _name, const PolyMesh& _quads)
{
    if (const auto* msj = active_checksum<::Test::Checksum::MSJ>(_name))
        msj->update(_quads);
}

// Records twice the face count of the quad mesh's base complex when that checksum's level is on.
void record_base_complex(const PolyMesh& _quads)
{
    using FaceCount = ::Test::Checksum::NumberT<int, ::Test::Checksum::Number::Change::Absolute,
                                                ::Test::Checksum::Number::Negligible::None,
                                                ::Test::Checksum::Number::Qualify::SmallerIsBetter>;
    // The base complex is built inside this test, so a run with the checksum off does not pay for
    // it.
    if (const auto* count = active_checksum<FaceCount>("SmoothMap::compute()-base_complex_face#")) {
        PolyMesh complex;
        IGM::build_base_complex(_quads, complex);
        count->record(0, 2 * int(complex.n_faces()));
    }
}

// `_x` moved by whole periods into [_lo, _hi].
double wrap_parameter(double _x, double _lo, double _hi, double _period)
{
    // Shifts by the fewest whole periods that reach the near bound. With the range 7 to 17 and
    // period 10, 1 becomes 1 + ceil(6/10) * 10 = 11. The range must be at least one period long,
    // or the shifted value can pass the far bound. A value on either bound stays as it is.
    if (_lo > _x)
        return _x + std::ceil((_lo - _x) / _period) * _period;
    if (_hi < _x)
        return _x - std::ceil((_x - _hi) / _period) * _period;
    return _x;
}

// The quad positions when it was made; written back on destruction unless committed.
class PositionBackup
{
public:
    explicit PositionBackup(PolyMesh& _quads) : quads_(_quads), points_(_quads.n_vertices())
    {
        for (QV v : quads_.vertices())
            points_[std::size_t(v.idx())] = quads_.point(v);
    }
    // Also runs while an exception unwinds compute(), which is how a failed pass gets its
    // positions undone. Positions alone are restored; the vertex locations keep what the passes
    // wrote.
    ~PositionBackup()
    {
        if (committed_)
            return;
        for (QV v : quads_.vertices())
            quads_.set_point(v, points_[std::size_t(v.idx())]);
    }
    // A copy would write the old positions back a second time, possibly after the original was
    // committed.
    PositionBackup(const PositionBackup&) = delete;
    PositionBackup& operator=(const PositionBackup&) = delete;
    void commit() { committed_ = true; }

private:
    PolyMesh& quads_;
    std::vector<Point> points_;
    bool committed_ = false;
};

} // namespace

namespace {

// The first failure among the vertices of a pass: the one of the lowest vertex index, as a pass that
// moved the vertices one after another would have met it.
class FirstFailure
{
public:
    // Threads may report in any order, and the lowest index wins: failures at 130 and then 70
    // leave 70. The bound is stored under the lock, so it can only fall.
    void record(int _vertex, std::exception_ptr _error)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (_vertex < vertex_) {
            vertex_ = _vertex;
            error_ = std::move(_error);
        }
        // Relaxed order is enough because after() uses the bound merely to skip work. A thread
        // that reads an old, larger value handles a few vertices too many, and the error itself is
        // guarded by the mutex.
        bound_.store(vertex_, std::memory_order_relaxed);
    }
    // Whether a vertex comes after a recorded failure (it need not move then).
    bool after(int _vertex) const { return _vertex > bound_.load(std::memory_order_relaxed); }
    // This and the two methods below read without the lock, so call them once the parallel loop
    // has ended.
    bool failed() const { return bool(error_); }
    int vertex() const { return vertex_; }
    // Does nothing without a failure, so a pass can call it unconditionally at its end.
    void rethrow() const
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    int vertex_ = INT_MAX;
    std::exception_ptr error_;
    // Starts at the largest int, so no vertex counts as coming after a failure until one is
    // recorded.
    std::atomic<int> bound_ {INT_MAX};
};

} // namespace

// The squared tolerance is kept because the distance tests in classification compare squared
// lengths and so need no root.
Map::Map(WorkMesh& _work, const Curve::FeatureGraph& _graph, PolyMesh& _quads, std::vector<ChartPoint> _chart_points,
         const IGM::Map& _map, int _factor, bool _extractor_errors)
    : work_(_work), graph_(_graph), quads_(_quads), chart_points_(std::move(_chart_points)), map_(_map),
      factor_(_factor), extractor_errors_(_extractor_errors), h2_(_work.tolerance * _work.tolerance),
      locations_(_quads.n_vertices()), targets_(_quads.n_vertices())
{
    // classify_vertex() indexes this table by quad vertex, so it must have exactly one entry for
    // each of them.
    chart_points_.resize(_quads.n_vertices());
}

Map::~Map() = default;

// Without vertex status nothing can be marked deleted or hidden, so each vertex counts as live.
// The status test must come second, as it reads that property.
bool Map::live(int _vertex) const
{
    const QV v(_vertex);
    return !quads_.has_vertex_status() || !(quads_.status(v).deleted() || quads_.status(v).hidden());
}

// Throws before touching a position when the map data or the normals are missing. Classification
// has to come first, since the reach, the watched quads' facing and the passes all build on the
// locations and snapped positions it leaves.
void Map::compute()
{
    ::Progress::checkpoint();
    const TriMesh& m = work_.mesh;
    if (work_.map_data == nullptr)
        throw Error(MAP_DATA_MISSING);
    if (!m.has_vertex_normals() || !m.has_face_normals())
        throw Error(1);
    ::Progress::checkpoint();
    record_quality("SmoothMap::compute()-MSJ_Statistic-prior-smooth", quads_);
    projector_ = std::make_unique<Projector>(work_, graph_, quads_, locations_, factor_);

    classify_vertices();

    ::Progress::checkpoint();
    // Made after classification, so a failure in a later step brings back the snapped positions,
    // not those from before classify_vertices().
    PositionBackup backup(quads_);
    // The normal tables live through the passes only.
    struct NormalTables
    {
        // Tying the tables to a local object releases them on a normal return and on an exception
        // alike.
        Map& map;
        explicit NormalTables(Map& _map) : map(_map) { map.cache_normals(); }
        ~NormalTables()
        {
            // Swapping with an empty temporary gives the memory back; clear() would keep the
            // capacity.
            std::vector<FaceNormal>().swap(map.face_normals_);
            std::vector<VertexNormal>().swap(map.vertex_units_);
        }
    } tables(*this);
    // Measured once, before the first pass, so the reach limits a vertex's drift over the passes
    // together and not the step of a single pass.
    set_reach();
    collect_watched_quads();
    ::Progress::checkpoint();
    ::Progress::checkpoint();

    passes_ = 0;
    // How each watched quad faces the surface at the current positions; stale entries are computed at the
    // start of a pass.
    std::vector<Facing> start(watched_.size());
    // Starts with each entry stale, so the first pass computes the facing of each watched quad.
    std::vector<char> stale(watched_.size(), 1);
    // The watched quads that did not surely face the surface as extracted.
    std::vector<char> extracted_turned(watched_.size(), 0);
    for (int j = 0; j < MAX_PASSES; ++j) {
        // move_vertices() overwrites locations_ while positions still wait for apply_targets().
        // keep_orientation() needs this copy to put a vertex's location back together with its
        // point.
        const std::vector<SurfaceLocation> pass_start = locations_;
        // Corners of quads that may be turned move towards their targets however far they lie.
        refresh_facing(start, stale);
        // Recorded in the first pass alone, when the quads still have their classified positions;
        // later passes read it unchanged.
        if (j == 0)
            for (std::size_t i = 0; i < watched_.size(); ++i)
                extracted_turned[i] = start[i].surely ? 0 : 1;
        const std::vector<char> turned = turned_corners(start, extracted_turned);
        move_vertices(turned);
        // Has to run between computing and applying the targets: it compares the new points with
        // the current positions and resets a target by copying the current position into it.
        keep_orientation(pass_start, start, stale);
        const double moved = apply_targets();
        ++passes_;
        ::Progress::checkpoint();
        ::Progress::checkpoint();
        ::Progress::checkpoint();
        // The returned value is the largest squared distance of the pass, so STILL bounds a
        // squared length.
        if (!(moved > STILL))
            break;
    }

    record_quality("SmoothMap::compute()-MSJ_Statistic-after-smooth", quads_);
    record_base_complex(quads_);
    ::Progress::checkpoint();
    // Last step on purpose: an exception from anything above still finds the backup uncommitted
    // and restores the positions.
    backup.commit();
}


void Map::classify_vertices()
{
    // A vertex's classification reads its own position and chart point and writes its own location and
    // position only: the vertices are classified in parallel. After a failure the vertices past the
    // failing one are put back, as classifying one vertex after another would have left them.
    const TriMesh& m = work_.mesh;
    const int n = int(quads_.n_vertices());
    // Classification writes positions and locations in place, so both are copied up front for the
    // roll-back after a failure.
    std::vector<Point> positions(std::size_t(n), Point(0.0, 0.0, 0.0));
    for (int v = 0; v < n; ++v)
        positions[std::size_t(v)] = quads_.point(QV(v));
    const std::vector<SurfaceLocation> locations = locations_;
    FirstFailure failure;
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 64), [&](const tbb::blocked_range<int>& _range) {
        for (int v = _range.begin(); v != _range.end(); ++v) {
            // Vertices below the failing one are still classified, since one of them may fail too
            // and would then be the failure to report.
            if (!live(v) || failure.after(v))
                continue;
            try {
                classify_vertex(v);
                const SurfaceLocation& l = locations_[std::size_t(v)];
                // A feature vertex takes the exact mesh position, which removes the offset of up
                // to the tolerance that classify_vertex() accepted. Arc vertices were already put
                // on their curve there.
                if (l.kind == SurfaceLocation::FEATURE_VERTEX)
                    quads_.set_point(QV(v), m.point(VH(l.index)));
            } catch (...) {
                failure.record(v, std::current_exception());
                break;
            }
        }
    });
    if (!failure.failed())
        return;
    // With 200 vertices and a failure at 70, vertices 71 to 199 are put back, while 0 to 70 keep
    // what their classification wrote.
    for (int v = failure.vertex() + 1; v < n; ++v) {
        quads_.set_point(QV(v), positions[std::size_t(v)]);
        locations_[std::size_t(v)] = locations[std::size_t(v)];
    }
    failure.rethrow();
}

// Gives each live vertex a target and updates its location, but leaves the quad mesh's positions
// alone. Each live vertex needs an entry even when it stays, because judge() and apply_targets()
// read the targets without asking for the kind.
void Map::move_vertices(const std::vector<char>& _turned)
{
    const int n = int(quads_.n_vertices());
    FirstFailure failure;
    // Arc vertices in vertex order: each reads the arc parameters that its arc neighbours took earlier in
    // the pass. Fixed and feature vertices stay.
    for (int v = 0; v < n; ++v) {
        if (!live(v))
            continue;
        const SurfaceLocation& l = locations_[std::size_t(v)];
        if (l.kind == SurfaceLocation::ARC) {
            try {
                // Runs serially because the call writes the vertex's new arc parameter at once,
                // and the next vertex on the same arc reads it.
                targets_[std::size_t(v)] = smooth_curve_vertex(v);
            } catch (...) {
                // Ends the arc loop, but the parallel loop below still runs for vertices under
                // this index. If one of them fails, its error replaces this one.
                failure.record(v, std::current_exception());
                break;
            }
        } else if (l.kind == SurfaceLocation::FIXED || l.kind == SurfaceLocation::FEATURE_VERTEX) {
            // A vertex that stays gets its current position as target, so it counts as unmoved in
            // judge() and adds nothing to the movement of the pass.
            targets_[std::size_t(v)] = quads_.point(QV(v));
        }
    }
    // All others through the projector, in parallel: a projection reads the positions of the pass start
    // and the vertex's own location only (an arc vertex reads no location that a projection writes, as a
    // projection never makes an arc or feature vertex location). The progress checkpoints are passed
    // here afterwards, as many as the projections counted.
    std::atomic<std::uint64_t> ticks {0};
    // One workspace per thread lets projections reuse it from vertex to vertex without sharing it
    // between threads.
    tbb::enumerable_thread_specific<Projector::Workspace> workspaces;
    tbb::parallel_for(tbb::blocked_range<int>(0, n, 64), [&](const tbb::blocked_range<int>& _range) {
        Projector::Workspace& workspace = workspaces.local();
        std::uint64_t counted = 0;
        for (int v = _range.begin(); v != _range.end(); ++v) {
            if (!live(v) || failure.after(v))
                continue;
            SurfaceLocation& l = locations_[std::size_t(v)];
            if (l.kind == SurfaceLocation::ARC || l.kind == SurfaceLocation::FIXED ||
                l.kind == SurfaceLocation::FEATURE_VERTEX)
                continue;
            Point& target = targets_[std::size_t(v)];
            ++counted;
            // project() changes the location in place, so the old one is needed to undo a rejected
            // move.
            const SurfaceLocation before = l;
            try {
                // A move is dropped when the projection fails or when the target lies outside the
                // vertex's reach. Corners of possibly turned quads skip the reach test, since they
                // may have to travel far to turn the quad back.
                if (!projector_->project(v, target, l, workspace, counted) ||
                    (!_turned[std::size_t(v)] && !within_reach(v, target))) {
                    // Point and location go back together; otherwise the location would describe a
                    // place on the surface where the vertex does not lie.
                    target = quads_.point(QV(v));
                    l = before;
                }
            } catch (...) {
                failure.record(v, std::current_exception());
                break;
            }
        }
        // Reached after a failure as well, because the break leaves just the vertex loop. The
        // projections counted so far are therefore still reported.
        ticks.fetch_add(counted, std::memory_order_relaxed);
    });
    // Passed on the calling thread after the workers are done, and before a recorded failure is
    // thrown again.
    for (std::uint64_t k = ticks.load(); k > 0; --k)
        ::Progress::checkpoint();
    failure.rethrow();
}

// The reach is REACH times the mean length of the edges at the vertex: edges of 1, 2 and 3 have
// mean 2 and give a squared reach of 4 * REACH * REACH. A vertex without edges gets reach 0 and
// passes the test at its anchor alone.
void Map::set_reach()
{
    anchors_.assign(quads_.n_vertices(), Point(0.0, 0.0, 0.0));
    reach2_.assign(quads_.n_vertices(), 0.0);
    for (QV v : quads_.all_vertices()) {
        if (!live(v.idx()))
            continue;
        const Point p = quads_.point(v);
        double length = 0.0;
        int edges = 0;
        for (QV w : quads_.vv_range(v)) {
            length += (quads_.point(w) - p).norm();
            ++edges;
        }
        const double reach = edges > 0 ? REACH * length / edges : 0.0;
        anchors_[std::size_t(v.idx())] = p;
        reach2_[std::size_t(v.idx())] = reach * reach;
    }
}

// Measures from the anchor fixed before the first pass, not from the current position, so many
// small steps cannot add up to a large drift. The bound itself counts as within reach.
bool Map::within_reach(int _vertex, const TriMesh::Point& _point) const
{
    return (_point - anchors_[std::size_t(_vertex)]).sqrnorm() <= reach2_[std::size_t(_vertex)];
}

// Tries the most specific feature first: a corner of the triangle, then an edge on a feature
// curve, then the quad mesh boundary, and last the inside of the face. The order matters because a
// point near a corner is also near two edges, and must get the corner's location.
void Map::classify_vertex(int _vertex)
{
    const TriMesh& m = work_.mesh;
    SurfaceLocation& location = locations_[std::size_t(_vertex)];
    const ChartPoint& chart = chart_points_[std::size_t(_vertex)];
    // A vertex that the extractor gave no chart point (an input boundary vertex taken into a face) has
    // no place on the map to start from: it stays where it is.
    if (chart.halfedge < 0) {
        location = SurfaceLocation {};
        return;
    }
    const Point c = quads_.point(QV(_vertex));
    const FH chart_face = map_.mesh().face_handle(HH(chart.halfedge));
    // The chart coordinates lead to a triangle of the work mesh, and the tests below look at that
    // triangle's three corners and edges alone.
    const FH f = map_.reference_location(chart_face, chart.u, chart.v).first;
    const HH e[3] = {m.halfedge_handle(f), m.next_halfedge_handle(m.halfedge_handle(f)),
                     m.prev_halfedge_handle(m.halfedge_handle(f))};
    Point p[3];
    // Corner i is the tip of halfedge i, so the corners follow the face's orientation and halfedge
    // 0 runs from corner 2 to corner 0.
    for (int i = 0; i < 3; ++i)
        p[i] = m.point(m.to_vertex_handle(e[i]));

    for (int i = 0; i < 3; ++i) {
        if (!((p[i] - c).sqrnorm() < h2_))
            continue;
        // The graph decides what the mesh vertex is. For a location on an arc the vertex is also
        // moved onto the curve here; for other kinds this method leaves the position as it is.
        location = graph_.vertex_location(m.to_vertex_handle(e[i]).idx());
        if (location.kind == SurfaceLocation::ARC) {
            const Curve::Path& path = *graph_.arc(location.index);
            double s = location.parameter;
            // Arc parameters count halfedges, so the search covers one halfedge to each side of
            // the corner: a corner at 4 is searched from 3 to 5.
            const Point q = path.project(c, s, location.parameter - 1.0, location.parameter + 1.0);
            quads_.set_point(QV(_vertex), q);
            location.parameter = s;
        }
        return;
    }

    // Starts with the largest distance and no halfedge, so the first edge on a curve replaces it.
    // The best candidate is kept across the three edges even when none is within the tolerance,
    // because the boundary case below uses it.
    Candidate best {Point(0.0, 0.0, 0.0), std::numeric_limits<double>::max(), -1, 0.0};
    for (int i = 0; i < 3; ++i)
        if (curve_edge_candidate(_vertex, e[i].idx(), best)) {
            snap_to_curve(_vertex, best);
            return;
        }

    // A boundary vertex is pulled to the nearest curve edge of its triangle even when that lies
    // beyond the tolerance. If the extractor reported errors, or no edge of the triangle is on a
    // curve, it gets the default location instead.
    if (quads_.is_boundary(QV(_vertex))) {
        if (extractor_errors_ || best.halfedge < 0)
            location = SurfaceLocation {};
        else
            snap_to_curve(_vertex, best);
        ::Progress::checkpoint();
        return;
    }

    // Solves d = qa * a + pb * b by least squares, which gives the weights of corners 1 and 2 for
    // the point's foot in the triangle's plane. With corners (0,0,0), (2,0,0), (0,4,0) and point
    // (0.5,1,0), g is 64 and both weights are 0.25. A degenerate triangle has g = 0 and gets zero
    // weights, which is corner 0.
    const Point a = p[1] - p[0], b = p[2] - p[0], d = c - p[0];
    const double k = b.sqrnorm(), mm = a.sqrnorm(), nn = a | b;
    const double g = k * mm - nn * nn;
    const double pb = g != 0.0 ? (mm * (b | d) - nn * (a | d)) / g : 0.0;
    const double qa = g != 0.0 ? (k * (a | d) - nn * (b | d)) / g : 0.0;
    location = SurfaceLocation {SurfaceLocation::FACE, f.idx(), qa, pb};
}

// Offers the closest point of one triangle edge to the running best and tells whether that best is
// now within the tolerance. An edge that is on no arc leaves the best untouched and returns false,
// so a candidate always has an arc for snap_to_curve() to look up.
bool Map::curve_edge_candidate(int _vertex, int _halfedge, Candidate& _best) const
{
    const TriMesh& m = work_.mesh;
    const HH h(_halfedge);
    const Curve::FeatureGraph::EdgeRecord record = graph_.edge_record(m.edge_handle(h).idx());
    if (record.arc < 0 || graph_.arc(record.arc) == nullptr)
        return false;
    const Point c = quads_.point(QV(_vertex));
    const Point s = m.point(m.from_vertex_handle(h)), e = m.point(m.to_vertex_handle(h));
    const Point d = e - s;
    const double l2 = d.sqrnorm();
    // Fraction along the given halfedge, clamped to its ends. From (0,0,0) to (4,0,0) the point
    // (1,0.5,0) gives 4/16 = 0.25 and a squared distance of 0.25. An edge of zero length yields
    // its start point instead of a division by zero.
    double t = l2 > 0.0 ? ((c - s) | d) / l2 : 0.0;
    Point x;
    if (t <= 0.0) {
        t = 0.0;
        x = s;
    } else if (t >= 1.0) {
        t = 1.0;
        x = e;
    } else {
        x = s + t * d;
    }
    const double distance = (x - c).sqrnorm();
    if (distance < _best.distance)
        _best = Candidate {x, distance, _halfedge, t};
    return _best.distance < h2_;
}

void Map::snap_to_curve(int _vertex, const Candidate& _best)
{
    const TriMesh& m = work_.mesh;
    const Curve::FeatureGraph::EdgeRecord record = graph_.edge_record(m.edge_handle(HH(_best.halfedge)).idx());
    const Curve::Path& path = *graph_.arc(record.arc);
    const int i = record.position;
    // The fraction was measured along the triangle's halfedge, which may run against the arc. At
    // position 3 a fraction of 0.25 gives 3.25 when the directions agree and 3.75 when they do
    // not.
    const double s = double(i) + (_best.halfedge == path.halfedge(i) ? _best.t : 1.0 - _best.t);
    locations_[std::size_t(_vertex)] = SurfaceLocation {SurfaceLocation::ARC, record.arc, s, 0.0};
    quads_.set_point(QV(_vertex), path.evaluate(s));
}

// Moves an arc vertex towards the mean of its neighbourhood while holding it near the middle
// between its two neighbours on the same arc. Whenever those neighbours are missing, out of order
// or too close together, it returns the current position and leaves the location unchanged.
Point Map::smooth_curve_vertex(int _vertex)
{
    const QV v(_vertex);
    const Point current = quads_.point(v);
    SurfaceLocation& location = locations_[std::size_t(_vertex)];
    const int k = location.index;
    const Curve::Path& path = *graph_.arc(k);
    const double t = location.parameter;
    const int kind = path.kind();
    const double big_n = double(path.halfedge_number());

    // The arc neighbours: their parameters, and node neighbours at the start of a closed arc.
    double found[2];
    // The circulation stops once the two counts add up to 2, which also keeps writes inside the
    // two-element array.
    int parameters = 0, nodes = 0;
    const QH start = quads_.halfedge_handle(v);
    if (start.is_valid()) {
        QH h = start;
        do {
            const SurfaceLocation& l = locations_[std::size_t(quads_.to_vertex_handle(h).idx())];
            if (l.kind == SurfaceLocation::ARC && l.index == k) {
                found[parameters++] = l.parameter;
            } else if (l.kind == SurfaceLocation::FEATURE_VERTEX) {
                // On an open arc the end vertices carry no arc parameter of their own, so they
                // stand in with 0 and the number of halfedges.
                if (kind == Curve::Path::OPEN) {
                    if (l.index == path.start_vertex(0))
                        found[parameters++] = 0.0;
                    else if (l.index == path.end_vertex(path.halfedge_number() - 1))
                        found[parameters++] = big_n;
                } else if (kind == Curve::Path::CLOSED_AT_TERMINAL && l.index == path.start_vertex(0)) {
                    // The node of a closed arc is both parameter 0 and the full length, so it is
                    // merely counted until the other neighbour shows which end is meant.
                    ++nodes;
                }
            }
            h = quads_.next_halfedge_handle(quads_.opposite_halfedge_handle(h));
        } while (h != start && h.is_valid() && parameters + nodes < 2);
    }

    if (nodes == 1 && parameters == 1) {
        // With 10 halfedges, a vertex at 9 whose other neighbour is at 8 has the node ahead of it,
        // at 10. A vertex at 1 with its neighbour at 2 has it behind, at 0.
        found[1] = t > found[0] ? big_n : 0.0;
        parameters = 2;
    } else if (parameters != 2) {
        return current;
    }
    double d = found[0], e = found[1];
    if (kind == Curve::Path::LOOP) {
        // A loop has no fixed start, so both neighbours are shifted to within half a turn of the
        // vertex. With 10 halfedges and the vertex at 9.5, neighbours at 9 and 0.5 become 9 and
        // 10.5 and enclose it.
        d = wrap_parameter(d, t - 0.5 * big_n, t + 0.5 * big_n, big_n);
        e = wrap_parameter(e, t - 0.5 * big_n, t + 0.5 * big_n, big_n);
        if (d > e)
            std::swap(d, e);
        // Both neighbours can still lie on the same side; the farther one is then taken the other
        // way round the loop. With 10 halfedges, a vertex at 1 and neighbours at 3 and 5, the 5
        // becomes -5 and the interval is -5 to 3.
        if (t < d) {
            e = wrap_parameter(e, t - big_n, t, big_n);
            std::swap(d, e);
        } else if (t > e) {
            d = wrap_parameter(d, t, t + big_n, big_n);
            std::swap(d, e);
        }
    } else if (d > e) {
        std::swap(d, e);
    }
    // A vertex that is not between its neighbours stays, as moving it into the window would carry
    // it past one of them.
    if (t < d || t > e)
        return current;

    const double fractions[2] = {LOWER_SAMPLE, UPPER_SAMPLE};
    double window[2];
    const double length = path.sample_range(d, e, 2, fractions, nullptr, window);
    // Between neighbours this close the window would be narrower than the tolerance, so the vertex
    // stays.
    if (length <= 3.0 * work_.tolerance)
        return current;

    // The mean starts with the vertex itself. Neighbours whose own halfedge has no face are left
    // out, so with two of four neighbours counted the sum is divided by 3.
    Point centroid = current;
    int count = 1;
    if (start.is_valid()) {
        QH h = start;
        do {
            const QV u = quads_.to_vertex_handle(h);
            const QH own = quads_.halfedge_handle(u);
            if (own.is_valid() && quads_.face_handle(own).is_valid()) {
                centroid += quads_.point(u);
                ++count;
            }
            h = quads_.next_halfedge_handle(quads_.opposite_halfedge_handle(h));
        } while (h != start && h.is_valid());
    }
    centroid /= double(count);
    // The old parameter, brought into the window, is the starting value; project() then replaces
    // it with that of the projected point. The window keeps the vertex from sliding up to either
    // neighbour.
    double s = std::clamp(t, window[0], window[1]);
    const Point projected = path.project(centroid, s, window[0], window[1]);
    location = SurfaceLocation {SurfaceLocation::ARC, k, s, 0.0};
    return projected;
}

// Collects two sorts of corner quadruples: the four-sided faces themselves, and the larger quads
// formed by the far corners of the four faces around an inner vertex. The second sort catches
// folds that span several faces. Quads with a corner that is not live are left out.
void Map::collect_watched_quads()
{
    watched_.clear();
    for (auto f : quads_.faces()) {
        if (quads_.valence(f) != 4)
            continue;
        std::array<int, 4> q;
        int k = 0;
        for (QV v : quads_.fv_range(f))
            q[std::size_t(k++)] = v.idx();
        if (std::all_of(q.begin(), q.end(), [&](int _v) { return live(_v); }))
            watched_.push_back(q);
    }
    for (QV v : quads_.vertices()) {
        if (!live(v.idx()) || quads_.is_boundary(v) || quads_.valence(v) != 4)
            continue;
        // The far corner of each quad around v; the circulation runs against the faces' orientation.
        std::array<int, 4> q;
        int k = 0;
        bool quads = true;
        for (QH h : quads_.voh_range(v)) {
            const auto f = quads_.face_handle(h);
            // The test for a fifth face comes before the write below, which would otherwise run
            // off the array.
            if (!f.is_valid() || quads_.valence(f) != 4 || k == 4) {
                quads = false;
                break;
            }
            // Filling from the back reverses the circulation, so corners met as A, B, C, D are
            // stored as D, C, B, A and the quad is oriented like the faces. In the other order its
            // normal would point the wrong way and facing() would misjudge it.
            q[std::size_t(3 - k++)] = quads_.to_vertex_handle(quads_.next_halfedge_handle(h)).idx();
        }
        if (quads && k == 4 && std::all_of(q.begin(), q.end(), [&](int _w) { return live(_w); }))
            watched_.push_back(q);
    }
}

// Returns the smallest dot product of the given normal with the unit normals of the triangles at
// the location, negative as soon as one of them faces away. The given normal is not scaled to unit
// length, so the result grows with the quad's area.
double Map::least_facing(const Point& _normal, const SurfaceLocation& _location) const
{
    const TriMesh& m = work_.mesh;
    const int i = _location.index;
    double least = std::numeric_limits<double>::max();
    auto face = [&](FH _f) {
        if (!_f.is_valid())
            return;
        const FaceNormal& n = face_normals_[std::size_t(_f.idx())];
        // Triangles with a zero normal have no direction and are passed over, which also avoids
        // dividing by zero.
        if (n.length > 0.0)
            least = std::min(least, (_normal | n.normal) / n.length);
    };
    auto edge = [&](TriMesh::EdgeHandle _e) {
        face(m.face_handle(m.halfedge_handle(_e, 0)));
        face(m.face_handle(m.halfedge_handle(_e, 1)));
    };
    switch (_location.kind) {
    case SurfaceLocation::VERTEX:
    case SurfaceLocation::FEATURE_VERTEX:
        if (i >= 0 && i < int(m.n_vertices()))
            for (FH f : m.vf_range(VH(i)))
                face(f);
        break;
    case SurfaceLocation::EDGE:
        if (i >= 0 && i < int(m.n_edges()))
            edge(TriMesh::EdgeHandle(i));
        break;
    case SurfaceLocation::FACE:
        if (i >= 0 && i < int(m.n_faces()))
            face(FH(i));
        break;
    case SurfaceLocation::ARC: {
        const Curve::Path* path = i >= 0 ? graph_.arc(i) : nullptr;
        if (path != nullptr && path->halfedge_number() > 0) {
            // The whole part of the parameter picks the halfedge: 3.25 lies on halfedge 3. The end
            // of a 10-halfedge arc, 10.0, would pick one too many and is clamped to 9.
            const int k = std::clamp(int(std::floor(_location.parameter)), 0, path->halfedge_number() - 1);
            edge(m.edge_handle(HH(path->halfedge(k))));
        }
        break;
    }
    default:
        break;
    }
    // Without a usable triangle the result is 0, which speaks neither for nor against the quad.
    return least == std::numeric_limits<double>::max() ? 0.0 : least;
}

// Returns false, leaving the output untouched, when the location has no usable normal; facing()
// then leaves that corner out of its mean. Points on edges and arcs use the normalised sum of the
// adjoining face normals, which fails when the two cancel out.
bool Map::unit_normal(const SurfaceLocation& _location, Point& _unit) const
{
    const TriMesh& m = work_.mesh;
    const int i = _location.index;
    auto edge_unit = [&](TriMesh::EdgeHandle _e) {
        Point n(0.0, 0.0, 0.0);
        for (int side = 0; side < 2; ++side) {
            const FH f = m.face_handle(m.halfedge_handle(_e, side));
            if (f.is_valid())
                n += m.normal(f);
        }
        const double length = n.norm();
        if (!(length > 0.0))
            return false;
        _unit = n / length;
        return true;
    };
    switch (_location.kind) {
    case SurfaceLocation::VERTEX:
    case SurfaceLocation::FEATURE_VERTEX:
        if (i < 0 || i >= int(m.n_vertices()) || !vertex_units_[std::size_t(i)].valid)
            return false;
        _unit = vertex_units_[std::size_t(i)].unit;
        return true;
    case SurfaceLocation::EDGE:
        return i >= 0 && i < int(m.n_edges()) && edge_unit(TriMesh::EdgeHandle(i));
    case SurfaceLocation::FACE:
    {
        if (i < 0 || i >= int(m.n_faces()))
            return false;
        const FaceNormal& n = face_normals_[std::size_t(i)];
        if (!(n.length > 0.0))
            return false;
        _unit = n.normal / n.length;
        return true;
    }
    case SurfaceLocation::ARC: {
        const Curve::Path* path = i >= 0 ? graph_.arc(i) : nullptr;
        if (path == nullptr || path->halfedge_number() <= 0)
            return false;
        const int k = std::clamp(int(std::floor(_location.parameter)), 0, path->halfedge_number() - 1);
        return edge_unit(m.edge_handle(HH(path->halfedge(k))));
    }
    default:
        return false;
    }
}

// Both tables are indexed by mesh handle and must be filled before unit_normal() or least_facing()
// runs. Lengths are stored along with the face normals to spare the root on each later test, and a
// vertex with a zero normal keeps the default entry.
void Map::cache_normals()
{
    const TriMesh& m = work_.mesh;
    face_normals_.assign(m.n_faces(), FaceNormal {});
    vertex_units_.assign(m.n_vertices(), VertexNormal {});
    for (FH f : m.all_faces()) {
        const Point n = m.normal(f);
        face_normals_[std::size_t(f.idx())] = FaceNormal {n, n.norm()};
    }
    for (VH v : m.all_vertices()) {
        const Point n = m.normal(v);
        const double length = n.norm();
        if (length > 0.0)
            vertex_units_[std::size_t(v.idx())] = VertexNormal {n / length, true};
    }
}

// Judges a quad in two ways: against the sum of the unit normals at its corners, and by adding up
// the worst triangle at each corner. Points and locations are passed in, so the same test serves
// current positions and planned targets.
Map::Facing Map::facing(const Point (&_points)[4], const SurfaceLocation* const (&_locations)[4]) const
{
    Point normal(0.0, 0.0, 0.0), surface(0.0, 0.0, 0.0);
    int normals = 0;
    for (int k = 0; k < 4; ++k) {
        // Summed over the corners this is twice the quad's area vector, as the terms for the first
        // and last corner vanish. A unit square in the xy-plane, taken counter-clockwise, gives
        // (0,0,2).
        normal += (_points[k] - _points[0]) % (_points[(k + 1) % 4] - _points[0]);
        Point unit;
        if (unit_normal(*_locations[k], unit)) {
            surface += unit;
            ++normals;
        }
    }
    // Where the corners' unit normals cancel (their mean shorter than one half) the quad faces the
    // surface at every corner only when no corner faces away from its faces.
    const bool cancel = 4.0 * surface.sqrnorm() < double(normals * normals);
    double least = 0.0, worst = std::numeric_limits<double>::max();
    for (int k = 0; k < 4; ++k) {
        const double l = least_facing(normal, *_locations[k]);
        least += l;
        worst = std::min(worst, l);
    }
    return Facing {(normal | surface) > 0.0, least > 0.0, least > 0.0 && !(cancel && worst < 0.0)};
}

// Fills in just the stale entries, from current positions and locations, so it has to run before
// move_vertices() changes the locations. Each task writes its own entries and otherwise reads, so
// no lock is needed.
void Map::refresh_facing(std::vector<Facing>& _facing, const std::vector<char>& _stale) const
{
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, watched_.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& _range) {
                          for (std::size_t i = _range.begin(); i != _range.end(); ++i) {
                              if (!_stale[i])
                                  continue;
                              const auto& q = watched_[i];
                              Point points[4];
                              const SurfaceLocation* locations[4];
                              for (int k = 0; k < 4; ++k) {
                                  const std::size_t v = std::size_t(q[std::size_t(k)]);
                                  points[k] = quads_.point(QV(int(v)));
                                  locations[k] = &locations_[v];
                              }
                              _facing[i] = facing(points, locations);
                          }
                      });
}

std::vector<char> Map::turned_corners(const std::vector<Facing>& _facing,
                                      const std::vector<char>& _extracted_turned) const
{
    // Marks are per vertex, so one doubtful quad frees its corners from the reach test in
    // move_vertices() even if their other quads are fine.
    std::vector<char> turned(quads_.n_vertices(), 0);
    for (std::size_t i = 0; i < watched_.size(); ++i)
        if (!_facing[i].surely || (_extracted_turned[i] && !_facing[i].every))
            for (int v : watched_[i])
                turned[std::size_t(v)] = 1;
    return turned;
}

// Compares the planned state of a quad with how it faced at the start of the pass. It reads
// targets and the locations that go with them, and writes no member, so keep_orientation() can
// call it in parallel.
Map::Judgement Map::judge(std::size_t _quad, const Facing& _was) const
{
    Judgement j;
    // A quad that already fails both tests has nothing left to lose, so it never holds its corners
    // in place and may move freely.
    if (!_was.mean && !_was.surely)
        return j;
    const auto& q = watched_[_quad];
    bool moves = false;
    Point new_points[4];
    const SurfaceLocation* new_locations[4];
    for (int k = 0; k < 4; ++k) {
        const std::size_t v = std::size_t(q[std::size_t(k)]);
        new_points[k] = targets_[v];
        new_locations[k] = &locations_[v];
        moves = moves || new_points[k] != quads_.point(QV(int(v)));
    }
    // With no corner moving there is nothing to turn. The verdict is then not marked as known, so
    // the quad is computed afresh at the next pass.
    if (!moves)
        return j;
    j.is = facing(new_points, new_locations);
    j.known = true;
    // Losing either property counts as turning; one that the quad did not have before is not
    // demanded.
    j.turns = (_was.mean && !j.is.mean) || (_was.surely && !j.is.surely);
    return j;
}

// Takes back targets and locations until no watched quad would turn over, then hands the facings
// it already knows to the next pass. The rounds come to an end because a quad can turn only while
// at least one of its corners still moves.
void Map::keep_orientation(const std::vector<SurfaceLocation>& _before, std::vector<Facing>& _facing,
                           std::vector<char>& _stale)
{
    // Rounds over the watched quads in order until none is turned over; each round keeps at least one more
    // vertex in place. A quad's verdict can change only when one of its corners is kept in place after it
    // was judged: every quad is judged at the start in parallel, and again only after such a change, with
    // the same outcome as judging each quad at its turn. Clock values order the judgements and the changes.
    const std::size_t count = watched_.size();
    std::vector<Judgement> verdict(count);
    std::vector<std::uint32_t> judged(count, 0);
    std::vector<std::uint32_t> kept(quads_.n_vertices(), 0);
    std::uint32_t clock = 0;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const tbb::blocked_range<std::size_t>& _r) {
        for (std::size_t i = _r.begin(); i != _r.end(); ++i)
            verdict[i] = judge(i, _facing[i]);
    });
    auto last_kept = [&](std::size_t _quad) {
        std::uint32_t last = 0;
        for (int v : watched_[_quad])
            last = std::max(last, kept[std::size_t(v)]);
        return last;
    };
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t i = 0; i < count; ++i) {
            // Initial verdicts carry time 0. If the first quad turns, its corners are kept at
            // times 1 to 4; a later quad sharing the corner kept at 3 sees 3 > 0 and is judged
            // again at time 4.
            if (last_kept(i) > judged[i]) {
                judged[i] = clock;
                verdict[i] = judge(i, _facing[i]);
            }
            if (!verdict[i].turns)
                continue;
            for (int v : watched_[i]) {
                // All four corners stay, point and location alike, because the test does not tell
                // which of them turned the quad. Neighbouring quads see the new times and are
                // judged again.
                targets_[std::size_t(v)] = quads_.point(QV(v));
                locations_[std::size_t(v)] = _before[std::size_t(v)];
                kept[std::size_t(v)] = ++clock;
            }
            // Quads earlier in the order may share these corners, so another round is needed to
            // look at them.
            changed = true;
        }
    }
    // A quad judged at the final targets and locations of its corners faces the surface there as judged;
    // the others are computed again at the next pass's start.
    for (std::size_t i = 0; i < count; ++i) {
        // A verdict holds for the next pass only if it was really computed and no corner was kept
        // in place since. It then matches the positions that apply_targets() is about to write.
        const bool known = verdict[i].known && last_kept(i) <= judged[i];
        if (known)
            _facing[i] = verdict[i].is;
        _stale[i] = known ? 0 : 1;
    }
}

// Writes the targets into the quad mesh and returns the largest squared distance moved, which
// compute() compares with STILL. A single move by (3,4,0) yields 25.
double Map::apply_targets()
{
    ::Progress::checkpoint();
    double largest = 0.0;
    for (QV v : quads_.all_vertices()) {
        if (!live(v.idx()))
            continue;
        const Point& target = targets_[std::size_t(v.idx())];
        // Has to be measured before the next line overwrites the old position.
        largest = std::max(largest, (quads_.point(v) - target).sqrnorm());
        quads_.set_point(v, target);
    }
    return largest;
}

} // namespace Verrix::Smooth
