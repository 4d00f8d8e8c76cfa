// Closing a plug-in whose code a TBB worker thread may still be running: the host waits for the workers to
// exit before it closes the library, and keeps the library mapped when TBB cannot end them.
#include "PluginLoader.h"

#include <tbb/global_control.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// Loads the worker plug-in and starts its lingering task; returns once a worker is inside the task.
std::unique_ptr<ZendaHost::Plugin> LoadWithATaskRunning(std::atomic<int>& state)
{
    std::string error;
    std::unique_ptr<ZendaHost::Plugin> plugin = ZendaHost::LoadPlugin(WORKER_PLUGIN, error);
    EXPECT_TRUE(plugin) << error;
    if (!plugin)
        return nullptr;
    // The host keeps the handle to itself; a second reference for the extra export, dropped at once.
    void* again = dlopen(WORKER_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    auto start = reinterpret_cast<void (*)(std::atomic<int>*, int)>(dlsym(again, "StartLingeringTask"));
    EXPECT_NE(start, nullptr);
    if (start)
        start(&state, 500);
    dlclose(again);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state.load(), 1) << "no worker thread took the task";
    return plugin;
}

TEST(PluginUnload, TheLibraryIsClosedOnlyAfterTheWorkerThreadsLeftItsCode)
{
    std::atomic<int> state{0};
    std::unique_ptr<ZendaHost::Plugin> plugin = LoadWithATaskRunning(state);
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(Mapped(WORKER_PLUGIN));
    plugin.reset();
    EXPECT_EQ(state.load(), 2) << "the library was closed while a worker ran its code";
    EXPECT_FALSE(Mapped(WORKER_PLUGIN));
}

TEST(PluginUnload, WhileAnotherHandleHoldsTheSchedulerTheLibraryStaysMapped)
{
    // TBB ends its workers only for the last handle; with this one held it cannot.
    tbb::task_scheduler_handle held{tbb::attach{}};
    std::atomic<int> state{0};
    std::unique_ptr<ZendaHost::Plugin> plugin = LoadWithATaskRunning(state);
    ASSERT_TRUE(plugin);
    plugin.reset();
    EXPECT_TRUE(Mapped(WORKER_PLUGIN));
    // The task ends in the still mapped library.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.load() != 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state.load(), 2);
    EXPECT_TRUE(Mapped(WORKER_PLUGIN));
}

} // namespace
