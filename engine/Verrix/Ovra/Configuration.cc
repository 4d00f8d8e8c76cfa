/*
 * Chooses the folder for the client's data, keeps a copy of the configuration file there and tells
 * the library when that copy changed. sync_configuration drives the flow: it locates the source
 * file, takes the target from sdk_data_folder and hands both to mirror_configuration, which writes
 * the reload message after the copy or removal. The chosen folder sits in a function-local static
 * with no lock of its own, so callers must already hold the sender lock.
 */
#include "Verrix/Ovra/Configuration.hh"

#include "Verrix/Ovra/FileUtils.hh"
#include "Verrix/Ovra/LibraryMessageSender.hh"
#include "Verrix/Ovra/Message.hh"

#include "Platform/Process.hh"

#include <mutex>

namespace Kelvaron::OvraDesktopSDK {

namespace {

std::wstring ovrasdk_folder(const std::wstring& _base)
{
    // An empty base stays empty; joining onto it would give the relative path "Kelvaron/OVRASDK".
    return _base.empty() ? std::wstring() : join_path(join_path(_base, L"Kelvaron"), L"OVRASDK");
}

// The data folder, computed once (only ever written under the sender lock, on first use).
std::wstring& data_folder_buffer()
{
    static std::wstring folder;
    return folder;
}

} // namespace

std::wstring choose_data_folder(bool _as_root, const std::wstring& _roaming, const std::wstring& _program_data)
{
    std::wstring folder = ovrasdk_folder(_as_root ? _program_data : _roaming);
    // can_write is also false for an empty path, so an unknown roaming folder falls back to
    // _program_data as well.
    if (!can_write(folder))
        folder = ovrasdk_folder(_program_data);
    return folder;
}

std::wstring sdk_data_folder(const char* _file_name)
{
    std::wstring& folder = data_folder_buffer();
    // Empty doubles as "not chosen yet": if neither folder could be determined, the next call
    // tries again.
    if (folder.empty())
        folder = choose_data_folder(Platform::effective_user_is_root(), known_path(1, false), known_path(2, false));
    return _file_name != nullptr ? join_path(folder, to_wide(_file_name)) : folder;
}

bool can_write(const std::wstring& _path)
{
    std::wstring path = _path;
    // Climbs to the nearest existing entry: for "/a/b/c" with only "/a" present, the probe is made
    // in "/a".
    while (!path.empty()) {
        if (path_exists(path)) {
            const std::wstring folder = is_folder(path) ? path : parent_folder(path);
            const std::wstring probe = probe_file_path(folder);
            // The probe holds its own name because save_file reports failure when there are no
            // bytes to write.
            const std::string content = to_utf8(probe.substr(probe.find_last_of(L'/') + 1));
            const bool saved = save_file(probe, content.data(), static_cast<std::int64_t>(content.size()), nullptr);
            if (saved)
                remove_file(probe);
            return saved;
        }
        // parent_folder("/") is "/" again, which would loop forever without this check.
        const std::wstring parent = parent_folder(path);
        if (parent == path)
            return false;
        path = parent;
    }
    return false;
}

std::wstring message_file_path()
{
    const std::wstring roaming = known_path(1, false);
    if (roaming.empty())
        return std::wstring();
    return join_path(join_path(ovrasdk_folder(roaming), L"JSON"), L"InternalMessage.json.user");
}

std::string reload_message_text()
{
    MessageSlot message;
    member(message, "_command") = make_string_value("InternalMessage");
    member(message, "_msg") = make_string_value("ReloadConfig");
    member(message, "_pid") = make_number_value(static_cast<double>(Platform::process_id()));
    member(message, "reset") = make_boolean_value(true);
    return to_json_text(message);
}

bool mirror_configuration(const std::wstring& _source, const std::wstring& _mirror, const std::wstring& _message_file)
{
    if (path_exists(_source)) {
        const std::string source_text = read_text_file(_source);
        if (source_text == read_text_file(_mirror))
            return false;
        copy_file(_source, _mirror);
    } else {
        if (!path_exists(_mirror))
            return false;
        if (is_folder(_mirror))
            remove_folder(_mirror);
        else
            remove_file(_mirror);
    }
    if (_message_file.empty())
        return false;
    const std::string text = reload_message_text();
    return save_file(_message_file, text.data(), static_cast<std::int64_t>(text.size()), L".saving");
}

void sync_configuration()
{
    std::wstring source;
    {
        // Finds the file as the library is found; a data file, so no trust check, and nothing is loaded.
        LibraryMessageSender finder(CONFIGURATION_FILE, nullptr, false);
        source = finder.find_library_folder(true);
    }
    // With an empty folder the mirror path would be the bare file name, relative to the current
    // directory.
    if (sdk_data_folder().empty())
        return;
    mirror_configuration(source, sdk_data_folder(CONFIGURATION_FILE), message_file_path());
}

} // namespace Kelvaron::OvraDesktopSDK
