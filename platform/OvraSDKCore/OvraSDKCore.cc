#include "OvraSDKCore.hh"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifndef OVRA_CORE_VERSION
#define OVRA_CORE_VERSION 1, 0, 0, 0
#endif

namespace {

// The version note: owner "Kelvaron", type 1, four 16-bit parts.
struct VersionNote
{
    std::uint32_t name_size;
    std::uint32_t description_size;
    std::uint32_t type;
    char name[12];
    std::uint16_t parts[4];
};
__attribute__((section(".note.kelvaron.version"), used, aligned(4)))
const VersionNote version_note = {9, 8, 1, "Kelvaron", {OVRA_CORE_VERSION}};

const char* variable(const char* _name) { return std::getenv(_name); }

std::mutex log_mutex;

void log_record(const char* _kind, const char* _name, const char* _bytes)
{
    const char* path = variable("OVRA_CORE_STANDIN_LOG");
    if (path == nullptr || path[0] == '\0')
        return;
    const std::string bytes = _bytes != nullptr ? _bytes : "";
    const std::string record =
        std::string(_kind) + " " + _name + " " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
    // One write of the whole record, so that records of several threads never interleave.
    std::lock_guard<std::mutex> guard(log_mutex);
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    size_t written = 0;
    while (written < record.size()) {
        const ssize_t got = ::write(descriptor, record.data() + written, record.size() - written);
        if (got <= 0)
            break;
        written += static_cast<size_t>(got);
    }
    ::close(descriptor);
}

std::int32_t initialization_status()
{
    const char* text = variable("OVRA_CORE_STANDIN_INIT_STATUS");
    std::int32_t status = 0;
    if (text != nullptr)
        std::from_chars(text, text + std::strlen(text), status);
    return status;
}

#if !defined(OVRA_CORE_WITHOUT_PROCESS_MESSAGE)
// The configured return code as a JSON number (its text must read back as a number).
std::string return_code_text()
{
    const char* text = variable("OVRA_CORE_STANDIN_RETURN_CODE");
    if (text == nullptr || text[0] == '\0')
        return "0";
    double number = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), number);
    if (error != std::errc() || *end != '\0')
        return "0";
    return text;
}

bool is_json(const char* _text)
{
    if (_text == nullptr)
        return false;
    rapidjson::Document document;
    document.Parse(_text);
    return !document.HasParseError();
}

char* copy_reply(const std::string& _text)
{
    char* reply = static_cast<char*>(std::malloc(_text.size() + 1));
    if (reply != nullptr)
        std::memcpy(reply, _text.c_str(), _text.size() + 1);
    return reply;
}
#endif

} // namespace

std::int32_t Initialize_OvraSDKCore()
{
    log_record("entry", "Initialize", "");
    return initialization_status();
}

std::int32_t InitializeEx_OvraSDKCore(const char* _argument)
{
    log_record("entry", "InitializeEx", _argument);
    return initialization_status();
}

void Finalize_OvraSDKCore() { log_record("entry", "Finalize", ""); }

#if !defined(OVRA_CORE_WITHOUT_PROCESS_MESSAGE)
const char* ProcessMessage_OvraSDKCore(const char* _command, const char* _request)
{
    const char* command = _command != nullptr ? _command : "";
    log_record("message", command, _request);
    if (const char* raw = variable("OVRA_CORE_STANDIN_REPLY")) {
        if (std::strcmp(raw, "(null)") == 0)
            return nullptr;
        return copy_reply(raw);
    }
    if (!is_json(_request))
        return copy_reply("{\"_returnCode\": 2}");
    std::string reply = "{\"_returnCode\": " + return_code_text();
    if (std::strcmp(command, "Initialize") == 0) {
        const bool empty = variable("OVRA_CORE_STANDIN_EMPTY_SESSION") != nullptr;
        reply += ", \"session_id\": \"" + (empty ? std::string() : "standin-session-" + std::to_string(::getpid())) + "\"";
    }
    reply += "}";
    return copy_reply(reply);
}
#endif

void FreeMessage_OvraSDKCore(const char* _reply)
{
    if (_reply == nullptr)
        log_record("entry", "FreeMessage", "null");
    std::free(const_cast<char*>(_reply));
}
