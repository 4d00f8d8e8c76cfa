// Patch-by-patch rectangle parametrization of a quad layout.
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

namespace {

// One quarter turn counter-clockwise, (u, v) -> (-v, u).
Vec2 turn(const Vec2& _p) { return Vec2(-_p[1], _p[0]); }

// A zero vector comes back unchanged instead of as NaN; place_floating_run() then finds no axis
// for it and returns false.
Vec2 unit(const Vec2& _p)
{
    const double n = _p.norm();
    return n > 0.0 ? _p / n : _p;
}

} // namespace

// Expects two fixed points, n floating ones and two fixed points, in loop order, and moves the
// floating ones onto an arc between the inner fixed pair. A false return leaves _uv untouched.
bool place_floating_run(std::vector<Vec2>& _uv)
{
    const int n = int(_uv.size()) - 4;
    if (n < 1)
        throw Error(1);
    const Vec2 a = unit(_uv[1] - _uv[0]);
    const Vec2 e = unit(_uv[n + 3] - _uv[n + 2]);
    // Counts the quarter turns from the start to the end direction: (0,1) to (-1,0) gives 1. Exact
    // comparison works for axis directions because normalizing yields exact ones and zeros, and
    // turn() only swaps and negates.
    int k = 0;
    for (Vec2 d = a; k < 4 && d != e; ++k)
        d = turn(d);
    if (k == 4)
        return false; // the end direction is no quarter-turn image of the start direction

    // The target direction of a, then the quarter turns that bring a there.
    Vec2 target;
    if (k == 0 || k == 3)
        target = Vec2(1.0, 0.0);
    else
        target = Vec2(0.0, 1.0);
    // Turning the whole run into a standard position lets one half-arc and one quarter-arc formula
    // serve all orientations. A diagonal start direction passes the first test but is caught here.
    int turns = 0;
    for (Vec2 d = a; turns < 4 && d != target; ++turns)
        d = turn(d);
    if (turns == 4)
        return false; // a is not along an axis
    std::vector<Vec2> p = _uv;
    for (Vec2& x : p)
        for (int i = 0; i < turns; ++i)
            x = turn(x);
    const Vec2 p0 = p[0], p1 = p[1], q0 = p[n + 2], q1 = p[n + 3];

    if (k == 0 || k == 2) {
        if (k == 0 && q1[0] < p0[0])
            return false;
        // Half arc from p1 over to q0.
        const double r = (p1[0] - q0[0]) / 2.0;
        if (!(r > 0.0))
            throw Error(1);
        const double cu = p1[0] - r;
        // The shear g lets the half arc join ends at different heights. For p1 = (4,3) and q0 =
        // (0,5), r is 2, g is -0.5 and the centre is (2,4); the arc's middle lies at about (2,6).
        const double g = ((p1[1] - q0[1]) / 2.0) / r;
        const double cv = p1[1] - g * r;
        const auto map = [&](double _x, double _y) { return Vec2(r * _x + cu, r * _y + g * r * _x + cv); };
        // The map has to reproduce both fixed ends exactly, without a tolerance.
        if (map(1.0, 0.0) != p1 || map(-1.0, 0.0) != q0)
            throw Error(1);
        // The n points divide the arc into n + 1 equal angles: n = 3 gives 45, 90 and 135 degrees.
        for (int j = 1; j <= n; ++j) {
            const double alpha = j * M_PI / (n + 1);
            p[j + 1] = map(std::cos(alpha), std::sin(alpha));
        }
    } else {
        if (p1[0] == q0[0] || p1[1] == q0[1])
            return false;
        // Quarter arc from p1 round to q0.
        const double du = p1[0] - q0[0], dv = q0[1] - p1[1];
        if (!(du > 0.0) || !(dv > 0.0))
            throw Error(1);
        // An ellipse quarter centred at (q0.u, p1.v). For p1 = (4,1) and q0 = (1,3) the centre is
        // (1,1) with radii 3 and 2, so a single floating point at 45 degrees lands near (3.12,
        // 2.41).
        const auto map = [&](double _x, double _y) { return Vec2(du * _x + q0[0], dv * _y + p1[1]); };
        if (map(1.0, 0.0) != p1 || map(0.0, 1.0) != q0)
            throw Error(1);
        for (int j = 1; j <= n; ++j) {
            const double alpha = (M_PI / 2.0) * j / (n + 1);
            p[j + 1] = map(std::cos(alpha), std::sin(alpha));
        }
    }
    // Completes the full turn. Quarter turns are exact, so the four fixed points return to their
    // old values.
    for (Vec2& x : p)
        for (int i = turns; i < 4; ++i)
            x = turn(x);
    _uv = p;
    return true;
}

namespace {

// Applies the floating-run placement to every run of floating records.
void place_floating_runs(std::vector<BoundaryUV>& _records, const std::vector<bool>& _floating)
{
    const int m = int(_records.size());
    std::vector<bool> visited(m, false);
    // The second modulo handles negative positions: with m = 10, -3 becomes 7.
    const auto at = [m](int _i) { return ((_i % m) + m) % m; };
    for (int i = 0; i < m; ++i) {
        if (!_floating[i] || visited[i])
            continue;
        // Walks outwards to the nearest fixed record on each side. b and e may leave the range,
        // since a run can cross the end of the list; the step limit ends the walk when every
        // record floats.
        int b = i, e = i, steps = 0;
        while (_floating[at(b)] && steps++ <= m)
            --b;
        steps = 0;
        while (_floating[at(e)] && steps++ <= m)
            ++e;
        // Two fixed records are needed at each end, because place_floating_run() takes its
        // directions from them.
        if (_floating[at(b)] || _floating[at(b - 1)] || _floating[at(e)] || _floating[at(e + 1)])
            throw Error(1);
        std::vector<int> list;
        // With m = 10 and records 9 and 0 floating, b is -2 and e is 1, which gives 7, 8, 9, 0, 1,
        // 2.
        for (int j = b - 1; j <= e + 1; ++j)
            list.push_back(at(j));
        std::vector<Vec2> uv;
        for (int j : list)
            uv.push_back(Vec2(_records[j].u, _records[j].v));
        // When no arc fits, the records keep their places on the straight sides.
        if (place_floating_run(uv))
            for (std::size_t j = 0; j < list.size(); ++j) {
                _records[list[j]].u = uv[j][0];
                _records[list[j]].v = uv[j][1];
            }
        for (int j : list)
            visited[j] = true;
    }
}

} // namespace

// Of the splitter only the address is kept, so it must outlive this object.
TMeshPatchParametrizer::TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter)
    : mesh_(_mesh), t_mesh_(_t_mesh), splitter_(&_splitter), uv_(_mesh, "IGM:uv")
{
}

TMeshPatchParametrizer::TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter,
                                               const UVAccessor& _uv)
    : mesh_(_mesh), t_mesh_(_t_mesh), splitter_(&_splitter), uv_(_uv)
{
}

double TMeshPatchParametrizer::halfedge_length(int _h) const
{
    double length = 0.0;
    const HH h(_h);
    if (length_mode == 0) {
        Vec2 a, b;
        // The previous halfedge points to the start of h within the same triangle, so both UVs
        // come from one chart.
        uv_.uv(a, mesh_.prev_halfedge_handle(h));
        uv_.uv(b, h);
        length = (b - a).norm();
    } else if (length_mode == 1)
        length = mesh_.calc_edge_length(h);
    else
        throw Error(1);
    // The small substitute keeps a collapsed edge from giving two records the same position, and
    // keeps the path total from being zero.
    return length == 0.0 ? 1e-6 : length;
}

void TMeshPatchParametrizer::parametrize()
{
    Base::ScopeTimer timer("IGM::TMeshPatchParametrizer::parametrize", 2);
    Progress::checkpoint();
    VertexTagger tagger(mesh_); // the temporary vertex tags go with it on every exit
    std::vector<bool> visited(t_mesh_.n_halfedges(), false);
    for (int h = 0; h < t_mesh_.n_halfedges(); ++h) {
        if (t_mesh_.deleted(TMesh::edge_of(h)) || t_mesh_.boundary(h) || visited[h])
            continue;
        // The whole loop is marked, so a patch is solved once whichever of its halfedges comes
        // first.
        for (int g : t_mesh_.face_loop(h))
            visited[g] = true;
        parametrize_patch(h, tagger);
    }

    // Around every interior vertex the charts must close up: no rotation and a translation of at most one.
    UVAccessor integral(uv_);
    // Set on a copy, so that uv_ keeps its own setting.
    integral.round_translations = true;
    std::vector<int> fan;
    for (VH v : mesh_.vertices()) {
        if (skipped(mesh_, v) || !is_interior(mesh_, v))
            continue;
        Progress::checkpoint();
        fan.clear();
        const HH start = mesh_.halfedge_handle(v);
        HH h = start;
        do {
            fan.push_back(h.idx());
            h = mesh_.next_halfedge_handle(mesh_.opposite_halfedge_handle(h));
        } while (h != start && fan.size() <= mesh_.n_halfedges());
        const TransitionFunction t = compose_transitions(integral, fan);
        if (t.rotation % 4 == 0 && std::abs(t.tu) + std::abs(t.tv) > 1.0)
            throw Error(1);
    }
}

void TMeshPatchParametrizer::parametrize_patch(int _h)
{
    VertexTagger tagger(mesh_);
    parametrize_patch(_h, tagger);
}

void TMeshPatchParametrizer::parametrize_patch(int _h, VertexTagger& _tagger)
{
    // A loop without exactly four corners has no rectangle; the side walk below would not end.
    int corners = 0;
    for (int g : t_mesh_.face_loop(_h))
        corners += t_mesh_.corner(g) ? 1 : 0;
    if (corners != 4)
        throw Error(1);

    // The walk has to begin where a side begins: it ends at the fourth corner, and a start in
    // mid-side would leave out the rest of that side.
    const int h0 = t_mesh_.next_side(_h);
    std::vector<int> loop = t_mesh_.face_path(h0);
    std::vector<BoundaryUV> records;
    std::vector<bool> floating;
    records.reserve(loop.size());
    floating.reserve(loop.size());
    // (U, V) is the rectangle position where the current T-mesh halfedge starts. Sides run
    // counter-clockwise: a 3 by 2 patch goes (0,0), (3,0), (3,2), (0,2) and back.
    double U = 0.0, V = 0.0;
    int side = 0;
    std::vector<double> lengths;
    for (int t = h0; side < 4; t = t_mesh_.next(t)) {
        const double L = double(t_mesh_.integer_length(TMesh::edge_of(t)));
        const std::vector<int>& path = t_mesh_.path(t);
        // A halfedge without a path adds no records, but its length still moves (U, V) below.
        if (!path.empty()) {
            lengths.clear();
            double total = 0.0;
            for (int m : path) {
                lengths.push_back(halfedge_length(m));
                total += lengths.back();
            }
            if (total == 0.0)
                throw Error(1);
            const bool auxiliary = t_mesh_.auxiliary(TMesh::edge_of(t));
            const bool next_auxiliary = t_mesh_.auxiliary(TMesh::edge_of(t_mesh_.next(t)));
            double sum = 0.0;
            for (std::size_t i = 0; i < path.size(); ++i) {
                sum += lengths[i];
                // Spreads the integer length by arc length: edge lengths 1 and 3 with L = 2 give
                // 0.5 and 2. sum and total add up in the same order, so the last ratio is exactly
                // 1 and the path's end falls on the full length.
                const double a = sum / total * L;
                BoundaryUV r {path[i], 0.0, 0.0};
                switch (side) {
                case 0: r.u = U + a; r.v = 0.0; break;
                case 1: r.u = U; r.v = V + a; break;
                case 2: r.u = U - a; r.v = V; break;
                default: r.u = 0.0; r.v = V - a; break;
                }
                records.push_back(r);
                // A record stands for the end of its mesh halfedge. The last one of a path is
                // shared with the next T-mesh halfedge, so it floats only if both are auxiliary.
                floating.push_back(auxiliary && (i + 1 < path.size() || next_auxiliary));
            }
        }
        switch (side) {
        case 0: U += L; break;
        case 1: V += L; break;
        case 2: U -= L; break;
        default: V -= L; break;
        }
        // Checked after the move, because a halfedge that ends at a corner still belongs to the
        // old side.
        if (t_mesh_.corner(t))
            ++side;
    }

    if (mesh_.has_vertex_status())
        for (std::size_t i = 0; i < records.size(); ++i)
            mesh_.status(mesh_.to_vertex_handle(HH(records[i].halfedge))).set_selected(floating[i]);
    // Needs the complete list, since a floating run may pass from the last record to the first.
    place_floating_runs(records, floating);

    // Runs before the interior is collected, so that the vertices are gathered from the mesh it
    // leaves behind.
    split_loop_chords(loop, _tagger, *splitter_);
    std::vector<int> interior;
    vertices_inside_halfedge_loop(mesh_, loop, _tagger, interior);
    solve_region(interior, records);
}

void TMeshPatchParametrizer::solve_region(const std::vector<int>& _interior, const std::vector<BoundaryUV>& _records)
{
    PatchParametrizer solver(mesh_);
    solver.snap = 100000.0;
    std::vector<Vec2> uv;
    solver.parametrize(_interior, _records, uv, mean_value);
    // An inner vertex lies wholly inside the patch, so every halfedge into it takes the same UV.
    for (std::size_t i = 0; i < _interior.size(); ++i)
        for (HH h : mesh_.vih_range(VH(_interior[i])))
            uv_.uv_ref(h) = uv[i];

    const std::size_t n = _records.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The next record's halfedge leaves the vertex that h enters, so h and g delimit the
        // sector belonging to this patch; the index wraps to close the loop.
        const HH h(_records[i].halfedge), g(_records[(i + 1) % n].halfedge);
        const Vec2 w(_records[i].u, _records[i].v);
        if (g == mesh_.opposite_halfedge_handle(h)) {
            // The loop turns back along the same edge: the vertex has one sector.
            for (HH x : mesh_.vih_range(mesh_.to_vertex_handle(h)))
                uv_.uv_ref(x) = w;
            continue;
        }
        // The halfedges into the vertex from h round into the region up to the triangle that g leaves by.
        HH x = h;
        // Turns the opposite way to PatchParametrizer::boundary_uv(), from the record into the
        // region. Stopping at g leaves the UVs of other patches at this vertex alone; a missing
        // face ends the walk at the mesh border.
        for (std::size_t guard = 0; guard <= mesh_.n_halfedges() && mesh_.face_handle(x).is_valid(); ++guard) {
            uv_.uv_ref(x) = w;
            const HH out = mesh_.next_halfedge_handle(x);
            if (out == g)
                break;
            x = mesh_.opposite_halfedge_handle(out);
            if (x == h)
                break;
        }
    }
}

} // namespace IGM
