// Runs zenda-host command scripts with retopology.so loaded, as a user would, and reads the lines it prints.
#pragma once

#include "PluginHostTest.h"

#include <fstream>
#include <string>
#include <vector>

namespace retopologyhost {

using zendahost_test::HostRun;

class HostTest : public zendahost_test::PluginHostTest {
protected:
    HostTest() : PluginHostTest("retopology_host_", RETOPOLOGY_PLUGIN) {}
};

} // namespace retopologyhost
