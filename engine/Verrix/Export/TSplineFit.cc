// The converter's fits and the approximation driver: sample weights and least-squares rows, the boundary
// fit along the border chains, the interior fit with compound-grip constraints, the gap measure, the
// refinement of the faces with the largest gaps, and the loops that tie them together.
#include "Verrix/Export/ConverterEdits.hh"
#include "Verrix/Export/ExportQuadMeshImpl.hh"
#include "Verrix/Export/ExportSymmetryBuild.hh"
#include "Verrix/Export/MoveGrips.hh"
#include "Verrix/Export/TSplineConverter.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/Plane.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/SubProblemSolver.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Verrix::Export::TSplineUtils {

namespace {

using kurvant::ChainLock;
using kurvant::INVALID_INDEX;
using kurvant::Outcome;
using kurvant::ReferenceTracker;
using kurvant::Surface;

// Stands in as plus and minus infinity when an inverted range is built.
constexpr double MAXD = std::numeric_limits<double>::max();
constexpr int FIT_FAILED = 110;

// One set of counters per thread, so conversions on different threads do not mix their numbers.
thread_local ApproximationStats stats;

void tick() { Progress::checkpoint(); }

// Minimum above maximum on both axes marks a range that no face has filled.
FaceRange empty_range() { return {MAXD, -MAXD, MAXD, -MAXD}; }

// The call writes four consecutive doubles starting at u_min, so FaceRange must keep its members
// in the order u_min, u_max, v_min, v_max with nothing between them. A missing surface or face
// leaves the inverted range.
FaceRange face_range(const ChainLock& _lock, uint32_t _face)
{
    FaceRange r = empty_range();
    if (_lock.surface() && kurvant_Face_exists(_lock.surface(), _face))
        kurvant_Face_range(_lock.surface(), _face, &r.u_min);
    return r;
}

// Gives the parameter length of a link and 0 for a link that does not exist, so sums and sample
// spacings built on it simply lose that link's share.
double link_interval(const ChainLock& _lock, uint32_t _link)
{
    double i[2] = {0.0, 0.0};
    if (_lock.surface() && kurvant_Link_exists(_lock.surface(), _link))
        kurvant_Link_interval(_lock.surface(), _link, i);
    return i[0];
}

bool extractable(const Surface& _surface)
{
    const ChainLock lock(_surface);
    return lock.surface() && kurvant_FnGuarantee_isExtractable(lock.surface());
}

// Returns null for a name that is not registered; both callers treat that as a check that is
// switched off.
const ::Test::Checksum::Object* checksum(const char* _name)
{
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    return it == registry.end() ? nullptr : it->second;
}

Eigen::Vector3d vec(const Point3& _p) { return {_p.x, _p.y, _p.z}; }

bool finite(const Eigen::Vector3d& _v) { return std::isfinite(_v.x()) && std::isfinite(_v.y()) && std::isfinite(_v.z()); }

// A sink that turns samples into weighted rows, kept in a list or handed to a solver.
class RowSink : public SampleSink
{
public:
    // Exactly one target is needed: with a solver the rows go straight to it and the list may be
    // null, otherwise the list must be set. The weights work with half a sample spacing, hence
    // twice the divisions.
    RowSink(int _divisions, std::vector<TAVIS::MultiDimRow>* _rows, TAVIS::SubProblemSolver* _solver)
        : twice_divisions(2 * _divisions), divisions_squared(_divisions * _divisions), rows(_rows), solver(_solver)
    {
    }

    // The class is ignored here: the fit weights border and inner samples alike, by the parameter
    // area they stand for.
    void vertex(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, int, uint32_t _vertex) override
    {
        tick();
        add_row(_s, _comb, _target, vertex_weight(_s, _vertex, twice_divisions));
    }
    void edge(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, uint32_t _link, double _t, bool,
              uint32_t) override
    {
        tick();
        add_row(_s, _comb, _target, edge_weight(_s, _link, _t, twice_divisions));
    }
    // Inner samples sit on a regular grid, so each stands for one cell of the face. With 4
    // divisions that is 1/16 of the face area for each of the 9 inner samples; the remaining 7/16
    // belong to the edge and vertex samples.
    void face(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, int, uint32_t _face) override
    {
        add_row(_s, _comb, _target, face_area(_s, _face) / divisions_squared);
    }

    // Residual of the rows at the current grips (weights included).
    double residual = 0.0;

    // Turns one sample into a linear equation: the blend of the contributing grips shall equal the
    // target. Both sides are scaled by the root of the weight because the solver squares the
    // residual: weight 4 gives the factor 2, so a distance of 0.5 counts as 1 = 4 * 0.25.
    void add_row(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, double _weight)
    {
        tick();
        const double s = std::sqrt(_weight);
        TAVIS::MultiDimRow row;
        row.rhs = s * vec(_target);
        const ChainLock lock(_s);
        // The unknowns are homogeneous grip coordinates (already multiplied by the grip weight),
        // so dividing by the comb's weight yields the real surface point. The grip weights stay
        // fixed during a fit, which keeps the equation linear. A zero weight is replaced by 1 to
        // avoid the division by zero.
        double b = lock.surface() ? kurvant_Comb_weight(_comb, lock.surface()) : 0.0;
        if (b == 0.0)
            b = 1.0;
        std::vector<uint32_t> grips;
        kurvant_Comb_getContributingGrips(_comb, kurvant::hold_container(grips).get());
        Eigen::Vector3d at = Eigen::Vector3d::Zero();
        for (uint32_t g : grips) {
            const double c = s / b * kurvant_Comb_getContributionFrom(_comb, g);
            row.entries.emplace_back(g, c);
            const auto p = kurvant::grip_point(lock, g);
            at += c * Eigen::Vector3d(p[0], p[1], p[2]);
        }
        // Measured at the grips as they are now, so after sampling the sum describes the surface
        // before the solve.
        residual += (at - row.rhs).squaredNorm();
        tick();
        if (solver)
            solver->add_equation(std::move(row));
        else
            rows->push_back(std::move(row));
    }

private:
    int twice_divisions;
    int divisions_squared;
    std::vector<TAVIS::MultiDimRow>* rows;
    TAVIS::SubProblemSolver* solver;
};

// A sink that records gaps in the converter's gap cache.
class GapSink : public SampleSink
{
public:
    explicit GapSink(Dist& _dist) : dist(_dist) {}
    void vertex(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, int _class, uint32_t _v) override
    {
        dist.records[0].accumulate(_s, _comb, _target, _class, int32_t(_v));
    }
    void edge(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, uint32_t, double, bool _border,
              uint32_t _e) override
    {
        // Border edges go to row 1 and inner edges to row 0, the same rows that `measure` and
        // `refine` use for the boundary and interior tolerances.
        dist.records[1].accumulate(_s, _comb, _target, _border ? 1 : 0, int32_t(_e));
    }
    void face(const Surface& _s, const kurvant_Comb* _comb, const Point3& _target, int _flag, uint32_t _f) override
    {
        dist.records[2].accumulate(_s, _comb, _target, _flag, int32_t(_f));
    }

private:
    Dist& dist;
};

// ---- Border chains ----

struct ChainLink
{
    // Grips at the start vertex of the link, central grip first and then outward along the link.
    // The opposite list is the same seen from the end vertex, so its further grips run back toward
    // the start.
    std::vector<uint32_t> grips;
    std::vector<uint32_t> opposite_grips;
    double interval = 0.0;
    uint32_t link = INVALID_INDEX;
};

// A closed chain is a whole border loop without corners and is fitted with no fixed grips. An open
// chain runs from corner to corner (possibly the same one), and its end grips are set from the
// quad mesh.
struct BoundaryChain
{
    std::vector<ChainLink> entries;
    bool closed = true;
};

// Collects the links whose opposite lies on the border, in index order and not in loop order;
// `boundary_chains` sorts them into loops. The fit later samples the face of the collected link
// itself.
std::vector<uint32_t> border_links(const Surface& _surface)
{
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    std::vector<uint32_t> out;
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::LINK);
    for (uint32_t l = 0; l < end; ++l) {
        if (!kurvant_TSplineSurface_exists(s, l, kurvant::LINK))
            continue;
        const uint32_t o = kurvant_Link_opp(s, l);
        if (kurvant_Link_exists(s, o) && kurvant_Link_isOnBorder(s, o))
            out.push_back(l);
    }
    return out;
}

// A vertex with a single grip yields just that one. A compound vertex also yields the grips that
// lie on the link's own direction, which is what shapes the border curve near this end.
std::vector<uint32_t> grips_along_link(const ChainLock& _lock, uint32_t _link)
{
    const kurvant_TSplineSurface* s = _lock.surface();
    const uint32_t a = kurvant_Link_vert(s, _link);
    std::vector<uint32_t> out = {kurvant_FnGrip_getCentralGripI(s, a)};
    if (kurvant_FnGrip_isCompound(s, a)) {
        kurvant::IVertSpokes spokes = kurvant::vertex_spokes(_lock, a);
        // The wedge number of the link's own spoke tells which row of the compound grip runs along
        // this link, so that spoke has to come first before the wedge is read.
        spokes.rotate_to([&](const kurvant::ListIterator<kurvant::Spoke>& _it) {
            return _it->flag == 0 && _it->link == _link;
        });
        const int c = spokes.empty() ? -1 : spokes[0].wedge;
        const int n = kurvant_FnGrip_getSDim(s, a, c);
        // Starts at 1 because the central grip is already in the list.
        for (int i = 1; i < n; ++i)
            out.push_back(kurvant_FnGrip_getGripI_VertI_wedge(s, a, c, i, 0));
    }
    return out;
}

void link_grips(const ChainLock& _lock, uint32_t _link, std::vector<uint32_t>& _grips, std::vector<uint32_t>& _opposite)
{
    _grips = grips_along_link(_lock, _link);
    _opposite = grips_along_link(_lock, kurvant_Link_opp(_lock.surface(), _link));
}

std::array<double, 4> current_grip(const Surface& _surface, uint32_t _grip)
{
    const ChainLock lock(_surface);
    return kurvant::grip_point(lock, _grip);
}

// Sets grips to homogeneous positions. The values already contain the grip weight, as `add_row`
// and `fix_grip` arrange it, so they are passed on without another multiplication.
void move(Surface& _surface, const std::vector<uint32_t>& _grips, const std::vector<Eigen::Vector3d>& _values)
{
    kurvant::TopologyRefList refs;
    std::vector<kurvant::HomogeneousPoint> positions;
    {
        // The lock covers just the reading of the weights and ends with this block, before the
        // grips are moved.
        const ChainLock lock(_surface);
        for (size_t i = 0; i < _grips.size(); ++i) {
            if (!finite(_values[i]))
                throw Error(FIT_FAILED); // nothing is moved
            refs.items.emplace_back(_surface, _grips[i], kurvant::GRIP);
            // A fit changes positions and keeps the weight of each grip.
            const double w = kurvant::grip_point(lock, _grips[i])[3];
            positions.push_back({_values[i].x(), _values[i].y(), _values[i].z(), w});
        }
    }
    Outcome o;
    kurvant::move_grips(o, refs.view(), positions, ReferenceTracker(_surface));
    if (!o.is_success())
        throw Error(FIT_FAILED);
}

// Mirrors a point at the plane; the formula needs a normal of length one. With the plane through
// the origin and normal (0, 0, 1), the point (1, 2, 3) becomes (1, 2, -3).
Eigen::Vector3d reflect(const Eigen::Vector3d& _p, const Plane& _plane)
{
    const Eigen::Vector3d o(_plane.point.x, _plane.point.y, _plane.point.z);
    const Eigen::Vector3d n(_plane.normal.x, _plane.normal.y, _plane.normal.z);
    return _p - 2.0 * (_p - o).dot(n) * n;
}

} // namespace

ApproximationStats& approximation_stats() { return stats; }

// ---- Weights ----

double strip_weight(uint32_t _side, const FaceRange& _r, std::pair<double, double> _uv, double _x, double _a, int _m)
{
    // Sides 0 and 2 run along u, sides 1 and 3 along v, and sides 2 and 3 run against their axis.
    // `lo` and `hi` are the distances from the sample to the two ends of the side, `across` is the
    // depth of the face behind it.
    double lo, hi, across, along;
    bool reversed;
    if (_side == 0 || _side == 2) {
        lo = _uv.first - _r.u_min;
        hi = _r.u_max - _uv.first;
        across = _r.v_max - _r.v_min;
        along = _r.u_max - _r.u_min;
        reversed = _side == 2;
    } else {
        lo = _uv.second - _r.v_min;
        hi = _r.v_max - _uv.second;
        across = _r.u_max - _r.u_min;
        along = _r.v_max - _r.v_min;
        reversed = _side == 3;
    }
    // The integral is symmetric, so it is taken from the nearer corner. `_x` reaches back toward
    // the start of the link and `_a` forward to its end; which of them points to the nearer corner
    // depends on the side's direction.
    const double g = std::min(hi, lo);
    double low, high;
    if ((lo > hi) == reversed) {
        low = g - _x;
        high = g + _a;
    } else {
        low = g - _a;
        high = g + _x;
    }
    // Half a cell of the face in depth and along the side. On a unit face with 4 divisions (`_m`
    // is 8) both are 0.125.
    const double A = across / _m, G = along / _m;
    // Clear of the corner the strip has full depth. On that unit face a sample at 0.25 with reach
    // 0.125 both ways covers 0.125 to 0.375, giving 0.25 * 0.125 = 0.03125, half of an inner
    // sample's 0.0625; the face on the other side adds the other half.
    if (low >= A || low >= G)
        return (high - low) * A;
    double extra = 0.0;
    // The part beyond G has full depth and is set aside. A side split into two links of 0.5 gives
    // a reach of 0.0625; its sample at 0.125 covers 0.0625 to 0.1875, so 0.0625 * 0.125 =
    // 0.0078125 goes into `extra` and `high` drops to 0.125.
    if (high > G) {
        extra = (high - G) * A;
        high = G;
    }
    // Here the depth equals the distance from the corner over the whole remaining stretch, a
    // trapezoid. The split side above gives 0.1875 * 0.0625 / 2 + 0.0078125 = 0.013671875.
    if (A >= high)
        return (high + low) * (high - low) / 2 + extra;
    // Full depth minus the triangle missing before the depth reaches A. With A = 0.125, G = 0.5
    // and a stretch from 0 to 0.25 this is 0.03125 - 0.0078125 = 0.0234375.
    return (high - low) * A + extra - (A - low) * (A - low) / 2;
}

// Area in the parameter domain, not in space, so the fit weights do not change when grips move.
double face_area(const Surface& _surface, uint32_t _face)
{
    if (_face == INVALID_INDEX)
        return 0.0;
    const ChainLock lock(_surface);
    const FaceRange r = face_range(lock, _face);
    return (r.u_max - r.u_min) * (r.v_max - r.v_min);
}

// Adds the strips of the faces on both sides of the edge. The reach of a sample is half the sample
// spacing in each direction, because `_m` is twice the divisions.
double edge_weight(const Surface& _surface, uint32_t _link, double _t, int _m)
{
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    const double h = link_interval(lock, _link) / _m;
    auto side_weight = [&](uint32_t _l, double _x) {
        kurvant::IFacePos q(lock, kurvant_Link_face(s, _l));
        // With the link rotated to the front, `q[0]` carries its side number and the base for the
        // position along it.
        q.rotate_to(kurvant::link_is{_l});
        const std::pair<double, double> uv = q.empty() ? std::pair<double, double>{0.0, 0.0} : q.position_along(q[0], _x);
        const FaceRange range = face_range(q.lock(), q.first_face().index);
        const uint32_t side = q.empty() ? INVALID_INDEX : q[0].side;
        return strip_weight(side, range, uv, h, h, _m);
    };
    double w = side_weight(_link, _t);
    const uint32_t o = kurvant_Link_opp(s, _link);
    // On a border there is no face behind the opposite link, so just one strip counts and a border
    // sample weighs about half as much as an inner one.
    if (o != INVALID_INDEX && kurvant_Link_face(s, o) != INVALID_INDEX) {
        // The opposite link runs the other way, so the same point lies at its length minus t: for
        // length 2 and t = 0.5 at 1.5.
        w += side_weight(o, link_interval(lock, o) - _t);
        tick();
    }
    return w;
}

// Sums the share of every face around the vertex. On a regular grid of unit faces with 4 divisions
// each of four faces gives 0.125 * 0.125 = 0.015625, together 0.0625, the same as one inner
// sample.
double vertex_weight(const Surface& _surface, uint32_t _vertex, int _m)
{
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    double sum = 0.0;
    const kurvant::IVertFaces faces(lock, _vertex);
    for (uint32_t f : faces) {
        if (faces.lock().original() != lock.original() || !s || !kurvant_Face_exists(s, f))
            continue;
        kurvant::IFacePos q(lock, f);
        q.rotate_to(kurvant::link_starts_at{q.lock().surface(), _vertex});
        // Within the face, `e` leaves the vertex and `r` is the link before it. Half a sample
        // spacing on each is how far the vertex sample reaches along the face boundary.
        const uint32_t e = q.empty() || !q.lock().surface() ? INVALID_INDEX : q[0].link;
        const int b = kurvant_Link_valenceOffset(s, e);
        const uint32_t r = kurvant_Link_prev(s, e);
        const double o = q.lock().original() == lock.original() ? link_interval(lock, e) / _m : 0.0;
        const double w = link_interval(lock, r) / _m;
        double t = 0.0;
        // Offset 0 is handled as a corner of the face and offset 1 as a point along one of its
        // sides, which gets a strip like an edge sample. Other offsets add nothing.
        if (b == 0) {
            t = w * o;
            const bool c = !q.empty() && (q[0].side == 0 || q[0].side == 2);
            const FaceRange range = face_range(lock, f);
            // Picks the size of the face along the axis of the shorter reach, to compare that
            // reach with half a regular cell.
            const double x = c == (w > o) ? range.u_max - range.u_min : range.v_max - range.v_min;
            const double cc = x / _m, d = std::min(o, w), m = std::max(o, w);
            // If the shorter reach is less than half a cell, the longer one also covers a wedge up
            // to the diagonal. For reaches 0.0625 and 0.125 with half a cell of 0.125, all of
            // `ee`, `ff` and `k` are 0.0625, so 0.03125 * 0.0625 = 0.001953125 is added to the
            // rectangle of 0.0078125.
            if (cc > d) {
                const double ee = m - d, ff = cc - d, k = ee <= ff ? ee : ff;
                t += (ee - k / 2) * k;
            }
        } else if (b == 1) {
            t = strip_weight(q.empty() ? INVALID_INDEX : q[0].side, face_range(lock, f),
                             q.empty() ? std::pair<double, double>{0.0, 0.0} : std::pair<double, double>{q[0].u, q[0].v},
                             w, o, _m);
        }
        sum += t;
    }
    return sum;
}

// ---- Boundary fit ----

namespace {

// Sorts the border links into loops, collects their grips and cuts the loops at corners. False
// means that there is no border or the surface cannot be extracted; the boundary fit is then left
// out.
bool boundary_chains(const Surface& _surface, std::vector<BoundaryChain>& _chains)
{
    if (!extractable(_surface))
        return false;
    std::vector<uint32_t> links = border_links(_surface);
    if (links.empty())
        return false;
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    auto end_vertex = [&](uint32_t _l) { return kurvant_Link_vert(s, kurvant_Link_opp(s, _l)); };
    std::vector<std::vector<uint32_t>> loops;
    for (size_t r = 0; r < links.size();) {
        size_t q = r;
        // Grows a loop in place: a link that starts where the last one ends is swapped to the next
        // position and the search begins again behind it. If 5 leads to 7 and 7 to 9, the order 5,
        // 9, 7 becomes 5, 7, 9. When no link continues, positions r to q are one loop.
        for (size_t at = q + 1; at < links.size();) {
            if (kurvant_Link_vert(s, links[at]) == end_vertex(links[q])) {
                std::swap(links[at], links[q + 1]);
                ++q;
                at = q + 1;
            } else {
                ++at;
            }
        }
        loops.emplace_back(links.begin() + std::ptrdiff_t(r), links.begin() + std::ptrdiff_t(q + 1));
        r = q + 1;
    }
    for (const auto& loop : loops) {
        BoundaryChain chain;
        for (uint32_t l : loop) {
            ChainLink entry;
            link_grips(lock, l, entry.grips, entry.opposite_grips);
            entry.interval = link_interval(lock, l);
            entry.link = l;
            chain.entries.push_back(std::move(entry));
        }
        _chains.push_back(std::move(chain));
    }
    // Cut the loops at their corners.
    std::vector<BoundaryChain> out;
    for (BoundaryChain& chain : _chains) {
        const size_t n = chain.entries.size();
        // A loop of a single link is not searched for corners and stays closed.
        if (n < 2) {
            out.push_back(std::move(chain));
            continue;
        }
        std::vector<size_t> corners;
        for (size_t i = 0; i < n; ++i) {
            ChainLink& h = chain.entries[i];
            // The link before entry 0 is the last one of the loop, so the corner test also covers
            // the place where the list wraps around.
            ChainLink& p = chain.entries[(i + n - 1) % n];
            const uint32_t v = kurvant_Link_vert(s, h.link);
            // A corner is a vertex with several grips along either of its two border links, or a
            // creased one. The curve may bend there, so the sides are fitted separately.
            const bool corner = h.grips.size() > 1 || p.opposite_grips.size() > 1 ||
                                (kurvant_Vert_exists(s, v) && kurvant_FnCrease_isCreased_VertI(s, v));
            if (!corner)
                continue;
            if (h.grips.size() == 1)
                h.grips.push_back(h.grips[0]);
            if (p.opposite_grips.size() == 1)
                p.opposite_grips.push_back(p.opposite_grips[0]);
            corners.push_back(i);
        }
        if (corners.empty()) {
            out.push_back(std::move(chain));
            continue;
        }
        chain.closed = false;
        if (corners.size() == 1) {
            // With one corner the loop stays in one piece, but it must begin and end there because
            // the end constraints apply to the first and last entry.
            std::rotate(chain.entries.begin(), chain.entries.begin() + std::ptrdiff_t(corners[0]), chain.entries.end());
            out.push_back(std::move(chain));
            continue;
        }
        // The piece that runs over the end of the list is joined first. With 6 links and corners
        // at 1 and 4 it holds the links 4, 5, 0, and the loop below then adds 1, 2, 3.
        BoundaryChain last;
        last.closed = false;
        for (size_t i = corners.back(); i < n; ++i)
            last.entries.push_back(chain.entries[i]);
        for (size_t i = 0; i < corners[0]; ++i)
            last.entries.push_back(chain.entries[i]);
        out.push_back(std::move(last));
        for (size_t k = 1; k < corners.size(); ++k) {
            BoundaryChain part;
            part.closed = false;
            for (size_t i = corners[k - 1]; i < corners[k]; ++i)
                part.entries.push_back(chain.entries[i]);
            out.push_back(std::move(part));
        }
    }
    _chains = std::move(out);
    return true;
}

} // namespace

namespace {

// The boundary fit of one converter, on the Impl's fields.
struct Fitter
{
    QuadMeshToTSpline::Impl& c;

    // The target is the quad mesh point with the same face and parameters as the surface point at
    // this distance along the link, not the closest point on the mesh.
    Point3 link_target(uint32_t _link, double _x)
    {
        const ChainLock lock(c.surface);
        kurvant::IFacePos q(lock, kurvant_Link_face(lock.surface(), _link));
        q.rotate_to(kurvant::link_is{_link});
        if (q.empty())
            return c.evaluate_quad_mesh(INVALID_INDEX, 0.0, 0.0); // fails with 100
        const auto [u, v] = q.position_along(q[0], _x);
        return c.evaluate_quad_mesh(q.first_face().index, u, v);
    }

    // The solver works with homogeneous coordinates, so the point has to be multiplied by the
    // weight the grip has now.
    void fix_grip(uint32_t _grip, const Point3& _p, std::vector<TAVIS::VarValue>& _values)
    {
        const double w = current_grip(c.surface, _grip)[3];
        _values.push_back({_grip, w * vec(_p)});
    }

    // Pins the end of an open chain to the quad mesh: the first grip to the corner point itself
    // and, if there is a second, that one along the direction in which the mesh leaves the corner.
    void chain_end_constraints(const ChainLink& _entry, int _end, std::vector<TAVIS::VarValue>& _values)
    {
        const double len = _entry.interval, x0 = _end == 1 ? len : 0.0;
        const Point3 p0 = link_target(_entry.link, x0);
        const std::vector<uint32_t>& list = _end == 0 ? _entry.grips : _entry.opposite_grips;
        fix_grip(list[0], p0, _values);
        if (list.size() >= 2) {
            // One sample step into the link, negative at the far end. For length 3 and 6 divisions
            // the step is 0.5 and the factor below is 2, so the second grip goes to p0 + 2 * (q -
            // p0), the place for parameter distance 1.
            const double step = (_end == 0 ? len : -len) / c.divisions;
            const Point3 q = link_target(_entry.link, x0 + step);
            // The one-step difference stretched to a third of the link: factor n / 3 (P0 for a zero interval).
            const double f = double(c.divisions) / 3.0;
            const Point3 p1(p0.x + (q.x - p0.x) * f, p0.y + (q.y - p0.y) * f, p0.z + (q.z - p0.z) * f);
            fix_grip(list[1], p1, _values);
        }
    }

    // `_t` is a fraction of the link from 0 to 1, whereas `edge_position` and `link_target` take a
    // distance, so it is multiplied by the interval first.
    void add_link_sample(RowSink& _sink, uint32_t _link, double _t, double _weight)
    {
        tick();
        double x;
        {
            const ChainLock lock(c.surface);
            x = _t * link_interval(lock, _link);
        }
        kurvant::Comb comb;
        {
            const ChainLock lock(c.surface);
            const ChainLock settings = kurvant::lock_with_extraction_settings(lock, true);
            Outcome o;
            kurvant::comb_at_position(settings, o, edge_position(c.surface, _link, x), comb, 4);
            if (!o.is_success())
                throw Error(FIT_FAILED);
        }
        const Point3 target = link_target(_link, x);
        _sink.add_row(c.surface, comb.handle, target, _weight);
    }

    void fit_chain(TAVIS::SubProblemSolver& _solver, const BoundaryChain& _chain)
    {
        tick();
        if (_chain.entries.empty() || _chain.entries[0].grips.empty())
            return;
        // Counts the grips of an open chain: the start grip, then what each link adds. Three links
        // with one grip at each end give 1 + 3 = 4.
        size_t g = 1;
        for (const ChainLink& e : _chain.entries)
            g += e.grips.size() - 1 + e.opposite_grips.size();
        std::vector<TAVIS::VarValue> fixed;
        if (!_chain.closed) {
            chain_end_constraints(_chain.entries.front(), 0, fixed);
            chain_end_constraints(_chain.entries.back(), 1, fixed);
        }
        std::vector<uint32_t> grips;
        std::vector<Eigen::Vector3d> values;
        // The end constraints already determine every grip, so there is nothing to solve. A single
        // link with two grips at each end has g = 1 + 1 + 2 = 4 and four fixed values.
        if (fixed.size() >= g) {
            for (const TAVIS::VarValue& v : fixed) {
                grips.push_back(uint32_t(v.id));
                values.push_back(v.value);
            }
        } else {
            // One solver serves all chains, so it is reset with this chain's fixed values before
            // any of its samples are added.
            _solver.reset(std::move(fixed));
            const int n = c.divisions;
            RowSink sink(n, nullptr, &_solver);
            // `f` is the sample spacing of the previous link. An open chain starts with 0, which
            // leaves out the sample at its pinned start; a closed one starts with the spacing of
            // its last link.
            double f = _chain.closed ? _chain.entries.back().interval / n : 0.0;
            for (const ChainLink& e : _chain.entries) {
                const double m = e.interval / n;
                // A vertex sample stands for half a spacing on either side. With 4 divisions and
                // intervals 2 and 1 the spacings are 0.5 and 0.25, so it weighs 0.375.
                if (f > 0)
                    add_link_sample(sink, e.link, 0.0, (m + f) * 0.5);
                for (int i = 1; i < n; ++i)
                    add_link_sample(sink, e.link, double(i) / n, m);
                f = m;
            }
            std::vector<TAVIS::VarValue> solved;
            _solver.solve(solved);
            for (const TAVIS::VarValue& v : solved) {
                grips.push_back(uint32_t(v.id));
                values.push_back(v.value);
            }
            // The fixed grips are moved too, since their values come from the quad mesh and not
            // from where the grips are now.
            for (const TAVIS::VarValue& v : _solver.fixed_values()) {
                grips.push_back(uint32_t(v.id));
                values.push_back(v.value);
            }
        }
        move(c.surface, grips, values);
    }
};

} // namespace

// Fits all border chains one after the other. The solver is sized for every grip of the surface
// because its unknowns are numbered by grip index, not by position in the chain.
bool QuadMeshToTSpline::Impl::fit_boundary()
{
    std::vector<BoundaryChain> chains;
    if (!boundary_chains(surface, chains))
        return false;
    ++stats.boundary_fits;
    uint32_t n;
    {
        const ChainLock lock(surface);
        n = kurvant_FnGrip_gripCount(lock.surface());
    }
    TAVIS::SubProblemSolver solver(n, {});
    Fitter fitter{*this};
    for (const BoundaryChain& chain : chains)
        fitter.fit_chain(solver, chain);
    // The grips have moved, so gaps measured earlier no longer hold.
    dist.reset();
    return true;
}

// ---- Interior fit ----

namespace {

// Takes the border grips where the boundary fit left them, so the interior fit keeps the border
// unchanged.
std::vector<TAVIS::VarValue> boundary_grip_values(const Surface& _surface)
{
    std::vector<uint32_t> grips;
    const ChainLock lock(_surface);
    for (uint32_t l : border_links(_surface)) {
        std::vector<uint32_t> a, b;
        link_grips(lock, l, a, b);
        grips.insert(grips.end(), a.begin(), a.end());
        grips.insert(grips.end(), b.begin(), b.end());
    }
    // Neighbouring links share the grips at their common vertex; each grip may be fixed just once.
    std::sort(grips.begin(), grips.end());
    grips.erase(std::unique(grips.begin(), grips.end()), grips.end());
    std::vector<TAVIS::VarValue> out;
    for (uint32_t g : grips) {
        const auto p = kurvant::grip_point(lock, g);
        out.push_back({g, Eigen::Vector3d(p[0], p[1], p[2])});
    }
    return out;
}

// Ties the grips of compound vertices together so that the surface passes smoothly across the
// vertex. Crease vertices are left out because they are meant to stay sharp; their list must be in
// ascending order for the binary search.
void add_compound_grip_constraints(const Surface& _surface, const std::vector<uint32_t>& _creases,
                                   TAVIS::SubProblemSolver& _solver)
{
    const ChainLock lock(_surface);
    const kurvant_TSplineSurface* s = lock.surface();
    const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX);
    for (uint32_t v = 0; v < end; ++v) {
        if (!kurvant_TSplineSurface_exists(s, v, kurvant::VERTEX) || !kurvant_FnGrip_isCompound(s, v) ||
            kurvant_Vert_functionalValence(s, v) != 4 || std::binary_search(_creases.begin(), _creases.end(), v))
            continue;
        const int grips = kurvant_FnGrip_getGripCount(s, v);
        const bool border = kurvant_Vert_isOnBorder(s, v);
        if (grips < 3 || (border && grips == 3))
            continue;
        // Parameter length in each of the four directions around the vertex; -1 marks one that is
        // not known yet.
        double interval[4] = {-1, -1, -1, -1};
        kurvant::IVertSpokes spokes = kurvant::vertex_spokes(lock, v);
        for (const kurvant::Spoke& k : spokes)
            if (k.link != INVALID_INDEX && k.flag == 0 && k.wedge >= 0 && k.wedge < 4)
                interval[k.wedge] = link_interval(lock, k.link);
        // A direction without a link of its own runs through a face instead. Its length is then
        // the size of that face across the side the spoke's link lies on: the u size for sides 1
        // and 3, else the v size. Without a face it stays -1 and its rows are skipped below.
        for (int j = 0; j < 4; ++j) {
            if (interval[j] >= 0)
                continue;
            spokes.rotate_to([j](const kurvant::ListIterator<kurvant::Spoke>& _it) { return _it->wedge == j; });
            const uint32_t h = spokes.empty() ? INVALID_INDEX : spokes[0].link;
            const uint32_t f = kurvant_Link_face(s, h);
            if (f == INVALID_INDEX)
                continue;
            kurvant::IFacePos q(lock, f);
            q.rotate_to(kurvant::link_is{h});
            double r[4] = {0, 0, 0, 0};
            kurvant_Face_range(s, f, r);
            const bool across_u = !q.empty() && (q[0].side == 1 || q[0].side == 3);
            interval[j] = across_u ? r[1] - r[0] : r[3] - r[2];
        }
        int sdim[4], tdim[4];
        for (int k = 0; k < 4; ++k) {
            sdim[k] = kurvant_FnGrip_getSDim(s, v, k);
            tdim[k] = kurvant_FnGrip_getTDim(s, v, k);
        }
        // Wedges k and k + 2 lie on one line and would both write the row of the central grip (l =
        // 0). The first to do so sets the start to 1 for the other. On the border that row is left
        // out altogether.
        int start[2] = {border ? 1 : 0, border ? 1 : 0};
        auto weight = [&](uint32_t _g) { return kurvant::grip_point(lock, _g)[3]; };
        std::vector<TAVIS::MultiDimRow> rows;
        for (int k = 0; k < 4; ++k) {
            const int p = (k + 3) % 4;
            // Rows are possible only if the two wedges have equally many grips along their common
            // direction and each has at least one grip row beside it.
            if (sdim[k] != tdim[p] || std::min(sdim[p], tdim[k]) < 2)
                continue;
            const double a = interval[(k + 1) % 4], b = interval[p];
            if (a < 0 || b < 0)
                continue;
            for (int l = start[k % 2]; l < sdim[k]; ++l) {
                const uint32_t g = kurvant_FnGrip_getGripI_VertI_wedge(s, v, k, l, 0);
                const uint32_t h = kurvant_FnGrip_getGripI_VertI_wedge(s, v, k, l, 1);
                const uint32_t e = kurvant_FnGrip_getGripI_VertI_wedge(s, v, p, 1, l);
                TAVIS::MultiDimRow row;
                // Puts g on the line from h to e, divided in the ratio of the intervals, so the
                // slopes on both sides agree. With a = 1 and b = 3 this means 4g = 3h + e, a
                // quarter of the way from h to e. The divisions by the weights are needed because
                // the unknowns are homogeneous.
                row.entries = {{g, -(a + b) / weight(g)}, {h, b / weight(h)}, {e, a / weight(e)}};
                rows.push_back(std::move(row));
            }
            start[k % 2] = 1;
        }
        _solver.add_constraints(rows);
    }
}

} // namespace

// Fits every grip that is not on the border to samples of the whole quad mesh. It has to follow
// the boundary fit, whose result it takes as fixed.
void QuadMeshToTSpline::Impl::fit_interior()
{
    tick();
    if (!extractable(surface))
        throw Error(FIT_FAILED);
    std::vector<TAVIS::VarValue> fixed = boundary_grip_values(surface);
    uint32_t n, vertices;
    {
        const ChainLock lock(surface);
        n = kurvant_FnGrip_gripCount(lock.surface());
        vertices = kurvant_TSplineSurface_vertCount(lock.surface());
    }
    tick();
    // All grips lie on the border, so nothing is free and the surface stays as it is.
    if (fixed.size() >= n)
        return;
    ++stats.interior_fits;
    std::vector<uint32_t> grips;
    std::vector<Eigen::Vector3d> values;
    // Without a border and with one grip per vertex there is nothing to fix or to constrain, so
    // the plain least-squares solver is enough.
    if (fixed.empty() && n == vertices) {
        std::vector<TAVIS::MultiDimRow> rows;
        {
            // One row per sample: every vertex, divisions - 1 per edge, (divisions - 1)^2 per face.
            const ChainLock lock(surface);
            const kurvant_TSplineSurface* s = lock.surface();
            const std::size_t inner = std::size_t(std::max(divisions - 1, 0));
            rows.reserve(std::size_t(kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX)) +
                         std::size_t(kurvant_TSplineSurface_topoEnd(s, kurvant::EDGE)) * inner +
                         std::size_t(kurvant_TSplineSurface_topoEnd(s, kurvant::FACE)) * inner * inner);
        }
        RowSink sink(divisions, &rows, nullptr);
        sample_vertices(sink, 0);
        sample_edges(sink, 0);
        sample_faces(sink, 0);
        stats.interior_residuals.push_back(sink.residual);
        TAVIS::solve_constrained_least_squares(rows, values);
        // The solver returns its values by unknown number, and that number is the grip index. This
        // requires grip indices without holes from 0 upward.
        for (uint32_t k = 0; k < values.size(); ++k)
            grips.push_back(k);
    } else {
        TAVIS::SubProblemSolver solver(n, fixed);
        // The constraints go in before the samples. Border samples are included as well, since
        // inner grips can contribute to them.
        add_compound_grip_constraints(surface, crease_vertices, solver);
        RowSink sink(divisions, nullptr, &solver);
        sample_vertices(sink, 0);
        sample_edges(sink, 0);
        sample_faces(sink, 0);
        stats.interior_residuals.push_back(sink.residual);
        std::vector<TAVIS::VarValue> solved;
        solver.solve(solved);
        // Only the free grips are moved; the fixed ones already are where their values say.
        for (const TAVIS::VarValue& v : solved) {
            grips.push_back(uint32_t(v.id));
            values.push_back(v.value);
        }
    }
    move(surface, grips, values);
    dist.reset();
    if (symmetry_build) {
        const auto* k = checksum("Export::TSpline::approximate-symmetry-build");
        if (k && ::Test::Checksum::run_level() >= k->level()) {
            const double t = quad_mesh->work_mesh().tolerance;
            const ChainLock lock(surface);
            const kurvant_TSplineSurface* s = lock.surface();
            uint64_t count = 0;
            const auto& sources = symmetry_build->sources();
            auto cartesian = [&](uint32_t _v) {
                // Grip points are homogeneous, so positions are compared after dividing by the
                // weight.
                const auto p = kurvant::grip_point(lock, kurvant_FnGrip_getCentralGripI(s, _v));
                const double w = p[3] != 0.0 ? p[3] : 1.0;
                return Eigen::Vector3d(p[0] / w, p[1] / w, p[2] / w);
            };
            const uint32_t end = kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX);
            // `sources` names for each vertex its mirror partner and the plane between them; a
            // negative partner means none. Vertices past the end of the list have no entry and are
            // not checked.
            for (uint32_t v = 0; v < end && v < sources.size(); ++v) {
                if (!kurvant_TSplineSurface_exists(s, v, kurvant::VERTEX) || sources[v].first < 0)
                    continue;
                const uint32_t p = uint32_t(sources[v].first);
                const Plane& plane = symmetry_build->planes()[size_t(sources[v].second)];
                const Eigen::Vector3d x = cartesian(v), y = cartesian(p);
                // Counts a pair whose mirror image misses by the work mesh's tolerance or more.
                // One vertex can count up to three times: for its position, for being compound on
                // one side only and for the number of grips.
                if ((reflect(y, plane) - x).squaredNorm() >= t * t || (reflect(x, plane) - y).squaredNorm() >= t * t) {
                    ++count;
                    tick();
                }
                const bool cv = kurvant_FnGrip_isCompound(s, v), cp = kurvant_FnGrip_isCompound(s, p);
                if (cv != cp) {
                    ++count;
                    tick();
                }
                if (cv && kurvant_FnGrip_getGripCount(s, v) != kurvant_FnGrip_getGripCount(s, p)) {
                    ++count;
                    tick();
                }
            }
            ::Test::Checksum::record_count(*k, count, 2);
        }
    }
}

// ---- Gap measure and refinement ----

void QuadMeshToTSpline::Impl::measure(int _row)
{
    // -1 means not measured since the last change, so repeated queries between two fits cost a
    // single sampling pass.
    if (dist.cache[_row] != -1.0)
        return;
    ++stats.measurements;
    // Row 1 samples the border elements and row 0 the inner ones, so measuring one row leaves the
    // other's cache entry untouched.
    const int mode = _row == 1 ? 1 : 2;
    GapSink sink(dist);
    sample_vertices(sink, mode);
    sample_edges(sink, mode);
    sample_faces(sink, mode);
    dist.cache[_row] = 0.0;
    for (const GapRecord& r : dist.records)
        if (r.max[_row] > dist.cache[_row])
            dist.cache[_row] = r.max[_row];
}

double QuadMeshToTSpline::Impl::max_squared_gap(int _row)
{
    measure(_row);
    return dist.cached_gap(_row);
}

// Collects the segments for all faces first and inserts them in one edit, so that a single history
// describes the whole change and `record_face_origins` can carry the origins over to the new
// faces.
void QuadMeshToTSpline::Impl::subdivide_faces(std::vector<kurvant::TopologyRef>& _faces)
{
    kurvant::UpdateHistory history(kurvant_createUpdateHistory());
    std::vector<kurvant::IsoSegment> segments;
    {
        Outcome o;
        kurvant::ContainerHolder holder = kurvant::hold_container(segments);
        kurvant::collect_subdivision_iso_segments(o, {uint32_t(_faces.size()), _faces.data()}, 1, holder);
        if (!o.is_success())
            throw Error(FIT_FAILED);
    }
    Outcome o;
    kurvant::insert_iso_segments(o, segments, ReferenceTracker(history), {});
    segments.clear();
    if (!o.is_success())
        throw Error(FIT_FAILED);
    record_face_origins(history);
}

// Subdivides the faces at elements whose gap reaches the tolerance; 0 switches a row off. It reads
// the gap records, so `max_squared_gap` must have run for that row since the last change,
// otherwise no face is selected.
bool QuadMeshToTSpline::Impl::refine(double _a, double _b)
{
    tick();
    ++stats.refinements;
    // A set, because one face can be reached from several vertices and edges but must be
    // subdivided once.
    std::set<uint32_t> faces;
    // Gaps are stored as squares, so the tolerances are squared as well.
    const double t[2] = {_a * _a, _b * _b};
    auto select = [&](int _record, int _row, const std::function<void(int32_t)>& _add) {
        // Entries come in falling order, so the first one below the tolerance ends the search. At
        // most 500 per kind and row are taken, which limits the growth in one step.
        for (size_t k = 0; k < 500; ++k) {
            int32_t element;
            double gap;
            if (!dist.worst_entry(_record, _row, k, element, gap) || gap < t[_row])
                break;
            _add(element);
        }
    };
    for (int row = 0; row < 2; ++row) {
        if (t[row] == 0)
            continue;
        select(0, row, [&](int32_t _v) { collect_vertex_faces(uint32_t(_v), faces); });
        select(1, row, [&](int32_t _e) { collect_edge_faces(uint32_t(_e), faces); });
    }
    // Faces count for the interior tolerance only; border gaps are found through vertices and
    // edges.
    if (t[0] != 0)
        select(2, 0, [&](int32_t _f) {
            if (uint32_t(_f) != INVALID_INDEX)
                faces.insert(uint32_t(_f));
        });
    if (!faces.empty()) {
        std::vector<kurvant::TopologyRef> refs;
        for (uint32_t f : faces)
            refs.emplace_back(surface, f, kurvant::FACE);
        tick();
        stats.subdivided_faces += int(refs.size());
        subdivide_faces(refs);
    }
    {
        // Compression renumbers the faces, so the origins are re-keyed with the history of that
        // same edit. It also runs when no face was subdivided.
        kurvant::UpdateHistory history(kurvant_createUpdateHistory());
        Outcome o;
        kurvant::compress_indices(o, surface, ReferenceTracker(history));
        if (!o.is_success())
            throw Error(FIT_FAILED);
        rekey_face_origins(history, FIT_FAILED);
    }
    // The records name elements by their old indices and must not outlive the edit.
    dist.reset();
    return true;
}

// ---- Driver ----

namespace {

// Notes how the final gap compares with the tolerance. A negative `_s` means not measured, and the
// sampling pass it then takes is spent only if the check is active.
void record_ratio(const char* _name, QuadMeshToTSpline::Impl& _c, double _t, double _s, int _row)
{
    const auto* k = checksum(_name);
    if (!k || ::Test::Checksum::run_level() < k->level())
        return;
    if (_s < 0)
        _s = _c.max_squared_gap(_row);
    // The gap is a square, hence the root: 3600 against a tolerance of 50 gives 60 / 50 = 1.2 and
    // status 1.
    const double ratio = std::sqrt(_s) / _t;
    const int status = ratio <= 1.0 ? 0 : ratio <= 1.3 ? 1 : 2;
    Base::OStringStream text;
    text.print(ratio);
    ::Test::Checksum::record(*k, status, text.str());
}

} // namespace

Surface approximate(const QuadMesh::Impl& _quad_mesh, double _interior_tolerance, int _interior_iterations,
                    double _boundary_tolerance, int _boundary_iterations, int _edge_sample_number,
                    kurvant::VersionTag _version)
{
    stats = ApproximationStats();
    // Checked before the converter is built, so this failure costs no work; the counters have been
    // cleared by then.
    if ((_interior_tolerance >= 0 || _boundary_tolerance >= 0) && _quad_mesh.symmetry_build())
        throw Error(117);
    QuadMeshToTSpline converter(_quad_mesh, _edge_sample_number, _version);
    return fit_loops(converter.impl(), _interior_tolerance, _interior_iterations, _boundary_tolerance,
                     _boundary_iterations);
}

Surface fit_loops(QuadMeshToTSpline::Impl& c, double _interior_tolerance, int _interior_iterations,
                  double _boundary_tolerance, int _boundary_iterations)
{
    // Tolerances are converted to internal units: 0.5 becomes 50, compared as 2500 with the
    // squared gaps. An unset one counts as 1 and then serves only the ratio recorded at the end.
    const double d = 100.0 * (_boundary_tolerance < 0 ? 1.0 : _boundary_tolerance);
    const double g = 100.0 * (_interior_tolerance < 0 ? 1.0 : _interior_tolerance);
    double last = 0.0;
    for (int i = 0;;) {
        tick();
        tick();
        // Without a border `last` stays 0, so the ratio is recorded as 0 without a measurement.
        if (!c.fit_boundary())
            break;
        tick();
        // Without a tolerance one fit is enough. The limit counts fits: 1 means no refinement, 3
        // means up to three fits with two refinements between them. Leaving here comes right after
        // a fit, so the loop does not end on a freshly refined, unfitted border.
        if (_boundary_tolerance < 0 || ++i >= _boundary_iterations) {
            last = -1.0;
            break;
        }
        last = c.max_squared_gap(1);
        stats.boundary_gaps.push_back(last);
        if (d * d > last)
            break;
        // The zero switches the interior row off, so only faces at the border are subdivided here.
        c.refine(0.0, d);
    }
    record_ratio("TSpline::Buid()-approximation-final-boundary-end-gap-tol-ratio", c, d, last, 1);
    double f = 0.0;
    for (int j = 0;;) {
        tick();
        tick();
        c.fit_interior();
        tick();
        tick();
        // Unlike for the boundary, a tolerance of 0 also means a single fit. The -1 makes
        // `record_ratio` measure the gap itself.
        if (_interior_tolerance <= 0 || ++j >= _interior_iterations) {
            f = -1.0;
            break;
        }
        f = c.max_squared_gap(0);
        stats.interior_gaps.push_back(f);
        if (g * g > f)
            break;
        c.refine(g, 0.0);
    }
    record_ratio("TSpline::Buid()-approximation-final-interior-gap-tol-ratio", c, g, f, 0);
    return c.surface;
}

} // namespace Verrix::Export::TSplineUtils
