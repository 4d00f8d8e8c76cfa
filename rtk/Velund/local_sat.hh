// Small satisfiability problems over edge-difference components with values -1, 0 and +1, solved by
// an external DIMACS solver program ("minisat" or any solver with the same file interface).
//
// Every call runs in a private temporary folder of its own (created with mkdtemp and removed on
// return), so any number of calls may run at once. The solver is started directly (no shell) from an
// absolute path, its run time is bounded by the caller, and its answer is validated before any value
// is taken over.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velcore {

// Codes of solve_local_problem and solve_local_sat.
enum LocalSolveCode : int
{
    local_solved = 0,       // values replaced by the solver's model
    local_not_solved = 1,   // unsatisfiable, solver failure, missing or invalid answer: values unchanged
    local_timed_out = 2     // the solver ran past the time limit and was stopped: values unchanged
};

using Clause = std::vector<int>;

// One local problem: n variables with current values in {-1, 0, 1}.
struct LocalProblem
{
    std::vector<int> value;                          // read, and overwritten when solved
    std::vector<bool> flexible;                      // false: the variable keeps its value
    std::vector<std::array<int, 3>> equation_vars;   // sum of sign * value over the three = 0
    std::vector<std::array<int, 3>> equation_signs;
    std::vector<std::array<int, 4>> flip_vars;       // (a0, a1, a2, a3): w0 s0 s1 - w1 s2 s3 >= 0
    std::vector<std::array<int, 2>> flip_weights;
};

// The CNF encoding of a local problem. Variable j owns CNF variables 3j+1 .. 3j+3 (values -1, 0, +1),
// with polarity relative to the current value, so the all-false assignment is the current state.
std::vector<Clause> encode_local_problem(const LocalProblem& problem);

// Encodes, solves with the external program and, on success, overwrites problem.value.
// Returns a LocalSolveCode. A value outside {-1, 0, 1} makes the problem unsolvable here (code 1).
int solve_local_problem(LocalProblem& problem, int timeout_seconds);

// Writes the clauses as a DIMACS file in a private folder, runs the solver with the time limit and
// reads its answer into value (n = value.size()). Returns a LocalSolveCode.
int solve_local_sat(int timeout_seconds, const std::vector<Clause>& clauses, std::vector<int>& value);

// DIMACS text of a clause list over 3 * n variables ("p cnf" header, one "0"-terminated line each).
std::string dimacs_text(int n, const std::vector<Clause>& clauses);

// Reads a solver answer file: the word "SAT" then one literal triple per variable. The answer is
// accepted only when every triple names variables 3j+1 .. 3j+3 in order and selects exactly one value;
// then value is overwritten and true is returned. Otherwise value is left untouched.
bool read_sat_answer(const std::string& path, std::vector<int>& value);

// The solver program: the configured absolute path if one is set, else the first executable regular
// file named "minisat" in an absolute folder of PATH. Empty when there is none.
std::optional<std::string> find_sat_solver();

// Sets (absolute path) or clears (empty string) the configured solver program for the whole process.
// A relative path is rejected (returns false, configuration unchanged).
bool configure_sat_solver(const std::string& absolute_path);

} // namespace velcore
