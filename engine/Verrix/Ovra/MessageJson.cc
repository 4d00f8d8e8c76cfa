// The JSON text of message values and the parsing of replies, over RapidJSON.
#include "Verrix/Ovra/Message.hh"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <cstring>

namespace Kelvaron::OvraDesktopSDK {

namespace {

using Allocator = rapidjson::MemoryPoolAllocator<>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;

constexpr size_t POOL_CHUNK = 64 * 1024;
// Starting size of the output buffer in bytes; RapidJSON enlarges it as needed.
constexpr size_t TEXT_CAPACITY = 256;

// A string that refers to the value's text (the document does not outlive the value).
Value text_value(const std::string& _text)
{
    return Value(rapidjson::StringRef(_text.data(), static_cast<rapidjson::SizeType>(_text.size())));
}

void write_number(double _number, Value& _out)
{
    // RapidJSON's writer by default refuses NaN and infinities and would stop in the middle of the
    // text, so they become null first.
    if (!std::isfinite(_number)) {
        _out.SetNull();
        return;
    }
    // Exactly representable as a 64-bit integer (the range check keeps the conversion defined).
    if (_number >= -9223372036854775808.0 && _number < 9223372036854775808.0 &&
        _number == static_cast<double>(static_cast<std::int64_t>(_number))) {
        // 3.0 is written as 3, while 2.5 fails the round trip through the integer and goes out as
        // a double. The upper bound is exclusive because 2^63 itself does not fit the signed type.
        _out.SetInt64(static_cast<std::int64_t>(_number));
        return;
    }
    _out.SetDouble(_number);
}

// The filled facet decides the JSON type, in the order members, elements, text; the kind matters
// only when all three are empty. A node with both members and elements therefore loses its
// elements in the output.
void to_json(const MessageSlot& _slot, Value& _out, Allocator& _allocator)
{
    if (!_slot) {
        _out.SetNull();
        return;
    }
    const MessageValue& value = *_slot;
    if (!value.members.empty()) {
        _out.SetObject();
        for (const auto& [key, member] : value.members) {
            Value converted;
            to_json(member, converted, _allocator);
            // AddMember moves the converted value and leaves it null, which is why a fresh one is
            // made for each member.
            _out.AddMember(text_value(key), converted, _allocator);
        }
        return;
    }
    if (!value.elements.empty()) {
        _out.SetArray();
        for (const MessageSlot& element : value.elements) {
            Value converted;
            to_json(element, converted, _allocator);
            _out.PushBack(converted, _allocator);
        }
        return;
    }
    if (!value.text.empty()) {
        _out = text_value(value.text);
        return;
    }
    switch (value.kind) {
    case MessageValue::NONE:
        _out.SetNull();
        break;
    case MessageValue::CONTAINER:
        // Arrays and objects share this kind, so an empty array that was parsed is written back as
        // {}.
        _out.SetObject();
        break;
    case MessageValue::STRING:
        _out.SetString("", 0);
        break;
    case MessageValue::BOOLEAN:
        _out.SetBool(value.number != 0.0 || std::isnan(value.number));
        break;
    default:
        write_number(value.number, _out);
        break;
    }
}

// The text of a JSON string up to its first NUL.
std::string c_string(const Value& _value) { return std::string(_value.GetString()); }

MessageSlot value_from_json(const Value& _json)
{
    MessageSlot value = make_empty_value();
    if (_json.IsObject()) {
        value->kind = MessageValue::CONTAINER;
        for (auto it = _json.MemberBegin(); it != _json.MemberEnd(); ++it) {
            // For a duplicate key the last value wins: {"a":1,"a":2} gives 2. Keys are cut at a
            // NUL, so two different keys can also meet here.
            MessageSlot& slot = value->members[c_string(it->name)];
            slot = it->value.IsNull() ? MessageSlot() : value_from_json(it->value);
        }
    } else if (_json.IsArray()) {
        value->kind = MessageValue::CONTAINER;
        for (auto it = _json.Begin(); it != _json.End(); ++it)
            value->elements.push_back(it->IsNull() ? MessageSlot() : value_from_json(*it));
    } else if (_json.IsString()) {
        value->kind = MessageValue::STRING;
        value->text = c_string(_json);
    } else if (_json.IsNumber()) {
        value->kind = MessageValue::NUMBER;
        // Integers become doubles too, so beyond 2^53 they may be rounded: 9007199254740993 is
        // kept as 9007199254740992.
        value->number = _json.GetDouble();
    } else if (_json.IsBool()) {
        value->kind = MessageValue::BOOLEAN;
        value->number = _json.GetBool() ? 1.0 : 0.0;
    }
    return value;
}

} // namespace

std::string to_json_text(const MessageSlot& _slot)
{
    // Small messages fit the first block on the stack; larger ones grow in chunks of 64 KiB.
    char first_block[4096];
    Allocator allocator(first_block, sizeof first_block, POOL_CHUNK);
    Value root;
    // The JSON tree only points at the strings of _slot, so the message must stay unchanged until
    // Accept has written the text.
    to_json(_slot, root, allocator);
    rapidjson::StringBuffer buffer(nullptr, TEXT_CAPACITY);
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    root.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool parse_message(std::string_view _text, MessageSlot& _slot)
{
    _slot.reset();
    if (_text.empty())
        return false;
    // Set before parsing so that a parse error leaves a present, empty value, unlike an empty
    // text. The text "null" succeeds and gives a value of kind NONE.
    _slot = make_empty_value();
    // The reply is taken up to its first NUL, as the library hands it over.
    const std::string text(_text.data(), strnlen(_text.data(), _text.size()));
    char first_block[4096];
    Allocator allocator(first_block, sizeof first_block, POOL_CHUNK);
    Document document(&allocator);
    document.Parse(text.c_str());
    if (document.HasParseError())
        return false;
    _slot = value_from_json(document);
    return true;
}

} // namespace Kelvaron::OvraDesktopSDK
