// Checks of the differential rounding's decimated mesh shared by the decimation, flip and final
// optimisation tests: exact orientation counts of both charts, the reference links, an independent exact
// flip test, and snapshots of the connectivity and of each face's corners.
#pragma once

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/Options.hh"

#include "ParamFixtures.hh"

#include <CGAL/Gmpq.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace IGM::test {

using Q = CGAL::Gmpq;

// Exact sign of the doubled area of (a, b, c), the doubles taken as they are.
inline int exact_orientation(const Vec2& _a, const Vec2& _b, const Vec2& _c)
{
    const Q ax(_a[0]), ay(_a[1]), bx(_b[0]), by(_b[1]), cx(_c[0]), cy(_c[1]);
    const Q d = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// Exact: is `_d` strictly inside the circle through the counter-clockwise `_a`, `_b`, `_c`?
inline bool exactly_inside_circle(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d)
{
    const Q dx(_d[0]), dy(_d[1]);
    auto row = [&](const Vec2& _p, Q& _x, Q& _y, Q& _w) {
        _x = Q(_p[0]) - dx;
        _y = Q(_p[1]) - dy;
        _w = _x * _x + _y * _y;
    };
    Q a0, a1, a2, b0, b1, b2, c0, c1, c2;
    row(_a, a0, a1, a2);
    row(_b, b0, b1, b2);
    row(_c, c0, c1, c2);
    const Q det = a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
    return det > 0;
}

struct ChartCounts
{
    int flipped = 0, degenerate = 0;
};

inline ChartCounts chart_counts(const TriMesh& _m, OpenMesh::HPropHandleT<Vec2> _uv)
{
    ChartCounts c;
    for (FH f : _m.faces()) {
        const HH h = _m.halfedge_handle(f), n = _m.next_halfedge_handle(h), p = _m.next_halfedge_handle(n);
        const int o = exact_orientation(_m.property(_uv, h), _m.property(_uv, n), _m.property(_uv, p));
        c.flipped += o < 0;
        c.degenerate += o == 0;
    }
    return c;
}

// The most negative barycentric weight of each live face's "IGM:uv2" centroid, mapped by its reference
// transition, in its reference face (0 when every link holds).
inline double worst_link(const DifferentialRounding& _r)
{
    const TriMesh& d = _r.decimated_mesh();
    const TriMesh& in = _r.mesh();
    double worst = 0.0;
    for (FH f : d.faces()) {
        const FH g(d.property(_r.ref_face, f));
        const Vec2 p = applied(d.property(_r.ref_transition, f), _r.face_centroid_uv2(f));
        const HH h0 = in.halfedge_handle(g), h1 = in.next_halfedge_handle(h0), h2 = in.next_halfedge_handle(h1);
        double w[3];
        if (!barycentric_2d(in.property(_r.input_uv, h0), in.property(_r.input_uv, h1), in.property(_r.input_uv, h2), p,
                            w[0], w[1], w[2]))
            return -1.0;
        worst = std::min({worst, w[0], w[1], w[2]});
    }
    return worst;
}

// The far corner of the odd side of `_e` carried into the even side's chart by the transition derived from
// the corners (integer translations when `_round`).
inline Vec2 far_corner(const TriMesh& _m, OpenMesh::HPropHandleT<Vec2> _uv, EH _e, bool _round)
{
    const HH o = _m.halfedge_handle(_e, 1);
    TransitionFunction t;
    uv_transition(ConstUVAccessor(_m, _uv), _round, t, o);
    return applied(t, _m.property(_uv, _m.next_halfedge_handle(o)));
}

// The interior edges, neither FEATURE nor marked with `_arc_mark`, that OpenMesh can flip and whose quad is
// strictly convex with the far corner strictly inside the circumcircle in both charts.
inline std::vector<int> flippable_edges(const DifferentialRounding& _r, unsigned int _arc_mark)
{
    const TriMesh& d = _r.decimated_mesh();
    std::vector<int> found;
    for (EH e : d.edges()) {
        if (d.is_boundary(e) || (d.status(e).bits() & (STATUS_FEATURE | _arc_mark)) || !d.is_flip_ok(e))
            continue;
        bool wanted = true;
        for (const auto& [prop, round] : {std::pair {_r.uv, _r.integer_transitions}, std::pair {_r.uv2, false}}) {
            const HH h = d.halfedge_handle(e, 0);
            const Vec2 q[4] = {d.property(prop, h), d.property(prop, d.next_halfedge_handle(h)),
                               d.property(prop, d.prev_halfedge_handle(h)), far_corner(d, prop, e, round)};
            for (int i = 0; i < 4; ++i)
                wanted = wanted && exact_orientation(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) > 0;
            wanted = wanted && exactly_inside_circle(q[0], q[1], q[2], q[3]);
        }
        if (wanted)
            found.push_back(e.idx());
    }
    return found;
}

// Each live face as its vertex triple (rotated to start at the smallest index), sorted.
inline std::vector<std::array<int, 3>> face_triples(const TriMesh& _m)
{
    std::vector<std::array<int, 3>> out;
    for (FH f : _m.faces()) {
        std::array<int, 3> t;
        int i = 0;
        for (VH v : _m.fv_range(f))
            t[i++] = v.idx();
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The "IGM:uv" and "IGM:uv2" corners and the link of every live face, by face index.
struct FaceState
{
    std::array<Vec2, 6> corners;
    int ref_face;
    bool operator==(const FaceState& _o) const { return corners == _o.corners && ref_face == _o.ref_face; }
};

inline std::map<int, FaceState> face_states(const DifferentialRounding& _r)
{
    const TriMesh& d = _r.decimated_mesh();
    std::map<int, FaceState> out;
    for (FH f : d.faces()) {
        FaceState s;
        int i = 0;
        for (HH h : d.fh_range(f)) {
            s.corners[i] = d.property(_r.uv, h);
            s.corners[3 + i++] = d.property(_r.uv2, h);
        }
        s.ref_face = d.property(_r.ref_face, f);
        out[f.idx()] = s;
    }
    return out;
}

// Runs `_body` with every checksum active in the process's report folder (made once: the report stays
// open where it was first written) and returns the report lines naming `_checksum` that it added.
inline std::vector<std::string> checksum_lines(const std::function<void()>& _body, const std::string& _checksum)
{
    static std::string folder;
    static std::map<std::string, std::size_t> seen;
    if (folder.empty()) {
        char name[] = "/tmp/rounding-checksums-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        folder = name;
    }
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::chdir(folder.c_str()) != 0)
        std::abort();
    const int level = ::Test::Checksum::run_level();
    ::Test::Checksum::set_run_level(::Test::Checksum::ALL);
    struct Back
    {
        const char* cwd;
        int level;
        ~Back()
        {
            ::Test::Checksum::set_run_level(level);
            if (::chdir(cwd) != 0)
                std::abort();
        }
    } back {cwd, level};
    _body();
    std::ifstream report(folder + "/report.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line);)
        if (line.find(_checksum + ":") != std::string::npos)
            lines.push_back(line);
    std::size_t& before = seen[_checksum];
    std::vector<std::string> added(lines.begin() + std::ptrdiff_t(std::min(before, lines.size())), lines.end());
    before = lines.size();
    return added;
}

// knot1's integer-grid start: the relaxed problem's quadratic model solved with its integer unknowns, made
// flip-free by the interior-point solver with lazy anti-flip rows and no barrier; "IGM:uv" on `_mesh`.
inline std::unique_ptr<Parametrization> knot1_integer_start(TriMesh& _mesh)
{
    _mesh = load_mesh("knot1");
    prepare_cross_field(_mesh, 60.0);
    auto p = std::make_unique<Parametrization>(_mesh);
    configure_as_map_computation(*p, _mesh);
    quadratic_solve(_mesh, *p, true);
    struct Restore
    {
        bool ipopt = Options::ffr_compute_with_ipopt, lazy = Options::ffr_compute_with_lazy_anti_flip_constraints;
        bool log = Options::ffr_compute_with_log_barrier;
        ~Restore()
        {
            Options::ffr_compute_with_ipopt = ipopt;
            Options::ffr_compute_with_lazy_anti_flip_constraints = lazy;
            Options::ffr_compute_with_log_barrier = log;
        }
    } restore;
    Options::ffr_compute_with_ipopt = true;
    Options::ffr_compute_with_lazy_anti_flip_constraints = true;
    Options::ffr_compute_with_log_barrier = false;
    ParametrizationOptimizer flip_free(_mesh);
    flip_free.optimize();
    return p;
}

} // namespace IGM::test
