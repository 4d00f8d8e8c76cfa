// The host's command language, one command per line (blank lines and lines starting with '#' are
// skipped). Output records go to `out`, one line each ("result: ", "ref: ", "prompt: ", "debug: ",
// "log: ", "payload: ", "error: ", "eval: "). Anything a script function throws becomes an "error: MESSAGE"
// line and the script goes on; a bad command, file or plug-in prints one line on `err` and ends the run
// with exit code 2.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace ZendaHost {

class ScriptRunner {
public:
    ScriptRunner(std::ostream& out, std::ostream& err);
    ~ScriptRunner(); // releases every IObject the host keeps, then the scene, then the plug-ins
    // Runs the commands of a stream; 0 when all ran, 2 on a bad command, file or plug-in.
    int Run(std::istream& script);
    // Runs one line; false (with the line written to err) on a bad command, file or plug-in.
    bool RunLine(const std::string& line);
    // Every command's form and what it does, two lines each (for a --help text).
    static std::string CommandHelp();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace ZendaHost
