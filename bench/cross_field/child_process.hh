// One benchmark case per child process, so that the peak memory (maximum resident set) measured for a case
// is that case's own. Shared by the cross-field and the field-operations benchmarks.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

namespace bench_child {

// Runs `_body` in a forked child and waits for it; the body's return value is the child's exit code, and an
// exception it lets out is printed and counts as failure. When `_size` > 0 the child sends the `_size`
// bytes at `_result` (which the body fills) back through a pipe into the parent's `_result`. `_peak_kb`
// (may be null) receives the child's peak resident set in KiB. True when the child exited with code 0 and
// its result arrived; false also when no child could be started.
inline bool run_in_child(const std::function<int()>& _body, void* _result = nullptr, std::size_t _size = 0,
                         long* _peak_kb = nullptr)
{
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return false;
    }
    if (pid == 0) {
        close(fd[0]);
        int code = 1;
        try {
            code = _body();
        }
        catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 1;
        }
        if (code == 0 && _size > 0 && write(fd[1], _result, _size) != ssize_t(_size))
            code = 1;
        close(fd[1]);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    close(fd[1]);
    const bool received = _size == 0 || read(fd[0], _result, _size) == ssize_t(_size);
    close(fd[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    if (_peak_kb != nullptr)
        *_peak_kb = usage.ru_maxrss;
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench_child
