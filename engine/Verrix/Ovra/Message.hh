// The analytics client's message trees: `MessageValue` nodes held through owning `MessageSlot`s, their
// JSON text, the client's text holder `SdkString` and its recursive lock `ClientLock`.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvaron::OvraDesktopSDK {

// A UTF-8 text, handled through an owning pointer (`SdkStringPtr`); a null pointer is an absent text.
class SdkString
{
public:
    SdkString() = default;
    explicit SdkString(std::string _text) : text_(std::move(_text)) {}

    // Null for a null C text.
    static std::unique_ptr<SdkString> make(const char* _text);

    const char* c_str() const { return text_.c_str(); }
    const std::string& text() const { return text_; }
    void assign(std::string _text)
    {
        text_ = std::move(_text);
        wide_.clear();
    }

    // Byte order over the shorter length, then the shorter text first.
    bool operator<(const SdkString& _other) const { return text_ < _other.text_; }
    bool operator==(const SdkString& _other) const { return text_ == _other.text_; }

private:
    std::string text_;
    std::wstring wide_;
};
using SdkStringPtr = std::unique_ptr<SdkString>;

// Assigns a C text to a holder: a null text frees it (absent afterwards).
void assign(SdkStringPtr& _holder, const char* _text);
// The narrow text, null when absent.
const char* c_text(const SdkStringPtr& _holder);
// A new holder with both texts (absent ones read as empty).
SdkStringPtr concatenate(const SdkStringPtr& _a, const SdkStringPtr& _b);
// The holders' order: absent and empty are equal and less than any other text.
bool sdk_less(const SdkStringPtr& _a, const SdkStringPtr& _b);

struct MessageValue;
using MessageSlot = std::unique_ptr<MessageValue>;

struct MessageValue
{
    enum Kind : std::int32_t
    {
        NONE = 0,
        CONTAINER = 1,
        STRING = 2,
        NUMBER = 3,
        BOOLEAN = 4
    };

    std::int32_t kind = NONE;
    double number = 0.0;
    std::string text;
    std::vector<MessageSlot> elements;
    std::map<std::string, MessageSlot, std::less<>> members; // byte order of the keys

    MessageValue() = default;
    MessageValue(const MessageValue& _other); // deep
    MessageValue& operator=(const MessageValue&) = delete;
};

MessageSlot make_empty_value();
MessageSlot make_string_value(const char* _text); // null gives an empty text
MessageSlot make_string_value(std::string _text);
MessageSlot make_number_value(double _number);
MessageSlot make_boolean_value(bool _value);

// The process-wide empty slot that read-only lookups return on a miss; always absent.
const MessageSlot& shared_empty_slot();

// Member `_key`, created (absent) when missing; an absent slot first gets an empty value, whose kind
// becomes CONTAINER.
MessageSlot& member(MessageSlot& _slot, std::string_view _key);
// Member `_key`, or the shared empty slot.
const MessageSlot& find_member(const MessageSlot& _slot, std::string_view _key);
// Element `_index` when it exists; any other index (-1 included) appends an absent element.
MessageSlot& element(MessageSlot& _slot, int _index);
const MessageSlot& find_element(const MessageSlot& _slot, int _index);
// Removes member `_key`; a value left without members and elements is freed (the slot becomes absent).
bool erase_member(MessageSlot& _slot, std::string_view _key);

// Number of members when there are any, else of elements; 0 for an absent value.
int count(const MessageSlot& _slot);
bool is_empty(const MessageSlot& _slot);
void copy_into(MessageSlot& _target, const MessageSlot& _source);
inline void free_slot(MessageSlot& _slot) { _slot.reset(); }
inline MessageSlot deep_copy(const MessageSlot& _source)
{
    return _source ? std::make_unique<MessageValue>(*_source) : MessageSlot();
}

// The value's text (empty for an absent value), or as a holder (absent for an absent value).
std::string text_of(const MessageSlot& _slot);
SdkStringPtr sdk_text_of(const MessageSlot& _slot);

// An array of the member keys, in key order.
MessageSlot member_names(const MessageSlot& _slot);
// Copies the source's members into the target (all with `_overwrite`, else only missing ones); true when
// no member was skipped. An absent target becomes a copy of the source.
bool merge(MessageSlot& _target, const MessageSlot& _source, bool _overwrite);

// Readers of the facets.
std::set<SdkString> member_keys(const MessageSlot& _slot);
std::vector<SdkStringPtr> element_texts(const MessageSlot& _slot);
std::map<SdkString, SdkStringPtr> member_texts(const MessageSlot& _slot);

// The pretty-printed JSON text (four spaces per level, members in key order); "null" for an absent
// value. Numbers equal to a 64-bit integer are written without fraction; a non-finite number as null.
std::string to_json_text(const MessageSlot& _slot);
SdkStringPtr to_json_sdk_text(const MessageSlot& _slot);

// Parses standard JSON into `_slot` (its previous value freed). An empty text leaves it absent; a parse
// error leaves an empty value. JSON null members and elements are present with an absent slot. True on
// success.
bool parse_message(std::string_view _text, MessageSlot& _slot);

// A recursive process lock that knows its owner and depth.
class ClientLock
{
public:
    void lock();
    void unlock();
    bool owned_by_caller() const;

private:
    std::recursive_mutex mutex_;
    std::atomic<std::int64_t> owner_ {0};
    int depth_ = 0;
};

// Runs `_first_use` once for the process (per flag), under `_lock`, for whichever thread gets there
// first; later callers only read the flag.
template <typename F>
void run_once_under_lock(std::atomic<bool>& _done, ClientLock& _lock, F&& _first_use)
{
    if (_done.load(std::memory_order_acquire))
        return;
    std::lock_guard<ClientLock> guard(_lock);
    if (_done.load(std::memory_order_relaxed))
        return;
    _first_use();
    _done.store(true, std::memory_order_release);
}

} // namespace Kelvaron::OvraDesktopSDK
