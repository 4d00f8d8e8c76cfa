// What the engine benchmarks share: option parsing, the toolkit settings each engine runs with, and the
// measure of one child run (this program started again in its child mode, leaving "key value" lines in a
// result file) with the best-of-R rule. Header only: each benchmark is one program.
#pragma once

#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/retopology_engine_base.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "run_program.hh"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace engine_bench {

inline std::optional<int> parse_positive(const std::string& text)
{
    int value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

inline int engine_type(const std::string& name)
{
    return name == "verrix" ? RTK::RetopologyEngineBase::Verrix
                            : name == "ostara" ? RTK::RetopologyEngineBase::Ostara : RTK::RetopologyEngineBase::Velund;
}

// The settings of the remesh driver and of the plug-in: Verrix with its face target and tolerance, Ostara
// deterministic.
inline std::unique_ptr<RTK::RetopologyEngineBase::Parameters> parameters_for(int type, int faces)
{
    if (type == RTK::RetopologyEngineBase::Verrix) {
        auto p = std::make_unique<RTK::VerrixEngine::Parameters>();
        p->use_target_face_number = true;
        p->target_face_number = faces;
        p->use_target_face_number_tolerance = true;
        return p;
    }
    if (type == RTK::RetopologyEngineBase::Ostara) {
        auto p = std::make_unique<RTK::OstaraEngine::Parameters>();
        p->target_face_number = faces;
        p->deterministic = true;
        return p;
    }
    auto p = std::make_unique<RTK::VelundEngine::Parameters>();
    p->target_face_number = faces;
    return p;
}

struct Measure
{
    bool ok = false;
    std::string error;
    std::size_t faces = 0;
    std::uint64_t hash = 0;
    double seconds = 0.0;
    double peak_mib = 0.0;
};

// Runs `self` with `arguments` (the child mode; its last argument is the result file), its output going to
// `log`, and reads the figures it left. A run that left no faces or no peak, or ended with an error, is not ok.
inline Measure run_child(const std::string& self, const std::vector<std::string>& arguments, const std::string& result,
                         const std::string& log)
{
    std::filesystem::remove(result);
    const remesh::ProgramResult r = remesh::run_program(self, arguments, log);
    Measure m;
    std::ifstream in(result);
    in.imbue(std::locale::classic());
    bool has_faces = false, has_peak = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string key;
        words >> key;
        if (key == "seconds")
            words >> m.seconds;
        else if (key == "faces")
            has_faces = bool(words >> m.faces);
        else if (key == "hash")
            words >> m.hash;
        else if (key == "peak_mib")
            has_peak = bool(words >> m.peak_mib);
        else if (key == "error")
            m.error = line.substr(6);
    }
    if (m.error.empty() && (r.exit_code != 0 || !has_peak))
        m.error = "the run ended without its figures (exit " + std::to_string(r.exit_code) + ")";
    m.ok = m.error.empty() && has_faces;
    std::filesystem::remove(result);
    return m;
}

// Keeps the best of several runs: the smallest time and the smallest peak of the runs that succeeded (the
// first failure when none did).
inline void keep_best(Measure& best, Measure m, bool first)
{
    if (first || (m.ok && !best.ok)) {
        best = std::move(m);
    } else if (m.ok) {
        best.seconds = std::min(best.seconds, m.seconds);
        best.peak_mib = std::min(best.peak_mib, m.peak_mib);
    }
}

} // namespace engine_bench
