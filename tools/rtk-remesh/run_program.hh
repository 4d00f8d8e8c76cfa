// Runs a program without a shell (argument vector, no text interpretation), waits for it and collects
// its exit code and its standard output and error. Used by the driver's tests, the evaluation runner and
// the benchmark, which all run rtk-remesh as a separate process.
#pragma once

#include <string>
#include <vector>

namespace remesh {

struct ProgramResult
{
    int exit_code = -1; // -1: not started, ended by a signal, or its status could not be collected
    std::string out, err;
};

// capture_stem: path prefix of the two files that receive the program's output (".out", ".err"); they
// are removed afterwards.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& capture_stem);

// The number stored under key in a one-line JSON object such as the driver prints; -1 when absent.
double json_number(const std::string& json, const std::string& key);

} // namespace remesh
