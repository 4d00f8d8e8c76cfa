/*
 * Tests the solving of small integer problems, with values in {-1, 0, 1}, by an external SAT
 * program. A problem is encoded as clauses, written as DIMACS text, and the program's answer file
 * is decoded back into the values. The earlier tests check these stages one at a time, and the
 * later ones run the whole path, with minisat from PATH or with small shell scripts in its place.
 * The solver configuration and TMPDIR belong to the whole process, so a test that changes them
 * must restore them.
 */
#include "Velund/local_sat.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace velcore;

namespace {

// A scratch folder of this test, removed at the end.
struct ScratchFolder
{
    fs::path path;
    ScratchFolder()
    {
        // mkdtemp writes the chosen name over the six trailing X characters, so it needs a mutable
        // buffer rather than a temporary's c_str().
        std::string pattern = (fs::temp_directory_path() / "velund-sat-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { fs::remove_all(path); }
};

// Restores the default solver look-up after a test that configured another program.
struct SolverConfigGuard
{
    // Working from a destructor covers the early return of a failed ASSERT as well.
    ~SolverConfigGuard() { configure_sat_solver(""); }
};

fs::path write_script(const fs::path& folder, const std::string& name, const std::string& body)
{
    const fs::path file = folder / name;
    // The stream is a temporary that closes at the end of this statement. The script is therefore
    // complete and no longer open for writing when it is run.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
    return file;
}

// The assignment is indexed by CNF variable number, with slot 0 unused: literal 3 holds when
// cnf[3] is true, and -3 when it is false.
bool clause_holds(const Clause& clause, const std::vector<bool>& cnf)
{
    for (int lit : clause)
        if ((lit > 0) == cnf[std::abs(lit)])
            return true;
    return false;
}

} // namespace

TEST(LocalSat, SingleVariableEncodingMatchesTheDimacsForm)
{
    LocalProblem p;
    p.value = {0};
    p.flexible = {true};
    // CNF variables 1, 2 and 3 stand for the values -1, 0 and 1. The current value is 0, so
    // variable 2 is inverted and true means leaving 0. Taking -1 or 1 implies leaving 0, both
    // cannot be taken at once, and leaving 0 requires one of them.
    EXPECT_EQ(dimacs_text(1, encode_local_problem(p)), "p cnf 3 4\n-1 2 0\n-3 2 0\n-1 -3 0\n1 -2 3 0\n");
    p.flexible = {false};
    // A fixed variable gets one more clause, -2, which forbids leaving the current value.
    EXPECT_EQ(dimacs_text(1, encode_local_problem(p)), "p cnf 3 5\n-1 2 0\n-3 2 0\n-1 -3 0\n1 -2 3 0\n-2 0\n");
}

// Every assignment of values in {-1, 0, 1} satisfies the clauses exactly when it keeps the fixed
// variables, closes every equation and leaves every orientation non-negative.
TEST(LocalSat, EncodingAcceptsExactlyTheValidAssignments)
{
    LocalProblem p;
    // The starting values close the first equation, 1 - 0 - 1 = 0, but not the second, -1 + 0 - 1
    // = -2, so a valid assignment has to change something.
    p.value = {1, 0, -1, 0, 1};
    p.flexible = {true, true, true, false, true};
    p.equation_vars = {{0, 1, 2}, {2, 3, 4}};
    p.equation_signs = {{1, -1, 1}, {1, 1, -1}};
    p.flip_vars = {{0, 4, 1, 2}};
    p.flip_weights = {{1, -1}};
    const std::vector<Clause> clauses = encode_local_problem(p);

    const int n = static_cast<int>(p.value.size());
    int valid_count = 0;
    std::vector<int> x(n);
    // The recursion tries all 3^5 = 243 assignments; std::function is used because a lambda cannot
    // refer to itself by name.
    std::function<void(int)> visit = [&](int j) {
        if (j < n) {
            for (int v = -1; v <= 1; ++v) {
                x[j] = v;
                visit(j + 1);
            }
            return;
        }
        bool valid = x[3] == p.value[3];
        for (std::size_t c = 0; c < p.equation_vars.size(); ++c) {
            int sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += p.equation_signs[c][k] * x[p.equation_vars[c][k]];
            valid = valid && sum == 0;
        }
        // With weights 1 and -1 the orientation here is x0 * x4 + x1 * x2, which must not be
        // negative.
        const auto& a = p.flip_vars[0];
        valid = valid && p.flip_weights[0][0] * x[a[0]] * x[a[1]] - p.flip_weights[0][1] * x[a[2]] * x[a[3]] >= 0;
        // CNF variable of the current value is true when the variable leaves it, the others when taken.
        std::vector<bool> cnf(3 * n + 1, false);
        // Value v of variable i has the number 3 * i + v + 2, so variable 1 uses 4, 5 and 6 for
        // -1, 0 and 1.
        for (int i = 0; i < n; ++i)
            for (int v = -1; v <= 1; ++v)
                cnf[3 * i + v + 2] = (p.value[i] == v) ? (x[i] != v) : (x[i] == v);
        bool satisfied = true;
        for (const Clause& clause : clauses)
            satisfied = satisfied && clause_holds(clause, cnf);
        EXPECT_EQ(satisfied, valid);
        valid_count += valid;
    };
    visit(0);
    // Without this, an encoding that rejects everything would agree with a validity check that
    // does the same.
    EXPECT_GT(valid_count, 0);
}

TEST(LocalSat, AnswerFileIsValidatedBeforeUse)
{
    ScratchFolder scratch;
    struct Case { const char* text; std::vector<int> before; bool accepted; std::vector<int> after; };
    // The values before reading determine how literals are decoded. In the third case the first
    // value is 1, so a true 3 means leaving 1 and a true 1 means taking -1; the second value is
    // already -1, and a false 4 keeps it.
    const Case cases[] = {
        {"SAT\n-1 -2 -3 0\n", {0}, true, {0}},
        {"SAT\n-1 2 3 0\n", {0}, true, {1}},
        {"SAT\n1 -2 3 -4 -5 -6 0\n", {1, -1}, true, {-1, -1}},
        {"UNSAT\n", {0}, false, {0}},
        {"SATISFIABLE\n-1 -2 -3 0\n", {0}, false, {0}},
        {"SAT\n1 2 3 0\n", {0}, false, {0}},          // two values selected
        {"SAT\n-1 -2 -4 0\n", {0}, false, {0}},       // literal of another variable
        {"SAT\n-1 -2 -3 0\n", {0, 1}, false, {0, 1}}, // model too short
        {"", {1}, false, {1}},
    };
    for (const Case& c : cases) {
        const fs::path file = scratch.path / "answer.txt";
        std::ofstream(file) << c.text;
        std::vector<int> value = c.before;
        EXPECT_EQ(read_sat_answer(file.string(), value), c.accepted) << c.text;
        EXPECT_EQ(value, c.after) << c.text;
    }
    std::vector<int> value = {1};
    EXPECT_FALSE(read_sat_answer((scratch.path / "missing.txt").string(), value));
    EXPECT_EQ(value, std::vector<int>{1});
}

TEST(LocalSat, SolverFindsTheClosingValuesAndKeepsValuesWhenUnsatisfiable)
{
    ASSERT_TRUE(find_sat_solver().has_value()) << "the project needs minisat on PATH";
    LocalProblem p;
    p.value = {1, 0, 0};
    p.flexible = {false, false, true};
    p.equation_vars = {{0, 1, 2}};
    p.equation_signs = {{1, 1, 1}};
    // The two fixed values leave 1 + 0 + x = 0, so -1 is the only solution.
    EXPECT_EQ(solve_local_problem(p, 8), local_solved);
    EXPECT_EQ(p.value, (std::vector<int>{1, 0, -1}));

    LocalProblem q = p;
    q.value = {1, 1, 0};
    q.flexible = {false, false, true};   // 1 + 1 + x = 0 has no solution in {-1, 0, 1}
    EXPECT_EQ(solve_local_problem(q, 8), local_not_solved);
    EXPECT_EQ(q.value, (std::vector<int>{1, 1, 0}));

    LocalProblem r = p;
    // The three CNF variables cover only -1, 0 and 1, so a 2 is reported as not solved and left as
    // it is, not clamped.
    r.value = {2, 0, 0};                 // outside the encodable range
    EXPECT_EQ(solve_local_problem(r, 8), local_not_solved);
    EXPECT_EQ(r.value, (std::vector<int>{2, 0, 0}));
}

TEST(LocalSat, ConcurrentCallsUseSeparateFolders)
{
    ASSERT_TRUE(find_sat_solver().has_value());
    ScratchFolder scratch;
    const char* old_tmp = std::getenv("TMPDIR");
    // The text is copied because a later setenv may invalidate the pointer returned by getenv.
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", scratch.path.c_str(), 1);

    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<std::vector<int>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            LocalProblem p;
            // Neighbouring threads get opposite signs, so that a mixed-up answer file can show as
            // a wrong result.
            const int a = t % 2 == 0 ? 1 : -1;
            p.value = {a, 0, 0};
            p.flexible = {false, false, true};
            p.equation_vars = {{0, 1, 2}};
            p.equation_signs = {{1, 1, 1}};
            solve_local_problem(p, 8);
            results[t] = p.value;
        });
    for (auto& th : threads)
        th.join();
    // The environment is changed back only after all threads have joined, as setenv must not run
    // alongside threads that read it.
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    for (int t = 0; t < 8; ++t) {
        const int a = t % 2 == 0 ? 1 : -1;
        EXPECT_EQ(results[t], (std::vector<int>{a, 0, -a}));
    }
    EXPECT_TRUE(fs::is_empty(scratch.path)) << "private folders must be removed";
}

TEST(LocalSat, MisbehavingSolverProgramsLeaveValuesUnchanged)
{
    ScratchFolder scratch;
    // Declared after the folder, the guard is destroyed first, so the configuration stops naming a
    // script before that script is deleted.
    SolverConfigGuard restore;
    LocalProblem p;
    p.value = {0};
    p.flexible = {true};

    // Claims SAT with a model that selects two values.
    ASSERT_TRUE(configure_sat_solver(write_script(scratch.path, "bad", "printf 'SAT\\n1 2 3 0\\n' > \"$2\"\n").string()));
    // The script writes to its second argument, the answer path. Its model is rejected by the same
    // validation as a malformed file.
    EXPECT_EQ(solve_local_problem(p, 8), local_not_solved);
    EXPECT_EQ(p.value, std::vector<int>{0});

    // Writes no answer at all.
    ASSERT_TRUE(configure_sat_solver(write_script(scratch.path, "silent", "exit 10\n").string()));
    // Exit status 10 conventionally means satisfiable, yet without an answer file the problem
    // still counts as not solved.
    EXPECT_EQ(solve_local_problem(p, 8), local_not_solved);

    // Runs past the limit: stopped by the caller.
    ASSERT_TRUE(configure_sat_solver(write_script(scratch.path, "slow", "exec sleep 60\n").string()));
    // The script uses exec so that sleep replaces the shell, and stopping the started process
    // stops the sleep too. A timeout has its own result, distinct from not solved.
    EXPECT_EQ(solve_local_problem(p, 1), local_timed_out);
    EXPECT_EQ(p.value, std::vector<int>{0});

    // A configured program that does not exist means no solver; relative paths are refused.
    ASSERT_TRUE(configure_sat_solver((scratch.path / "absent").string()));
    // Configuring accepts an absolute path without checking that it exists; the absence only shows
    // at look-up.
    EXPECT_FALSE(find_sat_solver().has_value());
    EXPECT_EQ(solve_local_problem(p, 8), local_not_solved);
    EXPECT_FALSE(configure_sat_solver("bin/minisat"));
}
