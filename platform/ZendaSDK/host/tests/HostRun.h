// One run of the host program on a command script, and the lines it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zendahost_test {

struct HostRun {
    std::string out, err;
    int code = -1;
    // Lines of the standard output starting with prefix, in order.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> r;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                r.push_back(l);
        return r;
    }
    // Every line holding prefix, from the prefix on: a worker's unfinished progress text (printed without
    // its line end before a cancel) may stand before it on the same line.
    std::vector<std::string> LinesWith(const std::string& prefix) const
    {
        std::vector<std::string> r;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (const auto at = l.find(prefix); at != std::string::npos)
                r.push_back(l.substr(at));
        return r;
    }
};

// Runs `exe` on the script (written to dir/script.txt, the output beside it) with Qt offscreen.
inline HostRun RunHostScript(const std::string& exe, const std::filesystem::path& dir, const std::string& script)
{
    const std::string file = (dir / "script.txt").string(), out = (dir / "out.txt").string(),
                      err = (dir / "err.txt").string();
    std::ofstream(file) << script;
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + exe + " " + file + " > " + out + " 2> " + err;
    const int status = std::system(cmd.c_str());
    HostRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream o, e;
    o << std::ifstream(out).rdbuf();
    e << std::ifstream(err).rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
}

} // namespace zendahost_test
