// Captures what the engine prints to standard output for the lifetime of the object, so tests stay
// quiet and can look at the console lines.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace ostara_test {

class QuietConsole
{
public:
    QuietConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietConsole() { std::cout.rdbuf(saved_); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
    std::string text() const { return sink_.str(); }

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

} // namespace ostara_test
