/*
 * Starts a child process with its standard output and error redirected into two files, blocks
 * until it ends, then reads both files back and deletes them. Because the output goes to files and
 * not pipes, a child that prints a lot cannot stall on a full pipe while the parent only waits.
 * The file names come from the stem alone, so runs that overlap need different stems.
 */
#include "run_program.hh"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace remesh {

namespace {

std::string take_file(const std::string& path)
{
    std::string text;
    {
        // The inner scope closes the stream before the file is removed; a file that cannot be
        // opened gives empty text.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return text;
}

} // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& capture_stem)
{
    const std::string out_path = capture_stem + ".out", err_path = capture_stem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of `all`, which must not change until the spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ProgramResult r;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        // Retry only an interrupted wait; any other failure (no such child, for instance when the caller
        // ignores SIGCHLD and the system reaps it) leaves the exit code unknown instead of spinning.
        int status = 0;
        pid_t waited;
        do
            waited = waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        if (waited == pid)
            r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = take_file(out_path);
    r.err = take_file(err_path);
    return r;
}

double json_number(const std::string& json, const std::string& key)
{
    const auto at = json.find("\"" + key + "\":");
    // The 3 skips two quotes and the colon: for key ms in {"ms":12.5}, at is 1 and parsing starts
    // at 1 + 2 + 3 = 6.
    return at == std::string::npos ? -1.0 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

} // namespace remesh
