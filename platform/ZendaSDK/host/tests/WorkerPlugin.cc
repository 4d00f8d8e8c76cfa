// A plug-in without classes whose one extra export leaves work of its own on TBB's worker threads: the task
// runs this library's code for a while after the call returns, as a parallel loop's last task does when
// its worker returns through the loop's code after waking the waiting thread.
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <thread>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT const wchar_t* LibDescription() { return L"Worker test plug-in"; }
PLUGIN_EXPORT int LibNumberClasses() { return 0; }
PLUGIN_EXPORT void* LibClassDesc(int) { return nullptr; }
PLUGIN_EXPORT unsigned long LibVersion() { return 0x69784200; }
PLUGIN_EXPORT int LibInitialize() { return 1; }
PLUGIN_EXPORT int LibShutdown() { return 1; }

// Sets *state to 1 on a worker thread, stays in this library for `ms` milliseconds, then sets it to 2.
PLUGIN_EXPORT void StartLingeringTask(std::atomic<int>* state, int ms)
{
    tbb::this_task_arena::enqueue([state, ms] {
        state->store(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        state->store(2);
    });
}
