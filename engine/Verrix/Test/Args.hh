// Named tuning options (Test::Args): option objects, the process-wide registries of bound options and
// toggle groups, the list of test arguments, and the parser of a test command line. Only a test
// environment parses; inside a host every option keeps its default. All failures are
// std::invalid_argument with the messages given below.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Test {
namespace Args {

class Option
{
public:
    // Shared by the members of a toggle group: whether one of them has been set.
    struct Mutex
    {
        bool set = false;
    };

    Option(std::string _name, int _argument_count);
    virtual ~Option() = default;

    // Receives the number of words after the option word and the first of them; returns how many it
    // consumed.
    virtual int parse(int _remaining, const char* const* _arguments);

    std::string name;
    int argument_count;
    std::string synopsis;
    std::string description;
    bool parsed = false;
    std::shared_ptr<Mutex> group;
};

// An option with one argument; `value` starts as the default text.
class StringOption : public Option
{
public:
    StringOption(const std::string& _plain_name, const std::string& _default_text);
    int parse(int _remaining, const char* const* _arguments) override;

    std::string value;
};

// A string option bound to a variable; constructing one appends it to the bound-option registry, which
// owns it from then on (construct with `new`).
class BoundOption : public StringOption
{
public:
    using Setter = std::function<void(const StringOption&)>;
    BoundOption(const std::string& _plain_name, const std::string& _default_text, Setter _setter);

    Setter setter;
};

// The pair "--<name>-on" / "--<name>-off", mutually exclusive. Built with a setter it registers itself
// in the toggle-group registry, which owns it (construct with `new`); without one the creator owns it.
class ToggleGroup
{
public:
    using Setter = std::function<void(const ToggleGroup&)>;
    ToggleGroup(const std::string& _name, const std::string& _text, Setter _setter = Setter());

    // Whether "on" was given; throws when neither member has been parsed.
    bool value() const;

    std::string name;
    Option on;
    Option off;
    Setter setter;
};

// "--checksum-level <L> [force|max]", L = NONE|STABLE|PRIME|ALL (any case).
class ChecksumLevel : public Option
{
public:
    ChecksumLevel();
    int parse(int _remaining, const char* const* _arguments) override;

    // The parsed level (0-3) and mode (0 force, 1 max); throw when the option has not been parsed.
    int level() const;
    int mode() const;

private:
    int level_ = 0;
    int mode_ = 0;
};

// Registration of a variable as a named option; the variable's value at the call is the default.
void add_option(int& _variable, const char* _name);
void add_option(double& _variable, const char* _name);
void add_option(std::string& _variable, const char* _name);
void add_option(bool& _variable, const char* _name);

// The registries, in registration order.
const std::vector<std::unique_ptr<BoundOption>>& bound_options();
const std::vector<std::unique_ptr<ToggleGroup>>& toggle_groups();

// Test arguments: the words after the first "--" of a command line, or the pieces of an environment
// variable split at single spaces.
int collect(int _argc, const char* const* _argv);
void collect_from_variable(const char* _variable);
const std::vector<std::string>& get();
const std::string& process_name();

class Parser
{
public:
    enum Flags : int
    {
        OVERWRITE = 1,      // a repeated option overwrites instead of failing
        SKIP_UNKNOWN = 2,   // an unknown word is reported and skipped
        USE_REGISTERED = 4, // take in every registered option and run the setters after parsing
    };

    Parser(int _flags, int _width);

    void add(Option& _option);
    void add_group(ToggleGroup& _group);

    // Parses the process-wide test-argument list. "-h" or "--help" anywhere prints the usage and ends
    // the process with exit code 0.
    void parse();
    // Parses the given words (what `parse` does over the test-argument list).
    void parse(const std::vector<std::string>& _words);

    void print_usage() const;
    std::string usage() const;

private:
    std::map<std::string, Option*> options_;
    int flags_;
    int width_;
};

} // namespace Args
} // namespace Test
