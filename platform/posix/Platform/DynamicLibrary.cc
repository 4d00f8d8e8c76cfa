#include "Platform/DynamicLibrary.hh"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace Platform {

namespace {

// The descriptor of `path` when it passes the trust check, else -1.
int open_trusted(const std::string& path, struct stat& info)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    const bool trusted = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                         (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
                         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether the mapping that holds `address` comes from the file with the given device and inode.
bool mapped_from(const void* address, const struct stat& info)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t begin = 0, end = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        char permissions[8] = {};
        unsigned long long offset = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &begin, &end, permissions,
                        &offset, &major_number, &minor_number, &inode) != 7)
            continue;
        if (where < begin || where >= end)
            continue;
        return major_number == major(info.st_dev) && minor_number == minor(info.st_dev) &&
               inode == static_cast<unsigned long long>(info.st_ino);
    }
    return false;
}

} // namespace

bool is_trusted_file(const std::string& path)
{
    struct stat info {};
    const int descriptor = open_trusted(path, info);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

void* load_trusted_library(const std::string& path)
{
    struct stat info {};
    int descriptor = open_trusted(path, info);
    if (descriptor < 0)
        return nullptr;
    // The loader knows objects by the name they were loaded under; a descriptor number used for an
    // earlier, still loaded file would hand back that file. The mapping of the loaded object is therefore
    // compared with the checked file, and on a mismatch the load is retried under a fresh number.
    void* handle = nullptr;
    std::vector<int> spare;
    for (int attempt = 0; attempt < 8 && handle == nullptr; ++attempt) {
        const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
        void* candidate = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (candidate == nullptr)
            break;
        struct link_map* map = nullptr;
        if (::dlinfo(candidate, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && mapped_from(map->l_ld, info)) {
            handle = candidate;
            break;
        }
        ::dlclose(candidate);
        spare.push_back(descriptor);
        descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, descriptor + 1);
        if (descriptor < 0)
            break;
    }
    for (int old : spare)
        ::close(old);
    if (descriptor >= 0)
        ::close(descriptor);
    return handle;
}

void* library_symbol(void* handle, const char* name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle, name);
}

void release_library(void* handle)
{
    if (handle != nullptr)
        ::dlclose(handle);
}

std::string module_file_path(const void* address)
{
    if (address != nullptr) {
        Dl_info info {};
        if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/')
            return info.dli_fname;
        // The executable's own symbols report the name it was started under; fall back to its path.
    }
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

bool is_mapped(const std::string& name_part)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name_part) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace Platform
