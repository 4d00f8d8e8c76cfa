/*
 * Turns a small problem over variables with values -1, 0 and 1 into CNF, has a separate solver
 * process search for a model and takes that model over as new values. solve_local_problem checks
 * sizes and ranges before encoding; solve_local_sat finds the program, writes the problem file,
 * runs it under the limit and lets read_sat_answer judge the result. Encoder and reader share one
 * convention, that a true CNF variable marks a difference from the current state, so both must be
 * given the same value vector. The only state kept between calls is the configured solver path,
 * guarded by a mutex.
 */
#include "Velund/local_sat.hh"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velcore {

namespace {

// Problem and answer file names inside the private folder of one call.
constexpr const char* cnf_name = "test.out";
constexpr const char* answer_suffix = ".result.txt";

std::mutex solver_config_mutex;
std::optional<std::string> configured_solver;

// CNF variable of value v (-1, 0, 1) of variable j.
int cnf_var(int j, int v) { return 3 * j + v + 2; }

// Literal "variable j takes value v", relative to the current value.
int is_lit(const std::vector<int>& value, int j, int v)
{
    // The literal is negated when v is the current value. With value[2] = 0, cnf_var(2, 0) is 8,
    // so "is 0" reads -8 while "is 1" reads 9; with all CNF variables false, exactly the current
    // value holds.
    return value[j] == v ? -cnf_var(j, v) : cnf_var(j, v);
}

int not_lit(const std::vector<int>& value, int j, int v) { return -is_lit(value, j, v); }

bool is_executable_file(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Removes the private folder and everything in it; failures are ignored (nothing else lives there).
struct PrivateFolder
{
    std::filesystem::path path;
    ~PrivateFolder()
    {
        if (!path.empty()) {
            // The error_code overload reports a failure without throwing; an exception leaving a
            // destructor would end the process.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

std::optional<std::filesystem::path> make_private_folder()
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    // An unusable or relative temporary directory is replaced, so the paths given to the solver
    // are absolute.
    if (ec || !base.is_absolute())
        base = "/tmp";
    std::string pattern = (base / "velund-sat-XXXXXX").string();
    // mkdtemp creates the folder for this user only and writes the unique name over the six X
    // characters, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    return std::filesystem::path(pattern);
}

// Runs program with the two file arguments, standard streams on /dev/null. Returns the exit status,
// -1 when the program could not be started or ended by a signal, -2 when it was stopped at the limit.
int run_with_limit(const std::string& program, const std::string& input, const std::string& output,
                   int timeout_seconds)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::string arg0 = program, arg1 = input, arg2 = output;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0)
        return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, timeout_seconds));
    int status = 0;
    // Where the kernel offers a process descriptor, sleep until the child ends or the limit passes;
    // otherwise poll with growing pauses.
    const int process_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process_fd >= 0) {
        pollfd entry{process_fd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count()))) >= 0 || errno != EINTR)
                break; // ended, limit reached, or poll failed: the loop below settles which
        }
        ::close(process_fd);
    }
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // Checked before the deadline, so a child that has already ended is reaped and reported by
        // its own status even if the limit has passed.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // A blocking wait collects the killed child, which would otherwise remain as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        std::this_thread::sleep_for(pause);
        // Pauses run 200, 400, 800 microseconds and so on up to 20 milliseconds, which keeps short
        // runs quick and long waits cheap.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Equations and flip conditions are written by listing the value combinations that break them and
// adding one clause to forbid each. Vector sizes and indices are taken as given here;
// solve_local_problem checks them first.
std::vector<Clause> encode_local_problem(const LocalProblem& p)
{
    const std::vector<int>& value = p.value;
    const int n = static_cast<int>(value.size());
    std::vector<Clause> clauses;
    // Room per part: a variable needs 4 or 5 clauses, and an equation with signs of 1 or -1
    // excludes 20 of its 27 combinations, as 7 sum to 0.
    clauses.reserve(5 * n + 20 * p.equation_vars.size() + 40 * p.flip_vars.size());
    for (int j = 0; j < n; ++j) {
        // The first three clauses forbid two values at once and the fourth demands at least one,
        // so exactly one value holds.
        clauses.push_back({not_lit(value, j, -1), not_lit(value, j, 0)});
        clauses.push_back({not_lit(value, j, 1), not_lit(value, j, 0)});
        clauses.push_back({not_lit(value, j, -1), not_lit(value, j, 1)});
        clauses.push_back({is_lit(value, j, -1), is_lit(value, j, 0), is_lit(value, j, 1)});
        if (!p.flexible[j])
            clauses.push_back({is_lit(value, j, value[j])});
    }
    for (std::size_t c = 0; c < p.equation_vars.size(); ++c) {
        const auto& v = p.equation_vars[c];
        const auto& s = p.equation_signs[c];
        // With signs (1, 1, -1), the values (1, 0, 0) sum to 1, so a clause demands that at least
        // one of the three variables differs from them; (1, 0, 1) sums to 0 and adds none.
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                for (int k = -1; k <= 1; ++k)
                    if (s[0] * i + s[1] * j + s[2] * k != 0)
                        clauses.push_back({not_lit(value, v[0], i), not_lit(value, v[1], j), not_lit(value, v[2], k)});
    }
    for (std::size_t c = 0; c < p.flip_vars.size(); ++c) {
        const auto& a = p.flip_vars[c];
        const auto& w = p.flip_weights[c];
        for (int s0 = -1; s0 <= 1; ++s0)
            for (int s1 = -1; s1 <= 1; ++s1)
                for (int s2 = -1; s2 <= 1; ++s2)
                    for (int s3 = -1; s3 <= 1; ++s3)
                        if (w[0] * s0 * s1 - w[1] * s2 * s3 < 0)
                            clauses.push_back({not_lit(value, a[0], s0), not_lit(value, a[1], s1),
                                               not_lit(value, a[2], s2), not_lit(value, a[3], s3)});
    }
    return clauses;
}

int solve_local_problem(LocalProblem& p, int timeout_seconds)
{
    const std::size_t n = p.value.size();
    if (p.flexible.size() != n || p.equation_vars.size() != p.equation_signs.size() ||
        p.flip_vars.size() != p.flip_weights.size())
        return local_not_solved;
    // A value of 2 would map to 3j + 4, the first CNF variable of variable j + 1, and mix up the
    // two.
    for (int v : p.value)
        if (v < -1 || v > 1)
            return local_not_solved;
    auto in_range = [n](int v) { return v >= 0 && static_cast<std::size_t>(v) < n; };
    for (const auto& t : p.equation_vars)
        for (int v : t)
            if (!in_range(v))
                return local_not_solved;
    for (const auto& q : p.flip_vars)
        for (int v : q)
            if (!in_range(v))
                return local_not_solved;
    return solve_local_sat(timeout_seconds, encode_local_problem(p), p.value);
}

std::string dimacs_text(int n, const std::vector<Clause>& clauses)
{
    std::string text = "p cnf " + std::to_string(3 * n) + " " + std::to_string(clauses.size()) + "\n";
    for (const Clause& clause : clauses) {
        for (int literal : clause) {
            text += std::to_string(literal);
            text += ' ';
        }
        text += "0\n";
    }
    return text;
}

bool read_sat_answer(const std::string& path, std::vector<int>& value)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char word[16] = {};
    // The width 15 leaves room for the terminator in word; any other first word, such as UNSAT,
    // ends in false.
    const bool sat = std::fscanf(file, "%15s", word) == 1 && std::string(word) == "SAT";
    std::vector<int> result(value.size());
    bool valid = sat;
    for (std::size_t j = 0; valid && j < value.size(); ++j) {
        int lit[3];
        if (std::fscanf(file, "%d %d %d", &lit[0], &lit[1], &lit[2]) != 3) {
            valid = false;
            break;
        }
        int selected = 0;
        for (int k = 0; k < 3; ++k) {
            const long expected = 3L * static_cast<long>(j) + k + 1;
            if (lit[k] != expected && lit[k] != -expected) {
                valid = false;
                break;
            }
            // A positive literal means a change from the current state, so it selects k - 1 only
            // if that is not the current value. For j = 0 and value[0] = 0, the triple "-1 -2 -3"
            // selects 0 and "1 2 -3" selects -1.
            if ((lit[k] > 0) == (value[j] != k - 1)) {
                ++selected;
                result[j] = k - 1;
            }
        }
        if (selected != 1)
            valid = false;
    }
    std::fclose(file);
    if (valid)
        value = std::move(result);
    return valid;
}

std::optional<std::string> find_sat_solver()
{
    {
        std::lock_guard<std::mutex> lock(solver_config_mutex);
        // A configured path that is not executable gives no solver at all; PATH is not searched
        // instead.
        if (configured_solver)
            return is_executable_file(*configured_solver) ? configured_solver : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;   // relative entries would depend on the working folder
        const std::string candidate = folder + "/minisat";
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool configure_sat_solver(const std::string& absolute_path)
{
    if (!absolute_path.empty() && absolute_path.front() != '/')
        return false;
    std::lock_guard<std::mutex> lock(solver_config_mutex);
    if (absolute_path.empty())
        configured_solver.reset();
    else
        configured_solver = absolute_path;
    return true;
}

int solve_local_sat(int timeout_seconds, const std::vector<Clause>& clauses, std::vector<int>& value)
{
    const std::optional<std::string> program = find_sat_solver();
    if (!program)
        return local_not_solved;
    const std::optional<std::filesystem::path> folder = make_private_folder();
    if (!folder)
        return local_not_solved;
    PrivateFolder guard{*folder};

    const std::string cnf_path = (*folder / cnf_name).string();
    const std::string answer_path = cnf_path + answer_suffix;
    {
        // The block closes the stream, so the buffered text reaches the file before the solver
        // opens it.
        std::ofstream out(cnf_path, std::ios::binary);
        out << dimacs_text(static_cast<int>(value.size()), clauses);
        if (!out.good())
            return local_not_solved;
    }
    // Only the timeout code is looked at. minisat ends with 10 when satisfiable, so a nonzero
    // status is no failure; a solver that did not start leaves no answer file, and read_sat_answer
    // then returns false.
    const int status = run_with_limit(*program, cnf_path, answer_path, timeout_seconds);
    if (status == -2)
        return local_timed_out;
    return read_sat_answer(answer_path, value) ? local_solved : local_not_solved;
}

} // namespace velcore
