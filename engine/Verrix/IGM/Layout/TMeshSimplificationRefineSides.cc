// Side refinement: patches whose width varies up and down along a side are split at the significant peaks
// and valleys of the width profile, by UV-straight edges from the side to the opposite side.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/HalfedgePaths.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

namespace {

// A layout whose sweeps keep splitting is refused.
constexpr int SWEEP_LIMIT = 10000;

} // namespace

// Returns the turns of _s that are followed by a move back of at least _a, between one record for
// each end. Kind 0 is a valley, 1 a peak, 2 an end; place 0 is a single sample, while 1, 2 and 3
// are the first, inner and last samples at the same extreme value. For 5, 8, 4, 4, 9 and _a = 2
// the records are index 0, a peak at 1, a valley at 2 and 3, and index 4.
std::vector<TMeshSimplification::Extremum> TMeshSimplification::find_extrema(const std::vector<double>& _s, double _a)
{
    const std::int64_t n = std::int64_t(_s.size());
    std::vector<Extremum> out;
    if (n == 0)
        return out;
    out.push_back({_s[0], 0, 2, 1});
    // One extremum over the samples first .. last of exactly its value.
    auto record = [&](double _value, std::int64_t _first, std::int64_t _last, int _kind) {
        // The end samples have records of their own, so a turn is not recorded there.
        auto add = [&](std::int64_t _i, int _place) {
            if (_i > 0 && _i < n - 1)
                out.push_back({_value, _i, _kind, _place});
        };
        if (_first == _last) {
            add(_first, 0);
            return;
        }
        add(_first, 1);
        for (std::int64_t i = _first + 1; i < _last; ++i)
            if (_s[i] == _value)
                add(i, 2);
        add(_last, 3);
    };
    struct Run
    {
        double value;
        std::int64_t first, last;
        void start(double _v, std::int64_t _i) { value = _v, first = last = _i; }
        // Takes a new sample; `_above` selects a running maximum (else a minimum).
        void take(double _v, std::int64_t _i, bool _above)
        {
            // Samples short of the extreme value are passed over, so first and last may enclose
            // other values; record therefore tests the samples between them.
            if (_v == value)
                last = _i;
            else if (_above ? _v > value : _v < value)
                start(_v, _i);
        }
    };

    // The initial plateau: every value within a of its running maximum and minimum.
    Run mx, mn;
    mx.start(_s[0], 0);
    mn.start(_s[0], 0);
    std::int64_t j = 1;
    for (; j < n && std::abs(_s[j] - mx.value) < _a && std::abs(_s[j] - mn.value) < _a; ++j) {
        mx.take(_s[j], j, true);
        mn.take(_s[j], j, false);
    }
    if (j < n) {
        // Comparing with the first sample is enough: the plateau's minimum lies less than _a below
        // it, so a sample _a above that minimum is also above the first one, and likewise for the
        // maximum.
        bool ascending = _s[j] > _s[0];
        if (ascending)
            record(mn.value, mn.first, mn.last, 0);
        else
            record(mx.value, mx.first, mx.last, 1);
        Run run;
        run.start(_s[j], j);
        for (std::int64_t k = j + 1; k < n; ++k) {
            const bool turned = ascending ? _s[k] <= run.value - _a : _s[k] >= run.value + _a;
            if (turned) {
                record(run.value, run.first, run.last, ascending ? 1 : 0);
                ascending = !ascending;
                // The sample that proves the turn starts the run in the new direction.
                run.start(_s[k], k);
            } else {
                run.take(_s[k], k, ascending);
            }
        }
        if (std::abs(_s[n - 1] - run.value) >= _a)
            record(run.value, run.first, run.last, ascending ? 1 : 0);
    }
    out.push_back({_s[n - 1], n - 1, 2, 3});
    return out;
}

// Measures the 3D length of the trace at constant u across the patch, at the side's inner mesh
// vertices and just inside both corners. The UVs it sets up stay in place for split_side_at.
std::vector<TMeshSimplification::ProfileSample> TMeshSimplification::side_profile(int _h)
{
    parametrize_patch_square(_h);
    std::vector<int> side = t_mesh_.side_mesh_path(_h);
    if (side.empty())
        throw Error(1);
    // The last halfedge ends in the corner, for which the sample at 1 - 1e-9 stands in.
    side.pop_back();
    std::vector<double> us {1e-9};
    for (int m : side)
        us.push_back(uvs_.uv_value(HH(m))[0]);
    us.push_back(1.0 - 1e-9);
    std::vector<ProfileSample> out;
    for (double u : us) {
        const Vec2 a(u, 1e-9), b(u, 1.0 - 1e-9);
        const TraceCrossing c = trace_between(_h, a, b);
        const std::vector<Vec3> points = trace_path(a, c.start_face, b, c.end_face, c.crossed);
        double width = 0.0;
        for (size_t k = 1; k < points.size(); ++k)
            width += (points[k] - points[k - 1]).norm();
        out.push_back({u, width});
    }
    return out;
}

// Finds the edge and the index in its path of the mesh halfedge whose u range holds _u, its end
// included and its start not. On the opposite side u falls along the loop, so the sign s turns the
// comparisons round.
std::pair<int, int> TMeshSimplification::locate_on_side(int _h, double _u, bool _backwards) const
{
    const double s = _backwards ? -1.0 : 1.0;
    auto end_u = [&](int _t) {
        if (t_mesh_.path(_t).empty())
            throw Error(1);
        return uvs_.uv_value(HH(t_mesh_.path(_t).back()))[0];
    };
    int t = _h;
    for (int steps = 0; s * _u > s * end_u(t) && !t_mesh_.corner(t); ++steps) {
        if (steps > t_mesh_.n_halfedges())
            throw Error(1);
        t = t_mesh_.next(t);
    }
    if (s * _u <= s * end_u(t)) {
        const std::vector<int>& path = t_mesh_.path(t);
        for (size_t i = 0; i < path.size(); ++i) {
            const HH g(path[i]);
            // The UV read through a halfedge is that of its end, so the start comes from the
            // halfedge before it.
            const double start = uvs_.uv_value(mesh_.prev_halfedge_handle(g))[0], end = uvs_.uv_value(g)[0];
            if (s * start < s * _u && s * _u <= s * end)
                return {t, int(i)};
        }
    }
    throw Error(1);
}

void TMeshSimplification::split_side_at(int _h, double _u)
{
    // _u comes from a mesh vertex on this side, so the halfedge found ends exactly there. If it is
    // the last of its path, a node already exists and nothing is subdivided.
    const auto [t, i] = locate_on_side(_h, _u, false);
    if (i + 1 < int(t_mesh_.path(t).size()))
        subdivide_edge_prepared(t, 0, i + 1);
    const int opposite_start = t_mesh_.opposite_side(_h);
    const auto [t2, i2] = locate_on_side(opposite_start, _u, true);
    const HH g(t_mesh_.path(t2)[i2]);
    // For a halfedge from 0.6 to 0.4 and _u = 0.45, the share below is 1 - 0.05 / 0.2 = 0.75,
    // counted from the start.
    const double c = uvs_.uv_value(g)[0], start = uvs_.uv_value(mesh_.prev_halfedge_handle(g))[0];
    // A mesh vertex exactly at u: an existing one is used as it is.
    if (c != _u)
        split_path_halfedge(t2, i2, 1.0 - (_u - c) / (start - c));
    if (i2 + 1 < int(t_mesh_.path(t2).size()))
        subdivide_edge_prepared(t2, 0, i2 + 1);
    const int h0 = connect_halfedges(t, t2, true);
    if (h0 < 0)
        throw Error(1);
    const std::vector<int> vertices = halfedge_path_to_vertices(mesh_, t_mesh_.path(h0));
    double length = 0.0;
    for (size_t k = 1; k < vertices.size(); ++k)
        length += (mesh_.point(VH(vertices[k])) - mesh_.point(VH(vertices[k - 1]))).norm();
    t_mesh_.set_length(TMesh::edge_of(h0), length);
}

// Returns whether the side was split. A level stretch yields several records and so several edges,
// one at each recorded sample.
bool TMeshSimplification::refine_side(int _h, double _tolerance)
{
    Progress::checkpoint();
    const std::vector<ProfileSample> profile = side_profile(_h);
    std::vector<double> widths;
    for (const ProfileSample& p : profile)
        widths.push_back(p.width);
    const std::vector<Extremum> records = find_extrema(widths, _tolerance);
    if (records.size() < 2)
        throw Error(1);
    // Just the two ends: the width has no significant turn.
    if (records.size() == 2)
        return false;
    // From the far end back, so the parameters still to split keep their place on the side.
    for (size_t r = records.size() - 2; r >= 1; --r) {
        split_side_at(_h, profile[size_t(records[r].index)].u);
        Progress::checkpoint();
    }
    return true;
}

// Sweeps over the patches until one sweep splits nothing. Patches made during a sweep wait for the
// next one, when update_faces has run again.
void TMeshSimplification::refine_sides(double _tolerance)
{
    Progress::checkpoint();
    for (int sweep = 0;; ++sweep) {
        if (sweep >= SWEEP_LIMIT)
            throw Error(1);
        t_mesh_.update_faces();
        bool changed = false;
        const int faces = t_mesh_.n_faces();
        for (int f = 0; f < faces; ++f) {
            // Stepping to the next side gives a halfedge that starts a side. This side and the one
            // after it cover both directions across the patch.
            int h = t_mesh_.next_side(t_mesh_.face_halfedge(f));
            if (refine_side(h, _tolerance)) {
                // The patch is no longer whole after a split, so its other direction is left to
                // the next sweep.
                changed = true;
                continue;
            }
            h = t_mesh_.next_side(h);
            if (refine_side(h, _tolerance))
                changed = true;
        }
        if (!changed)
            break;
    }
    Progress::checkpoint();
}

} // namespace IGM
