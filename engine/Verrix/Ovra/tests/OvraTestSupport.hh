// Shared helpers of the analytics client's tests: a private temporary folder per test, and copies of the
// stand-in core library with the rights the client accepts.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ovra_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& _name)
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("ovra_" + _name + "_" + (info != nullptr ? std::string(info->name()) : std::string("x")) + "_" +
                 std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& _path, const std::string& _bytes)
{
    fs::create_directories(_path.parent_path());
    std::ofstream out(_path, std::ios::binary | std::ios::trunc);
    out << _bytes;
}

inline std::string read_file(const fs::path& _path)
{
    std::ifstream in(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies a library into `_folder` under the core library's file name, mode 0755.
inline fs::path place_library(const fs::path& _library, const fs::path& _folder, const char* _name = "libOvraSDKCore.so")
{
    fs::create_directories(_folder);
    const fs::path target = _folder / _name;
    fs::copy_file(_library, target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

// Sets or (null) removes an environment variable for the rest of the test.
class ScopedVariable
{
public:
    ScopedVariable(const char* _name, const char* _value) : name_(_name)
    {
        if (const char* old = std::getenv(_name)) {
            had_ = true;
            old_ = old;
        }
        if (_value != nullptr)
            ::setenv(_name, _value, 1);
        else
            ::unsetenv(_name);
    }
    ~ScopedVariable()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace ovra_test
