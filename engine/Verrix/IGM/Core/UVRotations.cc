/*
 * Changes a whole UV layout by quarter turns or scale factors and uses that to try out
 * alternatives. best_quarter_turn and sweep_uv_scales copy the complete property first, derive
 * each trial from that copy, run the caller's function, and finally put the copy back or install
 * the winner. Since whole vectors are swapped in by halfedge index, the caller's function must not
 * add or remove halfedges.
 */
#include "Verrix/IGM/Core/UVRotations.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <cfloat>
#include <cmath>
#include <vector>

namespace IGM {

namespace {

bool live(const TriMesh& _mesh, HH _h)
{
    return !(_mesh.has_halfedge_status() && (_mesh.status(_h).bits() & STATUS_SKIP)) &&
           !skipped(_mesh, _mesh.edge_handle(_h));
}

bool writable(const TriMesh& _mesh, HH _h) { return _mesh.face_handle(_h).is_valid() && live(_mesh, _h); }

std::vector<Vec2>& values(TriMesh& _mesh, UVProperty _uv) { return _mesh.property(_uv).data_vector(); }

} // namespace

void rotate_uvs(TriMesh& _mesh, UVProperty _uv, int _k)
{
    const int k = ((_k % 4) + 4) % 4;
    if (k == 0)
        return;
    for (HH h : _mesh.all_halfedges()) {
        if (!writable(_mesh, h))
            continue;
        Vec2& p = _mesh.property(_uv, h);
        const double u = p[0], v = p[1];
        switch (k) {
        // Adding 0.0 turns -0.0 into +0.0: one turn of (2, 0) stores (0, 2) and not (-0, 2).
        case 1: p = Vec2(-v + 0.0, u + 0.0); break;
        case 2: p = Vec2(-u + 0.0, -v + 0.0); break;
        default: p = Vec2(v + 0.0, -u + 0.0); break;
        }
    }
}

int uv_axis_rotation(const TriMesh& _mesh, UVProperty _uv, UVAxisProperty _labels)
{
    for (HH h : _mesh.all_halfedges()) {
        Progress::checkpoint();
        if (!live(_mesh, h) || !_mesh.face_handle(h).is_valid())
            continue;
        const int label = _mesh.property(_labels, h);
        if (label == -1)
            continue;
        const Vec2 d = _mesh.property(_uv, h) - _mesh.property(_uv, _mesh.prev_halfedge_handle(h));
        int dominant;
        // Equal sizes go to the v axis. For d = (0.1, -2) the direction is 3; with label 0 the
        // result is -3, the same as one turn, which takes -v to +u.
        if (std::fabs(d[0]) > std::fabs(d[1]))
            dominant = d[0] > 0.0 ? 0 : 2;
        else
            dominant = d[1] > 0.0 ? 1 : 3;
        return label - dominant;
    }
    return 0;
}

int best_quarter_turn(TriMesh& _mesh, UVProperty _uv, const std::function<double()>& _objective, bool _keep,
                      double& _best_value)
{
    const std::vector<Vec2> saved = values(_mesh, _uv);
    std::vector<Vec2> best;
    int best_turn = 0;
    _best_value = DBL_MAX;
    for (int k = 0; k < 4; ++k) {
        Progress::checkpoint();
        // Every try starts again from the saved UVs, so k counts turns from the original and not
        // from the previous try.
        values(_mesh, _uv) = saved;
        rotate_uvs(_mesh, _uv, k);
        const double value = _objective();
        // The strict test keeps the smaller turn on a tie and passes over NaN. If no value is
        // below DBL_MAX, turn 0 is returned, best stays empty and the saved UVs come back even
        // with _keep.
        if (value < _best_value) {
            _best_value = value;
            best_turn = k;
            if (_keep)
                best = values(_mesh, _uv);
        }
    }
    if (_keep && !best.empty())
        values(_mesh, _uv) = best;
    else
        values(_mesh, _uv) = saved;
    return best_turn;
}

void require_best_quarter_turn_zero(TriMesh& _mesh, UVProperty _uv, const std::function<double()>& _objective)
{
    double best = 0.0;
    if (best_quarter_turn(_mesh, _uv, _objective, false, best) != 0)
        throw Error(1);
}

void sweep_uv_scales(TriMesh& _mesh, UVProperty _uv, const std::function<void()>& _callback)
{
    const std::vector<Vec2> saved = values(_mesh, _uv);
    for (int s = 1; s <= 16; ++s) {
        // Scaling starts from the saved values, so factors do not multiply up: the third call sees
        // 3 times the original, not 6 times.
        for (HH h : _mesh.all_halfedges())
            if (writable(_mesh, h))
                _mesh.property(_uv, h) = double(s) * saved[h.idx()];
        _callback();
    }
    values(_mesh, _uv) = saved;
}

} // namespace IGM
