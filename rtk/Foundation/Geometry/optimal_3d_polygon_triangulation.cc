#include "Foundation/Geometry/optimal_3d_polygon_triangulation.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace RTK {

namespace {

using Tri = std::array<int, 3>;

// ---------------------------------------------------------------- area form

struct Cell
{
    int offset = -1; // split vertex as offset from the chain start; -1: no valid triangulation
    double area = std::numeric_limits<double>::max();
    float worst = 1.0f;
    bool valid() const { return offset >= 0; }
};

struct Candidate
{
    int key; // split offset or root diagonal
    double area;
    float worst;
};

// Least area (first on ties); with the angle preference, among those within (1 + tol) of the least area
// the smallest worst value (first on ties). Returns the index into `candidates`, or -1.
int choose(const std::vector<Candidate>& candidates, bool use_angle, double tol)
{
    int best = -1;
    for (int i = 0; i < int(candidates.size()); ++i)
        if (best < 0 || candidates[i].area < candidates[best].area)
            best = i;
    if (best < 0 || !use_angle)
        return best;
    const double bound = candidates[best].area * (1 + tol);
    int best_index = -1;
    for (int i = 0; i < int(candidates.size()); ++i)
        if (candidates[i].area <= bound && (best_index < 0 || candidates[i].worst < candidates[best_index].worst))
            best_index = i;
    RTK_CHECK(best_index >= 0, "best_index >= 0");
    return best_index;
}

struct AreaProgramme
{
    int n;
    const std::vector<GePoint3<float>>& p;
    const DiagonalBits& allowed;
    bool use_angle;
    double tol;
    std::vector<std::vector<Cell>> cells; // [len][i]

    bool is_allowed(int i, int j) const { return allowed.empty() || allowed[i][j]; }
    double area(int i, int k, int j) const { return GeomUtils::triangle_area(p[i], p[k], p[j]); }
    float angle(int i, int k, int j) const
    {
        return use_angle ? float(GeomUtils::min_angle_cos2(p[i], p[k], p[j])) : 1.0f;
    }
    const Cell& cell(int i, int len) const { return cells[len][i]; }

    void run()
    {
        cells.assign(n - 1, std::vector<Cell>(n));
        std::vector<Candidate> candidates;
        for (int len = 2; len <= n - 2; ++len) {
            const int last_i = len == 2 ? n - 1 : n - len;
            for (int i = 0; i <= last_i; ++i) {
                const int j = (i + len) % n;
                if (!is_allowed(i, j))
                    continue;
                candidates.clear();
                for (int o = 1; o <= len - 1; ++o) {
                    const int k = (i + o) % n;
                    double a = area(i, k, j);
                    float w = angle(i, k, j);
                    bool ok = true;
                    if (o >= 2) {
                        const Cell& c = cell(i, o);
                        ok = ok && c.valid();
                        a += c.area;
                        w = std::max(w, c.worst);
                    }
                    if (ok && len - o >= 2) {
                        const Cell& c = cell(k, len - o);
                        ok = ok && c.valid();
                        a += c.area;
                        w = std::max(w, c.worst);
                    }
                    if (ok)
                        candidates.push_back({o, a, use_angle ? w : 1.0f});
                }
                const int chosen = choose(candidates, use_angle, tol);
                if (chosen >= 0) {
                    Cell& c = cells[len][i];
                    c.offset = candidates[chosen].key;
                    c.area = candidates[chosen].area;
                    c.worst = candidates[chosen].worst;
                }
            }
        }
    }

    void extract(int i, int len, std::vector<Tri>& out) const
    {
        const Cell& c = cell(i, len);
        const int o = c.offset;
        const int k = (i + o) % n;
        if (o >= 2)
            extract(i, o, out);
        out.push_back({i, k, (i + len) % n});
        if (len - o >= 2)
            extract(k, len - o, out);
    }
};

} // namespace

bool triangulate_polygon_optimal(int n, const std::vector<int>& vertex_indices, const std::vector<GePoint3<float>>& points,
                                 const DiagonalBits& allowed, bool use_min_angle, double tolerance_for_min_angle,
                                 std::vector<std::array<int, 3>>& triangles)
{
    RTK_CHECK(n >= 3, "n >= 3");
    if (!vertex_indices.empty())
        RTK_CHECK(int(vertex_indices.size()) == n, "size(vertex_indices) == n");
    if (use_min_angle)
        RTK_CHECK(tolerance_for_min_angle >= 0.0, "tolerance_for_min_angle >= 0.0");
    if (n < 3 || (!vertex_indices.empty() && int(vertex_indices.size()) != n))
        return false;
    const bool indexed = !vertex_indices.empty();
    std::vector<GePoint3<float>> p(n);
    for (int i = 0; i < n; ++i)
        p[i] = points[indexed ? vertex_indices[i] : i];
    auto is_allowed = [&](int i, int j) { return allowed.empty() || allowed[i][j]; };
    std::vector<Tri> out;
    const double tol = tolerance_for_min_angle;
    if (n == 3) {
        out.push_back({0, 1, 2});
    } else if (n == 4) {
        auto A = [&](int i, int j, int k) { return GeomUtils::triangle_area(p[i], p[j], p[k]); };
        const double h = A(0, 1, 2) + A(0, 2, 3);
        const double t = A(1, 2, 3) + A(0, 1, 3);
        // When 1-3 is not allowed, an allowed 0-2 is taken whatever the measures say (else a quad whose
        // only free diagonal is 0-2 would be reported as impossible).
        bool take02 = false;
        if (is_allowed(0, 2) && !is_allowed(1, 3)) {
            take02 = true;
        } else if (is_allowed(0, 2)) {
            if (!use_min_angle)
                take02 = h <= t;
            else {
                const double w02 = std::max(GeomUtils::min_angle_cos2(p[0], p[1], p[2]), GeomUtils::min_angle_cos2(p[0], p[2], p[3]));
                const double w13 = std::max(GeomUtils::min_angle_cos2(p[1], p[2], p[3]), GeomUtils::min_angle_cos2(p[0], p[1], p[3]));
                take02 = t > h * (1 + tol) || (h < t * (1 + tol) && w13 > w02);
            }
        }
        if (take02) {
            out.push_back({0, 1, 2});
            out.push_back({0, 2, 3});
        } else if (is_allowed(1, 3)) {
            out.push_back({0, 1, 3});
            out.push_back({1, 2, 3});
        } else {
            return false;
        }
    } else {
        GePoint3<float> sum(0, 0, 0);
        for (const GePoint3<float>& q : p)
            sum += q;
        const GePoint3<float> centroid = sum / float(n);
        for (GePoint3<float>& q : p)
            q -= centroid;
        AreaProgramme dp{n, p, allowed, use_min_angle, tol, {}};
        dp.run();
        std::vector<Candidate> roots;
        for (int k = 2; k <= n - 2; ++k) {
            const Cell& a = dp.cell(0, k);
            const Cell& b = dp.cell(k, n - k);
            if (a.valid() && b.valid())
                roots.push_back({k, a.area + b.area, std::max(a.worst, b.worst)});
        }
        const int chosen = choose(roots, use_min_angle, tol);
        const Cell& ear_tri = dp.cell(n - 1, 2);
        const Cell& ear_rest = dp.cell(1, n - 2);
        const bool ear_valid = ear_tri.valid() && ear_rest.valid();
        bool use_ear;
        if (!ear_valid) {
            if (chosen < 0)
                return false;
            use_ear = false;
        } else if (chosen < 0) {
            use_ear = true;
        } else {
            const double G = ear_tri.area + ear_rest.area, J = roots[chosen].area;
            const float ear_worst = std::max(ear_tri.worst, ear_rest.worst);
            if (!use_min_angle)
                use_ear = G <= J;
            else
                use_ear = (1 + tol) * G < J || (G < J * (1 + tol) && ear_worst < roots[chosen].worst);
        }
        if (use_ear) {
            out.push_back({0, 1, n - 1});
            dp.extract(1, n - 2, out);
        } else {
            const int k = roots[chosen].key;
            dp.extract(0, k, out);
            dp.extract(k, n - k, out);
        }
        RTK_CHECK(int(out.size()) == n - 2, "num_extracted == offset - 1");
    }
    triangles.clear();
    for (const Tri& t : out)
        triangles.push_back(indexed ? Tri{vertex_indices[t[0]], vertex_indices[t[1]], vertex_indices[t[2]]} : t);
    return true;
}

// ---------------------------------------------------------------- deviation form

namespace {

using P3 = GePoint3<double>;

using Piece = DistancePiece;

// Intersects [lo, hi] with {t : k0 + k1 t >= 0}.
void clip_linear(double k0, double k1, double& lo, double& hi)
{
    if (k1 == 0) {
        if (k0 < 0)
            hi = lo - 1; // empty
        return;
    }
    const double root = -k0 / k1;
    if (k1 > 0)
        lo = std::max(lo, root);
    else
        hi = std::min(hi, root);
}

struct FanSurface
{
    // A triangle with what does not depend on the diagonal: its unit normal and, per edge, the normal of
    // the plane through the edge along the triangle's normal, facing the third corner.
    struct Triangle
    {
        std::array<P3, 3> corners;
        P3 normal;
        std::array<P3, 3> edge_normals;
    };
    std::vector<P3> points;
    std::vector<std::pair<P3, P3>> segments; // start, direction
    std::vector<double> segment_length2;
    std::vector<Triangle> triangles;

    FanSurface() = default;
    FanSurface(const std::vector<GePoint3<float>>& loop, const GePoint3<float>& centre_f, bool closed)
    {
        assign(loop, centre_f, closed);
    }

    // Builds the surface anew (the lists keep their storage: one surface serves a thread's calls).
    void assign(const std::vector<GePoint3<float>>& loop, const GePoint3<float>& centre_f, bool closed)
    {
        points.clear();
        segments.clear();
        segment_length2.clear();
        triangles.clear();
        const int n = int(loop.size());
        const P3 centre(centre_f);
        for (const auto& q : loop)
            points.emplace_back(q);
        points.push_back(centre);
        for (int i = 0; i < n; ++i)
            if (loop[i] != centre_f)
                segments.push_back({centre, P3(loop[i]) - centre});
        const int sides = closed ? n : n - 1;
        for (int i = 0; i < sides; ++i) {
            const P3 a(loop[i]), b(loop[(i + 1) % n]);
            if (loop[i] != loop[(i + 1) % n])
                segments.push_back({a, b - a});
            const P3 normal = (a - centre).cross(b - centre);
            if (normal.length2() > 0) {
                Triangle t;
                t.corners = {centre, a, b};
                const std::array<P3, 3>& tri = t.corners;
                P3 n = (tri[1] - tri[0]).cross(tri[2] - tri[0]);
                t.normal = n / n.length();
                for (int e = 0; e < 3; ++e) {
                    const P3& p = tri[e];
                    const P3& q = tri[(e + 1) % 3];
                    const P3& r = tri[(e + 2) % 3];
                    P3 m = t.normal.cross(q - p);
                    if (m.dot(r - p) < 0)
                        m = -m;
                    t.edge_normals[e] = m;
                }
                triangles.push_back(t);
            }
        }
        for (const auto& [start, d] : segments)
            segment_length2.push_back(d.length2());
    }

    // The pieces of the squared distance from A + t (B - A) to the fan surface, written into `result`
    // (cleared first, so one buffer serves every diagonal of a call); the triangles' pieces come last,
    // from the returned index on.
    int pieces(const P3& A, const P3& B, std::vector<Piece>& result) const
    {
        result.clear();
        const P3 D = B - A;
        const double dd = D.length2();
        for (const P3& q : points) {
            const P3 w0 = A - q;
            result.push_back({dd, 2 * w0.dot(D), w0.length2(), 0.0, 1.0});
        }
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const auto& [s, d] = segments[k];
            const double d2 = segment_length2[k];
            const P3 w0 = A - s;
            double lo = 0, hi = 1;
            clip_linear(d.dot(w0), d.dot(D), lo, hi);
            clip_linear(d2 - d.dot(w0), -d.dot(D), lo, hi);
            if (!(lo < hi))
                continue;
            const double dw = d.dot(w0), dD = d.dot(D);
            result.push_back({dd - dD * dD / d2, 2 * (w0.dot(D) - dw * dD / d2), w0.length2() - dw * dw / d2, lo, hi});
        }
        const int first_triangle = int(result.size());
        for (const Triangle& t : triangles) {
            const std::array<P3, 3>& tri = t.corners;
            const P3& n = t.normal;
            double lo = 0, hi = 1;
            for (int e = 0; e < 3; ++e) {
                const P3& p = tri[e];
                const P3& m = t.edge_normals[e];
                clip_linear(m.dot(A - p), m.dot(D), lo, hi);
            }
            if (!(lo < hi))
                continue;
            const double k0 = n.dot(A - tri[0]), k1 = n.dot(D);
            result.push_back({k1 * k1, 2 * k0 * k1, k0 * k0, lo, hi});
        }
        return first_triangle;
    }
};

// The lower envelope at the interval ends of the pieces from `first` on, at most: each end is one of the
// places envelope_maximum evaluates the same envelope at, so the result never exceeds its (0 without
// such an end).
double envelope_at_piece_ends(const std::vector<Piece>& pieces, int first)
{
    double result = 0;
    const int count = int(pieces.size());
    for (int k = first; k < count; ++k)
        for (const double t : {pieces[std::size_t(k)].t0, pieces[std::size_t(k)].t1}) {
            // An end whose running minimum falls to the result cannot raise it: its evaluation stops
            // there. The triangles' pieces, the nearest features, come last and are taken first.
            double env = std::numeric_limits<double>::infinity();
            for (int i = count - 1; i >= 0 && env > result; --i)
                if (const Piece& piece = pieces[std::size_t(i)]; piece.t0 <= t && t <= piece.t1)
                    env = std::min(env, piece.at(t));
            if (env != std::numeric_limits<double>::infinity() && env > result)
                result = env;
        }
    return result;
}

struct Diagonal
{
    int cls = 0;
    float length = 0;
    double deviation = 0; // valid once `measured`
    int exclusion = -1;
    bool measured = false;
    double lower = 0; // bounds of the deviation: the measured one lies within [lower, upper]
    double upper = std::numeric_limits<double>::infinity();
    int first_piece = 0, num_pieces = 0; // its distance pieces in the search's store
};

struct DeviationSearch
{
    const std::vector<GePoint3<float>>& p;
    std::vector<Diagonal>& diag; // (i, j), i < j, at i n + j
    int n = 0;
    double eps = 0;
    double limit2 = 0;
    int attempts = 0;
    std::vector<Tri>& out;
    // Measuring a diagonal exactly (on first use).
    double floor = 0;
    std::vector<Piece>& stored_pieces; // every diagonal's pieces, one after the other
    std::vector<Piece>& pieces;
    EnvelopeScratch& scratch;
    // The two sub-loops of a split at depth d, at 2 (d + 1) and 2 (d + 1) + 1 (sized for every depth).
    std::vector<std::vector<int>>& loops;

    Diagonal& at(int i, int j) { return diag[std::size_t(i * n + j)]; }

    // Measures the diagonal exactly, or, once its deviation proves to exceed `ceiling`, raises its lower
    // bound above the ceiling and stops there (it stays unmeasured; a later call may measure it again).
    void measure(int i, int j, double ceiling = std::numeric_limits<double>::infinity())
    {
        Diagonal& d = at(i, j);
        if (d.measured)
            return;
        pieces.assign(stored_pieces.begin() + d.first_piece, stored_pieces.begin() + d.first_piece + d.num_pieces);
        if (ceiling != std::numeric_limits<double>::infinity()) {
            bool stopped = false;
            const double value = envelope_maximum(pieces, floor, scratch, ceiling * ceiling, &stopped);
            if (!stopped) {
                d.deviation = std::sqrt(value);
                d.measured = true;
                return;
            }
            // A value of the envelope is at most its largest one, so its root bounds the deviation from
            // below; when rounding leaves that root at the ceiling, the diagonal is measured in full.
            if (const double root = std::sqrt(value); root > ceiling) {
                d.lower = std::max(d.lower, root);
                return;
            }
        }
        d.deviation = std::sqrt(envelope_maximum(pieces, floor, scratch));
        d.measured = true;
    }

    // Measures the candidate, which wins outright when its deviation stays below `target` (the least
    // lower value of the other entries): the envelope is refined only above a floor just below the
    // target. A deviation above that floor comes out exactly; one below it lowers the upper bound under
    // the target instead (the candidate stays unmeasured), so that the candidate is decided.
    void measure_candidate(int i, int j, double target)
    {
        Diagonal& d = at(i, j);
        if (d.measured)
            return;
        const double raised = target * target * (1 - 1.0e-9);
        if (target > eps && raised > floor && target != std::numeric_limits<double>::infinity()) {
            pieces.assign(stored_pieces.begin() + d.first_piece, stored_pieces.begin() + d.first_piece + d.num_pieces);
            const double value = envelope_maximum(pieces, raised, scratch);
            if (value > raised) {
                d.deviation = std::sqrt(value);
                d.measured = true;
                return;
            }
            // The largest value is at most the raised floor, so the exact measure gives at most its root.
            if (const double root = std::sqrt(raised); root < target) {
                d.upper = std::min(d.upper, root);
                return;
            }
        }
        measure(i, j);
    }

    // The best free diagonal of s, as a full scan comparing exact deviations picks it: class 2 before class
    // 1, then the smaller max(eps, deviation), then the shorter length, then the first met. Every
    // diagonal has bounds of its deviation; exact deviations are measured only until one diagonal beats
    // every other whatever their exact deviations within the bounds are.
    bool best_diagonal(const std::vector<int>& s, int& bx, int& by)
    {
        const int m = int(s.size());
        struct Entry
        {
            int x, y;
            Diagonal* d;
        };
        Entry entries[64];
        std::vector<Entry> more;
        int count = 0, top_class = 0;
        auto entry = [&](int k) -> Entry& { return k < 64 ? entries[k] : more[std::size_t(k - 64)]; };
        for (int x = 0; x <= m - 3; ++x)
            for (int y = x + 2; y <= (x == 0 ? m - 2 : m - 1); ++y) {
                Diagonal& d = at(s[x], s[y]);
                if ((d.cls != 1 && d.cls != 2) || d.exclusion != -1)
                    continue;
                if (d.cls > top_class) {
                    top_class = d.cls;
                    count = 0; // a required diagonal goes before every allowed one
                    more.clear();
                }
                if (d.cls < top_class)
                    continue;
                if (count < 64)
                    entries[count] = {x, y, &d};
                else
                    more.push_back({x, y, &d});
                ++count;
            }
        if (count == 0)
            return false;
        // The compared value max(eps, deviation) lies within [low, high].
        auto low = [&](const Diagonal& d) { return std::max(eps, d.measured ? d.deviation : d.lower); };
        auto high = [&](const Diagonal& d) { return std::max(eps, d.measured ? d.deviation : d.upper); };
        // Entry a wins against entry b for every deviation within their bounds: a's value cannot exceed
        // b's, and when they may be equal the length and then the order decide for a.
        auto surely_beats = [&](int a, int b) {
            const Diagonal& da = *entry(a).d;
            const Diagonal& db = *entry(b).d;
            if (high(da) < low(db))
                return true;
            return high(da) <= low(db) && (da.length < db.length || (da.length == db.length && a < b));
        };
        int c = 0;
        while (true) {
            // The candidate: the smallest upper value, then the shorter, then the first. Measured, it beats
            // every measured entry; it is the answer once it surely beats the unmeasured ones too.
            c = 0;
            for (int k = 1; k < count; ++k) {
                const Diagonal& d = *entry(k).d;
                const Diagonal& b = *entry(c).d;
                if (high(d) < high(b) || (high(d) == high(b) && d.length < b.length))
                    c = k;
            }
            bool decided = true;
            int open = -1;
            for (int k = 0; k < count; ++k)
                if (k != c && !surely_beats(c, k)) {
                    decided = false;
                    if (open < 0 && !entry(k).d->measured)
                        open = k;
                }
            if (decided)
                break;
            if (!entry(c).d->measured) {
                double target = std::numeric_limits<double>::infinity();
                for (int k = 0; k < count; ++k)
                    if (k != c)
                        target = std::min(target, low(*entry(k).d));
                measure_candidate(s[entry(c).x], s[entry(c).y], target);
                continue;
            }
            if (open < 0)
                break; // not reached: a measured candidate beats every measured entry
            // The candidate beats the open entry as soon as that entry's deviation exceeds the candidate's
            // upper value, which only falls from here on (the smallest upper value never rises): its
            // measurement stops there.
            measure(s[entry(open).x], s[entry(open).y], high(*entry(c).d));
        }
        bx = entry(c).x;
        by = entry(c).y;
        return true;
    }

    bool triangle_ok(int i, int j, int k) const
    {
        const P3 a = P3(p[j]) - P3(p[i]), b = P3(p[k]) - P3(p[j]), c = P3(p[i]) - P3(p[k]);
        auto bad = [&](const P3& x, const P3& y) {
            const double d = x.dot(y);
            return d * d >= x.length2() * y.length2() * limit2;
        };
        return !(bad(a, b) || bad(b, c) || bad(c, a));
    }

    bool split(const std::vector<int>& s, int depth)
    {
        const int m = int(s.size());
        if (m == 3) {
            if (!triangle_ok(s[0], s[1], s[2]))
                return false;
            out.push_back({s[0], s[1], s[2]});
            return true;
        }
        bool result = false;
        while (true) {
            int bx = -1, by = -1;
            if (!best_diagonal(s, bx, by))
                break;
            Diagonal& chosen = at(s[bx], s[by]);
            std::vector<int>& outer = loops[std::size_t(2 * (depth + 1))];
            std::vector<int>& inner = loops[std::size_t(2 * (depth + 1) + 1)];
            outer.assign(s.begin(), s.begin() + bx + 1);
            outer.insert(outer.end(), s.begin() + by, s.end());
            inner.assign(s.begin() + bx, s.begin() + by + 1);
            const size_t mark = out.size();
            const bool ok = split(outer, depth + 1) && split(inner, depth + 1);
            if (!ok) {
                out.resize(mark);
                if (chosen.cls == 2)
                    break;
                chosen.exclusion = depth;
            }
            ++attempts;
            if (ok) {
                result = true;
                break;
            }
            if (attempts >= 10000)
                break;
        }
        for (int x = 0; x <= m - 3; ++x)
            for (int y = x + 2; y <= (x == 0 ? m - 2 : m - 1); ++y) {
                Diagonal& d = at(s[x], s[y]);
                if (d.exclusion == depth)
                    d.exclusion = -1;
            }
        return result;
    }
};

} // namespace

namespace {

// An upper bound of every value `piece.at (t)` computes for t in [u, v] (within the piece's interval and
// [0, 1]). A convex piece is largest at an end; a piece whose leading term came out negative (rounding
// in a segment's distance to its line) may rise by at most |a| (v - u)^2 / 4 above its chord. The margin
// covers the rounding of the three evaluations (a few units in the last place of |a| + |b| + |c|). A
// piece with a non-finite coefficient bounds nothing (infinity).
// The same bound from the piece's values at u and v, and v - u.
double piece_upper_bound_of(const Piece& piece, double at_u, double at_v, double width)
{
    double bound = std::max(at_u, at_v);
    if (piece.a < 0)
        bound += -piece.a * width * width * 0.25;
    bound += 1.0e-12 * (std::abs(piece.a) + std::abs(piece.b) + std::abs(piece.c));
    return std::isnan(bound) ? std::numeric_limits<double>::infinity() : bound;
}

double piece_upper_bound(const Piece& piece, double u, double v)
{
    return piece_upper_bound_of(piece, piece.at(u), piece.at(v), v - u);
}

} // namespace

// Largest value over [0, 1] of the lower envelope of the pieces, or a value <= floor when that largest
// value is <= floor (floor 0 gives the largest value itself, 0 when it is negative). The pieces are
// convex, so on every stretch where one piece forms the envelope its maximum lies at the stretch's ends;
// those ends are interval ends or crossings of two pieces, the candidates.
//
// The envelope is evaluated at every candidate that could raise the running maximum. The interval ends
// cut [0, 1] into elementary intervals, each covered throughout by a fixed set of pieces; the smallest
// of their upper bounds there bounds the envelope on that interval. A candidate is skipped only when such
// a bound (or a covering piece's value at the candidate) is already no higher than the maximum, a pair of
// pieces is not even solved for its crossings when every elementary interval of its overlap is bounded
// so, and an evaluation stops as soon as its running minimum falls to the maximum. The result is
// therefore the maximum over all candidates, bit for bit, without evaluating most of them.
double envelope_maximum(const std::vector<Piece>& pieces, double floor, EnvelopeScratch& scratch, double ceiling,
                        bool* stopped)
{
    if (stopped)
        *stopped = false;
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double>& ends = scratch.ends;
    std::vector<double>& bounds = scratch.bounds;
    ends.assign({0.0, 1.0});
    for (const Piece& piece : pieces) {
        RTK_CHECK(piece.t0 < piece.t1, "t0 < t1");
        ends.push_back(piece.t0);
        ends.push_back(piece.t1);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    const size_t cells = ends.size() - 1;
    bounds.assign(cells, infinity);
    // Cells [first[i], last[i]) make up piece i's interval.
    std::vector<int>& first = scratch.first;
    std::vector<int>& last = scratch.last;
    const int count = int(pieces.size());
    first.resize(count);
    last.resize(count);
    auto cell_of = [&](double t) { return int(std::lower_bound(ends.begin(), ends.end(), t) - ends.begin()); };
    for (int i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        first[i] = cell_of(piece.t0);
        last[i] = cell_of(piece.t1);
        // The piece is evaluated once per end: a shared end serves both of its cells.
        double left = first[i] < last[i] ? piece.at(ends[first[i]]) : 0.0;
        for (int k = first[i]; k < last[i]; ++k) {
            const double right = piece.at(ends[k + 1]);
            bounds[k] = std::min(bounds[k], piece_upper_bound_of(piece, left, right, ends[k + 1] - ends[k]));
            left = right;
        }
    }
    double best = floor;
    bool raised = true;
    // The envelope at t, given that it is at most `cap` there: only raises best. The pieces are taken
    // last first: the surface lists the triangles, the nearest features, last, so the running minimum
    // usually falls to best after a few of them (a minimum does not depend on the order).
    auto consider = [&](double t, double cap) {
        if (cap <= best)
            return;
        double env = infinity;
        for (int i = count - 1; i >= 0; --i)
            if (const Piece& piece = pieces[i]; piece.t0 <= t && t <= piece.t1) {
                env = std::min(env, piece.at(t));
                if (env <= best)
                    return;
            }
        if (env != infinity && env > best) {
            best = env;
            raised = true;
        }
    };
    auto above_ceiling = [&]() {
        if (!(best > ceiling))
            return false;
        if (stopped)
            *stopped = true;
        return true;
    };
    for (size_t k = 0; k <= cells; ++k) {
        consider(ends[k], std::min(k < cells ? bounds[k] : infinity, k > 0 ? bounds[k - 1] : infinity));
        if (raised && above_ceiling())
            return best;
    }
    // next_open[k]: the first cell from k on whose bound exceeds best (cells when none); rebuilt whenever
    // best rises, so that a pair's overlap is tested in constant time.
    std::vector<int>& next_open = scratch.next_open;
    next_open.resize(cells + 1);
    auto rebuild = [&]() {
        next_open[cells] = int(cells);
        for (size_t k = cells; k-- > 0;)
            next_open[k] = bounds[k] <= best ? next_open[k + 1] : int(k);
        raised = false;
    };
    auto open_between = [&](int k0, int k1) { return next_open[k0] < k1; };
    // Pieces with no open cell in their interval stay so (best only rises): their pairs are never solved.
    rebuild();
    std::vector<int>& live = scratch.live;
    live.clear();
    for (int i = 0; i < count; ++i)
        if (open_between(first[i], last[i]))
            live.push_back(i);
    const int num_live = int(live.size());
    for (int x = 0; x < num_live; ++x) {
        const int i = live[x];
        if (raised)
            rebuild();
        if (!open_between(first[i], last[i]))
            continue;
        const Piece& p = pieces[i];
        for (int y = x + 1; y < num_live; ++y) {
            const int j = live[y];
            if (raised)
                rebuild();
            const int k0 = std::max(first[i], first[j]), k1 = std::min(last[i], last[j]);
            if (!open_between(k0, k1))
                continue;
            const Piece& q = pieces[j];
            const double lo = std::max(p.t0, q.t0), hi = std::min(p.t1, q.t1);
            double roots[2];
            const int found = GeomUtils::solve_quadratic_in_interval(p.a - q.a, p.b - q.b, p.c - q.c, lo, hi, roots, 0.0);
            for (int r = 0; r < found; ++r)
                consider(roots[r], std::min(p.at(roots[r]), q.at(roots[r])));
            if (raised && above_ceiling())
                return best;
        }
    }
    return best;
}

double diagonal_deviation(const GePoint3<float>& a, const GePoint3<float>& b, const std::vector<GePoint3<float>>& points,
                          const GePoint3<float>& centre, bool closed)
{
    const FanSurface surface(points, centre, closed);
    std::vector<Piece> pieces;
    EnvelopeScratch scratch;
    surface.pieces(P3(a), P3(b), pieces);
    return std::sqrt(envelope_maximum(pieces, 0.0, scratch));
}

namespace {

// An upper bound of the lower envelope over [0, 1] from the pieces from `first` on (the triangles'), when
// their intervals cover [0, 1]: at every t one of them covers, the envelope is at most that piece's value
// there, which its upper bound over its interval bounds. Infinity when they leave a gap.
double envelope_upper_bound(const std::vector<Piece>& pieces, int first)
{
    const int count = int(pieces.size()) - first;
    if (count <= 0 || count > 64)
        return std::numeric_limits<double>::infinity();
    int order[64];
    for (int k = 0; k < count; ++k)
        order[k] = first + k;
    std::sort(order, order + count, [&](int a, int b) { return pieces[std::size_t(a)].t0 < pieces[std::size_t(b)].t0; });
    double reach = 0, bound = 0;
    for (int k = 0; k < count; ++k) {
        const Piece& piece = pieces[std::size_t(order[k])];
        if (piece.t0 > reach)
            return std::numeric_limits<double>::infinity();
        reach = std::max(reach, piece.t1);
        bound = std::max(bound, piece_upper_bound(piece, piece.t0, piece.t1));
    }
    return reach >= 1.0 ? bound : std::numeric_limits<double>::infinity();
}

} // namespace

bool triangulate_polygon_optimal(const std::vector<int>& ids, const std::vector<GePoint3<float>>& points,
                                 const GePoint3<float>& centre, bool closed, const std::vector<std::vector<int>>& matrix,
                                 double angle_limit, std::vector<std::array<int, 3>>& triangles, int* attempts_used)
{
    const int n = int(points.size());
    if (attempts_used)
        *attempts_used = 0;
    RTK_CHECK(n >= 3, "n >= 3");
    if (n < 3 || int(ids.size()) < n)
        return false;
    triangles.clear();
    if (n == 3) {
        triangles.push_back({ids[0], ids[1], ids[2]});
        return true;
    }
    // The working lists of this thread's calls, kept from call to call.
    struct Workspace
    {
        FanSurface surface;
        std::vector<std::vector<int>> loops;
        std::vector<Diagonal> diagonals;
        std::vector<Piece> stored_pieces, pieces;
        EnvelopeScratch scratch;
        std::vector<Tri> out;
    };
    thread_local Workspace workspace;
    workspace.surface.assign(points, centre, closed);
    const FanSurface& surface = workspace.surface;
    // A split shortens the loop by at least one vertex: the depth stays below n.
    if (workspace.loops.size() < std::size_t(2 * n + 2))
        workspace.loops.resize(std::size_t(2 * n + 2));
    workspace.diagonals.assign(std::size_t(n) * std::size_t(n), Diagonal());
    workspace.stored_pieces.clear();
    workspace.out.clear();
    std::vector<Piece>& pieces = workspace.pieces;
    DeviationSearch search{points,  workspace.diagonals,  n,     0.0, 0.0, 0, workspace.out, 0.0,
                           workspace.stored_pieces, workspace.pieces, workspace.scratch, workspace.loops};
    GePoint3<float> mn, mx;
    GeomUtils::bounding_box(n, points.data(), mn, mx);
    search.eps = 1.0e-4 * (P3(mx) - P3(mn)).length();
    // The search reads a deviation only as max (eps, deviation), so squared deviations up to just below
    // eps^2 need not be told apart: the envelope stops refining below that floor (sqrt of the floor
    // stays below eps by far more than a rounding step).
    const double floor = search.eps * search.eps * (1 - 1.0e-9);
    search.floor = floor;
    // Every diagonal gets a cheap lower bound of its deviation; the search measures exactly only the
    // diagonals that bound cannot rule out.
    for (int i = 0; i <= n - 2; ++i)
        for (int j = i + 2; j <= (i == 0 ? n - 2 : n - 1); ++j) {
            Diagonal& d = search.at(i, j);
            d.cls = matrix.empty() ? 1 : matrix[i][j];
            if (d.cls == 0)
                continue;
            d.exclusion = -1;
            d.length = (points[j] - points[i]).length();
            const int first_triangle = surface.pieces(P3(points[i]), P3(points[j]), pieces);
            d.lower = std::sqrt(envelope_at_piece_ends(pieces, first_triangle));
            d.upper = std::sqrt(std::max(floor, envelope_upper_bound(pieces, first_triangle)));
            d.first_piece = int(search.stored_pieces.size());
            d.num_pieces = int(pieces.size());
            search.stored_pieces.insert(search.stored_pieces.end(), pieces.begin(), pieces.end());
        }
    const double c = std::cos(angle_limit * M_PI / 180.0);
    search.limit2 = c * c;
    std::vector<int>& loop = workspace.loops[0];
    loop.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        loop[i] = i;
    const bool found = search.split(loop, 0);
    if (attempts_used)
        *attempts_used = search.attempts;
    if (!found)
        return false;
    for (const Tri& t : search.out)
        triangles.push_back({ids[t[0]], ids[t[1]], ids[t[2]]});
    return true;
}

} // namespace RTK
