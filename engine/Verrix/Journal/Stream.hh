// The journal stream: the one object through which everything is written into the replay journal, a
// thin exception-proof facade over a writer (Journal::Stream::Impl). The active stream is a process-wide
// pointer, null while the journal is off; recording sites test it before they write.
//
// Threads: the engine's calling thread and the progress worker both write. One process-wide recursive
// mutex (Journal::mutex) is held for each whole recorded statement, and the facade takes it for each
// operation, so another thread's line never lands inside a half-written statement.
#pragma once

#include "Verrix/Base/OutputStream.hh"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Journal {

// A recorded thing: the address of the engine object (or of the caller's variable) and an index, all ones
// for a whole object. Keys order by address, then by index.
struct Key
{
    std::uint64_t address = 0;
    std::uint64_t index = ~std::uint64_t(0);

    bool operator<(const Key& _other) const
    {
        return address != _other.address ? address < _other.address : index < _other.index;
    }
};

inline Key key_of(const void* _object, std::uint64_t _index = ~std::uint64_t(0))
{
    return Key {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(_object)), _index};
}

// The journal text of one call argument. Kind 0: no journal form (opaque data); 1: a complete
// expression; 2: what constructs a value of the argument's type (empty: default construction).
struct Argument
{
    std::string text;
    int kind = 1;
};

using ArgumentList = std::vector<Argument>;

// Options of Stream::open.
enum OpenOptions : int
{
    WRITE_HEADER = 1,
    RESTART_FILE_COUNTER = 2
};

// The mutex held for each whole recorded statement.
std::recursive_mutex& mutex();
using Lock = std::unique_lock<std::recursive_mutex>;

// Makes `_text` safe for the inside of a comment line: line breaks become spaces.
std::string comment_text(const std::string& _text);

// The contents of a C++ string literal that reads back as `_text` exactly (quotes, backslashes, control
// and non-ASCII bytes escaped), without the surrounding quotes.
std::string escape_literal(const std::string& _text);

class Stream
{
public:
    class Impl;
    class CppImpl;

    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Switches the active stream on (a new C++ replay writer named `_name` under `_base_path`) or off
    // (deletes it, which finishes the program). True when the active stream's presence equals `_on`
    // afterwards; a writer that cannot be made gives false and leaves the journal off.
    static bool open(bool _on, const char* _name, const char* _base_path, int _options);

    void new_line();
    std::string book_name(const char* _prefix);
    void statement(const char* _text);
    // Starts a comment and returns the writer for its text and closing line end (hold the journal lock).
    Base::IOutputStream& comment();
    void instantiate(const char* _constructor, const Key& _key, const ArgumentList& _arguments);
    void destroy(const char* _function, const Key& _key);
    void call_function(const char* _function, const ArgumentList& _arguments);
    void check_function_call(const char* _function, const ArgumentList& _arguments);
    void assign_method_call(const char* _function, const char* _variable, const Key& _key,
                            const ArgumentList& _arguments);
    void check_method_call(const char* _function, const Key& _key, const ArgumentList& _arguments);
    void call_method(const char* _function, const Key& _key, const ArgumentList& _arguments);
    void end_statement();
    void include(const char* _source_path);
    void set_name(const Key& _key, const char* _name);
    void begin_main(const char* _head);
    std::string unique_name(const char* _prefix);
    std::string file_path(const char* _name);
    std::string output_path();
    const char* name(const Key& _key);
    const char* find_name(const Key& _key);
    void define_path(const char* _expression);
    void path_argument(std::string& _text);
    void forget_name(const Key& _key);

    Impl& impl() { return *impl_; }

private:
    explicit Stream(Impl* _impl) : impl_(_impl) {}
    Impl* impl_;
};

// The active stream, or null while the journal is off.
Stream* active();

// Runs `_record(stream)` under the journal lock when a journal is active. Exceptions are swallowed: a
// broken journal never stops an engine call.
template <typename RecordT> void record(RecordT&& _record)
{
    if (active() == nullptr)
        return;
    try {
        Lock lock(mutex());
        if (Stream* stream = active())
            _record(*stream);
    } catch (...) {
    }
}

// The writer: an output stream whose text reaches the output line by line, with one operation per kind
// of journal statement, a name registry and the folder it writes into.
class Stream::Impl : public Base::IOutputStream
{
public:
    // Chooses and prepares the output folder under `_base_path`; throws when it cannot.
    Impl(const char* _name, const char* _base_path);
    ~Impl() override;

    using IOutputStream::print;
    IOutputStream& print(const char* _text) override;
    IOutputStream& print(double _value) override;
    IOutputStream& print(float _value) override;
    IOutputStream& print(std::uint64_t _value) override;
    IOutputStream& print(std::int64_t _value) override;
    IOutputStream& print(char _c) override;

    virtual IOutputStream& comment() = 0;
    virtual void include(const char* _source_path) = 0;
    virtual void begin_main(const char* _head) = 0;
    virtual void statement(const char* _text) = 0;
    virtual void end_statement() = 0;
    virtual void argument_list(const ArgumentList& _arguments) = 0;
    virtual void instantiate(const char* _constructor, const Key& _key, const ArgumentList& _arguments) = 0;
    virtual void destroy(const char* _function, const Key& _key) = 0;
    virtual void method_call_text(const char* _function, const Key& _key, const ArgumentList& _arguments) = 0;
    virtual void check_method_call(const char* _function, const Key& _key, const ArgumentList& _arguments) = 0;
    virtual void call_method(const char* _function, const Key& _key, const ArgumentList& _arguments) = 0;
    virtual void assign_method_call(const char* _function, const char* _variable, const Key& _key,
                                    const ArgumentList& _arguments) = 0;
    virtual void function_call_text(const char* _function, const ArgumentList& _arguments) = 0;
    virtual void check_function_call(const char* _function, const ArgumentList& _arguments) = 0;
    virtual void call_function(const char* _function, const ArgumentList& _arguments) = 0;
    virtual void assign_function_call(const char* _function, const char* _variable,
                                      const ArgumentList& _arguments) = 0;
    virtual void define_path(const char* _expression) = 0;
    virtual void path_argument(std::string& _text) = 0;
    virtual void write_line(const std::string& _line) = 0;

    std::string unique_name(const char* _prefix);
    const char* book_name(const char* _prefix);
    // Stores a copy of `_name` for `_key` (a null name forgets the key). The texts returned by `name` and
    // `find_name` stay valid until the key is named again or forgotten.
    void set_name(const Key& _key, const char* _name);
    const char* name(const Key& _key);
    const char* find_name(const Key& _key) const;
    void forget_name(const Key& _key);
    std::string file_path(const char* _name);
    bool open_output_file(const char* _name, std::ofstream& _file, std::string* _path = nullptr);
    void write_header();

    // Writes "// Journal ERROR: <text>" as a line of its own, whatever the line buffer holds.
    void error_comment(const std::string& _text);

    const std::string& journal_name() const { return name_; }
    const std::string& output_folder() const { return output_folder_; }

    // Restarts the process-wide file counter at 0.
    static void restart_file_counter();

private:
    std::string name_;
    std::string output_folder_;
    std::string line_;
    std::uint64_t name_counter_ = 0;
    std::set<std::string> booked_;
    // The variable name of each recorded object; the registry owns its texts.
    std::map<Key, std::string> names_;
};

} // namespace Journal
