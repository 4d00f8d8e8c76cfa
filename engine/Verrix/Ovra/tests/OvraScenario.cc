// A client of the engine library and nothing else: runs one usage-tracking scenario through the exported
// interface and writes what it saw to a result file. The process tests start it, one process per
// scenario, with the stand-in core library found beside the engine library.
//
// usage: ovra_scenario import|disabled|forms|threads|tspline <mesh.off> <result file>
// With OVRA_SCENARIO_CONFIG set, its text is first written as ovradesktopsdk.env into this process's own
// folder below the configured common program files folder.
#include "OffSoup.hh"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Vector3T.hh"
#include "Verrix/Export/ExportTSpline.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Environment.hh"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Soup = ovra_test::OffSoup;

int import_float(const Soup& _soup)
{
    Verrix::Import::TriangleMesh import;
    const Verrix::Outcome outcome = import.setup(_soup.vertices, 0, _soup.floats.data(), _soup.triangles, _soup.ints.data());
    delete import.release();
    return outcome.error_index();
}

int import_double(const Soup& _soup)
{
    Verrix::Import::TriangleMesh import;
    const Verrix::Outcome outcome =
        import.setup(_soup.vertices, 0, _soup.doubles.data(), _soup.triangles, _soup.unsigneds.data());
    delete import.release();
    return outcome.error_index();
}

int import_too_small()
{
    const double coords[] = {0, 0, 0, 1, 0, 0};
    const unsigned triangle[] = {0, 1, 1};
    Verrix::Import::TriangleMesh import;
    return import.setup(2, 0, coords, 1, triangle).error_index();
}

// A closed tetrahedron through both setup forms of one coordinate and index type.
template <typename T, typename I>
void import_forms(std::ostringstream& _result)
{
    const T coords[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const I triangles[] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    const Verrix::Vector3T<T> points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Verrix::Import::TriangleMesh flat;
    _result << "outcome " << flat.setup(4, 0, coords, 4, triangles).error_index() << "\n";
    delete flat.release();
    Verrix::Import::TriangleMesh vectors;
    _result << "outcome " << vectors.setup(4, points, 4, triangles).error_index() << "\n";
    delete vectors.release();
}

// The path of the mapped core library, or "".
std::string mapped_core()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libOvraSDKCore.so") != std::string::npos)
            return line.substr(at);
    }
    return std::string();
}

void write_configuration()
{
    const char* text = std::getenv("OVRA_SCENARIO_CONFIG");
    const char* common = std::getenv("VERRIX_COMMON_PROGRAM_FILES");
    if (text == nullptr || common == nullptr)
        return;
    const std::filesystem::path folder =
        std::filesystem::path(common) / "Kelvaron" / "OvraDesktopSDK" / ("bin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ovradesktopsdk.env") << text;
}

} // namespace

int main(int _argc, char** _argv)
{
    if (_argc < 4)
        return 2;
    const std::string scenario = _argv[1];
    const Soup soup = ovra_test::read_off(_argv[2]);
    write_configuration();
    std::ostringstream result;

    if (scenario == "disabled") {
        // Only a test environment's command line sets the engine's options.
        const char* arguments[] = {_argv[0], "--", "--disable_ovra_tracking-on"};
        Test::Bridge::Args::collect(3, arguments);
        Test::set_current_test_name("engine/Verrix/Ovra/tests/OvraScenario.cc");
        Test::Environment environment(-1, 0);
        result << "outcome " << import_float(soup) << "\n";
        result << "outcome " << import_double(soup) << "\n";
        result << "outcome " << import_too_small() << "\n";
    } else if (scenario == "import") {
        result << "outcome " << import_float(soup) << "\n";
        result << "outcome " << import_double(soup) << "\n";
        result << "outcome " << import_too_small() << "\n";
    } else if (scenario == "forms") {
        import_forms<float, unsigned short>(result);
        import_forms<float, int>(result);
        import_forms<float, unsigned>(result);
        import_forms<double, unsigned short>(result);
        import_forms<double, int>(result);
        import_forms<double, unsigned>(result);
    } else if (scenario == "tspline") {
        // The two T-spline builds on a mesh without a map (refused with 98), and a setter and a save, which
        // are not tracked.
        Verrix::Import::TriangleMesh import;
        import.setup(soup.vertices, 0, soup.floats.data(), soup.triangles, soup.ints.data());
        Verrix::WorkMeshPtr mesh(import.release());
        Verrix::Export::TSpline tspline(mesh.query());
        result << "outcome " << tspline.set_edge_sample_number(2).error_index() << "\n";
        result << "outcome " << tspline.build().error_index() << "\n";
        const int cut = -1;
        const Verrix::Plane plane {{0, 0, 0}, {1, 0, 0}};
        result << "outcome " << tspline.build_mirror_symmetry(1, &cut, &plane).error_index() << "\n";
        result << "outcome " << tspline.save("never").error_index() << "\n";
    } else if (scenario == "threads") {
        std::vector<int> outcomes(16, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([t, &soup, &outcomes] {
                outcomes[t] = t % 4 == 3 ? import_too_small() : (t % 2 == 0 ? import_float(soup) : import_double(soup));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 16; ++t)
            result << "outcome " << outcomes[t] << "\n";
    } else {
        return 2;
    }
    result << "mapped " << mapped_core() << "\n";
    std::ofstream(_argv[3]) << result.str();
    return 0;
}
