// Presents one problem and one constraint list to Ipopt as a TNLP. Bound constraints become variable bounds;
// the others are the m general constraints. Derivative structures are laid out at the start point and later
// filled in the same order, so problems and constraints must keep their stored entries' positions fixed.
// Every callback passes a progress checkpoint; an abort or any failure inside a callback reaches Ipopt as an
// exception (status -101).
//
// On request (substitute_equalities) a quadratic program is handed to Ipopt with its linear equality rows
// solved where they can be: sparse Gaussian elimination writes one unbounded variable per eliminated row as
// an affine function of variables that stay, and the row and that variable leave the program; a row that
// follows from eliminated rows leaves too. Ipopt then sees the remaining variables y, with x = T y + c; the
// objective, its gradient T^T g and hessian T^T H T, and the remaining rows (gradients T^T a) are those of
// the same program, so its optimum is the same point. A variable that stays with equal bounds leaves
// Ipopt's variables as well, at its bound, as Ipopt would make it a parameter: the same program again. The
// problem and the constraints still see, and the kept solution still holds, every variable; the eliminated
// rows hold there to rounding.
#pragma once

#include "Verrix/Tavis/BoundConstraint.hh"
#include "Verrix/Tavis/NConstraintInterface.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <IpTNLP.hpp>

#include <utility>
#include <vector>

namespace TAVIS {

// The lower half of T^T H T, where `lower` holds the lower half of the symmetric n x n matrix H (entries
// above its diagonal are ignored) and T is n x n' with every column's entries in increasing row order. Every
// entry is the sum that the sparse products T^T (H T) of the full matrix form, in their order (Eigen's
// conservative product: the terms of an entry of H T in the order of T's column, those of the result in
// increasing row of H T), so it has the same bits as `(T^T * (full * T)).triangularView<Lower>()` with
// `full = lower.selfadjointView<Lower>()`; stored entries that are zero are kept as those products keep
// them. The columns are computed on the task arena's threads; the result is the same for any number.
void reduced_hessian_lower(const Eigen::SparseMatrix<double>& lower, const Eigen::SparseMatrix<double>& T,
                           Eigen::SparseMatrix<double>& result);

class IPOPTProblemInstance : public Ipopt::TNLP
{
public:
  using Index = Ipopt::Index;
  using Number = Ipopt::Number;

  IPOPTProblemInstance(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints);

  bool hessian_constant() const { return hessian_constant_; }
  bool jac_c_constant() const { return jac_c_constant_; }
  bool jac_d_constant() const { return jac_d_constant_; }
  void set_keep_solution(bool keep) { keep_solution_ = keep; }
  // Substitutes the equality rows (above) when every derivative is constant and every general constraint
  // linear; otherwise, or when the rows contradict each other, nothing changes. Call before Ipopt asks for
  // anything. Returns the number of rows taken out (rows that follow from others included).
  int substitute_equalities();
  // Takes over the substitution and the reduced hessian of `earlier`, an instance of the same problem whose
  // run is over and which kept its hessian (set_keep_hessian), when both have the same equality rows and
  // bounds in the same order: a later pass of the lazy scheme adds inequality rows only, so its substitution
  // and its hessian are the earlier pass's, and neither is computed again. Call in place of
  // substitute_equalities. Returns the number of rows taken out, or -1 when nothing was taken over (the
  // earlier instance is then unchanged).
  int take_over_substitution(IPOPTProblemInstance& earlier);
  // Keeps the reduced hessian of a constant-hessian run after Ipopt has read it, for a later instance to take
  // over (by default it is freed then).
  void set_keep_hessian(bool keep) { keep_hessian_ = keep; }
  // Declares that the general constraints' values may be read from several threads at once: eval_g then
  // reads them on the task arena's threads (each row's value is written to its own place, so the values are
  // the same for any number of threads). Off by default.
  void set_concurrent_reads(bool concurrent) { concurrent_reads_ = concurrent; }
  // The number of variables Ipopt does not see (0 without a substitution), fixed ones not counted.
  int substituted_variables() const { return int(substitution_.variables.size()); }
  // The number of variables that the substitution keeps at their fixed value (equal lower and upper
  // bounds) instead of handing them to Ipopt (see Substitution).
  int fixed_variables() const { return int(substitution_.fixed_value.size()); }
  // With false, substitute_equalities hands the fixed variables that stay to Ipopt, which keeps them as
  // parameters: the same program, at the cost of Ipopt's map of the hessian entries. On by default.
  void set_fixed_variables_out(bool out) { fixed_variables_out_ = out; }
  const std::vector<double>& solution() const { return solution_; }

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& index_style) override;
  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) override;
  bool get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number* z_L, Number* z_U, Index m,
                          bool init_lambda, Number* lambda) override;
  bool eval_f(Index n, const Number* x, bool new_x, Number& obj_value) override;
  bool eval_grad_f(Index n, const Number* x, bool new_x, Number* grad_f) override;
  bool eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) override;
  bool eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index nele_jac, Index* iRow, Index* jCol,
                  Number* values) override;
  bool eval_h(Index n, const Number* x, bool new_x, Number obj_factor, Index m, const Number* lambda, bool new_lambda,
              Index nele_hess, Index* iRow, Index* jCol, Number* values) override;
  void finalize_solution(Ipopt::SolverReturn status, Index n, const Number* x, const Number* z_L, const Number* z_U,
                         Index m, const Number* g, const Number* lambda, Number obj_value,
                         const Ipopt::IpoptData* ip_data, Ipopt::IpoptCalculatedQuantities* ip_cq) override;
  bool intermediate_callback(Ipopt::AlgorithmMode mode, Index iter, Number obj_value, Number inf_pr, Number inf_du,
                             Number mu, Number d_norm, Number regularization_size, Number alpha_du, Number alpha_pr,
                             Index ls_trials, const Ipopt::IpoptData* ip_data,
                             Ipopt::IpoptCalculatedQuantities* ip_cq) override;

private:
  std::vector<double> start_point();
  // Takes the rows marked in substituted_row_ out of constraints_; returns how many.
  int drop_substituted_rows();
  // The problem's point for a request at Ipopt's x: the start point for a structure request, else x with
  // the substituted variables filled in.
  const double* evaluation_point(bool structure, const double* x, std::vector<double>& x0);
  // The problem's point for Ipopt's x.
  const double* problem_point(const double* x);
  // The problem's hessian (lower half) at the problem's point x, reduced to Ipopt's variables.
  void assemble_hessian(const double* x, Eigen::SparseMatrix<double>& H);
  // Constraint i's gradient at the problem's point x as (Ipopt's variable, value) pairs, increasing.
  void reduced_gradient(std::size_t i, const double* x, NConstraintInterface::SVectorNC& g,
                        std::vector<std::pair<int, double>>& entries);

  NProblemInterface* problem_;
  std::vector<NConstraintInterface*> constraints_;
  std::vector<BoundConstraint*> bounds_;
  bool hessian_constant_ = true;
  bool jac_c_constant_ = true;
  bool jac_d_constant_ = true;
  // The problem's hessian (lower half) from get_nlp_info, kept while the problem declares it constant:
  // the entry count, the structure and the values then take one assembly instead of one each. Dropped
  // once Ipopt has read the values of a hessian it was told is constant (it asks only once).
  Eigen::SparseMatrix<double> kept_hessian_;
  bool hessian_kept_ = false;
  // The reduced hessian once Ipopt has read it, when set_keep_hessian asked for it (empty otherwise).
  Eigen::SparseMatrix<double> spare_hessian_;
  bool spare_hessian_valid_ = false;
  bool keep_hessian_ = false;
  bool hessian_taken_over_ = false; // kept_hessian_ came from an earlier instance (take_over_substitution)
  // The general equality rows in their order (before the substitution takes any out), and per row whether
  // the substitution took it out.
  std::vector<NConstraintInterface*> equality_rows_;
  std::vector<char> substituted_row_;
  int substituted_row_count_ = 0;
  bool keep_solution_ = false;
  bool concurrent_reads_ = false;
  std::vector<double> solution_;

  // The substitution x = T y + c (empty when none): per variable of the problem its index among the
  // variables that stay, or -1 when it is substituted; per substituted variable (in index order) its
  // constant and its terms (variable that stays, coefficient) from term_start[k] to term_start[k + 1].
  // A variable that stays with equal bounds is fixed: Ipopt would keep it as a parameter, and with it a
  // map of its hessian entries the size of the hessian (2.4 MB in the relaxed stage of bunny00 at 5000
  // faces, for the two gauge variables). It is kept out of Ipopt's variables here instead, at the value
  // Ipopt gives it (its lower bound), so that Ipopt sees the same program without it: ipopt_index maps
  // a variable that stays to Ipopt's variable, or to -1 - p for the p-th fixed one (empty: none fixed).
  struct Substitution
  {
    std::vector<int> reduced_index;
    std::vector<int> variables;
    std::vector<double> constant;
    std::vector<int> term_start;
    std::vector<std::pair<int, double>> terms;
    std::vector<int> ipopt_index;
    std::vector<double> fixed_value;
    std::vector<double> point; // the problem's point of the last expansion
    bool active() const { return !variables.empty(); }
    // Ipopt's variable of the variable that stays r, or a negative number when r is fixed.
    int ipopt(int r) const { return ipopt_index.empty() ? r : ipopt_index[std::size_t(r)]; }
    // The value of the variable that stays r at Ipopt's point y.
    double at(const double* y, int r) const
    {
      const int i = ipopt(r);
      return i >= 0 ? y[i] : fixed_value[std::size_t(-1 - i)];
    }
    const double* expand(const double* y);
  };
  // The bounds of the variables that stay (all of the problem's without a substitution), as Ipopt is told
  // them when none is fixed.
  void stay_bounds(int n, double* x_l, double* x_u) const;
  // Keeps the variables that stay with equal bounds out of Ipopt's variables (see Substitution).
  void keep_fixed_variables_out();
  bool fixed_variables_out_ = true;
  Substitution substitution_;
  std::vector<double> gradient_; // the problem's gradient before the substitution
};

} // namespace TAVIS
