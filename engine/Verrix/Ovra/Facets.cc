/*
 * Keeps groups of named fields in message values and turns them into the messages to send. A facet
 * either owns its slot or borrows one; Core::facet makes children through the factory registry and
 * attaches them to the Core's own slot, so their writes land in one shared object. build_message
 * works on a deep copy and leaves the facet's value as it was. The registry has its own lock,
 * while facets and their slots have none here, so callers must serialise access to them.
 */
#include "Verrix/Ovra/Facets.hh"

#include "Platform/Clock.hh"

#include <mutex>

namespace Kelvaron::OvraDesktopSDK::Facet {

Base::Base(MessageSlot* _slot, bool _own) { attach(_slot, _own); }

// The copy owns its slot even when _other merely borrows one, so it does not depend on the
// lifetime of the original's owner.
Base::Base(const Base& _other)
{
    value_slot_ = new MessageSlot(_other.value_slot_ != nullptr ? deep_copy(*_other.value_slot_) : MessageSlot());
    owns_value_ = true;
}

Base::~Base()
{
    if (owns_value_)
        delete value_slot_;
}

MessageSlot Base::build_message(const MessageSlot& _extra) const
{
    MessageSlot message = value_slot_ != nullptr ? deep_copy(*value_slot_) : MessageSlot();
    if (!is_empty(_extra))
        merge(message, _extra, false);
    return message;
}

void Base::clear_fields()
{
    if (value_slot_ == nullptr || !*value_slot_)
        return;
    // The underscore is part of the prefix: "user" removes "user_id" but leaves "username". In a
    // slot shared with a Core this keeps the other facets' members in place.
    const std::string prefix = std::string(name()) + "_";
    for (const SdkString& key : member_keys(*value_slot_)) {
        if (key.text().compare(0, prefix.size(), prefix) == 0)
            erase_member(*value_slot_, key.text());
    }
}

void Base::attach(MessageSlot* _slot, bool _own)
{
    // Must come before the delete below: for an owned slot, freeing it first would leave _slot
    // dangling just as it is copied or referred to.
    if (_slot != nullptr && _slot == value_slot_)
        return;
    if (_own && _slot == nullptr && value_slot_ != nullptr)
        return;
    if (owns_value_)
        delete value_slot_;
    value_slot_ = nullptr;
    owns_value_ = false;
    if (_own) {
        value_slot_ = new MessageSlot(_slot != nullptr ? deep_copy(*_slot) : MessageSlot());
        owns_value_ = true;
    } else {
        value_slot_ = _slot;
    }
}

MessageSlot& Base::slot()
{
    if (value_slot_ == nullptr) {
        value_slot_ = new MessageSlot();
        owns_value_ = true;
    }
    return *value_slot_;
}

void Base::set_member(std::string_view _key, const MessageSlot& _value)
{
    MessageSlot& own = slot();
    if (_value)
        copy_into(member(own, _key), _value);
    else
        erase_member(own, _key);
}

void Base::set_member(std::string_view _key, MessageSlot&& _value)
{
    MessageSlot& own = slot();
    if (_value)
        member(own, _key) = std::move(_value);
    else
        erase_member(own, _key);
}

Core::~Core()
{
    // Sub-facets first: they may refer to this facet's slot.
    child_facets_.reset();
}

MessageSlot Core::build_message(const MessageSlot& _extra) const
{
    // The order of the merges sets the precedence, since a merge fills in missing members: the
    // Core's value first, then the children, then _extra. Children get an empty extra so that
    // _extra is merged once, at the end.
    MessageSlot message = value_slot_ != nullptr ? deep_copy(*value_slot_) : MessageSlot();
    MessageSlot names;
    if (child_facets_) {
        for (const auto& [facet_name, facet] : *child_facets_) {
            // A sub-facet that shares this facet's value has nothing more to add.
            if (facet->value_slot() != value_slot_)
                merge(message, facet->build_message(shared_empty_slot()), false);
            element(names, -1) = make_string_value(facet->name());
        }
    }
    if (!is_empty(_extra))
        merge(message, _extra, false);
    // Written after all merges, so the list reflects the actual children and not a "facets" member
    // that came in with _extra.
    copy_into(member(message, "facets"), names);
    return message;
}

std::unique_ptr<Base> Core::clone() const
{
    auto copy = std::make_unique<Core>();
    // facet calls slot() before it stores a child, so a Core that never had a value has no
    // children to copy.
    if (value_slot_ == nullptr)
        return copy;
    copy->attach(value_slot_, true);
    if (child_facets_) {
        copy->child_facets_ = std::make_unique<std::map<SdkString, std::unique_ptr<Base>>>();
        // Each child clone owns a deep copy instead of borrowing the new Core's slot, so
        // build_message on the copy takes the branch that merges the children's messages.
        for (const auto& [facet_name, facet] : *child_facets_)
            copy->child_facets_->emplace(facet_name, facet->clone());
    }
    return copy;
}

Base* Core::facet(const SdkString& _name, int _mode)
{
    if (!child_facets_)
        child_facets_ = std::make_unique<std::map<SdkString, std::unique_ptr<Base>>>();
    const auto found = child_facets_->find(_name);
    if (found != child_facets_->end()) {
        if (_mode == REMOVE) {
            // The child's fields live in the Core's slot, so erasing the child alone would leave
            // them in the message. They are cleared while the child can still supply its name.
            found->second->clear_fields();
            child_facets_->erase(found);
            return nullptr;
        }
        return found->second.get();
    }
    if (_mode != FIND_OR_CREATE)
        return nullptr;
    std::unique_ptr<Base> made;
    {
        // Held for the lookup and the factory call, because facet_factories fills its map on first
        // use.
        std::lock_guard<ClientLock> guard(registry_lock());
        const auto& factories = facet_factories();
        const auto factory = factories.find(_name.text());
        if (factory != factories.end())
            made = factory->second();
    }
    if (!made)
        return nullptr;
    // slot() makes the Core's value if there is none, so the child has something to borrow. The
    // returned pointer belongs to the map and is valid until REMOVE or the Core's destruction.
    made->attach(&slot(), false);
    Base* result = made.get();
    child_facets_->emplace(_name, std::move(made));
    return result;
}

void Core::set_scope(int _scope)
{
    // The letter of each scope number 1 to 39.
    static const char letters[] = "SEFDISEFNTOXIVALSEFNUAOPCDUOASCECCCUDIJ";
    static_assert(sizeof letters == 40);
    // Scope 1 gives "S", 4 gives "D" and 39 gives "J"; 0 and 40 give empty text. Several numbers
    // share a letter (1, 6 and 17 are all "S"), so the number cannot be recovered from the letter.
    const std::string letter = _scope >= 1 && _scope <= 39 ? std::string(1, letters[_scope - 1]) : std::string();
    set_member("scope", make_string_value(letter));
}

MessageSlot Content::build_message(const MessageSlot& _extra) const
{
    MessageSlot message = value_slot_ != nullptr ? deep_copy(*value_slot_) : MessageSlot();
    // Measured at the moment of building: with start_tick 5000 and a current tick of 12500 the
    // length is 7500. Only -1 means unset, so a start tick of 0 counts.
    if (start_tick != -1) {
        MessageSlot& length = member(member(message, "content_meta"), "document_editing_length_ms");
        length = make_number_value(static_cast<double>(tick_count_ms() - start_tick));
    }
    if (!is_empty(_extra))
        merge(message, _extra, false);
    return message;
}

void Component::set_attribute(const SdkString* _group, const SdkString* _key, const SdkString* _value)
{
    const std::string group = _group ? _group->text() : std::string();
    MessageSlot& own = slot();
    // Without a key the whole group goes, whatever _value holds.
    if (!_key || _key->text().empty()) {
        erase_member(own, group);
        return;
    }
    if (_value) {
        member(member(own, group), _key->text()) = make_string_value(_value->text());
        return;
    }
    MessageSlot& attributes = member(own, group);
    erase_member(attributes, _key->text());
    // An emptied group is dropped, so the message does not carry an empty object.
    if (count(attributes) == 0)
        erase_member(own, group);
}

void Component::set_attributes(const std::map<SdkString, SdkStringPtr>& _attributes)
{
    // Clears the old attributes one by one, then sets the new ones. A null value in _attributes
    // becomes a removal of a key, so that key is simply left out of the result.
    const SdkString group("component_attributes");
    for (const auto& existing : member_texts(find_member(slot(), group.text())))
        set_attribute(&group, &existing.first, nullptr);
    for (const auto& [key, value] : _attributes)
        set_attribute(&group, &key, value.get());
}

// The division drops the fraction, so 1999999 ns is tick 1. Use ticks for differences; they are
// not a time of day.
std::int64_t tick_count_ms() { return Platform::monotonic_ns() / 1000000; }

ClientLock& registry_lock()
{
    static ClientLock lock;
    return lock;
}

const std::map<std::string, Factory>& facet_factories()
{
    static std::map<std::string, Factory> factories;
    // The emptiness test and the filling are separate steps, hence the rule to hold registry_lock.
    // A name not listed here makes Core::facet return null.
    if (factories.empty()) {
        factories.emplace("component", [] { return std::make_unique<Component>(); });
        factories.emplace("content", [] {
            auto content = std::make_unique<Content>();
            content->start_tick = -1;
            return content;
        });
        factories.emplace("operation", [] { return std::make_unique<Operation>(); });
        factories.emplace("user", [] { return std::make_unique<User>(); });
        factories.emplace("entitlement", [] { return std::make_unique<Entitlement>(); });
        factories.emplace("product", [] { return std::make_unique<Product>(); });
        factories.emplace("device", [] { return std::make_unique<Device>(); });
        factories.emplace("geo", [] { return std::make_unique<Geo>(); });
        factories.emplace("http", [] { return std::make_unique<Http>(); });
        factories.emplace("browser", [] { return std::make_unique<Browser>(); });
    }
    return factories;
}

} // namespace Kelvaron::OvraDesktopSDK::Facet
