/*
 * Writes recorded calls as C++ source: includes go to the header file, everything else to the
 * program file. The public calls build their text from small pieces through print() and finish
 * with end_statement(). Instantiation ties a key to a variable name, and later calls on that key
 * look the name up, so an object must be instantiated before its methods are written. begin_main()
 * opens the body that the destructor closes.
 */
#include "Verrix/Journal/CppImpl.hh"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace Journal {

namespace {

std::string cut_at_parenthesis(const std::string& _text)
{
    const size_t open = _text.find('(');
    return open == std::string::npos ? _text : _text.substr(0, open);
}

bool is_upper(char _c) { return _c >= 'A' && _c <= 'Z'; }
bool is_lower(char _c) { return _c >= 'a' && _c <= 'z'; }

} // namespace

std::string include_text(const std::string& _source_path, const std::string& _name)
{
    // The last occurrence counts, so a checkout folder of the same name does no harm:
    // "/Verrix/engine/Verrix/Map/Data.cc" gives "Verrix/Map/Data.hh". A path that already starts
    // with its only occurrence is taken as ready to include.
    const size_t at = _name.empty() ? std::string::npos : _source_path.rfind(_name);
    if (at == std::string::npos || at == 0)
        return _source_path;
    const size_t dot = _source_path.find('.', at);
    std::string text = _source_path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (dot != std::string::npos)
        text += ".hh";
    return text;
}

std::string variable_prefix(const std::string& _class_name)
{
    const size_t first = _class_name.find("::");
    std::string rest = first == std::string::npos ? _class_name : _class_name.substr(first + 2);
    bool has_lower = false;
    for (char c : _class_name)
        has_lower = has_lower || is_lower(c);
    // In a name without lower-case letters each capital would count as a new word, so it is
    // lowered first.
    if (!has_lower)
        for (char& c : rest)
            if (is_upper(c))
                c = static_cast<char>(c - 'A' + 'a');
    std::string prefix;
    for (char c : rest) {
        if (is_upper(c) || is_lower(c)) {
            // A capital starts a new word, but the check on the last character prevents doubled or
            // leading underscores. "Verrix::Export::TriangleMesh" gives exprt_trngl_msh.
            if (is_upper(c) && !prefix.empty() && prefix.back() != '_')
                prefix += '_';
            // Tests the original character, so a capital vowel at the start of a word is kept in
            // lower case.
            if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y')
                continue;
            prefix += is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (!prefix.empty() && prefix.back() != '_') {
            prefix += '_';
        }
    }
    return prefix;
}

std::string method_name(const std::string& _function)
{
    // Cutting first keeps a "::" inside the parameter types from being taken for the one before
    // the method name.
    const std::string cut = cut_at_parenthesis(_function);
    const size_t colon = cut.rfind(':');
    return colon == std::string::npos ? cut : cut.substr(colon + 1);
}

Stream::CppImpl::CppImpl(const char* _name, const char* _base_path) : Impl(_name, _base_path)
{
    // The header is opened first and so gets the lower file number. If either open throws, the
    // destructor does not run and no closing lines are written.
    if (!open_output_file("journal.hh", header_, &header_path_))
        throw std::runtime_error("cannot open the journal header file");
    if (!open_output_file("journal.cc", program_))
        throw std::runtime_error("cannot open the journal program file");
}

Stream::CppImpl::~CppImpl()
{
    try {
        print("return 0;\n");
        // Takes back the indentation of begin_main(), so that the brace stands at the margin.
        indentation_ -= 2;
        print("}\n");
        header_.close();
        program_.close();
    } catch (...) {
    }
}

Base::IOutputStream& Stream::CppImpl::comment()
{
    print("// ");
    return *this;
}

void Stream::CppImpl::include(const char* _source_path)
{
    if (_source_path == nullptr) {
        error_comment("Invalid include: ");
        return;
    }
    const std::string text = include_text(_source_path, journal_name());
    // insert() reports whether the text is new, so each header is included once however often its
    // source file records a call.
    if (!included_.insert(text).second)
        return;
    header_ << "#include \"" << escape_literal(text) << "\"\n";
    // Flushed at once, so the include has left the stream's buffer even if the process ends
    // abnormally later.
    header_.flush();
}

void Stream::CppImpl::begin_main(const char* _head)
{
    // The file name alone is enough, because both files are in the same folder.
    const std::string header_name = std::filesystem::path(header_path_).filename().string();
    print('\n');
    print(("#include \"" + escape_literal(header_name) + "\"\n").c_str());
    print('\n');
    print(_head != nullptr ? _head : "int main()");
    print('\n');
    print("{\n");
    indentation_ += 2;
}

void Stream::CppImpl::statement(const char* _text)
{
    print(_text);
    end_statement();
}

void Stream::CppImpl::end_statement() { print(";\n"); }

void Stream::CppImpl::argument_list(const ArgumentList& _arguments)
{
    print('(');
    for (size_t i = 0; i < _arguments.size(); ++i) {
        if (i > 0)
            print(", ");
        print(_arguments[i].text);
    }
    print(')');
}

void Stream::CppImpl::instantiate(const char* _constructor, const Key& _key, const ArgumentList& _arguments)
{
    // "Verrix::Map::Compute::Compute(...)" loses its parameters and then its last part, leaving
    // the class "Verrix::Map::Compute".
    std::string class_name = cut_at_parenthesis(_constructor != nullptr ? _constructor : "");
    const size_t last = class_name.rfind("::");
    if (last != std::string::npos)
        class_name.erase(last);
    print('\n');
    print(("// Instantiate the " + comment_text(class_name) + " SDK \n").c_str());
    const std::string prefix = variable_prefix(class_name);
    const char* variable = book_name(prefix.c_str());
    // Registers the variable under the key; later method calls and the delete find it there.
    set_name(_key, variable);
    print("auto* ");
    print(variable);
    print(" = new ");
    print(class_name);
    argument_list(_arguments);
    end_statement();
}

void Stream::CppImpl::destroy(const char*, const Key& _key)
{
    print("delete ");
    print(name(_key));
    end_statement();
}

void Stream::CppImpl::method_call_text(const char* _function, const Key& _key, const ArgumentList& _arguments)
{
    // Writes only the expression, without ";", so that callers can wrap it in a check or put an
    // assignment before it.
    print(name(_key));
    print("->");
    print(method_name(_function != nullptr ? _function : ""));
    argument_list(_arguments);
}

void Stream::CppImpl::check_method_call(const char* _function, const Key& _key, const ArgumentList& _arguments)
{
    print("CHECK_OUTCOME(");
    method_call_text(_function, _key, _arguments);
    print(')');
    end_statement();
}

void Stream::CppImpl::call_method(const char* _function, const Key& _key, const ArgumentList& _arguments)
{
    method_call_text(_function, _key, _arguments);
    end_statement();
}

void Stream::CppImpl::assign_method_call(const char* _function, const char* _variable, const Key& _key,
                                         const ArgumentList& _arguments)
{
    print(_variable);
    print(" = ");
    method_call_text(_function, _key, _arguments);
    end_statement();
}

void Stream::CppImpl::function_call_text(const char* _function, const ArgumentList& _arguments)
{
    // Unlike a method, a free function keeps its full qualification, since no object supplies the
    // scope.
    print(cut_at_parenthesis(_function != nullptr ? _function : ""));
    argument_list(_arguments);
}

void Stream::CppImpl::check_function_call(const char* _function, const ArgumentList& _arguments)
{
    print("CHECK_OUTCOME(");
    function_call_text(_function, _arguments);
    print(')');
    end_statement();
}

void Stream::CppImpl::call_function(const char* _function, const ArgumentList& _arguments)
{
    function_call_text(_function, _arguments);
    end_statement();
}

void Stream::CppImpl::assign_function_call(const char* _function, const char* _variable,
                                           const ArgumentList& _arguments)
{
    print(_variable);
    print(" = ");
    function_call_text(_function, _arguments);
    end_statement();
}

void Stream::CppImpl::define_path(const char* _expression)
{
    path_macro_ = _expression != nullptr ? _expression : "";
    // With the expression "TEST_ENVR_PATH(FLNM).c_str()", PATH("a.obj") in the program expands to
    // TEST_ENVR_PATH("a.obj").c_str().
    print(("#define PATH(FLNM) " + comment_text(path_macro_) + "\n").c_str());
}

void Stream::CppImpl::path_argument(std::string& _text)
{
    // Rewrites the argument in place; without a path macro the text stays as it is.
    if (!path_macro_.empty())
        _text = "PATH(\"" + escape_literal(_text) + "\")";
}

void Stream::CppImpl::write_line(const std::string& _line)
{
    // The destructor subtracts 2 even if begin_main() never ran. Without the clamp, -2 would
    // become a huge size_t.
    program_ << std::string(static_cast<size_t>(std::max(indentation_, 0)), ' ') << _line;
    program_.flush();
}

} // namespace Journal
