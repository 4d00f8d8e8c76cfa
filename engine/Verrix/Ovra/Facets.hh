// Event facets: named groups of fields over a message value. A Core facet holds sub-facets made by name
// (`Core::facet`); a sub-facet writes straight into the Core's own value, so one message object carries
// the members of all of them. `build_message` turns a facet into the message value that is sent.
#pragma once

#include "Verrix/Ovra/Message.hh"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Kelvaron::OvraDesktopSDK::Facet {

class Base
{
public:
    // With `_own`: a new owned slot holding a deep copy of `_slot`'s value (absent for a missing or
    // absent slot); otherwise the facet refers to `_slot` (none when null).
    Base(MessageSlot* _slot = nullptr, bool _own = false);
    Base(const Base& _other); // an owned deep copy
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    // The facet's message value: a deep copy of its value with `_extra`'s members merged in where
    // missing (a non-empty `_extra` only).
    virtual MessageSlot build_message(const MessageSlot& _extra) const;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<Base> clone() const = 0;
    // Removes every member whose key begins with the facet's name and "_".
    virtual void clear_fields();

    // Frees the owned slot, then takes `_slot` as construction does (nothing changes for the slot the
    // facet already refers to, or for an owned attach without slot while the facet has one).
    void attach(MessageSlot* _slot, bool _own);
    // The facet's slot, made (owned, absent) on first use.
    MessageSlot& slot();
    // Sets a member to a deep copy of `_value`; an absent value removes the member.
    void set_member(std::string_view _key, const MessageSlot& _value);
    // The same for a value made for the purpose: it is moved in instead of copied.
    void set_member(std::string_view _key, MessageSlot&& _value);

    MessageSlot* value_slot() const { return value_slot_; }
    bool owns_value() const { return owns_value_; }

protected:
    MessageSlot* value_slot_ = nullptr;
    bool owns_value_ = false;
};

class Core : public Base
{
public:
    enum FacetMode : int
    {
        FIND = 0,
        FIND_OR_CREATE = 1,
        REMOVE = 2
    };

    using Base::Base;
    Core(const Core&) = delete;
    ~Core() override;

    // The message: the Core's value, the messages of sub-facets that do not share it, `_extra`, and
    // "facets": the sub-facets' names in name order (absent-valued without sub-facets).
    MessageSlot build_message(const MessageSlot& _extra) const override;
    const char* name() const override { return "core"; }
    std::unique_ptr<Base> clone() const override;

    // The sub-facet `_name` (FIND), made by the registry when missing (FIND_OR_CREATE), or removed with
    // its fields (REMOVE, returns null). Null for a name the registry does not know.
    Base* facet(const SdkString& _name, int _mode);
    // "scope": the scope number's letter (empty text outside 1 to 39).
    void set_scope(int _scope);

private:
    std::unique_ptr<std::map<SdkString, std::unique_ptr<Base>>> child_facets_;
};

class Product : public Base
{
public:
    using Base::Base;
    const char* name() const override { return "product"; }
    std::unique_ptr<Base> clone() const override { return std::make_unique<Product>(*this); }
};

class Content : public Base
{
public:
    using Base::Base;
    MessageSlot build_message(const MessageSlot& _extra) const override;
    const char* name() const override { return "content"; }
    std::unique_ptr<Base> clone() const override { return std::make_unique<Content>(*this); }

    // Millisecond tick of the start of editing; -1 when unset.
    std::int64_t start_tick = -1;
};

class Component : public Base
{
public:
    using Base::Base;
    const char* name() const override { return "component"; }
    std::unique_ptr<Base> clone() const override { return std::make_unique<Component>(*this); }

    // Sets `_key` of the object member `_group` to `_value`'s text; an absent value removes it (and the
    // group when it is left empty); an absent or empty key removes the whole group.
    void set_attribute(const SdkString* _group, const SdkString* _key, const SdkString* _value);
    // Replaces "component_attributes" by the texts of `_attributes` (none: the member is removed).
    void set_attributes(const std::map<SdkString, SdkStringPtr>& _attributes);
};

#define OVRA_PLAIN_FACET(Class, text)                                                                      \
    class Class : public Base                                                                              \
    {                                                                                                      \
    public:                                                                                                \
        using Base::Base;                                                                                  \
        const char* name() const override { return text; }                                                \
        std::unique_ptr<Base> clone() const override { return std::make_unique<Class>(*this); }            \
    };
OVRA_PLAIN_FACET(Geo, "geo")
OVRA_PLAIN_FACET(Http, "http")
OVRA_PLAIN_FACET(Browser, "browser")
OVRA_PLAIN_FACET(Entitlement, "entitlement")
OVRA_PLAIN_FACET(User, "user")
OVRA_PLAIN_FACET(Device, "device")
OVRA_PLAIN_FACET(Operation, "operation")
#undef OVRA_PLAIN_FACET

// The current millisecond tick count of the monotonic clock.
std::int64_t tick_count_ms();

using Factory = std::function<std::unique_ptr<Base>()>;
// The registry of the sub-facets a Core facet can make, by name (filled on first use). Read it only
// under `registry_lock`.
const std::map<std::string, Factory>& facet_factories();
ClientLock& registry_lock();

} // namespace Kelvaron::OvraDesktopSDK::Facet
