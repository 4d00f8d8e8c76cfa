/*
 * Builds, reads, edits and copies trees of message values, where a node owns its children through
 * unique pointers and a null pointer means absent. The writing lookups create what they miss,
 * while the reading ones hand back one shared empty slot, so lookups can be chained without null
 * checks. A node can carry members, elements, text and a number at once, and members go before
 * elements when it is counted. The text holder helpers and the recursive client lock are here as
 * well.
 */
#include "Verrix/Ovra/Message.hh"

#include "Platform/Process.hh"

#include <cmath>

namespace Kelvaron::OvraDesktopSDK {

std::unique_ptr<SdkString> SdkString::make(const char* _text)
{
    return _text == nullptr ? nullptr : std::make_unique<SdkString>(_text);
}

void assign(SdkStringPtr& _holder, const char* _text)
{
    if (_text == nullptr) {
        _holder.reset();
        return;
    }
    // An existing holder is reused, so a pointer to the SdkString stays valid across a non-null
    // assignment.
    if (!_holder)
        _holder = std::make_unique<SdkString>();
    _holder->assign(_text);
}

const char* c_text(const SdkStringPtr& _holder) { return _holder ? _holder->c_str() : nullptr; }

// Two absent texts still give a present, empty holder, so the result is not null.
SdkStringPtr concatenate(const SdkStringPtr& _a, const SdkStringPtr& _b)
{
    return std::make_unique<SdkString>((_a ? _a->text() : std::string()) + (_b ? _b->text() : std::string()));
}

bool sdk_less(const SdkStringPtr& _a, const SdkStringPtr& _b)
{
    static const SdkString empty;
    return (_a ? *_a : empty) < (_b ? *_b : empty);
}

// The children sit in unique pointers, so deep_copy calls this constructor again for each present
// child, as deep as the tree goes. Absent children stay absent.
MessageValue::MessageValue(const MessageValue& _other)
    : kind(_other.kind), number(_other.number), text(_other.text)
{
    elements.reserve(_other.elements.size());
    for (const MessageSlot& slot : _other.elements)
        elements.push_back(deep_copy(slot));
    for (const auto& [key, slot] : _other.members)
        members.emplace(key, deep_copy(slot));
}

MessageSlot make_empty_value() { return std::make_unique<MessageValue>(); }

MessageSlot make_string_value(const char* _text) { return make_string_value(std::string(_text != nullptr ? _text : "")); }

MessageSlot make_string_value(std::string _text)
{
    MessageSlot value = make_empty_value();
    value->kind = MessageValue::STRING;
    value->text = std::move(_text);
    return value;
}

MessageSlot make_number_value(double _number)
{
    MessageSlot value = make_empty_value();
    value->kind = MessageValue::NUMBER;
    value->number = _number;
    return value;
}

MessageSlot make_boolean_value(bool _value)
{
    MessageSlot value = make_empty_value();
    value->kind = MessageValue::BOOLEAN;
    value->number = _value ? 1.0 : 0.0;
    return value;
}

const MessageSlot& shared_empty_slot()
{
    static const MessageSlot empty;
    return empty;
}

MessageSlot& member(MessageSlot& _slot, std::string_view _key)
{
    if (!_slot)
        _slot = make_empty_value();
    // An earlier kind is replaced, but text, number and elements stay: a string value given a
    // member keeps its text.
    _slot->kind = MessageValue::CONTAINER;
    auto found = _slot->members.find(_key);
    if (found == _slot->members.end())
        found = _slot->members.emplace(std::string(_key), MessageSlot()).first;
    return found->second;
}

// A missing key and a key whose slot is absent look the same to the caller.
const MessageSlot& find_member(const MessageSlot& _slot, std::string_view _key)
{
    if (!_slot)
        return shared_empty_slot();
    const auto found = _slot->members.find(_key);
    return found == _slot->members.end() ? shared_empty_slot() : found->second;
}

MessageSlot& element(MessageSlot& _slot, int _index)
{
    if (!_slot)
        _slot = make_empty_value();
    // With two elements, index 1 returns the second, while index 7 appends a third at position 2
    // without padding. An append may move the vector's storage, so references from earlier calls
    // must not be used after it.
    if (_index >= 0 && static_cast<size_t>(_index) < _slot->elements.size())
        return _slot->elements[static_cast<size_t>(_index)];
    _slot->kind = MessageValue::CONTAINER;
    _slot->elements.emplace_back();
    return _slot->elements.back();
}

const MessageSlot& find_element(const MessageSlot& _slot, int _index)
{
    if (_index < 0 || !_slot)
        return shared_empty_slot();
    // Members, when there are any, also cap the index: with one member and three elements, index 0
    // is found and index 2 is a miss. The second test covers more members than elements.
    if (_index < count(_slot) && static_cast<size_t>(_index) < _slot->elements.size())
        return _slot->elements[static_cast<size_t>(_index)];
    return shared_empty_slot();
}

bool erase_member(MessageSlot& _slot, std::string_view _key)
{
    bool removed = false;
    if (_slot) {
        const auto found = _slot->members.find(_key);
        if (found != _slot->members.end()) {
            _slot->members.erase(found);
            removed = true;
        }
    }
    // Tested even when the key was not found, so a value holding only text or a number is freed
    // too while the result is false.
    if (_slot && count(_slot) == 0)
        _slot.reset();
    return removed;
}

int count(const MessageSlot& _slot)
{
    if (!_slot)
        return 0;
    return static_cast<int>(!_slot->members.empty() ? _slot->members.size() : _slot->elements.size());
}

bool is_empty(const MessageSlot& _slot)
{
    if (!_slot)
        return true;
    // A boolean is judged by its number alone, so false counts as empty, like a number 0 or an
    // empty text.
    if (_slot->kind == MessageValue::BOOLEAN)
        return _slot->number == 0.0;
    // A number that is not a number counts as non-zero.
    return _slot->members.empty() && _slot->elements.empty() && _slot->text.empty() && _slot->number == 0.0;
}

void copy_into(MessageSlot& _target, const MessageSlot& _source)
{
    _target.reset();
    _target = deep_copy(_source);
}

std::string text_of(const MessageSlot& _slot) { return _slot ? _slot->text : std::string(); }

// Reads only the text field: a number or container parsed from JSON gives an empty text, not its
// printed form.
SdkStringPtr sdk_text_of(const MessageSlot& _slot)
{
    return _slot ? std::make_unique<SdkString>(_slot->text) : nullptr;
}

MessageSlot member_names(const MessageSlot& _slot)
{
    MessageSlot names = make_empty_value();
    names->kind = MessageValue::CONTAINER;
    if (_slot) {
        for (const auto& entry : _slot->members)
            names->elements.push_back(make_string_value(entry.first));
    }
    return names;
}

// With target {a:1} and source {a:2, b:3}, no overwrite gives {a:1, b:3} and false; overwrite
// gives {a:2, b:3} and true. The source's elements, text and number are taken over only when the
// target is absent.
bool merge(MessageSlot& _target, const MessageSlot& _source, bool _overwrite)
{
    if (!_source)
        return true;
    if (!_target) {
        _target = deep_copy(_source);
        return true;
    }
    bool all = true;
    for (const auto& [key, slot] : _source->members) {
        if (_overwrite || _target->members.find(key) == _target->members.end()) {
            copy_into(member(_target, key), slot);
        } else {
            all = false;
        }
    }
    return all;
}

std::set<SdkString> member_keys(const MessageSlot& _slot)
{
    std::set<SdkString> keys;
    if (_slot) {
        for (const auto& entry : _slot->members)
            keys.emplace(entry.first);
    }
    return keys;
}

std::vector<SdkStringPtr> element_texts(const MessageSlot& _slot)
{
    std::vector<SdkStringPtr> texts;
    if (_slot) {
        for (const MessageSlot& slot : _slot->elements)
            texts.push_back(sdk_text_of(slot));
    }
    return texts;
}

std::map<SdkString, SdkStringPtr> member_texts(const MessageSlot& _slot)
{
    std::map<SdkString, SdkStringPtr> texts;
    if (_slot) {
        for (const auto& [key, slot] : _slot->members)
            texts.emplace(SdkString(key), sdk_text_of(slot));
    }
    return texts;
}

SdkStringPtr to_json_sdk_text(const MessageSlot& _slot)
{
    return _slot ? std::make_unique<SdkString>(to_json_text(_slot)) : nullptr;
}

void ClientLock::lock()
{
    mutex_.lock();
    // Only the outermost lock records the owner; depth_ needs no atomic because it is touched only
    // while the mutex is held.
    if (depth_ == 0)
        owner_.store(Platform::thread_id(), std::memory_order_relaxed);
    ++depth_;
}

void ClientLock::unlock()
{
    if (--depth_ <= 0) {
        depth_ = 0;
        // Cleared before the mutex is released; afterwards it could wipe the id just stored by the
        // next owner.
        owner_.store(0, std::memory_order_relaxed);
    }
    mutex_.unlock();
}

// Relaxed order is enough: a thread's own id is stored and cleared by that thread, so a stale
// value from another thread cannot match the caller.
bool ClientLock::owned_by_caller() const { return owner_.load(std::memory_order_relaxed) == Platform::thread_id(); }

} // namespace Kelvaron::OvraDesktopSDK
