// The owner of the analytics core library: it chooses which copy of the library file to load, loads it
// only when the file passes the trust check (see Platform/DynamicLibrary.hh), resolves its five entry
// points, initialises it, sends commands with their JSON messages and parses the replies, and finalises
// and releases it at the end.
//
// Where it looks (best version first, then priority): the per-process folder "bin_<pid>" beside the
// shared copy's folder <common program files>/Kelvaron/OvraDesktopSDK/bin (priority 200), and the engine
// library's own folder (priority 1). The common program files folder is the configured absolute folder of
// Platform/KnownFolders.hh (none by default). The host executable's folder is never a candidate. A newer
// shared copy <common program files>/Kelvaron/OvraDesktopSDK/bin/<file> is tried first when it passes
// the same trust check.
#pragma once

#include "Verrix/Ovra/Message.hh"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace Kelvaron::OvraDesktopSDK {

// Return codes of the client and the core library.
enum ReturnCode : std::int32_t
{
    OVRA_SDK_ERR_SUCCESS = 0,
    OVRA_SDK_ERR_CANNOT_LOAD_LIB = 1,
    OVRA_SDK_ERR_INVALID_MESSAGE = 2,
    OVRA_SDK_ERR_INVALID_ARGUMENTS = 3,
    OVRA_SDK_ERR_OPT_OUT = 4,
    OVRA_SDK_ERR_NOT_SUPPORTED = 8,
    // The library's initialisation asks not to be used in this process.
    OVRA_SDK_LIBRARY_REFUSED = 12,
};

// The file name of the core library on this platform, and the suffix of its entry points.
inline constexpr const char* CORE_LIBRARY_FILE = "libOvraSDKCore.so";
inline constexpr const char* CORE_ENTRY_SUFFIX = "_OvraSDKCore";
inline constexpr const char* SDK_API_VERSION = "5.0.30.0";

// Copies of a file found in candidate folders, best last: by version, then priority, then path.
struct LibraryCandidate
{
    std::wstring path;
    std::uint64_t version = 0;
    std::int32_t priority = 0;

    bool operator<(const LibraryCandidate& _other) const
    {
        return std::tie(version, priority, path) < std::tie(_other.version, _other.priority, _other.path);
    }
};

// The folders the sender searches; by default those of the running process.
struct LibraryLocations
{
    std::wstring engine_folder;       // the folder of the engine library's own file
    std::wstring common_program_files; // may be empty (not configured)

    static LibraryLocations of_process();
};

class LibraryMessageSender
{
public:
    // `_file_name`: the library file (UTF-8). `_entry_suffix`: appended to the entry names; null derives
    // "_" + the file's name without extension and leading "lib". `_code`: whether the file is code to be
    // loaded (then candidates must pass the trust check; a data file found the same way need not).
    LibraryMessageSender(const char* _file_name, const char* _entry_suffix, bool _code = true,
                         LibraryLocations _locations = LibraryLocations::of_process());
    LibraryMessageSender(const LibraryMessageSender&) = delete;
    LibraryMessageSender& operator=(const LibraryMessageSender&) = delete;
    virtual ~LibraryMessageSender();

    // Sends `_command` with the request's JSON text (empty for an absent request) and parses the reply
    // into `_reply`. Returns the loading failure (1, the library's refusing status, 8 without a message
    // entry point), 2 for a reply without "_returnCode", else that member truncated toward zero.
    virtual std::int32_t send_message(const char* _command, MessageSlot& _request, MessageSlot& _reply);

    // 0 when the library is ready; loads it on first use. Status 1, 8 or 12 is final.
    std::int32_t ensure_loaded();
    // The folder to load from (with `_append_file_name`, that folder joined with the file name).
    std::wstring find_library_folder(bool _append_file_name);
    // Loads from `_folder` (or from the newer trusted shared copy first); true when the message entry
    // point is resolved afterwards.
    bool load_from_folder(const std::wstring& _folder);
    // Finalises and releases the loaded library.
    void unload();

    const std::wstring& loaded_location() const { return loaded_location_; }
    std::int32_t status() const { return status_.load(); }
    const std::string& entry_name(int _index) const { return entry_names_[_index]; }

    // The process id's per-process folder and the shared folder (with a file name: the file in it).
    std::wstring shared_bin_path(const std::wstring& _file_name) const;
    std::wstring process_bin_folder() const;

private:
    using InitializeFn = std::int32_t (*)();
    using InitializeExFn = std::int32_t (*)(const char*);
    using FinalizeFn = void (*)();
    using ProcessMessageFn = const char* (*)(const char*, const char*);
    using FreeMessageFn = void (*)(const char*);

    bool candidate_usable(const std::wstring& _path) const;
    void add_candidate(std::set<LibraryCandidate>& _candidates, const std::wstring& _folder, std::int32_t _priority,
                       const std::wstring& _file_name) const;
    void release_module();

    std::string entry_names_[5];
    std::string initialization_argument_;
    std::wstring library_file_name_;
    bool code_;
    LibraryLocations locations_;
    std::wstring loaded_location_;
    void* module_ = nullptr;
    bool attempted_ = false;
    InitializeFn initialize_ = nullptr;
    InitializeExFn initialize_ex_ = nullptr;
    FinalizeFn finalize_ = nullptr;
    std::atomic<ProcessMessageFn> process_message_ {nullptr};
    FreeMessageFn free_message_ = nullptr;
    ClientLock lock_;
    std::atomic<std::int32_t> status_ {0};
};

// The variant the client uses: it stamps every message object with "_sdk_api_version".
class LibraryMessageSenderOvraSDKWrapper : public LibraryMessageSender
{
public:
    using LibraryMessageSender::LibraryMessageSender;
    std::int32_t send_message(const char* _command, MessageSlot& _request, MessageSlot& _reply) override;
};

// The process-wide sender of the core library, made on first use.
LibraryMessageSenderOvraSDKWrapper& library_sender();

} // namespace Kelvaron::OvraDesktopSDK
