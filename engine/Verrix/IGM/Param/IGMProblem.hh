// The nonlinear problem behind every continuous solve of the global parametrization, and the builder of
// what its solvers need besides the energy: the numbering of the unknowns, per-triangle energy terms of
// one of six kinds, linear, bound and cone constraints, a lazy constraint list, the integer unknowns and
// the start point.
//
// Unknowns: pair index k (a corner group of the cut mesh, "hp_matidx") owns 2k (u) and 2k + 1 (v). After
// build_system x holds, in this order: the vertex unknowns 0..V-1 (V = max_vertex_unknowns), two
// translation unknowns per transition (flag 0x1), one cone unknown per triangle (flags 0x800 / 0x1000),
// extra_unknowns, and four slack unknowns per triangle (mode 1 with energy kind 0).
//
// Flags: 0x1 translations and transition rows; 0x2 gauge bounds; 0x4 coordinate equalities; 0x8 / 0x10
// sector rows (hard / lazy); 0x20 / 0x40, 0x80 / 0x100, 0x200 / 0x400 distortion polygons of variant 1, 0
// and 2 (hard / lazy); 0x800 / 0x1000 cone triples (hard / lazy); 0x4000 extra rows; 0x10000 pinned
// points; 0x20000 offset pairs; 0x40000 rounded bounds.
//
// Failures: IGM::Error 1 (with a line on standard error naming the triangle) for a degenerate or non-finite
// reference or frame triangle, a singular frame system, an energy kind outside 0..5, build_system without
// triangles, and energy kind 0 with mode 0. Progress aborts (Base::Error 2) surface from the checkpoints.
// The constraint pointer lists are valid from build_system until the next clear, filling or build.
#pragma once

#include "Verrix/IGM/Core/CutTransition.hh"
#include "Verrix/IGM/Core/FeaturePath.hh"
#include "Verrix/IGM/Core/TriMesh.hh"
#include "Verrix/Tavis/BoundConstraint.hh"
#include "Verrix/Tavis/ConeConstraint.hh"
#include "Verrix/Tavis/LeastSquaresProblem.hh"
#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace TAVIS {
class FiniteElementProblem;
class FiniteElementSetBase;
} // namespace TAVIS

namespace IGM {

// The frame element of one triangle: the 4 x 6 matrix M column by column (columns u0, u1, u2, v0, v1, v2;
// rows the rates of u and v along a d_u and of u and v along b d_v), the weighted area and the metric
// weights (u, uo, v, vo).
struct FrameElement
{
    double m[24] = {};
    double area = 0.0;
    double metric[4] = {};
    double& at(int _row, int _col) { return m[4 * _col + _row]; }
    double at(int _row, int _col) const { return m[4 * _col + _row]; }
};

// Fills `_e` from a 2D triangle (counter-clockwise expected) and 2D directions.
void fill_frame_element(FrameElement& _e, const Vec2 _p[3], const Vec2& _du, const Vec2& _dv, double _a, double _b,
                        double _c, double _mu, double _muo, double _mv, double _mvo);
// Lays the 3D triangle into its own plane (p0 at the origin, p1 on the x axis) and fills `_e`.
void setup_frame_element(FrameElement& _e, const Vec3& _p0, const Vec3& _p1, const Vec3& _p2, const Vec3& _du,
                         const Vec3& _dv, double _a, double _b, double _c, double _mu, double _muo, double _mv,
                         double _mvo);
// The triangle (0, 0), q1, q2 whose Jacobian with respect to the element's scaled directions is the
// identity; false when the 4 x 4 system is singular or the result is not finite.
bool frame_element_target(const FrameElement& _e, Vec2 _q[3]);

// One sector row of a triangle: its entries in increasing index order, and its constant (row >= 0).
struct SectorRow
{
    int count = 0;
    int index[6] = {};
    double coefficient[6] = {};
    double constant = 0.0;
};

// The sector rows of many triangles (six or twelve per triangle, for a whole solve), kept as each
// triangle's corner indices and corners only: a row is computed from them whenever it is read, with the
// coefficients and constant that IGMProblem::make_sector_constraints gives it. A row answers as that
// TAVIS::LinearConstraint: the same value, the gradient with the same entries in the same order, an empty
// hessian. Rows live in blocks that never move, so pointers to rows stay valid until clear.
//
// A row is 16 bytes (its kind and a 32-bit code beside the virtual table pointer): the first slot of its
// block holds what the rows of the block share (their owner and the number of the block's first
// triangle), and the code names the row's slot, its triangle within the block and its place among the
// triangle's rows. bunny00 at 5000 faces holds about 553,000 rows through both runs of the relaxed stage: 8.9 MB
// instead of 13.3 MB with an owner pointer in every row (24 bytes).
class SectorRows
{
public:
    // Slots per block (the first one holds the block's header).
    static constexpr std::size_t block = 4096;

    class Row : public TAVIS::NConstraintInterface
    {
    public:
        // The row's entries and constant, computed from its triangle.
        void evaluate(SectorRow& _row) const;
        int triangle() const;

        int variable_count() override;
        double value(const double* _x) override;
        void gradient(const double* _x, SVectorNC& _g) override;
        void hessian(const double* _x, SMatrixNC& _h) override;
        bool is_linear() const override { return true; }
        bool has_constant_gradient() const override { return true; }
        bool has_constant_hessian() const override { return true; }

    private:
        friend class SectorRows;
        explicit Row(std::uint32_t _code);
        const SectorRows& owner() const;
        // bits 16..27: the row's slot in its block; 4..15: its triangle less the block's first triangle;
        // 0..3: its place among its triangle's rows.
        std::uint32_t code_;
    };

    // `_scale` as in IGMProblem::make_sector_constraints. The rows keep their triangles' corner indices.
    explicit SectorRows(double _scale = 0.01);
    // Rows whose triangles' corner indices are those of `*_indices` (an owner's triangle list, which
    // outlives the rows): triangle n of the list is the n-th added one or has no rows. Its entries must not
    // change while rows are read. bunny00 at 5000 faces: 48 bytes a triangle instead of 64 (1.2 MB).
    explicit SectorRows(const std::vector<std::array<int, 3>>* _indices, double _scale = 0.01);
    ~SectorRows();
    SectorRows(const SectorRows&) = delete;
    SectorRows& operator=(const SectorRows&) = delete;

    // Room for the rows of `_triangles` more triangles' records (their rows are kept in blocks).
    void reserve(std::size_t _triangles);
    // Adds the rows of one triangle (none when an edge is shorter than 1e-9). With shared indices
    // `_triangle` is the last entry of the owner's list (IGM::Error 1 otherwise).
    void add(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners);
    // Makes the dimension of every row `_m`, dropping the entries at `_m` and above; until then a row's
    // dimension is 2 max(triangle) + 2.
    void set_variable_count(int _m) { variable_count_ = _m; }
    void clear();
    std::size_t size() const { return size_; }
    // The `_i`-th row in the order of for_each (0 <= _i < size()).
    Row& row(std::size_t _i);
    template <class F> void for_each(F&& _f)
    {
        for (auto& b : blocks_) {
            Row* rows = first_row(b.get());
            const std::uint32_t n = header(b.get()).rows;
            for (std::uint32_t k = 0; k < n; ++k)
                _f(rows[k]);
        }
    }

private:
    // The first slot of a block.
    struct BlockHeader
    {
        const SectorRows* owner;
        std::uint32_t first_triangle;
        std::uint32_t rows;
    };
    struct alignas(Row) Slot
    {
        unsigned char bytes[sizeof(Row)];
    };
    static_assert(sizeof(Row) == 16 && sizeof(BlockHeader) <= sizeof(Slot) && alignof(BlockHeader) <= alignof(Slot));
    static BlockHeader& header(Slot* _block) { return *std::launder(reinterpret_cast<BlockHeader*>(_block)); }
    static Row* first_row(Slot* _block) { return std::launder(reinterpret_cast<Row*>(_block + 1)); }
    void release_blocks();

    std::vector<std::array<Vec2, 3>> corners_;     // per triangle
    std::vector<std::array<int, 3>> own_indices_;  // per triangle, without shared indices
    const std::vector<std::array<int, 3>>* indices_; // own_indices_ or the owner's list
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::vector<std::size_t> block_start_; // per block the number of rows before it
    std::size_t size_ = 0;
    int variable_count_ = -1;
    double scale_;
    // Every thread keeps the six rows of the sub-triangle it read last: the solvers read a triangle's rows
    // one after the other (the lazy check reads every row, Ipopt the rows it was given in the same order),
    // and one computation gives all six. A thread's rows are those of the rows' owner with this stamp (new
    // for every object and after every clear), so rows can be read from several threads at once.
    std::uint64_t stamp_;
};

class IGMProblem : public TAVIS::NProblemInterface
{
public:
    using Transition = CutTransition;
    using LinearConstraint = TAVIS::LinearConstraint;
    using BoundConstraint = TAVIS::BoundConstraint;
    using Triplet = Eigen::Triplet<double>;

    struct DirectionTerm
    {
        Vec2 g[3];
        double weight = 0.0;
        double area_weight = 0.0;
        double alpha = 0.0;
        double inverse_target = 0.0;
        Vec2 projected_gradient = Vec2(0.0, 0.0);
    };
    struct ConformalTerm
    {
        Vec2 m[6];
        double area = 0.0;
        Vec2 residual = Vec2(0.0, 0.0);
    };
    // The frame element of a triangle as the energy reads it: the rates of the corner coordinates along
    // the scaled directions a d_u and b d_v (the element's only entries that are not zero by construction)
    // and the weighted area. Its coefficients are in frame_coefficients.
    struct FrameTerm
    {
        double along_u[3] = {}, along_v[3] = {};
        double area_weight = 0.0;
        // The element's 6 x 4 table: rows u0, u1, u2, v0, v1, v2; columns J_uu, J_vu, J_uv, J_vv.
        void table(double _t[6][4]) const;
    };
    struct DistortionConstraints
    {
        std::vector<LinearConstraint> polygon;
        LinearConstraint re_fz{LinearConstraint::GREATER_EQUAL};
        LinearConstraint re_fzbar{LinearConstraint::GREATER_EQUAL};
        LinearConstraint im_fzbar{LinearConstraint::GREATER_EQUAL};
        double bound = -1.0;
    };
    struct ConeTriple
    {
        BoundConstraint bound;
        LinearConstraint linear;
        TAVIS::ConeConstraint cone;
    };
    struct PinnedPoint
    {
        double u = 0.0, v = 0.0;
    };
    struct OffsetPair
    {
        int j = 0;
        double du = 0.0, dv = 0.0;
    };

    IGMProblem(int _mode, int _flags);
    ~IGMProblem() override;

    // --- the solver interface
    int variable_count() override { return n_unknowns; }
    void initial_point(double* _x) override;
    double value(const double* _x) override;
    void gradient(const double* _x, double* _g) override;
    void hessian(const double* _x, SMatrixNP& _h) override;
    // Kind 3 builds only the entries on and below the diagonal; the other kinds the whole matrix.
    void hessian_lower(const double* _x, SMatrixNP& _h) override;
    void store_solution(const double* _x) override;
    bool has_constant_gradient() override { return mode < 2; }
    bool has_constant_hessian() override { return mode < 3; }
    // The largest step along dx that flips no reference triangle (0.999 of the first root of the doubled
    // area); the largest double with step_limit_off or without triangles of add_triangle.
    double max_step_length(const double* _x, const double* _dx) override;

    // --- energies (one pass over the triangles each)
    virtual double value_direction(const double* _x);
    virtual void gradient_direction(const double* _x, double* _g);
    virtual void hessian_direction(const double* _x, SMatrixNP& _h);
    virtual double value_direction_power(const double* _x);
    virtual double triangle_value_direction(const double* _x, int _t);
    virtual void gradient_direction_power(const double* _x, double* _g);
    virtual void hessian_direction_power(const double* _x, SMatrixNP& _h);
    virtual double value_slack(const double* _x);
    virtual void gradient_slack(const double* _x, double* _g);
    virtual void hessian_slack(const double* _x, SMatrixNP& _h);
    virtual double value_frame(const double* _x);
    virtual void gradient_frame(const double* _x, double* _g);
    virtual void hessian_frame(const double* _x, SMatrixNP& _h) { assemble_frame_hessian(_x, _h, false); }
    // The kind 3 hessian; with `_lower_only` the entries on and below the diagonal only, with the values
    // of the whole matrix (hessian_lower).
    void assemble_frame_hessian(const double* _x, SMatrixNP& _h, bool _lower_only);
    virtual double value_conformal(const double* _x);
    virtual void gradient_conformal(const double* _x, double* _g);
    virtual void hessian_conformal(const double* _x, SMatrixNP& _h);
    virtual double value_dirichlet(const double* _x);
    virtual void gradient_dirichlet(const double* _x, double* _g);
    virtual void hessian_dirichlet(const double* _x, SMatrixNP& _h);

    // --- construction and filling
    void clear();
    // A triangle of kinds 0, 1, 2, 4, 5 with its 2D reference corners and target direction; returns the
    // running max_vertex_unknowns.
    int add_triangle(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners, const Vec2& _direction,
                     double _target_length, double _alpha, double _weight);
    // A frame triangle (kind 3; sets energy_kind 3). Dimension 3: 3D corners and axes on the surface;
    // otherwise the first two coordinates are used.
    void add_triangle_frame(const std::array<int, 3>& _triangle, const std::array<Vec3, 3>& _corners,
                            const Vec3& _axis_u, const Vec3& _axis_v, double _scale_u, double _scale_v,
                            double _coefficient_uu, double _coefficient_vu, double _coefficient_vv,
                            double _coefficient_uv, double _weight, int _dimension);
    void add_transition(const TransitionFunction& _transition, int _a_near, int _a_far, int _b_near, int _b_far,
                        int _halfedge);
    // True: the u coordinates are equated (the points differ mostly along v, ties included).
    bool add_coordinate_equality(int _pair_a, int _pair_b, const Vec2& _position_a, const Vec2& _position_b);
    void add_integer_unknown(int _index) { integer_unknowns.insert(_index); }
    void set_corner_positions(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners);
    void set_reference_unknowns();
    // One connection row per accepted path, then build_system.
    void add_connection_constraints(TriMesh& _mesh, std::vector<FeaturePath>& _connections);

    // --- assembly
    void build_system();
    void round_integer_unknowns();
    void remove_dependent_constraints();

    // --- finite-element helpers (the set is not owned; one instance per triangle, in order)
    template <class Set> void fill_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set, double _weight);
    template <class Set>
    void fill_weighted_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set,
                                         const std::vector<double>& _constants, double _weight);
    template <class Set> void fill_area_triangle_elements(TAVIS::FiniteElementProblem& _problem, Set& _set, double _factor);

    // --- per-triangle constraint generators (rows over 2 max(triangle) + 2 unknowns)
    static void make_sector_constraints(std::vector<LinearConstraint>& _rows, const std::array<int, 3>& _triangle,
                                        const std::array<Vec2, 3>& _corners, double _scale);
    // The same rows without progress checkpoints: the number of sub-triangles (0 for an edge shorter than
    // 1e-9, else 1 or 2, six rows each), and the six rows of sub-triangle `_sub`.
    static int sector_sub_triangles(const std::array<Vec2, 3>& _corners);
    static void sector_rows(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners, int _sub,
                            double _scale, SectorRow _rows[6]);
    // Variant 0 square, 1 diamond, 2 octagon.
    static void make_distortion_constraints(DistortionConstraints& _set, int _variant,
                                            const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners,
                                            double _bound, double _factor, double _margin);
    static void make_cone_triple(ConeTriple& _triple, const std::array<Vec2, 3>& _corners,
                                 const std::array<int, 3>& _triangle, int _cone, int _n, double _bound,
                                 double _factor, double _margin);
    // Re f_z, Re f_zbar, Im f_zbar of the affine map through the corners, as rows over `_n` unknowns.
    static void complex_derivative_rows(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners,
                                        int _n, LinearConstraint::SVectorNC _rows[3]);
    static Vec2 fermat_point(const Vec2& _c0, const Vec2& _c1, const Vec2& _c2);

    // --- state (public as the stages read and set it)
    int mode;
    int flags;
    int energy_kind = 0;
    int n_unknowns = 0;
    int vertex_unknowns = 0;
    int extra_unknowns = 0;
    int slack_start = 0;
    double regularisation_weight = 0.0;
    int max_vertex_unknowns = -1;
    bool step_limit_off = false;
    std::vector<double> x;
    std::vector<std::array<int, 3>> triangles;
    std::vector<DirectionTerm> direction_terms;
    std::vector<FrameTerm> frame_terms;
    // The frame terms' coefficients (J_uu, J_vu, J_uv, J_vv), each run of equal ones held once: set
    // frame_coefficient_index[t] of term t, or set 0 for every term while the index is empty (one set). The
    // metric weights are mostly the same on every face: bunny00 at 5000 faces holds one set for its 75,408
    // frame terms, 56 bytes a term instead of 88 (2.4 MB less through the relaxed stage).
    std::vector<std::array<double, 4>> frame_coefficients;
    std::vector<std::uint32_t> frame_coefficient_index;
    const std::array<double, 4>& frame_coefficients_of(std::size_t _t) const
    {
        return frame_coefficients[frame_coefficient_index.empty() ? 0 : frame_coefficient_index[_t]];
    }
    std::vector<ConformalTerm> conformal_terms;
    std::vector<std::array<double, 6>> reference_corners;
    std::vector<std::array<Vec2, 3>> corner_positions;
    std::set<int> integer_unknowns;
    std::vector<Transition> transitions;
    SectorRows sector_constraints{&triangles}; // every triangle's rows in order, indices shared with triangles
    std::vector<DistortionConstraints> distortion_constraints;
    std::vector<ConeTriple> cone_constraints;
    std::vector<std::vector<LinearConstraint>> transition_constraints;
    std::vector<LinearConstraint> slack_constraints;
    std::vector<LinearConstraint> extra_constraints;
    std::vector<LinearConstraint> connection_constraints;
    std::vector<LinearConstraint> soft_constraints;
    std::vector<bool> soft_selection;
    double soft_weight = -1.0;
    TAVIS::LeastSquaresProblem least_squares;
    BoundConstraint gauge_bounds[2];
    int reference_unknown_a = -1, reference_unknown_b = -1;
    double reference_value_a = 0.0, reference_value_b = 0.0;
    std::vector<int> reference_candidates;
    std::vector<TAVIS::NConstraintInterface*> constraints;
    std::vector<TAVIS::NConstraintInterface*> lazy_constraints;
    std::vector<std::pair<int, int>> integer_variables;
    std::map<int, PinnedPoint> pinned_points;
    std::vector<BoundConstraint> pinned_bounds;
    std::map<int, OffsetPair> offset_pairs;
    std::vector<LinearConstraint> offset_constraints;
    std::vector<std::pair<int, int>> coordinate_equalities;
    std::vector<LinearConstraint> equality_constraints;
    std::vector<BoundConstraint> rounded_bounds;

private:
    void add_triangle_constraints(const std::array<int, 3>& _triangle, const std::array<Vec2, 3>& _corners);
    // The coefficients of the frame term just added.
    void add_frame_coefficients(const std::array<double, 4>& _c);
    void add_regularisation(const double* _x, double& _value) const;
    void add_regularisation_gradient(const double* _x, double* _g) const;
    void add_regularisation_triplets(std::vector<Triplet>& _t) const;
    void set_from_triplets(SMatrixNP& _h, std::vector<Triplet>& _t) const;
    void build_slack_constraints();
    void choose_gauge(int& _f0, int& _f1, double& _y0, double& _y1) const;
    template <class Set> void fill_instances(TAVIS::FiniteElementProblem& _problem, Set& _set,
                                             const std::vector<double>& _constants);
};

// The linear EQUAL constraints of `_list` as the rows [A | c0] over (x, 1) (without `_rhs`), or A with
// rhs = -c0; other constraints are skipped.
void constraints_to_matrix(const std::vector<TAVIS::NConstraintInterface*>& _list, Eigen::SparseMatrix<double>& _rows,
                           std::vector<double>* _rhs = nullptr);

} // namespace IGM

#include "Verrix/IGM/Param/IGMProblemElements.hh"
