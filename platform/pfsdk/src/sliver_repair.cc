#include "sliver_repair.hh"

#include <CGAL/boost/graph/Euler_operations.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace PFG::detail {

namespace {

using Point = SliverKernel::Point_3;
using Vector = SliverKernel::Vector_3;
using VertexIndex = SliverMesh::Vertex_index;
using HalfedgeIndex = SliverMesh::Halfedge_index;
using EdgeIndex = SliverMesh::Edge_index;
using FaceIndex = SliverMesh::Face_index;
using Lines = SliverMesh::Property_map<EdgeIndex, bool>;

enum class Shape { Good, Needle, Cap };

double length(const Vector& v) { return std::sqrt(CGAL::to_double(v.squared_length())); }

class SliverRepair
{
public:
    SliverRepair(SliverMesh& sm, Lines& line, const std::function<bool(FaceIndex)>& may_change,
                 const SliverLimits& limits, std::vector<EdgeIndex>& moved_lines)
        : m_sm(sm), m_line(line), m_may_change(may_change), m_limits(limits), m_moved_lines(moved_lines),
          m_cap_cos(std::cos(limits.cap_degrees * M_PI / 180.0))
    {
    }

    std::size_t run()
    {
        // Each pass repairs what it can; a repair can make a neighbour the next pass's to repair. Every
        // collapse removes a vertex and every flip lowers a cap's angle, so few passes are ever needed.
        for (int pass = 0; pass < 8; ++pass) {
            const std::vector<FaceIndex> bad = bad_faces();
            if (bad.empty())
                return 0;
            bool changed = false;
            for (FaceIndex f : bad) {
                if (m_sm.is_removed(f))
                    continue;
                HalfedgeIndex side;
                switch (shape(f, side)) {
                case Shape::Needle:
                    changed = collapse_short_side(side) || changed;
                    break;
                case Shape::Cap:
                    changed = flip_long_side(side) || changed;
                    break;
                case Shape::Good:
                    break;
                }
            }
            if (!changed)
                break;
        }
        return bad_faces().size();
    }

private:
    SliverMesh& m_sm;
    Lines& m_line;
    const std::function<bool(FaceIndex)>& m_may_change;
    SliverLimits m_limits;
    std::vector<EdgeIndex>& m_moved_lines;
    double m_cap_cos;

    const Point& point(VertexIndex v) const { return m_sm.point(v); }
    bool is_line(HalfedgeIndex h) const { return m_line[m_sm.edge(h)] || m_sm.is_border(m_sm.edge(h)); }

    // 0: on no line; 1: inside one line (two line edges); 2: where lines end, meet or turn off.
    int rank(VertexIndex v) const
    {
        int lines = 0;
        for (HalfedgeIndex h : CGAL::halfedges_around_target(v, m_sm))
            lines += is_line(h) ? 1 : 0;
        return lines == 0 ? 0 : lines == 2 ? 1 : 2;
    }

    bool movable(VertexIndex v) const
    {
        for (HalfedgeIndex h : CGAL::halfedges_around_target(v, m_sm))
            if (!m_sm.is_border(h) && !m_may_change(m_sm.face(h)))
                return false;
        return true;
    }

    // The shape of the triangle (a, b, c); `side` gets 0, 1 or 2 for the shortest side (needle: a-b, b-c,
    // c-a) or the side opposite the large angle (cap).
    Shape shape(const Point& a, const Point& b, const Point& c, int& side) const
    {
        const Point* p[3] = {&a, &b, &c};
        double l[3];
        for (int k = 0; k < 3; ++k)
            l[k] = length(*p[(k + 1) % 3] - *p[k]);
        const int shortest = int(std::min_element(l, l + 3) - l);
        if (*std::max_element(l, l + 3) >= m_limits.needle_ratio * l[shortest]) {
            side = shortest;
            return Shape::Needle;
        }
        for (int k = 0; k < 3; ++k) {
            // The angle at corner k + 2, opposite side k.
            const Vector u = *p[k] - *p[(k + 2) % 3], w = *p[(k + 1) % 3] - *p[(k + 2) % 3];
            if (CGAL::to_double(u * w) <= m_cap_cos * length(u) * length(w)) {
                side = k;
                return Shape::Cap;
            }
        }
        return Shape::Good;
    }

    Shape shape(FaceIndex f, HalfedgeIndex& side) const
    {
        const HalfedgeIndex h[3] = {m_sm.halfedge(f), m_sm.next(m_sm.halfedge(f)), m_sm.prev(m_sm.halfedge(f))};
        int k = 0;
        const Shape s = shape(point(m_sm.source(h[0])), point(m_sm.source(h[1])), point(m_sm.source(h[2])), k);
        side = h[k];
        return s;
    }

    std::vector<FaceIndex> bad_faces() const
    {
        std::vector<FaceIndex> bad;
        for (FaceIndex f : m_sm.faces()) {
            HalfedgeIndex side;
            if (m_may_change(f) && shape(f, side) != Shape::Good)
                bad.push_back(f);
        }
        return bad;
    }

    // Whether every face of `r` that does not hold `k` stays sound with `r` at `to`: a good face stays good
    // and keeps its side, a bad one at least does not turn over.
    bool faces_stay_sound(VertexIndex r, VertexIndex k, const Point& to) const
    {
        for (HalfedgeIndex h : CGAL::halfedges_around_target(r, m_sm)) {
            if (m_sm.is_border(h))
                continue;
            const VertexIndex b = m_sm.target(m_sm.next(h)), c = m_sm.source(h);
            if (b == k || c == k)
                continue;
            const Point& a = point(r);
            const Vector before = CGAL::cross_product(point(b) - a, point(c) - a);
            const Vector after = CGAL::cross_product(point(b) - to, point(c) - to);
            int side = 0;
            const bool was_good = shape(a, point(b), point(c), side) == Shape::Good;
            if (was_good && (shape(to, point(b), point(c), side) != Shape::Good || !(CGAL::to_double(before * after) > 0.0)))
                return false;
            if (!was_good && CGAL::to_double(before * after) < 0.0)
                return false;
        }
        return true;
    }

    // Collapses the edge of `h` so that source(h) goes and target(h) stays where it is.
    bool collapse(HalfedgeIndex h)
    {
        const VertexIndex r = m_sm.source(h), k = m_sm.target(h);
        const EdgeIndex e = m_sm.edge(h);
        if (!movable(r) || !CGAL::Euler::does_satisfy_link_condition(e, m_sm))
            return false;
        for (HalfedgeIndex s : {h, m_sm.opposite(h)}) {
            if (m_sm.is_border(s))
                continue;
            if (!m_may_change(m_sm.face(s)) || m_sm.degree(m_sm.target(m_sm.next(s))) <= 3)
                return false;
        }
        const int r_rank = rank(r);
        if (r_rank > 0 && length(point(k) - point(r)) > m_limits.line_shift)
            return false;
        if (r_rank == 2 && rank(k) < 2)
            return false;
        const Point to = point(k);
        if (!faces_stay_sound(r, k, to))
            return false;
        // The edge before each removed face's side goes, the one after it stays: it carries the lines of both.
        const HalfedgeIndex g = m_sm.halfedge(e);
        for (HalfedgeIndex s : {g, m_sm.opposite(g)})
            if (!m_sm.is_border(s) && m_line[m_sm.edge(m_sm.prev(s))])
                m_line[m_sm.edge(m_sm.next(s))] = true;
        const bool line_moves = r_rank > 0;
        const VertexIndex kept = CGAL::Euler::collapse_edge(e, m_sm);
        m_sm.point(kept) = to;
        if (line_moves)
            for (HalfedgeIndex s : CGAL::halfedges_around_target(kept, m_sm))
                if (m_line[m_sm.edge(s)])
                    m_moved_lines.push_back(m_sm.edge(s));
        return true;
    }

    bool collapse_short_side(HalfedgeIndex h)
    {
        const VertexIndex u = m_sm.source(h), v = m_sm.target(h);
        // The end of lower rank goes; with equal ranks either may.
        if (rank(u) <= rank(v) && collapse(h))
            return true;
        return rank(v) <= rank(u) && collapse(m_sm.opposite(h));
    }

    bool flip_long_side(HalfedgeIndex h)
    {
        const HalfedgeIndex o = m_sm.opposite(h);
        if (m_sm.is_border(h) || m_sm.is_border(o))
            return false;
        const FaceIndex f = m_sm.face(h), g = m_sm.face(o);
        if (!m_may_change(f) || !m_may_change(g))
            return false;
        const VertexIndex a = m_sm.source(h), b = m_sm.target(h);
        const VertexIndex w = m_sm.target(m_sm.next(h)), x = m_sm.target(m_sm.next(o));
        if (w == x || m_sm.halfedge(w, x) != SliverMesh::null_halfedge() || m_sm.degree(a) <= 3 ||
            m_sm.degree(b) <= 3)
            return false;
        const bool on_line = m_line[m_sm.edge(h)];
        if (on_line) {
            // The line is led through the apex: it moves by the cap's height.
            const Vector ab = point(b) - point(a), aw = point(w) - point(a);
            const double height = length(CGAL::cross_product(ab, aw)) / length(ab);
            if (!(height <= m_limits.line_shift))
                return false;
        }
        const HalfedgeIndex aw = m_sm.prev(h), wb = m_sm.next(h); // w -> a and b -> w
        const Vector reference = CGAL::cross_product(point(b) - point(a), point(w) - point(a)) +
                                 CGAL::cross_product(point(a) - point(b), point(x) - point(b));
        int side = 0;
        const double cap_angle = largest_angle(point(a), point(b), point(w));
        // The two faces after the flip: (w, a, x) and (w, x, b).
        const Point* faces[2][3] = {{&point(w), &point(a), &point(x)}, {&point(w), &point(x), &point(b)}};
        for (const auto& t : faces) {
            const Vector n = CGAL::cross_product(*t[1] - *t[0], *t[2] - *t[0]);
            if (!(CGAL::to_double(n * reference) > 0.0))
                return false;
            if (shape(*t[0], *t[1], *t[2], side) != Shape::Good && !(largest_angle(*t[0], *t[1], *t[2]) < cap_angle))
                return false;
        }
        CGAL::Euler::flip_edge(h, m_sm);
        if (on_line) {
            m_line[m_sm.edge(h)] = false;
            m_line[m_sm.edge(aw)] = true;
            m_line[m_sm.edge(wb)] = true;
            m_moved_lines.push_back(m_sm.edge(aw));
            m_moved_lines.push_back(m_sm.edge(wb));
        }
        return true;
    }

    static double largest_angle(const Point& a, const Point& b, const Point& c)
    {
        const Point* p[3] = {&a, &b, &c};
        double largest = 0.0;
        for (int k = 0; k < 3; ++k) {
            const Vector u = *p[(k + 1) % 3] - *p[k], w = *p[(k + 2) % 3] - *p[k];
            const double lu = length(u), lw = length(w);
            if (lu == 0.0 || lw == 0.0)
                return M_PI;
            largest = std::max(largest, std::acos(std::clamp(CGAL::to_double(u * w) / (lu * lw), -1.0, 1.0)));
        }
        return largest;
    }
};

} // namespace

std::size_t repair_slivers(SliverMesh& sm, SliverMesh::Property_map<SliverMesh::Edge_index, bool>& line,
                           const std::function<bool(SliverMesh::Face_index)>& may_change,
                           const SliverLimits& limits, std::vector<SliverMesh::Edge_index>& moved_lines)
{
    return SliverRepair(sm, line, may_change, limits, moved_lines).run();
}

} // namespace PFG::detail
