// Loads a plug-in library from an absolute path. The file must be a regular file that others cannot write;
// it is opened with RTLD_LOCAL, so plug-ins and the engine keep their own symbols. The six exports are
// required, LibVersion must be kZendaLibVersion and LibInitialize must succeed.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ClassDesc;

namespace ZendaHost {

inline constexpr unsigned long kZendaLibVersion = 0x69784200;

class Plugin {
public:
    // LibShutdown, then the library is closed once TBB's worker threads, which may still be returning
    // through the plug-in's task code, have exited; when TBB cannot end them the library stays mapped.
    ~Plugin();
    const std::string& Path() const { return mPath; }
    const std::vector<ClassDesc*>& Classes() const { return mClasses; }
    std::string Description() const;

private:
    friend std::unique_ptr<Plugin> LoadPlugin(const std::string& path, std::string& error);
    std::string mPath;
    void* mHandle = nullptr;
    int (*mShutdown)() = nullptr;
    const wchar_t* (*mDescription)() = nullptr;
    std::vector<ClassDesc*> mClasses;
};

// The loaded plug-in, or null with the reason in error.
std::unique_ptr<Plugin> LoadPlugin(const std::string& path, std::string& error);

} // namespace ZendaHost
