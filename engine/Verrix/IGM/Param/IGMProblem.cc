/*
 * Gathers triangles, cuts and point conditions of a parametrization, assembles them into lists of
 * constraints and gives the solver the energy, its derivatives and a step bound. The add functions
 * store terms and rows per triangle; build_system then fixes the layout of x and refills the
 * constraint lists with pointers into the member containers. A container whose elements may have
 * moved therefore calls for another build_system before the lists are read. Rounding and
 * connection constraints start from the current x, so they come after a build and usually a solve,
 * and they rebuild the system themselves.
 */
#include "Verrix/IGM/Param/IGMProblem.hh"

#include "Verrix/IGM/Param/ConnectionConstraintGenerator.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/ConstraintTools.hh"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <iostream>
#include <limits>

namespace IGM {

namespace {

// Twice the signed area of the triangle spanned by the two vectors, positive when `_b` lies
// counter-clockwise of `_a`.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

// Half away from zero.
double nearest(double _v) { return _v >= 0.0 ? std::floor(_v + 0.5) : std::ceil(_v - 0.5); }

bool finite(const Vec2& _p) { return std::isfinite(_p[0]) && std::isfinite(_p[1]); }
bool finite(const Vec3& _p) { return std::isfinite(_p[0]) && std::isfinite(_p[1]) && std::isfinite(_p[2]); }

// Callers take `_t` before they append the triangle, so it is the number the triangle has or would
// have got in `triangles`.
[[noreturn]] void reject_triangle(std::size_t _t, const char* _why)
{
    std::cerr << "IGMProblem: triangle " << _t << " " << _why << "\n";
    throw Error(1);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Frame elements

void fill_frame_element(FrameElement& _e, const Vec2 _p[3], const Vec2& _du, const Vec2& _dv, double _a, double _b,
                        double _c, double _mu, double _muo, double _mv, double _mvo)
{
    // The gradients below divide by this area, so the corners must not be collinear;
    // add_triangle_frame turns such triangles away before it comes here.
    const double twice = cross(_p[1] - _p[0], _p[2] - _p[0]);
    const double area = std::fabs(twice) / 2;
    _e = FrameElement();
    // The stored area already carries the weight `_c`; a user of the element must not apply the
    // weight again.
    _e.area = area * _c;
    auto perp = [](const Vec2& _v) { return Vec2(-_v[1], _v[0]); };
    // Gradients of the three hat functions, each the opposite edge turned by a quarter and divided
    // by twice the area. Corners (0,0), (1,0), (0,1) give (-1,-1), (1,0) and (0,1), which sum to
    // zero as they must.
    const Vec2 grad[3] = {perp(_p[2] - _p[1]) / (2 * area), perp(_p[0] - _p[2]) / (2 * area),
                          perp(_p[1] - _p[0]) / (2 * area)};
    for (int i = 0; i < 3; ++i) {
        // The operator | is the dot product. Columns 0 to 2 belong to the u of the corners and 3
        // to 5 to their v, so each directional derivative is written once for u and once for v.
        const double Du = grad[i] | (_a * _du), Dv = grad[i] | (_b * _dv);
        _e.at(0, i) = Du;
        _e.at(1, 3 + i) = Du;
        _e.at(2, i) = Dv;
        _e.at(3, 3 + i) = Dv;
    }
    _e.metric[0] = _mu;
    _e.metric[1] = _muo;
    _e.metric[2] = _mv;
    _e.metric[3] = _mvo;
}

// Lays a triangle in space flat in its own plane, with `_p0` at the origin and the first edge on
// the x axis. The axes are projected on the same two directions, so their parts along the normal
// drop out. Edges (3,0,0) and (1,2,0) give the corners (0,0), (3,0), (1,2). The third corner gets
// a positive y, so the flat triangle is counter-clockwise whatever the order in space.
void setup_frame_element(FrameElement& _e, const Vec3& _p0, const Vec3& _p1, const Vec3& _p2, const Vec3& _du,
                         const Vec3& _dv, double _a, double _b, double _c, double _mu, double _muo, double _mv,
                         double _mvo)
{
    const Vec3 e1 = _p1 - _p0, e2 = _p2 - _p0;
    const Vec3 xh = e1 / e1.norm();
    // The part of e2 across e1, scaled by the squared length of e1 to avoid a division. For the
    // edges (3,0,0) and (1,2,0) it is 9 e2 - 3 e1 = (0,18,0), which is then normalized.
    const Vec3 w = e1.sqrnorm() * e2 - (e1 | e2) * e1;
    const Vec3 yh = w / w.norm();
    const Vec2 p[3] = {Vec2(0, 0), Vec2(e1.norm(), 0), Vec2(e2 | xh, e2 | yh)};
    fill_frame_element(_e, p, Vec2(_du | xh, _du | yh), Vec2(_dv | xh, _dv | yh), _a, _b, _c, _mu, _muo, _mv, _mvo);
}

// Finds the shape the frame asks for: u grows by 1 along the scaled u axis and v by 1 along the
// scaled v axis, while the two mixed derivatives vanish. Corner 0 is held at the origin, which
// leaves four unknowns for the four rows. For corners (0,0), (1,0), (0,1) with unit axes and
// scales the same triangle comes back. False means there is no usable shape; `_q` may then have
// been written already.
bool frame_element_target(const FrameElement& _e, Vec2 _q[3])
{
    Eigen::Matrix4d m;
    const int cols[4] = {1, 2, 4, 5}; // u(1), u(2), v(1), v(2)
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = _e.at(r, cols[c]);
    // Tested before the factorization, because its rank test says nothing about a matrix with NaN
    // entries.
    if (!m.allFinite())
        return false;
    const Eigen::FullPivLU<Eigen::Matrix4d> lu(m);
    if (!lu.isInvertible())
        return false;
    const Eigen::Vector4d s = lu.solve(Eigen::Vector4d(1, 0, 0, 1));
    if (!s.allFinite())
        return false;
    _q[0] = Vec2(0, 0);
    // The solution follows the order of `cols`, so a corner takes its u from the first half and
    // its v from the second.
    _q[1] = Vec2(s[0], s[2]);
    _q[2] = Vec2(s[1], s[3]);
    return std::fabs(cross(_q[1], _q[2])) > 0.0;
}

// ---------------------------------------------------------------------------------------------------------
// Sector rows

namespace {

// Starts at 1 because stamp 0 marks an empty cache. Each construction and each clear draws a new
// number, so cached rows cannot be taken for those of another owner that later lies at the same
// address.
std::atomic<std::uint64_t> next_sector_rows_stamp {1};

// The six rows of the sub-triangle this thread read last, and whose they are.
struct LastSubTriangle
{
    std::uint64_t stamp = 0;               // the owner's stamp (0: none)
    std::uint32_t key = ~std::uint32_t(0); // the rows' code without the row's place among the six
    SectorRow rows[6];
};
// One cache per thread lets threads evaluate rows at the same time without a lock. It pays because
// sector_rows computes six rows at once, while the rows are asked for one by one.
thread_local LastSubTriangle last_sub_triangle;

} // namespace

// `indices_` points into this very object and every block header points back to it, so the object
// must keep its address while it has rows.
SectorRows::SectorRows(double _scale)
    : indices_(&own_indices_), scale_(_scale), stamp_(next_sector_rows_stamp++)
{
}

// Reads the triangles from a list that belongs to someone else. The list must outlive the rows,
// and a triangle has to be appended to it before add is called for that triangle.
SectorRows::SectorRows(const std::vector<std::array<int, 3>>* _indices, double _scale)
    : indices_(_indices), scale_(_scale), stamp_(next_sector_rows_stamp++)
{
}

void SectorRows::reserve(std::size_t _triangles)
{
    corners_.reserve(corners_.size() + _triangles);
    if (indices_ == &own_indices_)
        own_indices_.reserve(own_indices_.size() + _triangles);
}

SectorRows::~SectorRows() { release_blocks(); }

SectorRows::Row::Row(std::uint32_t _code) : code_(_code) { type_ = GREATER_EQUAL; }

// A row holds no pointer to its owner. The high 16 bits of its code are its slot number, and going
// back that many slots reaches slot 0 with the block header. A row must therefore stay in the slot
// it was made in; a copy elsewhere would read foreign memory.
const SectorRows& SectorRows::Row::owner() const
{
    const auto* slot = reinterpret_cast<const Slot*>(this) - (code_ >> 16);
    return *std::launder(reinterpret_cast<const BlockHeader*>(slot))->owner;
}

// The middle 12 bits count from the first triangle of the block, which keeps the code at 32 bits
// however many triangles the owner has.
int SectorRows::Row::triangle() const
{
    const auto* slot = reinterpret_cast<const Slot*>(this) - (code_ >> 16);
    return int(std::launder(reinterpret_cast<const BlockHeader*>(slot))->first_triangle + ((code_ >> 4) & 0xfff));
}

// Copies the row out of the thread's cache, after computing all six rows of its sub-triangle when
// the cache holds another sub-triangle or another owner.
void SectorRows::Row::evaluate(SectorRow& _row) const
{
    const SectorRows& owner_rows = owner();
    const int place = int(code_ & 15);
    const auto t = std::uint32_t(triangle());
    // Places 0 to 5 belong to sub-triangle 0 and 6 to 11 to sub-triangle 1. Place 8 of triangle 5
    // thus has key 11 and is row 2 of the six.
    const std::uint32_t key = 2 * t + std::uint32_t(place / 6); // the sub-triangle
    LastSubTriangle& last = last_sub_triangle;
    if (last.key != key || last.stamp != owner_rows.stamp_) {
        last.stamp = 0; // stays unset if the computation throws
        IGMProblem::sector_rows((*owner_rows.indices_)[t], owner_rows.corners_[t], place / 6, owner_rows.scale_,
                                last.rows);
        last.stamp = owner_rows.stamp_;
        last.key = key;
    }
    _row = last.rows[place % 6];
    // Once a variable count is set, terms at or beyond it are dropped. The packing works in place
    // because `kept` never overtakes k, and it touches only the copy, so the cached rows stay
    // complete for another count.
    if (owner_rows.variable_count_ >= 0) {
        int kept = 0;
        for (int k = 0; k < _row.count; ++k)
            if (_row.index[k] < owner_rows.variable_count_) {
                _row.index[kept] = _row.index[k];
                _row.coefficient[kept++] = _row.coefficient[k];
            }
        _row.count = kept;
    }
}

// Until a count is set, a row reports the smallest dimension that covers its triangle. Pair m
// holds the unknowns 2m and 2m + 1, so the pairs 4, 9 and 2 give 20.
int SectorRows::Row::variable_count()
{
    const SectorRows& owner_rows = owner();
    if (owner_rows.variable_count_ >= 0)
        return owner_rows.variable_count_;
    const std::array<int, 3>& t = (*owner_rows.indices_)[std::size_t(triangle())];
    return 2 * std::max({t[0], t[1], t[2]}) + 2;
}

double SectorRows::Row::value(const double* _x)
{
    SectorRow r;
    evaluate(r);
    double v = r.constant;
    for (int k = 0; k < r.count; ++k)
        v += r.coefficient[k] * _x[r.index[k]];
    return v;
}

// The row is linear, so the point is ignored. insertBack appends without sorting, which relies on
// sector_rows giving the terms of a row in increasing index order.
void SectorRows::Row::gradient(const double*, SVectorNC& _g)
{
    SectorRow r;
    evaluate(r);
    _g.resize(variable_count());
    _g.reserve(r.count);
    for (int k = 0; k < r.count; ++k)
        _g.insertBack(r.index[k]) = r.coefficient[k];
}

// A linear row has no second derivatives, but the empty matrix still gets the full size.
void SectorRows::Row::hessian(const double*, SMatrixNC& _h)
{
    const int n = variable_count();
    _h.clear();
    _h.resize(n, n);
}

// Makes the rows of one triangle, six for each sub-triangle. With an own list a triangle without
// rows leaves no trace; with a shared list its number is its position there, so it must be the
// last entry and not have been added before.
void SectorRows::add(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners)
{
    Progress::checkpoint();
    const int subs = IGMProblem::sector_sub_triangles(_corners);
    if (indices_ == &own_indices_) {
        if (subs == 0)
            return;
        own_indices_.push_back(_triangle);
    } else if (indices_->size() <= corners_.size() || indices_->back() != _triangle) {
        std::cerr << "IGMProblem: sector rows of a triangle that is not the last of its owner's list\n";
        throw Error(1);
    }
    const std::size_t n = indices_->size() - 1; // the triangle's number
    // The bound keeps the number, and the cache key of up to 2n + 1, within 32 bits.
    if (n >= (std::size_t(1) << 28)) {
        std::cerr << "IGMProblem: more sector triangles than a row can name\n";
        throw Error(1);
    }
    // The owner's triangles before this one without rows keep a place (never read).
    corners_.resize(n, {Vec2(0, 0), Vec2(0, 0), Vec2(0, 0)});
    corners_.push_back(_corners);
    if (subs == 0)
        return;
    const auto t = std::uint32_t(n);
    // A triangle's rows stay in one block (at most 4095 rows), and its number within the block fits the
    // code's 12 bits (at most 682 triangles with rows; triangles without rows can add to the count).
    const std::size_t count = 6 * std::size_t(subs);
    // One slot less than the block size is open to rows, because slot 0 holds the header.
    if (blocks_.empty() || header(blocks_.back().get()).rows + count > block - 1 ||
        t - header(blocks_.back().get()).first_triangle > 0xfff) {
        blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(block));
        // Records the overall number of the block's first row, which row() searches; it has to be
        // taken before size_ grows by the new rows.
        block_start_.push_back(size_);
        ::new (static_cast<void*>(blocks_.back().get())) BlockHeader{this, t, 0};
    }
    Slot* b = blocks_.back().get();
    BlockHeader& h = header(b);
    for (int s = 0; s < subs; ++s) {
        Progress::checkpoint(); // one per sub-triangle, as while the rows are made
        for (int k = 0; k < 6; ++k) {
            const std::uint32_t slot = h.rows + 1;
            // From high to low: slot, triangle within the block, place in the triangle. If the
            // first triangle of a block has six rows, the fourth row of the second gets slot 10,
            // triangle 1 and place 3, which is 0xA0013. The place has four bits, so a triangle may
            // have two sub-triangles at most.
            const std::uint32_t code = slot << 16 | (t - h.first_triangle) << 4 | std::uint32_t(6 * s + k);
            ::new (static_cast<void*>(b + slot)) Row(code);
            // Counted only after the row exists, so that when a checkpoint throws halfway,
            // release_blocks destroys just the rows that were made.
            ++h.rows;
        }
    }
    size_ += count;
}

// The rows were created in raw slots by placement new, so freeing a block would not run their
// destructors. They are destroyed here first, last one first, while the header with their number
// is still there.
void SectorRows::release_blocks()
{
    for (auto& b : blocks_) {
        Row* rows = first_row(b.get());
        for (std::uint32_t k = header(b.get()).rows; k-- > 0;)
            rows[k].~Row();
    }
    blocks_.clear();
    block_start_.clear();
}

// The block is the last one whose start is not beyond `_i`. With starts 0 and 4092, row 4095 is
// number 3 of the second block. `_i` must be a valid row number; it is not checked.
SectorRows::Row& SectorRows::row(std::size_t _i)
{
    const auto at = std::upper_bound(block_start_.begin(), block_start_.end(), _i) - 1;
    return first_row(blocks_[std::size_t(at - block_start_.begin())].get())[_i - *at];
}

// The new stamp makes every thread's cached rows stale; without it a triangle added later under an
// old number could be answered with the old rows. A shared index list is left for its owner to
// clear.
void SectorRows::clear()
{
    stamp_ = next_sector_rows_stamp++;
    corners_.clear();
    own_indices_.clear();
    release_blocks();
    size_ = 0;
    variable_count_ = -1;
}

// ---------------------------------------------------------------------------------------------------------
// Construction and filling

IGMProblem::IGMProblem(int _mode, int _flags) : mode(_mode), flags(_flags), least_squares(0) {}

IGMProblem::~IGMProblem() = default;

// Empties the problem for new input. Mode, flags and the energy kind keep their values, so they
// need setting again if the next problem differs in them.
void IGMProblem::clear()
{
    max_vertex_unknowns = -1;
    n_unknowns = vertex_unknowns = extra_unknowns = slack_start = 0;
    regularisation_weight = 0.0;
    reference_unknown_a = reference_unknown_b = -1;
    reference_value_a = reference_value_b = 0.0;
    soft_weight = 1000000.0;
    x.clear();
    triangles.clear();
    direction_terms.clear();
    frame_terms.clear();
    frame_coefficients.clear();
    frame_coefficient_index.clear();
    conformal_terms.clear();
    reference_corners.clear();
    corner_positions.clear();
    integer_unknowns.clear();
    transitions.clear();
    coordinate_equalities.clear();
    sector_constraints.clear();
    distortion_constraints.clear();
    cone_constraints.clear();
    transition_constraints.clear();
    slack_constraints.clear();
    extra_constraints.clear();
    connection_constraints.clear();
    soft_constraints.clear();
    soft_selection.clear();
    pinned_points.clear();
    pinned_bounds.clear();
    offset_pairs.clear();
    offset_constraints.clear();
    equality_constraints.clear();
    rounded_bounds.clear();
    reference_candidates.clear();
    integer_variables.clear();
    // Both lists hold plain pointers into the containers emptied above, so they must be emptied
    // together with them.
    constraints.clear();
    lazy_constraints.clear();
    least_squares = TAVIS::LeastSquaresProblem(0);
}

// Takes the shape as start values of x. A pair shared by several triangles ends with the position
// from the last one added, and pairs skipped over by the resize start at 0.
void IGMProblem::set_corner_positions(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners)
{
    for (int k = 0; k < 3; ++k) {
        const std::size_t need = std::size_t(2 * _triangle[k] + 2);
        if (x.size() < need)
            x.resize(need, 0.0);
        x[2 * _triangle[k]] = _corners[k][0];
        x[2 * _triangle[k] + 1] = _corners[k][1];
    }
}

// Each kind of row has one flag for the main list and one for the lazy list. The rows are made
// once if either is set; build_system decides where they go.
void IGMProblem::add_triangle_constraints(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners)
{
    if (flags & (0x8 | 0x10))
        sector_constraints.add(_triangle, _corners);
    // A triangle gets one distortion variant at most. If flags of several are set, variant 1 goes
    // before 0 and 0 before 2.
    int variant = -1;
    if (flags & (0x20 | 0x40))
        variant = 1;
    else if (flags & (0x80 | 0x100))
        variant = 0;
    else if (flags & (0x200 | 0x400))
        variant = 2;
    if (variant >= 0) {
        distortion_constraints.emplace_back();
        make_distortion_constraints(distortion_constraints.back(), variant, _triangle, _corners, -1.0, 100.0, 0.02);
    }
}

// Checks the whole input first and only then appends, so a rejected triangle leaves the
// per-triangle arrays in step. Returns the number of vertex unknowns needed so far, not the number
// of the triangle.
int IGMProblem::add_triangle(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners,
                             const Vec2& _direction, double _target_length, double _alpha, double _weight)
{
    const std::size_t t = triangles.size();
    const double twice = cross(_corners[1] - _corners[0], _corners[2] - _corners[0]);
    if (!finite(_corners[0]) || !finite(_corners[1]) || !finite(_corners[2]) || !std::isfinite(twice) || twice == 0.0)
        reject_triangle(t, "has a degenerate or non-finite reference shape");
    if (!finite(_direction) || _direction.norm() == 0.0 || !std::isfinite(_target_length) || _target_length == 0.0 ||
        !std::isfinite(_alpha) || !std::isfinite(_weight))
        reject_triangle(t, "has a non-finite or zero target");
    if (_triangle[0] < 0 || _triangle[1] < 0 || _triangle[2] < 0)
        reject_triangle(t, "has a negative pair index");

    // Appended before the constraints are made, because sector rows that share a triangle list
    // accept only its last entry.
    triangles.push_back(_triangle);
    corner_positions.push_back(_corners);
    const Vec2 d = _direction / _direction.norm();
    const double nz = twice > 0.0 ? 1.0 : -1.0;
    auto perp = [](const Vec2& _v) { return Vec2(-_v[1], _v[0]); };
    // Hat-function gradients: the opposite edge turned a quarter about the normal over |twice the area|.
    Vec2 grad[3];
    // Dividing by the signed value covers both orientations. Corners (0,0), (2,0), (0,2) have
    // twice = 4 and give (-0.5,-0.5), (0.5,0) and (0,0.5); with corners 1 and 2 swapped, each
    // corner keeps its gradient.
    for (int k = 0; k < 3; ++k)
        grad[k] = perp(_corners[(k + 2) % 3] - _corners[(k + 1) % 3]) / twice;
    // Two terms per triangle: the given direction first, then the same turned by a quarter. Each
    // holds the hat gradients split into the part along its direction and the part across it.
    for (int c = 0; c < 2; ++c) {
        const Vec2 dir = c == 0 ? d : Vec2(-d[1], d[0]);
        const Vec2 dperp = nz * perp(dir);
        DirectionTerm term;
        for (int k = 0; k < 3; ++k)
            term.g[k] = Vec2(grad[k] | dir, grad[k] | dperp);
        term.weight = _weight;
        term.area_weight = 0.5 * std::fabs(twice) * _weight;
        // Values outside the range are clamped rather than rejected, so 1.3 counts as 1.
        term.alpha = std::clamp(_alpha, 0.0, 1.0);
        term.inverse_target = 1.0 / _target_length;
        direction_terms.push_back(term);
    }
    {
        ConformalTerm term;
        const Vec2 e1 = (_corners[1] - _corners[0]).normalized();
        const Vec2 e2 = nz * perp(e1);
        for (int k = 0; k < 3; ++k) {
            const Vec2 G(grad[k] | e1, grad[k] | e2);
            // Summed over the corners, with u on the even and v on the odd entries, the two
            // components are -u_y - v_x and u_x - v_y in the triangle's own axes. Both vanish
            // exactly when the map is conformal; for u = x, v = y they are 0 and 1 - 1.
            term.m[2 * k] = Vec2(-G[1], G[0]);
            term.m[2 * k + 1] = Vec2(-G[0], -G[1]);
        }
        term.area = 0.5 * std::fabs(twice);
        conformal_terms.push_back(term);
    }
    reference_corners.push_back({_corners[0][0], _corners[0][1], _corners[1][0], _corners[1][1], _corners[2][0],
                                 _corners[2][1]});
    set_corner_positions(_triangle, _corners);
    add_triangle_constraints(_triangle, _corners);
    // Pairs may come in any order, so the count grows to cover the highest one seen. It stays -1
    // until the first triangle, which is how build_system notices an empty problem.
    const int e = 2 * std::max({_triangle[0], _triangle[1], _triangle[2]}) + 2;
    max_vertex_unknowns = std::max(max_vertex_unknowns, e);
    return max_vertex_unknowns;
}

// The counterpart of add_triangle for targets given as two axes with scales. For a dimension other
// than 3 the third coordinates are ignored. It stores no reference corners or corner positions, so
// max_step_length sets no limit for such triangles and cone constraints cannot be built from them.
void IGMProblem::add_triangle_frame(const std::array<int, 3>& _triangle, const std::array<Vec3, 3>& _corners,
                                    const Vec3& _axis_u, const Vec3& _axis_v, double _scale_u, double _scale_v,
                                    double _coefficient_uu, double _coefficient_vu, double _coefficient_vv,
                                    double _coefficient_uv, double _weight, int _dimension)
{
    const std::size_t t = triangles.size();
    if (_triangle[0] < 0 || _triangle[1] < 0 || _triangle[2] < 0)
        reject_triangle(t, "has a negative pair index");
    FrameElement element;
    if (_dimension == 3) {
        const Vec3 n = (_corners[1] - _corners[0]) % (_corners[2] - _corners[0]);
        if (!finite(_corners[0]) || !finite(_corners[1]) || !finite(_corners[2]) || !finite(n) || n.norm() == 0.0)
            reject_triangle(t, "has a degenerate or non-finite reference shape");
        setup_frame_element(element, _corners[0], _corners[1], _corners[2], _axis_u, _axis_v, _scale_u, _scale_v,
                            _weight, _coefficient_uu, _coefficient_vu, _coefficient_vv, _coefficient_uv);
    } else {
        const Vec2 p[3] = {Vec2(_corners[0][0], _corners[0][1]), Vec2(_corners[1][0], _corners[1][1]),
                           Vec2(_corners[2][0], _corners[2][1])};
        const double twice = cross(p[1] - p[0], p[2] - p[0]);
        if (!finite(p[0]) || !finite(p[1]) || !finite(p[2]) || !std::isfinite(twice) || twice == 0.0)
            reject_triangle(t, "has a degenerate or non-finite reference shape");
        fill_frame_element(element, p, Vec2(_axis_u[0], _axis_u[1]), Vec2(_axis_v[0], _axis_v[1]), _scale_u, _scale_v,
                           _weight, _coefficient_uu, _coefficient_vu, _coefficient_vv, _coefficient_uv);
    }
    // The finished element is tested instead of the axes and scales, since finite inputs can still
    // overflow when they are multiplied or divided.
    bool ok = std::isfinite(element.area);
    for (double v : element.m)
        ok = ok && std::isfinite(v);
    for (double v : {_coefficient_uu, _coefficient_vu, _coefficient_vv, _coefficient_uv})
        ok = ok && std::isfinite(v);
    if (!ok)
        reject_triangle(t, "has a non-finite frame or target");

    triangles.push_back(_triangle);
    // One frame triangle switches the whole problem to the frame energy.
    energy_kind = 3;
    FrameTerm term;
    // Rows 1 and 3 of the element repeat rows 0 and 2 for v, so two vectors are enough; table()
    // spreads them out again.
    for (int i = 0; i < 3; ++i) {
        term.along_u[i] = element.at(0, i);
        term.along_v[i] = element.at(2, i);
    }
    term.area_weight = element.area;
    frame_terms.push_back(term);
    // The set is kept in the order uu, vu, uv, vv, whereas the element above takes vv before uv.
    // Readers of the sets must follow the order used here.
    add_frame_coefficients({_coefficient_uu, _coefficient_vu, _coefficient_uv, _coefficient_vv});
    // The mask joins the eight sector and distortion flags, 0x8 to 0x400. Their rows need a
    // reference shape in the plane, for which the shape that meets the frame exactly is taken;
    // without them x gets no start values here.
    if (flags & 0x7f8) {
        Vec2 q[3];
        if (!frame_element_target(element, q))
            reject_triangle(t, "has a singular frame system");
        const std::array<Vec2, 3> shape = {q[0], q[1], q[2]};
        set_corner_positions(_triangle, shape);
        add_triangle_constraints(_triangle, shape);
    }
    const int e = 2 * std::max({_triangle[0], _triangle[1], _triangle[2]}) + 2;
    max_vertex_unknowns = std::max(max_vertex_unknowns, e);
}

// Shares a set between neighbouring terms with equal numbers; the frame term must be in its list
// already. The index stays empty while all terms read set 0. The sets A, A, B, A are stored as A,
// B, A with index 0, 0, 1, 2, because only the last set is compared.
void IGMProblem::add_frame_coefficients(const std::array<double, 4>& _c)
{
    // Compared bit for bit, so that a term reads the very numbers it was given (signed zeros included).
    const std::size_t t = frame_terms.size() - 1;
    if (!frame_coefficients.empty() && std::memcmp(frame_coefficients.back().data(), _c.data(), sizeof(_c)) == 0) {
        if (!frame_coefficient_index.empty())
            frame_coefficient_index.push_back(std::uint32_t(frame_coefficients.size() - 1));
        return;
    }
    if (frame_coefficients.size() >= std::numeric_limits<std::uint32_t>::max()) {
        std::cerr << "IGMProblem: more frame coefficient sets than an index can name\n";
        throw Error(1);
    }
    frame_coefficients.push_back(_c);
    if (frame_coefficients.size() == 1 && t == 0)
        return;
    if (frame_coefficient_index.empty())
        frame_coefficient_index.assign(t, 0); // the terms before this one all read set 0
    frame_coefficient_index.push_back(std::uint32_t(frame_coefficients.size() - 1));
}

void IGMProblem::FrameTerm::table(double _t[6][4]) const
{
    // As fill_frame_element lays the element out: u along a d_u and b d_v in rows 0 and 2, v in rows 1 and 3.
    for (int i = 0; i < 3; ++i) {
        _t[i][0] = along_u[i];
        _t[i][1] = 0.0;
        _t[i][2] = along_v[i];
        _t[i][3] = 0.0;
        _t[3 + i][0] = 0.0;
        _t[3 + i][1] = along_u[i];
        _t[3 + i][2] = 0.0;
        _t[3 + i][3] = along_v[i];
    }
}

void IGMProblem::add_transition(const TransitionFunction& _transition, int _a_near, int _a_far, int _b_near,
                                int _b_far, int _halfedge)
{
    Transition t;
    t.transition = _transition;
    t.a_near = _a_near;
    t.b_near = _b_near;
    t.a_far = _a_far;
    t.b_far = _b_far;
    t.halfedge = _halfedge;
    // The position in this list is final: build_system gives cut i the translation unknowns V + 2i
    // and V + 2i + 1, with V the number of vertex unknowns.
    transitions.push_back(t);
}

// Ties the coordinate in which the two points differ less. Points (0,0) and (0.1,5) share their u,
// so 2a is paired with 2b and the result is true; a tie also goes to u.
bool IGMProblem::add_coordinate_equality(int _pair_a, int _pair_b, const Vec2& _position_a, const Vec2& _position_b)
{
    if (std::fabs(_position_a[1] - _position_b[1]) >= std::fabs(_position_a[0] - _position_b[0])) {
        coordinate_equalities.emplace_back(2 * _pair_a, 2 * _pair_b);
        return true;
    }
    coordinate_equalities.emplace_back(2 * _pair_a + 1, 2 * _pair_b + 1);
    return false;
}

// Freezes the gauge at the present values of x, so later builds hold the map where it is instead
// of moving it to 0. An unknown outside x is taken as 0.
void IGMProblem::set_reference_unknowns()
{
    if (reference_candidates.size() < 2) {
        reference_unknown_a = 0;
        reference_unknown_b = 1;
    } else {
        reference_unknown_a = reference_candidates[0];
        reference_unknown_b = reference_candidates[1];
    }
    auto at = [&](int _i) { return _i >= 0 && std::size_t(_i) < x.size() ? x[_i] : 0.0; };
    reference_value_a = at(reference_unknown_a);
    reference_value_b = at(reference_unknown_b);
}

void IGMProblem::add_connection_constraints(TriMesh& _mesh, std::vector<FeaturePath>& _connections)
{
    // The vertex unknown count comes from build_system, which must have run before, so that the
    // translation pairs of the cuts are numbered as in x.
    const ConnectionConstraintGenerator generator(_mesh, vertex_unknowns, x, transitions);
    for (FeaturePath& path : _connections) {
        // The row is filled in place and taken back for an invalid path, so the container keeps
        // only usable rows.
        connection_constraints.emplace_back();
        if (!generator.generate_connection_constraint(path, connection_constraints.back()))
            connection_constraints.pop_back();
    }
    // Changing the container can leave pointers in `constraints` stale, so the lists are built
    // anew.
    build_system();
}

// ---------------------------------------------------------------------------------------------------------
// Assembly

void IGMProblem::choose_gauge(int& _f0, int& _f1, double& _y0, double& _y1) const
{
    // Stored reference values go first; in the other cases both chosen unknowns are held at 0.
    if (reference_unknown_a >= 0) {
        _f0 = reference_unknown_a;
        _f1 = reference_unknown_b;
        _y0 = reference_value_a;
        _y1 = reference_value_b;
        return;
    }
    _y0 = _y1 = 0.0;
    const int V = vertex_unknowns;
    // The numbers come in increasing order, so a first one at or past V means that no vertex
    // unknown is an integer.
    if (integer_unknowns.size() < 2 || *integer_unknowns.begin() >= V) {
        _f0 = 0;
        _f1 = 1;
        return;
    }
    // Looks for the u and v of one pair that are both integers, otherwise takes the first even and
    // the first odd number. The set {3, 4, 5} gives 4 and 5, the set {2, 7} gives 2 and 7.
    int even = -1, odd = -1, previous = -2;
    for (int k : integer_unknowns) {
        if (k >= V)
            break;
        if (k % 2 == 0) {
            if (even < 0)
                even = k;
        } else {
            if (odd < 0)
                odd = k;
            if (previous == k - 1) {
                _f0 = k - 1;
                _f1 = k;
                return;
            }
        }
        previous = k;
    }
    _f0 = even;
    _f1 = odd;
    // If one parity is missing, the partner in the same pair fills in, since ^ 1 swaps 2k and 2k +
    // 1. Either 6 alone or 7 alone gives 6 and 7.
    if (_f0 < 0)
        _f0 = _f1 >= 0 ? (_f1 ^ 1) : 0;
    if (_f1 < 0)
        _f1 = _f0 ^ 1;
}

// Numbers the unknowns and refills both constraint lists from the stored containers. It can be
// called again after each change, as the lists and the rows derived from the numbering start empty
// every time.
void IGMProblem::build_system()
{
    if (max_vertex_unknowns < 0 || triangles.empty()) {
        std::cerr << "IGMProblem: build_system without triangles\n";
        throw Error(1);
    }
    if (energy_kind == 0 && mode < 1) {
        std::cerr << "IGMProblem: energy kind 0 needs mode 1 (slack form) or at least 2 (power form), not " << mode
                  << "\n";
        throw Error(1);
    }
    // The layout is vertex unknowns, two per cut, one per triangle for the cones, extra unknowns,
    // then four slacks per triangle. With 100 vertex unknowns, 3 cuts, 150 triangles, cones and
    // slacks but no extras, the cones start at 106, the slacks at 256, and n is 856.
    const int V = max_vertex_unknowns;
    vertex_unknowns = V;
    int n = V;
    if (flags & 0x1)
        n += 2 * int(transitions.size());
    const int W = n;
    if (flags & (0x800 | 0x1000))
        n += int(triangles.size());
    n += extra_unknowns;
    slack_start = n;
    n_unknowns = n;
    if (mode == 1 && energy_kind == 0)
        n_unknowns = n + 4 * int(triangles.size());
    n = n_unknowns;
    // Existing numbers keep their index and only added unknowns start at 0.
    x.resize(std::size_t(n), 0.0);
    constraints.clear();
    lazy_constraints.clear();
    if (flags & 0x10)
        lazy_constraints.reserve(sector_constraints.size());

    sector_constraints.set_variable_count(n);
    sector_constraints.for_each([&](SectorRows::Row& _r) {
        // The two flags are tested apart, so a row can stand in both lists.
        if (flags & 0x8)
            constraints.push_back(&_r);
        if (flags & 0x10)
            lazy_constraints.push_back(&_r);
    });
    for (auto& set : distortion_constraints)
        for (auto& r : set.polygon) {
            r.set_variable_count(n);
            if (flags & (0x20 | 0x80 | 0x200))
                constraints.push_back(&r);
            if (flags & (0x40 | 0x100 | 0x400))
                lazy_constraints.push_back(&r);
        }
    cone_constraints.clear();
    if (flags & (0x800 | 0x1000)) {
        if (corner_positions.size() != triangles.size()) {
            std::cerr << "IGMProblem: cone constraints need the reference shape of every triangle\n";
            throw Error(1);
        }
        // Sized in full before addresses are taken, because later growth could move the triples
        // the lists point to.
        cone_constraints.resize(triangles.size());
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            ConeTriple& c = cone_constraints[t];
            make_cone_triple(c, corner_positions[t], triangles[t], W + int(t), n, -1.0, 100.0, 0.02);
            // A cone goes to one list only, the main one if both flags are set.
            auto& list = (flags & 0x800) ? constraints : lazy_constraints;
            list.push_back(&c.bound);
            list.push_back(&c.linear);
            list.push_back(&c.cone);
        }
    }
    transition_constraints.clear();
    if (flags & 0x1) {
        transition_constraints.reserve(2 * transitions.size());
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const Transition& tr = transitions[i];
            // V is even, so V / 2 + i is a whole pair. With V = 100, cut 3 has pair 53, the
            // unknowns 106 and 107 that are marked as integers below. Both ends of the cut share
            // it, which ties them to one translation.
            const int pair = V / 2 + int(i);
            for (int side = 0; side < 2; ++side) {
                transition_constraints.emplace_back();
                make_transition_constraints(transition_constraints.back(), tr, side == 0 ? tr.a_near : tr.b_near,
                                            side == 0 ? tr.a_far : tr.b_far, pair, n);
            }
            integer_unknowns.insert(V + 2 * int(i));
            integer_unknowns.insert(V + 2 * int(i) + 1);
        }
        // Pointers are collected only after all rows exist.
        for (auto& rows : transition_constraints)
            for (auto& r : rows)
                constraints.push_back(&r);
    }
    // The hat gradients of a triangle sum to zero, so terms made of them do not notice a shift of
    // the whole map. Two fixed values are meant to take that freedom away, which needs at least
    // two unknowns.
    if ((flags & 0x2) && n > 1) {
        int f0, f1;
        double y0, y1;
        choose_gauge(f0, f1, y0, y1);
        gauge_bounds[0] = BoundConstraint(f0, y0, n, BoundConstraint::EQUAL);
        gauge_bounds[1] = BoundConstraint(f1, y1, n, BoundConstraint::EQUAL);
        constraints.push_back(&gauge_bounds[0]);
        constraints.push_back(&gauge_bounds[1]);
    }
    if (flags & 0x4000)
        for (auto& r : extra_constraints) {
            r.set_variable_count(n);
            constraints.push_back(&r);
        }
    for (auto& r : connection_constraints) {
        r.set_variable_count(n);
        constraints.push_back(&r);
    }
    pinned_bounds.clear();
    if (flags & 0x10000) {
        pinned_bounds.reserve(2 * pinned_points.size());
        for (const auto& [i, p] : pinned_points) {
            pinned_bounds.emplace_back(2 * i, p.u, n, BoundConstraint::EQUAL);
            pinned_bounds.emplace_back(2 * i + 1, p.v, n, BoundConstraint::EQUAL);
        }
        for (auto& b : pinned_bounds)
            constraints.push_back(&b);
    }
    offset_constraints.clear();
    if (flags & 0x20000) {
        offset_constraints.reserve(2 * offset_pairs.size());
        for (const auto& [i, o] : offset_pairs)
            for (int c = 0; c < 2; ++c) {
                LinearConstraint::SVectorNC row(n);
                // The += and -= matter when a pair is offset against itself: the two terms then
                // cancel instead of the second replacing the first.
                row.coeffRef(2 * o.j + c) += 1.0;
                row.coeffRef(2 * i + c) -= 1.0;
                offset_constraints.emplace_back(row, -(c == 0 ? o.du : o.dv), LinearConstraint::EQUAL);
            }
        for (auto& r : offset_constraints)
            constraints.push_back(&r);
    }
    equality_constraints.clear();
    if (flags & 0x4) {
        equality_constraints.reserve(coordinate_equalities.size());
        for (const auto& [p, q] : coordinate_equalities) {
            LinearConstraint::SVectorNC row(n);
            row.coeffRef(p) += 1.0;
            row.coeffRef(q) -= 1.0;
            equality_constraints.emplace_back(row, 0.0, LinearConstraint::EQUAL);
            // Marking one side is enough, since the row forces the other to the same value.
            integer_unknowns.insert(p);
        }
        for (auto& r : equality_constraints)
            constraints.push_back(&r);
    }
    integer_variables.clear();
    for (int k : integer_unknowns)
        integer_variables.emplace_back(k, 1);
    // Rounded values bind only while this flag is set; otherwise they are kept but stay out of the
    // system.
    if (flags & 0x40000)
        for (auto& b : rounded_bounds) {
            b.set_variable_count(n);
            constraints.push_back(&b);
        }
    // The energies read only its terms; its start point of n numbers is held only when it has terms (the
    // relaxed stage has none: 0.67 MB on bunny00 at 5000 faces).
    bool soft_terms = false;
    for (std::size_t i = 0; i < soft_constraints.size() && i < soft_selection.size(); ++i)
        soft_terms = soft_terms || (soft_selection[i] && soft_weight != -1.0);
    least_squares = TAVIS::LeastSquaresProblem(soft_terms ? n : 0);
    // Only selected soft constraints take part. A weight of exactly -1 turns them from energy
    // terms into hard constraints.
    for (std::size_t i = 0; i < soft_constraints.size(); ++i)
        if (i < soft_selection.size() && soft_selection[i]) {
            soft_constraints[i].set_variable_count(n);
            if (soft_weight != -1.0)
                least_squares.add_term(&soft_constraints[i]);
            else
                constraints.push_back(&soft_constraints[i]);
        }
    if (mode == 1 && energy_kind == 0)
        build_slack_constraints();
}

// Fixes the integer unknowns at whole numbers through equality bounds and rebuilds. The
// translations of the cuts are worked out from the corner positions on both sides, not from their
// own entries in x. It needs the numbering of an earlier build_system.
void IGMProblem::round_integer_unknowns()
{
    rounded_bounds.clear();
    const int V = vertex_unknowns;
    const int n = n_unknowns;
    auto uv = [&](int _pair) { return std::complex<double>(x[2 * _pair], x[2 * _pair + 1]); };
    if (flags & 0x1)
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const Transition& tr = transitions[i];
            const std::complex<double> a0 = uv(tr.a_near), b0 = uv(tr.b_near), a1 = uv(tr.a_far), b1 = uv(tr.b_far);
            std::complex<double> t(0.0, 0.0);
            if (!(a0 == a1 && b0 == b1)) {
                // As complex numbers, the quotient of the far and near edge has the rotation as
                // its argument. A near edge from 0 to 1 and a far one from 3+2i to 3+3i give q =
                // i, so r = 1 and the translation is 3+3i - i = 3+2i.
                const std::complex<double> q = (a1 - b1) / (a0 - b0);
                int r = 0;
                // A near edge of length zero makes q non-finite, and converting that to int would
                // be undefined; r then stays 0. The double modulo maps -1 to 3.
                if (std::isfinite(q.real()) && std::isfinite(q.imag()))
                    r = ((int(nearest(2.0 * std::arg(q) / M_PI)) % 4) + 4) % 4;
                static const std::complex<double> turn[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
                t = a1 - turn[r] * a0;
            }
            const double tu = nearest(t.real()), tv = nearest(t.imag());
            const int iu = V + 2 * int(i);
            rounded_bounds.emplace_back(iu, tu, n, BoundConstraint::EQUAL);
            rounded_bounds.emplace_back(iu + 1, tv, n, BoundConstraint::EQUAL);
            // x follows the bounds so that the next start point meets them.
            x[iu] = tu;
            x[iu + 1] = tv;
        }
    // The translations, which lie at V and beyond, were handled above, so this loop takes only
    // vertex unknowns.
    for (const auto& [k, type] : integer_variables)
        if (k < V)
            rounded_bounds.emplace_back(k, nearest(x[k]), n, BoundConstraint::EQUAL);
    build_system();
}

// Acts on the list as it stands; a later build_system refills it from the containers, so this has
// to be called again after each build.
void IGMProblem::remove_dependent_constraints() { TAVIS::split_linear_equalities(constraints, 1e-8); }

// Writes the linear equalities as matrix rows, either as A x = rhs or, without `_rhs`, with the
// constant in an extra last column. For x0 - x1 - 3 = 0 that is the row 1, -1 with right-hand side
// 3, or the row 1, -1, -3. The first constraint gives the dimension for all.
void constraints_to_matrix(const std::vector<TAVIS::NConstraintInterface*>& _list, Eigen::SparseMatrix<double>& _rows,
                           std::vector<double>* _rhs)
{
    if (_list.empty() || _list.front()->variable_count() == 0) {
        _rows.resize(0, _rhs ? 0 : 1);
        if (_rhs)
            _rhs->clear();
        return;
    }
    const int n = _list.front()->variable_count();
    std::vector<Eigen::Triplet<double>> triplets;
    std::vector<double> rhs;
    const std::vector<double> zero(std::size_t(n), 0.0);
    int r = 0;
    TAVIS::NConstraintInterface::SVectorNC g;
    for (TAVIS::NConstraintInterface* c : _list) {
        // Skipped constraints take no row number, so a row's number need not be its position in
        // `_list`.
        if (!c->is_linear() || c->type() != TAVIS::NConstraintInterface::EQUAL)
            continue;
        c->gradient(zero.data(), g);
        for (TAVIS::NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
            triplets.emplace_back(r, int(it.index()), it.value());
        // For a linear function the value at zero is its constant term.
        const double c0 = c->value(zero.data());
        if (_rhs)
            rhs.push_back(-c0);
        else
            triplets.emplace_back(r, n, c0);
        ++r;
    }
    _rows.resize(r, _rhs ? n : n + 1);
    _rows.setFromTriplets(triplets.begin(), triplets.end());
    if (_rhs)
        *_rhs = std::move(rhs);
}

// ---------------------------------------------------------------------------------------------------------
// Solver interface

void IGMProblem::initial_point(double* _x) { std::copy(x.begin(), x.end(), _x); }

// The result becomes the start of the next solve and what rounding reads; `_x` must hold
// n_unknowns numbers.
void IGMProblem::store_solution(const double* _x)
{
    x.resize(std::size_t(n_unknowns));
    std::copy(_x, _x + n_unknowns, x.begin());
}

// The three switches must send a kind to the same energy, or the solver would get derivatives of
// another function.
double IGMProblem::value(const double* _x)
{
    switch (energy_kind) {
    case 0: return value_direction(_x);
    case 1:
    case 2: return value_conformal(_x);
    case 3: return value_frame(_x);
    case 4:
    case 5: return value_dirichlet(_x);
    default: throw Error(1);
    }
}

void IGMProblem::gradient(const double* _x, double* _g)
{
    switch (energy_kind) {
    case 0: gradient_direction(_x, _g); break;
    case 1:
    case 2: gradient_conformal(_x, _g); break;
    case 3: gradient_frame(_x, _g); break;
    case 4:
    case 5: gradient_dirichlet(_x, _g); break;
    default: throw Error(1);
    }
}

void IGMProblem::hessian(const double* _x, SMatrixNP& _h)
{
    switch (energy_kind) {
    case 0: hessian_direction(_x, _h); break;
    case 1:
    case 2: hessian_conformal(_x, _h); break;
    case 3: hessian_frame(_x, _h); break;
    case 4:
    case 5: hessian_dirichlet(_x, _h); break;
    default: throw Error(1);
    }
}

// Callers may rely on the lower triangle only: the frame energy has its own assembly for this,
// while the others fill in what hessian gives.
void IGMProblem::hessian_lower(const double* _x, SMatrixNP& _h)
{
    if (energy_kind == 3)
        assemble_frame_hessian(_x, _h, true);
    else
        hessian(_x, _h);
}

// Bounds the step s so that triangles do not collapse on the way along x + s dx. The doubled area
// is a s^2 + b s + c; the first positive root is shortened by 0.999 so that the area stays off
// zero. Without a root ahead the result is DBL_MAX.
double IGMProblem::max_step_length(const double* _x, const double* _dx)
{
    if (step_limit_off || reference_corners.empty())
        return DBL_MAX;
    double limit = DBL_MAX;
    for (std::size_t t = 0; t < reference_corners.size() && t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        Vec2 P[3], D[3];
        for (int k = 0; k < 3; ++k) {
            P[k] = Vec2(_x[2 * tri[k]], _x[2 * tri[k] + 1]);
            D[k] = Vec2(_dx[2 * tri[k]], _dx[2 * tri[k] + 1]);
        }
        const double c = cross(P[1] - P[0], P[2] - P[0]);
        const double a = cross(D[1] - D[0], D[2] - D[0]);
        const double b = cross(P[1] - P[0], D[2] - D[0]) + cross(D[1] - D[0], P[2] - P[0]);
        // Handled apart to avoid dividing by a. If corner (0,1) of the triangle (0,0), (1,0),
        // (0,1) moves by (0,-0.5), then c = 1 and b = -0.5, so the limit is 0.999 * 2 = 1.998.
        if (a == 0.0) {
            // The doubled area is linear in s: it reaches 0 at -c / b when it decreases.
            if (b < 0.0 && -c / b > 0.0)
                limit = std::min(limit, 0.999 * (-c / b));
            continue;
        }
        // A negative discriminant means that the area never reaches zero, so the triangle sets no
        // limit.
        const double disc = b * b - 4 * a * c;
        if (disc < 0.0)
            continue;
        double s1 = (-b - std::sqrt(disc)) / (2 * a), s2 = (-b + std::sqrt(disc)) / (2 * a);
        if (s1 > s2)
            std::swap(s1, s2);
        if (!(s2 > 0.0))
            continue;
        // The roots are sorted, so s1 counts if it lies ahead and s2 otherwise. A triangle
        // shrinking onto one point with a = c = 1 and b = -2 has both roots at 1 and gives 0.999.
        limit = std::min(limit, s1 > 0.0 ? 0.999 * s1 : 0.999 * s2);
    }
    return limit;
}

} // namespace IGM
