// The test environment: the object a test (or a replay program) creates first. It puts the process into
// the test's own output folder, sends standard output and standard error into "out.txt" there, parses the
// test options, switches the journal and progress tracking, fixes the checksum level and points the
// checksum report and its baseline at the right files. Its destruction switches progress and the journal
// off and returns to the previous folder.
#pragma once

#include <string>

namespace Test {

class Environment
{
public:
    enum Flags : unsigned
    {
        JOURNAL = 2,
        PROGRESS = 4
    };

    // `_level`: the checksum level the test asks for (-1: none). `_flags`: JOURNAL and PROGRESS, each
    // unless the command line decides. Throws std::runtime_error when the test source root is not a
    // folder, the test file is missing or the output folder cannot be made.
    explicit Environment(int _level = -1, unsigned _flags = 7);
    Environment(const Environment&) = default;
    Environment& operator=(const Environment&) = default;
    ~Environment();

    std::string test_file;
    std::string test_folder;
    std::string test_file_name;
    std::string previous_folder;
};

const std::string& current_test_name();
void set_current_test_name(const std::string& _name);
// VERRIX_TEST_OUTPUT_ROOT_DIR, or ".".
std::string output_root_dir();
std::string current_test_output_dir();
std::string baseline_root_dir();
std::string current_baseline_dir();
std::string test_source_root_dir();
// An absolute path relative to the test source root; anything else unchanged.
std::string make_path_relative(const std::string& _path);

} // namespace Test
