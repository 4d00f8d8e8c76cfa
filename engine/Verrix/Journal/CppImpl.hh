// The C++ replay writer: turns the journal's statements into a header file of includes and a program
// file whose main function repeats the recorded calls.
#pragma once

#include "Verrix/Journal/Stream.hh"

#include <fstream>
#include <set>
#include <string>

namespace Journal {

class Stream::CppImpl : public Stream::Impl
{
public:
    // Opens "<n>_journal.hh" and "<n+1>_journal.cc" in the chosen folder; throws when either fails.
    CppImpl(const char* _name, const char* _base_path);
    // Finishes the program ("return 0;" and the closing brace) and closes both files.
    ~CppImpl() override;

    IOutputStream& comment() override;
    void include(const char* _source_path) override;
    void begin_main(const char* _head) override;
    void statement(const char* _text) override;
    void end_statement() override;
    void argument_list(const ArgumentList& _arguments) override;
    void instantiate(const char* _constructor, const Key& _key, const ArgumentList& _arguments) override;
    void destroy(const char* _function, const Key& _key) override;
    void method_call_text(const char* _function, const Key& _key, const ArgumentList& _arguments) override;
    void check_method_call(const char* _function, const Key& _key, const ArgumentList& _arguments) override;
    void call_method(const char* _function, const Key& _key, const ArgumentList& _arguments) override;
    void assign_method_call(const char* _function, const char* _variable, const Key& _key,
                            const ArgumentList& _arguments) override;
    void function_call_text(const char* _function, const ArgumentList& _arguments) override;
    void check_function_call(const char* _function, const ArgumentList& _arguments) override;
    void call_function(const char* _function, const ArgumentList& _arguments) override;
    void assign_function_call(const char* _function, const char* _variable,
                              const ArgumentList& _arguments) override;
    void define_path(const char* _expression) override;
    void path_argument(std::string& _text) override;
    void write_line(const std::string& _line) override;

    const std::string& header_path() const { return header_path_; }

private:
    std::string header_path_;
    std::ofstream header_;
    std::set<std::string> included_;
    std::ofstream program_;
    std::string path_macro_;
    int indentation_ = 0;
};

// The include text of a source path for the journal name `_name`: from the last occurrence of the name
// up to the first "." after it, backslashes turned into slashes, then ".hh"; the path unchanged when the
// name does not occur or only at its start.
std::string include_text(const std::string& _source_path, const std::string& _name);

// The variable prefix of a class name: the characters after its first "::", words separated by "_",
// lower case, lower-case vowels dropped ("Verrix::CrossField::Compute" gives crss_fld_cmpt).
std::string variable_prefix(const std::string& _class_name);

// The method name of a qualified function name: cut at the first "(", then after the last ":".
std::string method_name(const std::string& _function);

} // namespace Journal
