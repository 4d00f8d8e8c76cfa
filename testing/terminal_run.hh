// Runs a program with a pseudo-terminal for a user who never types: what programs do when they find a
// terminal (redraw a progress line, refuse to wait for input) is checked with it. Link `util` (openpty).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testdata {

struct TerminalRun
{
    int exit_code = -1; // -1: not started, ended by a signal, or killed after waiting
    std::string terminal; // what the program wrote to the terminal
    std::string out;      // its standard output, when that went to a file
};

// Runs `program` without a shell. Standard input and standard error are the terminal; standard output is
// the terminal too, or the file out_path (read back into `out` and removed) when one is given. The
// terminal is read until the program's last writer has gone; when nothing arrives for quiet_seconds the
// program is taken to wait for input and is killed.
inline TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& out_path = "", int quiet_seconds = 120)
{
    TerminalRun r;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    if (out_path.empty())
        posix_spawn_file_actions_adddup2(&actions, slave, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    bool killed = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, quiet_seconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (started)
                ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof(buffer));
        if (n > 0)
            r.terminal.append(buffer, std::size_t(n));
        else if (!(n < 0 && errno == EINTR))
            break; // EIO: the last writer is gone
    }
    ::close(master);
    int status = 0;
    if (started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !killed)
        r.exit_code = WEXITSTATUS(status);
    if (!out_path.empty()) {
        std::ifstream in(out_path, std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(out_path);
    }
    return r;
}

} // namespace testdata
