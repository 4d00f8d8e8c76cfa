// The test plug-in's version, initialize and shutdown entry points. The broken builds of the plug-in
// compile this unit with TEST_PLUGIN_VERSION (a version the host rejects) or TEST_PLUGIN_NO_SHUTDOWN
// (no LibShutdown); the rest of the plug-in (TestPlugin.cc) is compiled once for all three.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TEST_PLUGIN_VERSION
#define TEST_PLUGIN_VERSION 0x69784200
#endif
PLUGIN_EXPORT unsigned long LibVersion() { return TEST_PLUGIN_VERSION; }
PLUGIN_EXPORT int LibInitialize() { return 1; }
#ifndef TEST_PLUGIN_NO_SHUTDOWN
PLUGIN_EXPORT int LibShutdown() { return 1; }
#endif
