// Runs a function in a child process that then exits normally, and returns what the child wrote to
// standard error (so that what the module writes at process end is seen).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace preprocess_test {

inline std::string child_stderr(const std::function<void()>& body)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        body();
        std::exit(0);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

} // namespace preprocess_test
