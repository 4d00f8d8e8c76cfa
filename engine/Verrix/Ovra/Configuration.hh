// The client's data folder, its writability probe, and the one-time mirror of the core library's
// configuration file "ovradesktopsdk.env" with the "ReloadConfig" message file that tells the library
// the mirror changed.
//
// Data folder: <roaming application data>/Kelvaron/OVRASDK (under <program data> when the process runs
// as root, or when the user's folder cannot be written). Message file: <roaming application
// data>/Kelvaron/OVRASDK/JSON/InternalMessage.json.user, always.
#pragma once

#include <string>

namespace Kelvaron::OvraDesktopSDK {

inline constexpr const char* CONFIGURATION_FILE = "ovradesktopsdk.env";

// The process's data folder (computed once), joined with `_file_name` (UTF-8) when one is given.
std::wstring sdk_data_folder(const char* _file_name = nullptr);
// The data folder for the given folders: under `_program_data` for root, else under `_roaming` unless
// that cannot be written.
std::wstring choose_data_folder(bool _as_root, const std::wstring& _roaming, const std::wstring& _program_data);
// Whether a file can be made in the folder `_path` (or in its nearest existing ancestor); the probe file
// is removed again.
bool can_write(const std::wstring& _path);
// The message file's path in the roaming application-data folder.
std::wstring message_file_path();
// The message file's text for this process.
std::string reload_message_text();

// Mirrors `_source` into `_mirror` when their texts differ (removes the mirror when the source is gone),
// and then writes the reload message to `_message_file`. True when the message file was written.
bool mirror_configuration(const std::wstring& _source, const std::wstring& _mirror, const std::wstring& _message_file);

// Once per process, under the sender lock: the configuration file found where the core library is
// searched, mirrored into the data folder.
void sync_configuration();

} // namespace Kelvaron::OvraDesktopSDK
