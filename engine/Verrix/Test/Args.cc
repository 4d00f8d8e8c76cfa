/*
 * Keeps process-wide lists of named options and test arguments, and matches those arguments
 * against option objects. The add_option overloads create self-registering objects whose setters
 * write a parsed value back to the bound variable. collect and collect_from_variable fill the
 * argument list that Parser::parse() reads. A parser with USE_REGISTERED takes in the registered
 * options in its constructor, so variables must be registered before it is built and arguments
 * collected before it parses.
 */
#include "Verrix/Test/Args.hh"

#include "Verrix/Base/OutputStream.hh"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace Test {
namespace Args {

namespace {

struct Registry
{
    std::mutex mutex;
    std::vector<std::unique_ptr<BoundOption>> bound;
    std::vector<std::unique_ptr<ToggleGroup>> toggles;
    std::vector<std::string> arguments;
    std::string process_name;
};

Registry& registry()
{
    // Built on first use, so a registration made during static initialization of another source
    // file still finds a constructed registry.
    static Registry instance;
    return instance;
}

std::string upper(std::string _text)
{
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast to unsigned char.
    for (char& c : _text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return _text;
}

} // namespace

// The synopsis copies the member name, which is declared first and therefore already set; the
// parameter has been moved from by then.
Option::Option(std::string _name, int _argument_count)
    : name(std::move(_name)), argument_count(_argument_count), synopsis(name)
{
}

// Consumes no words, so the parser steps over the option word alone. The two members of a
// ToggleGroup rely on this.
int Option::parse(int, const char* const*) { return 0; }

StringOption::StringOption(const std::string& _plain_name, const std::string& _default_text)
    : Option("--" + _plain_name, 1), value(_default_text)
{
    synopsis = name + " <arg>";
    description = "Set " + _plain_name + " to <arg>. Default = " + _default_text;
}

int StringOption::parse(int, const char* const* _arguments)
{
    // Reads the first word unchecked: Parser::parse has already made sure that argument_count
    // words remain.
    value = _arguments[0];
    return 1;
}

BoundOption::BoundOption(const std::string& _plain_name, const std::string& _default_text, Setter _setter)
    : StringOption(_plain_name, _default_text), setter(std::move(_setter))
{
    auto& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.bound.emplace_back(this);
}

ToggleGroup::ToggleGroup(const std::string& _name, const std::string& _text, Setter _setter)
    : name(_name), on("--" + _name + "-on", 0), off("--" + _name + "-off", 0), setter(std::move(_setter))
{
    auto mutex = std::make_shared<Option::Mutex>();
    on.group = mutex;
    off.group = mutex;
    on.description = "Enable " + _text + ". Mutually exclusive with " + off.name + ".";
    off.description = "Disable " + _text + ". Mutually exclusive with " + on.name + ".";
    // Only groups with a setter are registered, so Parser::parse can call the setter of a
    // registered group without testing for an empty function.
    if (setter) {
        auto& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.toggles.emplace_back(this);
    }
}

bool ToggleGroup::value() const
{
    if (!on.parsed && !off.parsed)
        throw std::invalid_argument("The '" + name +
                                    "' toggle option group is being accessed but it has not been parsed.");
    return on.parsed;
}

ChecksumLevel::ChecksumLevel() : Option("--checksum-level", 1)
{
    synopsis = name + " <L> [force|max]";
    description = "Adjust the checksum run level specified by each test. Use 'force' (default) to set the "
                  "level to L, and use 'max' to reduce any level above L to L, where L = "
                  "NONE|STABLE|PRIME|ALL.";
}

// Returns 2 only when the second word is a mode. "prime max" gives level 2, mode 1 and consumes
// both words; "prime --other" gives level 2, mode 0 and leaves "--other" to the parser as the next
// option.
int ChecksumLevel::parse(int _remaining, const char* const* _arguments)
{
    static const char* const LEVELS[4] = {"NONE", "STABLE", "PRIME", "ALL"};
    const std::string word = upper(_arguments[0]);
    int found = -1;
    for (int i = 0; i < 4 && found < 0; ++i)
        if (word == LEVELS[i])
            found = i;
    if (found < 0)
        throw std::invalid_argument(name + ": '" + _arguments[0] + "' is not a valid checksum level.");
    level_ = found;
    // Resets the mode so that a repeated option under OVERWRITE does not keep "max" from the
    // earlier one.
    mode_ = 0;
    if (_remaining < 2)
        return 1;
    const std::string mode = upper(_arguments[1]);
    if (mode == "FORCE")
        return 2;
    if (mode == "MAX") {
        mode_ = 1;
        return 2;
    }
    return 1;
}

int ChecksumLevel::level() const
{
    // The flag is set by Parser::parse after the option's own parse returns, so calling that parse
    // directly does not make the level readable.
    if (!parsed)
        throw std::invalid_argument("The " + name + " option is being accessed but it has not been parsed.");
    return level_;
}

int ChecksumLevel::mode() const
{
    if (!parsed)
        throw std::invalid_argument("The " + name + " option is being accessed but it has not been parsed.");
    return mode_;
}

// The setter keeps a pointer, so the variable must still exist when a parser runs the setters.
// They also run for options that were not given; the parsed check leaves those variables alone.
// Text without a leading number gives 0.
void add_option(int& _variable, const char* _name)
{
    int* variable = &_variable;
    new BoundOption(_name, Base::format_integer(_variable), [variable](const StringOption& _option) {
        if (_option.parsed)
            *variable = std::atoi(_option.value.c_str());
    });
}

void add_option(double& _variable, const char* _name)
{
    double* variable = &_variable;
    new BoundOption(_name, Base::format_double(_variable), [variable](const StringOption& _option) {
        if (_option.parsed) {
            // atof's grammar in the "C" locale, independent of the process locale.
            std::istringstream in(_option.value);
            in.imbue(std::locale::classic());
            double value = 0.0;
            // Text that cannot be read as a number, such as "abc", stores 0.0 rather than keeping
            // the default.
            if (!(in >> value))
                value = 0.0;
            *variable = value;
        }
    });
}

void add_option(std::string& _variable, const char* _name)
{
    std::string* variable = &_variable;
    new BoundOption(_name, _variable, [variable](const StringOption& _option) {
        if (_option.parsed)
            *variable = _option.value;
    });
}

void add_option(bool& _variable, const char* _name)
{
    bool* variable = &_variable;
    new ToggleGroup(_name, _name, [variable](const ToggleGroup& _group) {
        // value() throws when neither member was parsed, and this setter also runs for groups
        // absent from the command line.
        if (_group.on.parsed || _group.off.parsed)
            *variable = _group.value();
    });
}

const std::vector<std::unique_ptr<BoundOption>>& bound_options() { return registry().bound; }
const std::vector<std::unique_ptr<ToggleGroup>>& toggle_groups() { return registry().toggles; }

// Returns the index of the first "--", or _argc without one. For "t -v -- --n 3" it returns 2 and
// appends "--n" and "3". A later "--" is kept as an ordinary argument, and repeated calls add to
// the same list.
int collect(int _argc, const char* const* _argv)
{
    auto& reg = registry();
    if (_argc > 0 && _argv[0] != nullptr)
        reg.process_name = _argv[0];
    int separator = _argc;
    for (int i = 1; i < _argc; ++i) {
        const std::string word = _argv[i] != nullptr ? _argv[i] : "";
        if (separator == _argc) {
            if (word == "--")
                separator = i;
            continue;
        }
        reg.arguments.push_back(word);
    }
    return separator;
}

void collect_from_variable(const char* _variable)
{
    std::string value;
    Base::get_environment(_variable, value);
    auto& reg = registry();
    size_t from = 0;
    while (from <= value.size()) {
        size_t space = value.find(' ', from);
        if (space == std::string::npos)
            space = value.size();
        // Skips the empty pieces between adjacent spaces: "a  b" yields "a" and "b". After the
        // last piece, from becomes size + 1, which ends the loop.
        if (space > from)
            reg.arguments.push_back(value.substr(from, space - from));
        from = space + 1;
    }
}

const std::vector<std::string>& get() { return registry().arguments; }
const std::string& process_name() { return registry().process_name; }

Parser::Parser(int _flags, int _width) : flags_(_flags), width_(_width)
{
    // Only pointers are stored, so an option must outlive the parser.
    if (flags_ & USE_REGISTERED) {
        for (auto& option : bound_options())
            add(*option);
        for (auto& group : toggle_groups())
            add_group(*group);
    }
}

void Parser::add(Option& _option)
{
    if (_option.name == "-h" || _option.name == "--help")
        throw std::invalid_argument(_option.name + " cannot override -h or --help.");
    // emplace leaves an existing entry in place, so a duplicate name is rejected without replacing
    // the first option.
    if (!options_.emplace(_option.name, &_option).second)
        throw std::invalid_argument(_option.name + " has already been added to the argument parser.");
}

void Parser::add_group(ToggleGroup& _group)
{
    add(_group.on);
    add(_group.off);
}

void Parser::parse() { parse(get()); }

void Parser::parse(const std::vector<std::string>& _words)
{
    // Help is looked for before any option is handled, so it wins even where the word stands as
    // another option's argument.
    for (const auto& word : _words) {
        if (word == "-h" || word == "--help") {
            print_usage();
            std::exit(0);
        }
    }
    // These pointers refer to the strings in _words, which must stay unchanged during the loop.
    std::vector<const char*> words;
    words.reserve(_words.size());
    for (const auto& word : _words)
        words.push_back(word.c_str());
    const int n = static_cast<int>(words.size());
    for (int i = 0; i < n;) {
        const auto found = options_.find(_words[i]);
        if (found == options_.end()) {
            if (flags_ & SKIP_UNKNOWN) {
                std::cout << _words[i] << " is not a known option, ignoring." << std::endl;
                ++i;
                continue;
            }
            throw std::invalid_argument(_words[i] + " is not a known option");
        }
        Option& option = *found->second;
        const bool again = option.parsed;
        if (again) {
            if (!(flags_ & OVERWRITE))
                throw std::invalid_argument(_words[i] + " has been already set");
            std::cout << _words[i] << " has been already set, overwriting." << std::endl;
        }
        // Only the first occurrence claims the group. With OVERWRITE, "--x-on --x-on" passes
        // because the repeat skips this check, while "--x-on --x-off" still throws.
        if (!again && option.group) {
            if (option.group->set)
                throw std::invalid_argument("An option that is mutually exclusive with " + _words[i] +
                                            " has already been set.");
            option.group->set = true;
        }
        const int remaining = n - i - 1;
        if (remaining < option.argument_count)
            throw std::invalid_argument("Too few arguments supplied for " + option.name + ".\n  expected: (>=)" +
                                        std::to_string(option.argument_count) +
                                        "; supplied: " + std::to_string(remaining) + ".\n\n  Usage: " +
                                        option.synopsis);
        const int consumed = option.parse(remaining, words.data() + i + 1);
        option.parsed = true;
        // Steps over the option word and its arguments: an option at index 0 that consumes 2 words
        // puts the next one at index 3.
        i += consumed + 1;
    }
    // Setters run only after the whole list was accepted, so an exception above leaves the bound
    // variables unchanged.
    if (flags_ & USE_REGISTERED) {
        for (auto& option : bound_options())
            option->setter(*option);
        for (auto& group : toggle_groups())
            group->setter(*group);
    }
}

std::string Parser::usage() const
{
    std::string text = "Usage:\n\n  <test-binary> [<framework-args>] [-- <test-args>]\n\n<test-args> options:\n\n";
    for (const auto& [name, option] : options_) {
        text += "  " + option->synopsis;
        const int length = static_cast<int>(option->synopsis.size());
        // Keeps the "=" signs in one column. With a width of 10, an 8-character synopsis gets 2
        // spaces; a 12-character one moves its description to a new line with the same indent.
        if (length <= width_)
            text += std::string(width_ - length, ' ');
        else
            text += "\n  " + std::string(width_, ' ');
        text += "= " + option->description + "\n";
    }
    return text;
}

void Parser::print_usage() const { std::cout << usage() << std::endl; }

} // namespace Args
} // namespace Test
