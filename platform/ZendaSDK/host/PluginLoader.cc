// Plug-in loading.
#include "PluginLoader.h"

#include "ZendaSDK/Reference.h"

#include <tbb/global_control.h>

#include <cstdio>
#include <dlfcn.h>
#include <new>
#include <sys/stat.h>

namespace ZendaHost {

namespace {

// Plug-ins run their parallel loops on the process's one TBB worker pool, and a loop's task code is
// compiled into the plug-in. The worker that ends a loop's last task wakes the waiting thread first and only
// then returns through that code (parallel_reduce's finalize after wait_context::release), so a script that
// ends right after a loop can close the library while a worker is still in it, and the worker returns into
// unmapped memory. Under the sanitizers with busy loops on the same cores, a Sanitar script that ends with a
// self-intersection search crashed so in 1 of 1000 runs. Ending the pool waits until every worker thread has
// exited; the next parallel loop starts a new pool. False when TBB cannot end it: another handle or thread
// still holds the scheduler, or this thread is inside a parallel loop.
bool EndWorkerThreads()
{
    tbb::task_scheduler_handle handle{tbb::attach{}};
    return tbb::finalize(handle, std::nothrow);
}

} // namespace

Plugin::~Plugin()
{
    if (mShutdown)
        mShutdown();
    // A library some worker may still run is left mapped until the process ends.
    if (mHandle && EndWorkerThreads())
        dlclose(mHandle);
}

std::string Plugin::Description() const
{
    const wchar_t* d = mDescription ? mDescription() : nullptr;
    return d ? WStr(d).ToUTF8() : std::string();
}

std::unique_ptr<Plugin> LoadPlugin(const std::string& path, std::string& error)
{
    if (path.empty() || path[0] != '/') {
        error = "plugin " + path + ": the path must be absolute";
        return nullptr;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "plugin " + path + ": no such file";
        return nullptr;
    }
    if (st.st_mode & S_IWOTH) {
        error = "plugin " + path + ": refused, the file is writable by others";
        return nullptr;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "plugin " + path + ": cannot load: " + (why ? why : "unknown reason");
        return nullptr;
    }
    auto plugin = std::make_unique<Plugin>();
    plugin->mPath = path;
    plugin->mHandle = handle;
    const char* names[] = {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion", "LibInitialize",
                           "LibShutdown"};
    void* syms[6] = {};
    for (int i = 0; i < 6; ++i) {
        syms[i] = dlsym(handle, names[i]);
        if (!syms[i]) {
            error = "plugin " + path + ": missing export " + names[i];
            return nullptr; // the destructor closes the library; LibShutdown is not set yet
        }
    }
    auto version = reinterpret_cast<unsigned long (*)()>(syms[3]);
    if (version() != kZendaLibVersion) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", version());
        error = "plugin " + path + ": LibVersion " + buf + " is not 0x69784200";
        return nullptr;
    }
    auto init = reinterpret_cast<int (*)()>(syms[4]);
    if (!init()) {
        error = "plugin " + path + ": LibInitialize failed";
        return nullptr;
    }
    plugin->mShutdown = reinterpret_cast<int (*)()>(syms[5]);
    plugin->mDescription = reinterpret_cast<const wchar_t* (*)()>(syms[0]);
    auto count = reinterpret_cast<int (*)()>(syms[1]);
    auto desc = reinterpret_cast<ClassDesc* (*)(int)>(syms[2]);
    int n = count();
    for (int i = 0; i < n && i < 4096; ++i)
        if (ClassDesc* cd = desc(i))
            plugin->mClasses.push_back(cd);
    return plugin;
}

} // namespace ZendaHost
