/*
 * Finds the message library on disk, loads it on first use and passes JSON requests to its C entry
 * points. send_message goes through ensure_loaded, which asks find_library_folder for the best
 * folder and has load_from_folder load the library, resolve its entry points and initialise it.
 * Loading and releasing happen under lock_, while process_message_ and status_ are also read
 * without it. A non-null process_message_ is the sign that a library is in use, and some values of
 * status_ rule out further attempts.
 */
#include "Verrix/Ovra/LibraryMessageSender.hh"

#include "Verrix/Ovra/FileUtils.hh"

#include "Platform/DynamicLibrary.hh"
#include "Platform/FileVersion.hh"
#include "Platform/Process.hh"

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace Kelvaron::OvraDesktopSDK {

namespace {

// The order is fixed: load_from_folder picks entry points by index, with 3 for ProcessMessage and
// 4 for FreeMessage.
const char* const ENTRY_NAMES[5] = {"Initialize", "InitializeEx", "Finalize", "ProcessMessage", "FreeMessage"};

std::uint64_t version_of(const std::wstring& _path) { return Platform::file_version(to_utf8(_path)); }

// The entry suffix derived from a file name: "_" + its last component without extension and without a
// leading "lib".
std::string derived_suffix(const char* _file_name)
{
    std::string name = _file_name;
    // The folder part goes first, so that a dot in a folder name is not taken for an extension:
    // "/a.b/libfoo.so" becomes "libfoo.so", then "libfoo", and gives "_foo".
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    if (name.compare(0, 3, "lib") == 0)
        name.erase(0, 3);
    return "_" + name;
}

// Converting a double outside the 32-bit range is undefined in C++, so the value is clamped first:
// -3.9 gives -3 and 1e12 gives 2147483647. NaN needs its own test, because every ordered
// comparison with it is false and it would slip past both limits.
std::int32_t truncated_code(double _number)
{
    if (std::isnan(_number))
        return OVRA_SDK_ERR_INVALID_MESSAGE;
    const double truncated = std::trunc(_number);
    if (truncated <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (truncated >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(truncated);
}

} // namespace

LibraryLocations LibraryLocations::of_process()
{
    return LibraryLocations {parent_folder(known_path(4, false)), known_path(9, false)};
}

LibraryMessageSender::LibraryMessageSender(const char* _file_name, const char* _entry_suffix, bool _code,
                                           LibraryLocations _locations)
    : library_file_name_(to_wide(_file_name)), code_(_code), locations_(std::move(_locations))
{
    // A suffix that is given, even an empty one, is used as it stands; only a null one is derived
    // from the file name. With "_foo" the first entry name is "Initialize_foo".
    std::string suffix;
    if (_entry_suffix != nullptr)
        suffix = _entry_suffix;
    else if (_file_name != nullptr)
        suffix = derived_suffix(_file_name);
    for (int k = 0; k < 5; ++k)
        entry_names_[k] = std::string(ENTRY_NAMES[k]) + suffix;
}

LibraryMessageSender::~LibraryMessageSender()
{
    // An exception leaving a destructor would end the process, so whatever unload throws is
    // dropped here.
    try {
        unload();
    } catch (...) {
    }
}

std::wstring LibraryMessageSender::shared_bin_path(const std::wstring& _file_name) const
{
    // An empty result tells the callers that there is no shared location; they then leave it out
    // of the search.
    if (locations_.common_program_files.empty())
        return std::wstring();
    const std::wstring bin = join_path(join_path(join_path(locations_.common_program_files, L"Kelvaron"),
                                                 L"OvraDesktopSDK"),
                                       L"bin");
    return _file_name.empty() ? bin : join_path(bin, _file_name);
}

std::wstring LibraryMessageSender::process_bin_folder() const
{
    const std::wstring bin = shared_bin_path(std::wstring());
    if (bin.empty())
        return bin;
    std::wstring pid;
    to_decimal(Platform::process_id(), pid);
    // The process id is appended to the folder name itself, giving a sibling such as "bin_1234"
    // rather than a subfolder of "bin".
    return bin + L"_" + pid;
}

bool LibraryMessageSender::candidate_usable(const std::wstring& _path) const
{
    if (_path.empty())
        return false;
    if (code_)
        return Platform::is_trusted_file(to_utf8(_path));
    return path_exists(_path) && !is_folder(_path);
}

void LibraryMessageSender::add_candidate(std::set<LibraryCandidate>& _candidates, const std::wstring& _folder,
                                         std::int32_t _priority, const std::wstring& _file_name) const
{
    if (_folder.empty())
        return;
    const std::wstring path = join_path(_folder, _file_name);
    if (!candidate_usable(path))
        return;
    // same_path compares resolved places, so a file reached by two spellings is listed once, and
    // the folder added first keeps its priority.
    for (const LibraryCandidate& listed : _candidates) {
        if (same_path(listed.path, path) == 0)
            return;
    }
    _candidates.insert(LibraryCandidate {path, version_of(path), _priority});
}

std::wstring LibraryMessageSender::find_library_folder(bool _append_file_name)
{
    const std::wstring file_name = first_component(library_file_name_);
    std::set<LibraryCandidate> candidates;
    add_candidate(candidates, process_bin_folder(), 200, file_name);
    add_candidate(candidates, locations_.engine_folder, 1, file_name);
    // The last candidate in the set's order wins. With no usable candidate the engine folder is
    // returned anyway, so the result does not prove that the library is there; load_from_folder
    // checks the file again.
    const std::wstring folder = candidates.empty() ? locations_.engine_folder : parent_folder(candidates.rbegin()->path);
    return _append_file_name ? join_path(folder, file_name) : folder;
}

// Called with lock_ held. Finalize has to run before the library is released, since its code lives
// there, and the entry pointers are cleared because they would point into unloaded memory. With no
// module loaded this only resets the fields. status_ is kept on purpose of the callers:
// ensure_loaded reads a refusal from it after the module is gone.
void LibraryMessageSender::release_module()
{
    if (module_ != nullptr) {
        if (attempted_ && finalize_ != nullptr)
            finalize_();
        Platform::release_library(module_);
    }
    module_ = nullptr;
    attempted_ = false;
    process_message_.store(nullptr);
    initialize_ = nullptr;
    initialize_ex_ = nullptr;
    finalize_ = nullptr;
    free_message_ = nullptr;
    loaded_location_.clear();
}

// The next message loads the library again, unless status_ holds one of the codes that
// ensure_loaded treats as final.
void LibraryMessageSender::unload()
{
    std::lock_guard<ClientLock> guard(lock_);
    release_module();
}

bool LibraryMessageSender::load_from_folder(const std::wstring& _folder)
{
    std::lock_guard<ClientLock> guard(lock_);
    if (!loaded_location_.empty() && same_path(loaded_location_, _folder) == 0)
        return process_message_.load() != nullptr;
    release_module();
    if (!is_folder(_folder))
        return false;

    std::vector<std::wstring> folders;
    const std::wstring shared = shared_bin_path(library_file_name_);
    // The shared copy is tried first only when its version is strictly higher; with equal versions
    // it is not tried at all. The requested folder stays last in the list as the fallback.
    if (!shared.empty() && version_of(shared) > version_of(join_path(_folder, library_file_name_)) &&
        candidate_usable(shared))
        folders.push_back(parent_folder(shared));
    folders.push_back(_folder);

    for (const std::wstring& folder : folders) {
        // A library tried before (without a message entry point) is finalised and released first.
        release_module();
        const std::wstring path = join_path(folder, library_file_name_);
        if (!candidate_usable(path))
            continue;
        module_ = Platform::load_trusted_library(to_utf8(path));
        if (module_ != nullptr) {
            const auto symbol = [this](int _index) { return Platform::library_symbol(module_, entry_names_[_index].c_str()); };
            initialize_ = reinterpret_cast<InitializeFn>(symbol(0));
            initialize_ex_ = reinterpret_cast<InitializeExFn>(symbol(1));
            finalize_ = reinterpret_cast<FinalizeFn>(symbol(2));
            free_message_ = reinterpret_cast<FreeMessageFn>(symbol(4));
            process_message_.store(reinterpret_cast<ProcessMessageFn>(symbol(3)));
            attempted_ = true;
            loaded_location_ = folder;
            // InitializeEx is preferred and Initialize is called only in its absence. A refusal
            // releases the module at once, which also clears process_message_, so the loop goes on
            // to the next folder. Another non-zero status leaves the module loaded, and its
            // message entry point is then enough for success.
            if (initialize_ex_ != nullptr)
                status_.store(initialize_ex_(initialization_argument_.c_str()));
            else if (initialize_ != nullptr)
                status_.store(initialize_());
            if (status_.load() == OVRA_SDK_LIBRARY_REFUSED)
                release_module();
        }
        if (process_message_.load() != nullptr)
            break;
    }
    // A library without a message entry point is of no use to send_message, so the last one tried
    // is not kept loaded.
    if (process_message_.load() == nullptr)
        release_module();
    return process_message_.load() != nullptr;
}

std::int32_t LibraryMessageSender::ensure_loaded()
{
    // These codes end the matter: once status_ holds one, later messages get it back without a new
    // search of the disk.
    const auto final_status = [this](std::int32_t& _code) {
        const std::int32_t status = status_.load();
        if (status == OVRA_SDK_ERR_CANNOT_LOAD_LIB || status == OVRA_SDK_ERR_NOT_SUPPORTED ||
            status == OVRA_SDK_LIBRARY_REFUSED) {
            _code = status;
            return true;
        }
        return false;
    };
    std::int32_t code = 0;
    if (process_message_.load() != nullptr)
        return 0;
    if (final_status(code))
        return code;
    // The checks are repeated under the lock because another thread may have finished loading in
    // the meantime. load_from_folder takes lock_ again on this same thread, so ClientLock has to
    // allow re-entry.
    std::lock_guard<ClientLock> guard(lock_);
    if (process_message_.load() != nullptr)
        return 0;
    if (final_status(code))
        return code;
    if (load_from_folder(find_library_folder(false)))
        return 0;
    const std::int32_t status = status_.load();
    // The fallback code is returned but not stored in status_, so a library that was merely not
    // found is looked for again with the next message.
    return status != 0 ? status : OVRA_SDK_ERR_CANNOT_LOAD_LIB;
}

std::int32_t LibraryMessageSender::send_message(const char* _command, MessageSlot& _request, MessageSlot& _reply)
{
    const std::int32_t loaded = ensure_loaded();
    if (loaded != 0)
        return loaded;
    const std::string request = _request ? to_json_text(_request) : std::string();
    const ProcessMessageFn process = process_message_.load();
    // The pointer can be null even after a successful ensure_loaded, if another thread unloads the
    // library in between.
    if (process == nullptr)
        return OVRA_SDK_ERR_NOT_SUPPORTED;
    const char* answer = process(_command != nullptr ? _command : "", request.c_str());
    // The answer is copied before FreeMessage gets it back, as its memory belongs to the library.
    // A null answer is parsed as empty text.
    const std::string reply = answer != nullptr ? std::string(answer) : std::string();
    if (free_message_ != nullptr)
        free_message_(answer);
    parse_message(reply, _reply);
    if (!_reply || _reply->members.find("_returnCode") == _reply->members.end())
        return OVRA_SDK_ERR_INVALID_MESSAGE;
    const MessageSlot& code = find_member(_reply, "_returnCode");
    // A reply without "_returnCode" was rejected above; one whose member is there but has an empty
    // slot counts as 0.
    return code ? truncated_code(code->number) : 0;
}

std::int32_t LibraryMessageSenderOvraSDKWrapper::send_message(const char* _command, MessageSlot& _request,
                                                             MessageSlot& _reply)
{
    // Only a request with members and no elements gets the version; a missing or empty request is
    // sent as it is. The member is added to the caller's own message.
    if (_request && !_request->members.empty() && _request->elements.empty())
        member(_request, "_sdk_api_version") = make_string_value(SDK_API_VERSION);
    return LibraryMessageSender::send_message(_command, _request, _reply);
}

LibraryMessageSenderOvraSDKWrapper& library_sender()
{
    // Built on the first call, which C++ guards against concurrent callers, and destroyed at
    // process exit, where the destructor finalises and releases the library.
    static LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX);
    return sender;
}

} // namespace Kelvaron::OvraDesktopSDK
