// Plug-in loading.
#include "PluginLoader.h"

#include "ZendaSDK/Reference.h"

#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>

namespace ZendaHost {

Plugin::~Plugin()
{
    if (mShutdown)
        mShutdown();
    if (mHandle)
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
