/*
 * Runs the process-wide replay journal: it picks an output folder, publishes one active stream and
 * passes recording operations on to the writer behind it. open builds the writer, which claims its
 * folder, before the stream pointer is published; switching off clears the pointer before the
 * writer is deleted. Apart from comment, the facade operations run inside guarded or
 * guarded_value, which take the journal mutex and turn an exception into nothing or a fallback
 * value. The writer base gathers characters into a line buffer, hands over whole lines and maps
 * object keys to variable names.
 */
#include "Verrix/Journal/Stream.hh"

#include "Verrix/Journal/CppImpl.hh"
#include "Verrix/Test/PathUtils.hh"

#include "Platform/Files.hh"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace Journal {

namespace fs = std::filesystem;

namespace {

std::atomic<Stream*> active_stream {nullptr};
// Shared by all journals of the process: it runs on from one journal to the next until it is
// restarted.
std::atomic<int> file_counter {0};

// The holder of the active stream at unload: deleting it finishes the replay program.
struct ActiveStreamOwner
{
    // Built after the mutex, so that the mutex outlives it.
    ActiveStreamOwner() { mutex(); }
    ~ActiveStreamOwner()
    {
        try {
            Lock lock(mutex());
            // The pointer is cleared before the writer goes, and the catch keeps a failure at
            // unload inside the destructor.
            delete active_stream.exchange(nullptr);
        } catch (...) {
        }
    }
};

const char* const MARKER_FILE = "0000_journal.hh";

// A folder the journal may delete when it rotates: a real folder (not a link) that holds the journal's
// own first file.
bool is_journal_folder(const fs::path& _folder)
{
    if (!Platform::is_real_directory(_folder))
        return false;
    std::error_code error;
    return fs::symlink_status(_folder / MARKER_FILE, error).type() == fs::file_type::regular && !error;
}

// Chooses the folder of a new journal below `_base_path`: the first of Journal0..Journal9 that does not
// exist, else the oldest journal folder, removed first. Throws when none can be prepared.
std::string choose_folder(const char* _base_path)
{
    const fs::path root = fs::path(_base_path != nullptr ? _base_path : ".");
    const std::string journal_root = (root / "Journal").string();

    struct Candidate
    {
        std::int64_t time;
        std::string path;
        // Oldest first; equal times fall back to the path, so "Journal2" comes before "Journal5".
        bool operator<(const Candidate& _other) const
        {
            return time != _other.time ? time < _other.time : path < _other.path;
        }
    };
    std::set<Candidate> existing;
    std::string chosen;
    for (int i = 0; i < 10 && chosen.empty(); ++i) {
        const std::string candidate = Test::numbered_path(journal_root, i).string();
        std::error_code error;
        if (!Platform::exists_no_follow(candidate, error)) {
            // A name that cannot be examined ends the search with an exception instead of passing
            // for a free one.
            if (error)
                throw fs::filesystem_error("journal folder", candidate, error);
            chosen = candidate;
            break;
        }
        std::int64_t time = 0;
        if (!Platform::last_write_time_no_follow(candidate, time, error))
            throw fs::filesystem_error("journal folder time", candidate, error);
        existing.insert({time, candidate});
    }
    if (chosen.empty()) {
        for (const Candidate& entry : existing) {
            // Assigned before the entry is checked. When no entry can be moved away, chosen still
            // names the last one, which exists, and the check after the loop throws.
            chosen = entry.path;
            if (!is_journal_folder(entry.path))
                continue;
            std::error_code error;
            const std::string renamed = entry.path + "-tmpr";
            // Renaming first frees the name in one step. If the rename or the later removal fails,
            // the loop goes on to the next oldest entry.
            if (!Platform::rename(entry.path, renamed, error))
                continue;
            if (Platform::remove_all(renamed, error))
                break;
        }
    }
    std::error_code error;
    if (chosen.empty() || Platform::exists_no_follow(chosen, error) || error)
        throw std::runtime_error("no free journal folder");
    if (!Platform::create_directories(chosen, error))
        throw fs::filesystem_error("journal folder creation", chosen, error);
    return chosen;
}

} // namespace

std::recursive_mutex& mutex()
{
    // Recursive because record holds the mutex while its callback calls facade methods that lock
    // it again; a plain mutex would deadlock there. The local static is built on first use,
    // whichever thread comes first.
    static std::recursive_mutex instance;
    return instance;
}

// The acquire load pairs with the release store in open, so a thread that sees the pointer also
// sees the finished stream behind it.
Stream* active() { return active_stream.load(std::memory_order_acquire); }

std::string comment_text(const std::string& _text)
{
    std::string text = _text;
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string escape_literal(const std::string& _text)
{
    std::string out;
    out.reserve(_text.size());
    for (const char ch : _text) {
        // As unsigned char, the byte 0xe9 formats as "\351"; a negative char would be widened to
        // int and print far more than three octal digits.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                // Room for the backslash, three digits and the terminator. An octal escape ends
                // after three digits, so a digit that follows in the text is not swallowed.
                char octal[5];
                std::snprintf(octal, sizeof(octal), "\\%03o", c);
                out += octal;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// Writer base.

Stream::Impl::Impl(const char* _name, const char* _base_path)
    : name_(_name != nullptr ? _name : ""), output_folder_(choose_folder(_base_path))
{
}

Stream::Impl::~Impl() = default;

Base::IOutputStream& Stream::Impl::print(const char* _text)
{
    // Goes through the char overload so that each line end inside the text flushes a line; a null
    // text prints nothing.
    if (_text != nullptr)
        for (const char* c = _text; *c != '\0'; ++c)
            print(*c);
    return *this;
}

Base::IOutputStream& Stream::Impl::print(double _value)
{
    line_ += Base::format_double(_value);
    return *this;
}

Base::IOutputStream& Stream::Impl::print(float _value)
{
    line_ += Base::format_float(_value);
    return *this;
}

Base::IOutputStream& Stream::Impl::print(std::uint64_t _value)
{
    line_ += Base::format_unsigned(_value);
    return *this;
}

Base::IOutputStream& Stream::Impl::print(std::int64_t _value)
{
    line_ += Base::format_integer(_value);
    return *this;
}

Base::IOutputStream& Stream::Impl::print(char _c)
{
    line_ += _c;
    if (_c == '\n') {
        std::string line;
        // The buffer is emptied before write_line runs, so a throw there does not leave the old
        // line to be printed again. Printing "a\nb" hands over "a\n" and leaves "b".
        line.swap(line_);
        write_line(line);
    }
    return *this;
}

std::string Stream::Impl::unique_name(const char* _prefix)
{
    // One counter serves all prefixes: "_work_mesh" and then "x" give "work_mesh_0" and "x_1".
    // Just one leading underscore is dropped, and a null prefix counts as empty.
    const std::uint64_t n = name_counter_++;
    std::string prefix = _prefix != nullptr ? _prefix : "";
    if (!prefix.empty() && prefix.front() == '_')
        prefix.erase(0, 1);
    return prefix + "_" + Base::format_unsigned(n);
}

const char* Stream::Impl::book_name(const char* _prefix)
{
    const auto [where, inserted] = booked_.insert(unique_name(_prefix));
    if (!inserted)
        error_comment("Unique name already booked");
    // Elements of a std::set do not move, so the pointer stays good while the writer lives.
    return where->c_str();
}

void Stream::Impl::set_name(const Key& _key, const char* _name)
{
    if (_name == nullptr)
        names_.erase(_key);
    else
        names_[_key] = _name;
}

const char* Stream::Impl::name(const Key& _key)
{
    const char* found = find_name(_key);
    if (found != nullptr)
        return found;
    char key_text[80];
    std::snprintf(key_text, sizeof(key_text), "0x%llx, 0x%llx", static_cast<unsigned long long>(_key.address),
                  static_cast<unsigned long long>(_key.index));
    // While a writer is being finished the active pointer is already null, so a lookup at that
    // time gets the placeholder without an error line.
    if (active() != nullptr)
        error_comment(std::string("Unique name not stored for key <") + key_text + ">");
    return "UNKNOWN_key";
}

const char* Stream::Impl::find_name(const Key& _key) const
{
    const auto found = names_.find(_key);
    return found == names_.end() ? nullptr : found->second.c_str();
}

void Stream::Impl::forget_name(const Key& _key) { names_.erase(_key); }

std::string Stream::Impl::file_path(const char* _name)
{
    // Each call uses up a number, whether or not a file is then made: with the counter at 0,
    // "journal.hh" gives "0000_journal.hh" and the next call gets 0001.
    const int number = file_counter.fetch_add(1);
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "%04d_", number);
    return (fs::path(output_folder_) / (std::string(prefix) + (_name != nullptr ? _name : ""))).string();
}

bool Stream::Impl::open_output_file(const char* _name, std::ofstream& _file, std::string* _path)
{
    const std::string path = file_path(_name);
    _file.open(path, std::ios::out | std::ios::trunc);
    if (_path != nullptr)
        *_path = path;
    return _file.is_open();
}

void Stream::Impl::write_header()
{
    const std::string stamp = Base::time_stamp();
    comment() << name_.c_str() << " Journal file created " << stamp.c_str();
    // A non-empty stamp has to bring its own line end; without a stamp the comment line must be
    // closed here, or the next text would run into it.
    if (stamp.empty())
        print('\n');
}

void Stream::Impl::error_comment(const std::string& _text)
{
    // Bypasses the line buffer, so it lands above a statement still being built: a method call on
    // an unknown key gives the error line first and the call below it.
    write_line("// Journal ERROR: " + comment_text(_text) + "\n");
}

void Stream::Impl::restart_file_counter() { file_counter.store(0); }

// Facade.

namespace {

template <typename BodyT> void guarded(BodyT&& _body)
{
    try {
        Lock lock(mutex());
        _body();
    } catch (...) {
    }
}

// A pointer returned from here outlives this lock, so a caller that uses a name while other
// threads record has to hold the journal lock itself, as record does.
template <typename BodyT> auto guarded_value(BodyT&& _body, decltype(_body()) _fallback) -> decltype(_body())
{
    try {
        Lock lock(mutex());
        return _body();
    } catch (...) {
        return _fallback;
    }
}

} // namespace

Stream::~Stream()
{
    try {
        Lock lock(mutex());
        delete impl_;
    } catch (...) {
    }
}

bool Stream::open(bool _on, const char* _name, const char* _base_path, int _options)
{
    // Constructed before the lock is taken, and the mutex with it; its destructor finishes a
    // journal that is still on at exit.
    static ActiveStreamOwner owner;
    try {
        Lock lock(mutex());
        // Asking for the state already in force changes nothing, and the name, path and options
        // are ignored.
        if ((active() != nullptr) == _on)
            return true;
        if (!_on) {
            delete active_stream.exchange(nullptr);
            return true;
        }
        // Has to precede the writer, so that any file number drawn during its construction counts
        // from 0.
        if (_options & RESTART_FILE_COUNTER)
            Impl::restart_file_counter();
        auto writer = std::make_unique<CppImpl>(_name, _base_path);
        if (_options & WRITE_HEADER)
            writer->write_header();
        // Published last, with the header already written: another thread sees either no stream or
        // a ready one.
        active_stream.store(new Stream(writer.release()), std::memory_order_release);
        return true;
    } catch (...) {
        return false;
    }
}

void Stream::new_line() { guarded([&] { impl_->print('\n'); }); }
std::string Stream::book_name(const char* _prefix)
{
    return guarded_value([&] { return std::string(impl_->book_name(_prefix)); }, std::string("Exception"));
}
void Stream::statement(const char* _text) { guarded([&] { impl_->statement(_text); }); }
// Neither locked nor guarded: the caller goes on writing through the returned reference, beyond
// the reach of a lock taken here.
Base::IOutputStream& Stream::comment() { return impl_->comment(); }
void Stream::instantiate(const char* _constructor, const Key& _key, const ArgumentList& _arguments)
{
    guarded([&] { impl_->instantiate(_constructor, _key, _arguments); });
}
void Stream::destroy(const char* _function, const Key& _key)
{
    guarded([&] {
        impl_->destroy(_function, _key);
        // Comes after the statement, which still needs the name; from here on the key counts as
        // unknown.
        impl_->forget_name(_key);
    });
}
void Stream::call_function(const char* _function, const ArgumentList& _arguments)
{
    guarded([&] { impl_->call_function(_function, _arguments); });
}
void Stream::check_function_call(const char* _function, const ArgumentList& _arguments)
{
    guarded([&] { impl_->check_function_call(_function, _arguments); });
}
void Stream::assign_method_call(const char* _function, const char* _variable, const Key& _key,
                                const ArgumentList& _arguments)
{
    guarded([&] { impl_->assign_method_call(_function, _variable, _key, _arguments); });
}
void Stream::check_method_call(const char* _function, const Key& _key, const ArgumentList& _arguments)
{
    guarded([&] { impl_->check_method_call(_function, _key, _arguments); });
}
void Stream::call_method(const char* _function, const Key& _key, const ArgumentList& _arguments)
{
    guarded([&] { impl_->call_method(_function, _key, _arguments); });
}
void Stream::end_statement() { guarded([&] { impl_->end_statement(); }); }
void Stream::include(const char* _source_path) { guarded([&] { impl_->include(_source_path); }); }
void Stream::set_name(const Key& _key, const char* _name) { guarded([&] { impl_->set_name(_key, _name); }); }
void Stream::begin_main(const char* _head) { guarded([&] { impl_->begin_main(_head); }); }
std::string Stream::unique_name(const char* _prefix)
{
    return guarded_value([&] { return impl_->unique_name(_prefix); }, std::string("Exception"));
}
std::string Stream::file_path(const char* _name)
{
    return guarded_value([&] { return impl_->file_path(_name); }, std::string("Exception"));
}
std::string Stream::output_path()
{
    return guarded_value([&] { return impl_->output_folder(); }, std::string("Exception"));
}
const char* Stream::name(const Key& _key)
{
    return guarded_value([&] { return impl_->name(_key); }, static_cast<const char*>("Exception"));
}
const char* Stream::find_name(const Key& _key)
{
    return guarded_value([&] { return impl_->find_name(_key); }, static_cast<const char*>("Exception"));
}
void Stream::define_path(const char* _expression) { guarded([&] { impl_->define_path(_expression); }); }
void Stream::path_argument(std::string& _text) { guarded([&] { impl_->path_argument(_text); }); }
void Stream::forget_name(const Key& _key) { guarded([&] { impl_->forget_name(_key); }); }

} // namespace Journal
