// Runs zenda-host command scripts with Sanitar.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "PluginHostTest.h"

#include <fstream>
#include <string>

namespace sanitarhost {

using zendahost_test::HostRun;

class HostTest : public zendahost_test::PluginHostTest {
protected:
    HostTest() : PluginHostTest("sanitar_host_", SANITAR_PLUGIN) {}

    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }
};

// Every optional check of ValidateMesh switched on.
inline const char* kEveryCheck = " checkCoincidentFaceVertices:true checkIsolatedVertices:true checkIfManifold:true "
                                 "checkNonPlanarFaces:true checkSelfIntersections:true checkSmallFaces:true";

} // namespace sanitarhost
