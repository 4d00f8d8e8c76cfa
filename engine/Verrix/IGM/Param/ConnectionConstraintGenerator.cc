/*
 * Produces homogeneous linear equations for UV unknowns, where pair k occupies entries 2k and 2k +
 * 1. One function ties the corners on both sides of a cut by a quarter turn and a translation
 * pair; the generator makes a feature path end on the u or v line it started on. For that it
 * carries the start point across the crossed cuts twice in parallel, as a linear form and as
 * numbers from the current solution, and the numbers choose which coordinate is held.
 */
#include "Verrix/IGM/Param/ConnectionConstraintGenerator.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVLinearForm.hh"

#include <cmath>
#include <iostream>
#include <limits>

namespace IGM {

void make_transition_constraints(std::vector<TAVIS::LinearConstraint>& _rows, const CutTransition& _cut, int _a,
                                 int _b, int _c, int _n)
{
    _rows.clear();
    _rows.reserve(2);
    Eigen::SparseVector<double> u(_n), v(_n);
    const int ua = 2 * _a, va = 2 * _a + 1;
    // The two rows state x_b = R^r x_a + x_c with R (u, v) = (-v, u). For a = 0, b = 1, c = 2 and
    // turn 1 they read -x1 - x2 + x4 = 0 and x0 - x3 + x5 = 0.
    switch (_cut.transition.rotation) {
    case 0:
        u.coeffRef(ua) += 1.0;
        v.coeffRef(va) += 1.0;
        break;
    case 1:
        u.coeffRef(va) -= 1.0;
        v.coeffRef(ua) += 1.0;
        break;
    case 2:
        u.coeffRef(ua) -= 1.0;
        v.coeffRef(va) -= 1.0;
        break;
    case 3:
        u.coeffRef(va) += 1.0;
        v.coeffRef(ua) -= 1.0;
        break;
    default:
        std::cerr << "Warning: rotation should never have a value of " << _cut.transition.rotation << std::endl;
        break;
    }
    u.coeffRef(2 * _b) -= 1.0;
    v.coeffRef(2 * _b + 1) -= 1.0;
    u.coeffRef(2 * _c) += 1.0;
    v.coeffRef(2 * _c + 1) += 1.0;
    _rows.emplace_back(u, 0.0, TAVIS::NConstraintInterface::EQUAL);
    _rows.emplace_back(v, 0.0, TAVIS::NConstraintInterface::EQUAL);
}

// _x is kept by pointer and must outlive the generator; changes to its values affect paths
// generated afterwards. _cuts is read only during construction.
ConnectionConstraintGenerator::ConnectionConstraintGenerator(TriMesh& _mesh, int _a, const std::vector<double>& _x,
                                                             const std::vector<CutTransition>& _cuts)
    : mesh_(_mesh), x_(&_x)
{
    // Without the corner pairs every row would land on pair 0: report and refuse.
    if (!mesh_.get_property_handle(matidx_, "hp_matidx")) {
        std::cerr << "Warning: ConnectionConstraintGenerator requires property hp_matidx, which was not available...\n";
        throw Error(1);
    }
    build_cut_map(_a, _cuts);
}

void ConnectionConstraintGenerator::build_cut_map(int _a, const std::vector<CutTransition>& _cuts)
{
    cut_map_.clear();
    const int base = _a / 2;
    for (size_t i = 0; i < _cuts.size(); ++i) {
        const int h = _cuts[i].halfedge;
        if (h < 0 || h >= int(mesh_.n_halfedges())) {
            std::cerr << "Warning: orig_heh_idx of cut halfedge not set!!!" << std::endl;
            continue;
        }
        // The sign holds the direction: plus for the cut's own halfedge, minus for its opposite.
        // With _a = 40, cut 3 has pair 23, entries 46 and 47. Pair 0 has no sign and is later
        // passed over as uncut, so the pairs must start at 1 or higher.
        cut_map_[h] = int(i) + base;
        cut_map_[h ^ 1] = -(int(i) + base);
    }
}

namespace {

// z = _n / _d with the division scaled by the larger component of the denominator; not-a-number for a
// non-finite operand or a zero denominator.
void scaled_quotient(double _nr, double _ni, double _dr, double _di, double& _zr, double& _zi)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(_nr) || !std::isfinite(_ni) || !std::isfinite(_dr) || !std::isfinite(_di) ||
        (_dr == 0.0 && _di == 0.0)) {
        _zr = _zi = nan;
        return;
    }
    // Working with the ratio of the components avoids squaring the denominator, which could
    // overflow or underflow.
    if (std::fabs(_dr) >= std::fabs(_di)) {
        const double r = _di / _dr, den = _dr + _di * r;
        _zr = (_nr + _ni * r) / den;
        _zi = (_ni - _nr * r) / den;
    } else {
        const double r = _dr / _di, den = _di + _dr * r;
        _zr = (_nr * r + _ni) / den;
        _zi = (_ni * r - _nr) / den;
    }
}

void rotate_exact(int _k, double& _u, double& _v)
{
    TransitionFunction r;
    r.rotation = _k;
    r.rotate(_u, _v);
}

} // namespace

TransitionFunction ConnectionConstraintGenerator::current_transition(int _h) const
{
    TransitionFunction t;
    const HH h(_h), o = mesh_.opposite_halfedge_handle(h);
    if (!mesh_.face_handle(h).is_valid() || !mesh_.face_handle(o).is_valid())
        return t;
    // p and pp are the target vertex of _h seen from its own face and from the opposite one, q and
    // qq its start vertex. Equal pairs at both ends mean that no cut separates the faces.
    const int p = pair(_h), q = pair(mesh_.prev_halfedge_handle(h).idx());
    const int pp = pair(mesh_.prev_halfedge_handle(o).idx()), qq = pair(o.idx());
    if (p == pp && q == qq)
        return t;
    const Vec2 d1 = value(p) - value(q), d2 = value(pp) - value(qq);
    double zr, zi;
    scaled_quotient(d2[0], d2[1], d1[0], d1[1], zr, zi);
    const double angle = std::atan2(zi, zr);
    // Read as complex numbers, d2 / d1 has the angle of the turn: d1 = (2, 0) and d2 = (0, 2) give
    // k = 1, while -90 degrees gives -1, which becomes 3 below. A zero d1 gives NaN and counts as
    // no turn.
    int k = std::isnan(angle) ? 0 : round_int(2.0 * angle / M_PI);
    k = ((k % 4) + 4) % 4;
    t.rotation = k;
    const double c = std::cos(k * M_PI / 2.0), s = std::sin(k * M_PI / 2.0);
    const Vec2 xp = value(p), xpp = value(pp);
    t.tu = xpp[0] - (c * xp[0] - s * xp[1]);
    t.tv = xpp[1] - (s * xp[0] + c * xp[1]);
    return t;
}

namespace {

bool reject(int _reason)
{
    std::cerr << "Warning: invalid path in generate_connection_constraint, reason " << _reason << std::endl;
    return false;
}

} // namespace

bool ConnectionConstraintGenerator::generate_connection_constraint(FeaturePath& _path,
                                                                   TAVIS::LinearConstraint& _constraint) const
{
    const int n = int(x_->size());
    UVLinearForm form(n);
    Vec2 p(0.0, 0.0);
    const std::vector<int>& c = _path.crossings;
    auto face = [&](int _h) { return mesh_.face_handle(HH(_h)).idx(); };

    if (_path.closed) {
        if (c.empty())
            return false;
        // A loop starts and ends at the centroid of the face entered by its last crossing, which
        // the first crossing must leave.
        const int start_face = face(c.back());
        HH h = HH(c.back());
        for (int i = 0; i < 3; ++i, h = mesh_.next_halfedge_handle(h)) {
            const int g = pair(h.idx());
            if (g < 0)
                throw Error(1);
            form.add_vertex(g, 1.0 / 3.0);
            p += value(g) / 3.0;
        }
        if (face(c.front() ^ 1) != start_face)
            return reject(3);
    } else {
        const int g = pair(_path.start);
        form.add_vertex(g, 1.0);
        p = value(g);
        if (c.empty()) {
            if (face(_path.start) != face(_path.end))
                return reject(1);
        } else if (face(c.front() ^ 1) != face(_path.start)) {
            return reject(2);
        }
    }

    for (int h : c) {
        const int o = h ^ 1;
        if (face(h) < 0 || face(o) < 0)
            return reject(3);
        const auto it = cut_map_.find(o);
        if (it == cut_map_.end() || it->second == 0)
            continue;
        const int s = it->second;
        const TransitionFunction t = current_transition(o);
        rotate_exact(t.rotation, p[0], p[1]);
        p[0] += t.tu;
        p[1] += t.tv;
        // Against the cut's direction the map is R^-1 (x - c), so the translation is subtracted
        // before the turn. t.rotation already belongs to the direction being crossed.
        if (s > 0) {
            form.rotate(t.rotation);
            form.add_vertex(s, 1.0);
        } else {
            form.add_vertex(-s, -1.0);
            form.rotate(t.rotation);
        }
    }

    Vec2 q(0.0, 0.0);
    if (_path.closed) {
        HH h = HH(c.back());
        for (int i = 0; i < 3; ++i, h = mesh_.next_halfedge_handle(h)) {
            const int g = pair(h.idx());
            if (g < 0)
                throw Error(1);
            form.add_vertex(g, -1.0 / 3.0);
            q += value(g) / 3.0;
        }
    } else {
        const int g = pair(_path.end);
        form.add_vertex(g, -1.0);
        q = value(g);
        if (!c.empty() && face(c.back()) != face(_path.end))
            return reject(4);
    }
    form.apply_signs();

    // Holds the coordinate that differs less: p = (2.1, 0) and q = (2, 5) select the u row. Ties
    // take u, and a NaN difference takes v. Both outputs are first written from here on, so a
    // rejected path leaves them unchanged.
    _path.v_axis = !(std::fabs(p[1] - q[1]) >= std::fabs(p[0] - q[0]));
    _constraint.coefficients() = _path.v_axis ? form.v_row() : form.u_row();
    _constraint.constant() = 0.0;
    _constraint.type() = TAVIS::NConstraintInterface::EQUAL;
    return true;
}

} // namespace IGM
