// Message trees, their JSON text and the event facets.
#include "Verrix/Ovra/Facets.hh"
#include "Verrix/Ovra/Message.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using namespace Kelvaron::OvraDesktopSDK;

// Deep equality of two trees (kind, number, text, elements, members).
bool same_value(const MessageSlot& _a, const MessageSlot& _b)
{
    // A null slot equals only another null slot, and returning here keeps the dereferences below
    // off null pointers.
    if (!_a || !_b)
        return !_a && !_b;
    // The sizes are compared before the contents because the loop below indexes _b's elements with
    // _a's positions. Equal member counts also make the one-way key lookup enough: once each key
    // of _a is found in _b, _b has no room for an extra one.
    if (_a->kind != _b->kind || _a->text != _b->text || _a->elements.size() != _b->elements.size() ||
        _a->members.size() != _b->members.size())
        return false;
    // NaN compares unequal even to itself, so two NaN numbers are accepted explicitly.
    if (!(_a->number == _b->number || (std::isnan(_a->number) && std::isnan(_b->number))))
        return false;
    for (size_t k = 0; k < _a->elements.size(); ++k) {
        if (!same_value(_a->elements[k], _b->elements[k]))
            return false;
    }
    for (const auto& [key, slot] : _a->members) {
        const auto other = _b->members.find(key);
        if (other == _b->members.end() || !same_value(slot, other->second))
            return false;
    }
    return true;
}

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. The caller
// therefore gets the slot even after a failed parse.
MessageSlot parsed(const std::string& _text)
{
    MessageSlot slot;
    EXPECT_TRUE(parse_message(_text, slot)) << _text;
    return slot;
}

// Table-driven: each row points at a slot declared above the table, so those slots have to outlive
// it.
TEST(OvraMessage, JsonTextOfValues)
{
    // Holds a member and an element at the same time. The expected text shows only the member, so
    // "lost" must not appear.
    MessageSlot both = make_empty_value();
    member(both, "m") = make_number_value(1);
    element(both, -1) = make_string_value("lost");
    MessageSlot nested;
    // Members are added in the order o, a, e, while the expected text lists a, e, o. The inner
    // member() call creates the slot that the outer call then fills.
    member(member(nested, "o"), "k") = make_string_value("v");
    element(member(nested, "a"), -1) = make_boolean_value(true);
    // Index -1 appends. Nothing is assigned to the new slot, so it stays absent and is written as
    // the second list entry, null.
    element(member(nested, "a"), -1);
    member(nested, "e") = make_string_value("");
    MessageSlot container = make_empty_value();
    // The kind is set by hand to get a container without members or elements. It is written as {},
    // unlike the plain empty value, which gives null.
    container->kind = MessageValue::CONTAINER;
    MessageSlot nan_boolean = make_boolean_value(false);
    // Overwrites the number behind a false boolean. The text is expected to turn from false to
    // true, so the number field decides what is written.
    nan_boolean->number = std::nan("");

    struct Case
    {
        const char* what;
        const MessageSlot* value;
        const char* text;
    };
    const MessageSlot absent;
    const MessageSlot integral = make_number_value(12345.0);
    const MessageSlot half = make_number_value(0.5);
    const MessageSlot negative = make_number_value(-3.0);
    const MessageSlot no = make_boolean_value(false);
    const MessageSlot empty = make_empty_value();
    const MessageSlot empty_string = make_string_value("");
    const MessageSlot quoted = make_string_value("a\"b\\\n");
    const MessageSlot infinite = make_number_value(INFINITY);
    const Case cases[] = {
        {"absent", &absent, "null"},
        {"integral number", &integral, "12345"},
        {"fraction", &half, "0.5"},
        {"negative integer", &negative, "-3"},
        {"false boolean", &no, "false"},
        {"NaN boolean", &nan_boolean, "true"},
        {"empty value", &empty, "null"},
        {"empty container", &container, "{}"},
        {"empty string", &empty_string, "\"\""},
        {"escaped string", &quoted, "\"a\\\"b\\\\\\n\""},
        {"infinite number", &infinite, "null"},
        {"members win over elements", &both, "{\n    \"m\": 1\n}"},
        {"nested, in key order", &nested,
         "{\n    \"a\": [\n        true,\n        null\n    ],\n    \"e\": \"\",\n    \"o\": {\n        \"k\": \"v\"\n    }\n}"},
    };
    // The row's label is printed on failure, since the two texts alone would not tell which slot
    // was used.
    for (const Case& c : cases)
        EXPECT_EQ(to_json_text(*c.value), c.text) << c.what;
}

TEST(OvraMessage, ParseOfTheTextGivesTheValueBack)
{
    // The tree mixes each kind of value with a nested object, a list and a two-byte UTF-8
    // character. 0.25 has an exact binary form, so the exact number comparison in same_value holds
    // after the round trip.
    MessageSlot value;
    member(value, "_pid") = make_number_value(4321);
    member(value, "reset") = make_boolean_value(true);
    member(value, "text") = make_string_value("h\xC3\xA9");
    member(value, "half") = make_number_value(0.25);
    member(member(value, "object"), "inner") = make_string_value("x");
    element(member(value, "list"), -1) = make_string_value("one");
    element(member(value, "list"), -1) = make_number_value(-7);
    EXPECT_TRUE(same_value(parsed(to_json_text(value)), value));

    // Starts with a value, so the checks below show that a failed parse replaces the old content:
    // an empty text leaves a null slot, malformed text leaves a slot of kind NONE.
    MessageSlot slot = make_string_value("old");
    EXPECT_FALSE(parse_message("", slot));
    EXPECT_FALSE(slot) << "an empty text leaves the slot absent";
    EXPECT_FALSE(parse_message("{not json", slot));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->kind, MessageValue::NONE);
    // A complete object followed by more text counts as a failure.
    EXPECT_FALSE(parse_message("{} trailing", slot));

    const MessageSlot nulls = parsed("{\"a\": null, \"b\": [null, 1], \"a\": 2}");
    EXPECT_EQ(find_member(nulls, "a")->number, 2.0) << "a later duplicate replaces the earlier value";
    ASSERT_EQ(find_member(nulls, "b")->elements.size(), 2u);
    EXPECT_FALSE(find_member(nulls, "b")->elements[0]) << "a null element is present and absent-valued";
    const MessageSlot null_member = parsed("{\"n\": null}");
    // Asks the map itself, because the slot found under "n" is absent-valued and could not show
    // that the key was kept.
    EXPECT_EQ(null_member->members.count("n"), 1u);
    EXPECT_FALSE(find_member(null_member, "n"));
}

TEST(OvraMessage, SlotOperations)
{
    MessageSlot value;
    EXPECT_TRUE(is_empty(value));
    // Compares addresses: a failed lookup returns the one shared slot and does not add a member to
    // the value.
    EXPECT_EQ(&find_member(value, "x"), &shared_empty_slot());
    MessageSlot& appended = element(value, -1);
    appended = make_string_value("first");
    EXPECT_EQ(count(value), 1);
    // The same address means that element() returns the stored slot itself, so writing through the
    // reference changes the tree.
    EXPECT_EQ(&element(value, 0), &value->elements[0]);
    // The count goes from 1 to 2, not to 6: the gap up to index 5 is not padded.
    element(value, 5);
    EXPECT_EQ(count(value), 2) << "an index past the end appends";
    // Unlike element(), find_element() does not append when the index is past the end.
    EXPECT_EQ(&find_element(value, 7), &shared_empty_slot());

    MessageSlot group;
    member(group, "only") = make_string_value("x");
    EXPECT_TRUE(erase_member(group, "only"));
    EXPECT_FALSE(group) << "removing the last member removes the value";

    // A false boolean counts as empty, while a NaN number does not.
    EXPECT_TRUE(is_empty(make_boolean_value(false)));
    EXPECT_FALSE(is_empty(make_number_value(std::nan(""))));
    EXPECT_FALSE(is_empty(make_string_value("x")));

    MessageSlot target;
    member(target, "a") = make_string_value("keep");
    MessageSlot source;
    member(source, "a") = make_string_value("other");
    member(source, "b") = make_string_value("new");
    // With false as the last argument the clashing "a" keeps the target's text, yet "b" is still
    // added. With true, "a" is overwritten as well.
    EXPECT_FALSE(merge(target, source, false));
    EXPECT_EQ(text_of(find_member(target, "a")), "keep");
    EXPECT_EQ(text_of(find_member(target, "b")), "new");
    EXPECT_TRUE(merge(target, source, true));
    EXPECT_EQ(text_of(find_member(target, "a")), "other");
    EXPECT_EQ(to_json_text(member_names(target)), "[\n    \"a\",\n    \"b\"\n]");

    SdkStringPtr absent;
    SdkStringPtr empty = SdkString::make("");
    SdkStringPtr text = SdkString::make("a");
    // An absent string and an empty one are equivalent in the order: neither is less than the
    // other.
    EXPECT_FALSE(sdk_less(absent, empty));
    EXPECT_FALSE(sdk_less(empty, absent));
    EXPECT_TRUE(sdk_less(absent, text));
    EXPECT_TRUE(SdkString("ab") < SdkString("b"));
    EXPECT_TRUE(SdkString("a") < SdkString("ab"));
    // The first byte 0xC3 is 195 and sorts after 'z' (122). Read as a signed char it would be -61
    // and sort before it.
    EXPECT_TRUE(SdkString("z") < SdkString("\xC3\xA9")) << "byte order, not signed characters";
    assign(text, nullptr);
    EXPECT_EQ(c_text(text), nullptr);
}

TEST(OvraFacets, CoreAndItsComponent)
{
    // A Core with nothing set and no sub-facets still gets a "facets" member, with the value null.
    Facet::Core bare;
    EXPECT_EQ(to_json_text(bare.build_message(shared_empty_slot())), "{\n    \"facets\": null\n}");

    Facet::Core core;
    core.set_member("type", make_string_value("C"));
    core.set_scope(25);
    // The downcast is valid only because the name asked for is "component"; facet() itself returns
    // the base type.
    auto* component = static_cast<Facet::Component*>(core.facet(SdkString("component"), Facet::Core::FIND_OR_CREATE));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->value_slot(), core.value_slot()) << "the sub-facet writes into the Core's value";
    component->set_member("component_type", make_string_value("waypoint"));
    component->set_member("component_name", make_string_value("VERRIX.W.USAGE"));
    std::map<SdkString, SdkStringPtr> attributes;
    attributes[SdkString("k2")] = SdkString::make("v2");
    attributes[SdkString("k1")] = SdkString::make("v1");
    component->set_attributes(attributes);
    EXPECT_EQ(to_json_text(core.build_message(shared_empty_slot())),
              "{\n    \"component_attributes\": {\n        \"k1\": \"v1\",\n        \"k2\": \"v2\"\n    },\n"
              "    \"component_name\": \"VERRIX.W.USAGE\",\n    \"component_type\": \"waypoint\",\n"
              "    \"facets\": [\n        \"component\"\n    ],\n    \"scope\": \"C\",\n    \"type\": \"C\"\n}");

    // A clone owns copies of everything, so changing it leaves the original alone.
    const std::unique_ptr<Facet::Base> copy = core.clone();
    // Empties the attributes through the clone's own component, which the clone must already have
    // for this call to work.
    static_cast<Facet::Component*>(static_cast<Facet::Core*>(copy.get())->facet(SdkString("component"), 0))
        ->set_attributes({});
    EXPECT_EQ(find_member(*core.value_slot(), "component_attributes")->members.size(), 2u);

    // Erasing the last attribute removes the whole member; an empty map too.
    const SdkString group("component_attributes"), k1("k1"), k2("k2");
    // A null value erases that one attribute; the other stays until it is erased too.
    component->set_attribute(&group, &k1, nullptr);
    EXPECT_EQ(count(find_member(*core.value_slot(), "component_attributes")), 1);
    component->set_attribute(&group, &k2, nullptr);
    // Counts the key in the map, so a member left behind with an absent value would also fail
    // here.
    EXPECT_EQ(core.value_slot()->get()->members.count("component_attributes"), 0u);
    // Refilled first, so that the empty map on the next line has something to remove.
    component->set_attributes(attributes);
    component->set_attributes({});
    EXPECT_EQ(core.value_slot()->get()->members.count("component_attributes"), 0u);

    // Removing the sub-facet takes its fields out of the shared value.
    component->set_attributes(attributes);
    EXPECT_EQ(core.facet(SdkString("component"), Facet::Core::REMOVE), nullptr);
    EXPECT_EQ(to_json_text(*core.value_slot()), "{\n    \"scope\": \"C\",\n    \"type\": \"C\"\n}");
    // "core" cannot be had as a sub-facet even with FIND_OR_CREATE, and plain FIND does not create
    // the missing "geo".
    EXPECT_EQ(core.facet(SdkString("core"), Facet::Core::FIND_OR_CREATE), nullptr);
    EXPECT_EQ(core.facet(SdkString("geo"), Facet::Core::FIND), nullptr);
}

TEST(OvraFacets, SubFacetNamesInByteOrderAndScopes)
{
    Facet::Core core;
    // Created in the order user, device, so the sorted list below cannot come from creation order.
    core.facet(SdkString("user"), Facet::Core::FIND_OR_CREATE);
    core.facet(SdkString("device"), Facet::Core::FIND_OR_CREATE);
    EXPECT_EQ(to_json_text(find_member(core.build_message(shared_empty_slot()), "facets")),
              "[\n    \"device\",\n    \"user\"\n]");

    const std::pair<int, const char*> scopes[] = {{1, "S"}, {2, "E"}, {3, "F"}, {4, "D"}, {5, "I"}, {9, "N"},
                                                  {10, "T"}, {12, "X"}, {14, "V"}, {16, "L"}, {21, "U"}, {24, "P"},
                                                  {25, "C"}, {28, "O"}, {29, "A"}, {39, "J"}, {0, ""}, {40, ""}};
    // One Core serves all rows, so each call has to replace the previous letter. The row for 0
    // follows 39, and its empty text shows that "J" is not kept.
    for (const auto& [number, letter] : scopes) {
        core.set_scope(number);
        EXPECT_EQ(text_of(find_member(*core.value_slot(), "scope")), letter) << number;
    }
}

TEST(OvraFacets, ContentAddsTheEditingLength)
{
    Facet::Content content;
    content.set_member("x", make_string_value("y"));
    EXPECT_EQ(content.build_message(shared_empty_slot())->members.count("content_meta"), 0u);
    // Moves the start 1500 ms into the past instead of sleeping. The upper bound below leaves room
    // for a slow machine but still rejects an absolute tick count from a machine that has been up
    // longer than a minute.
    content.start_tick = Facet::tick_count_ms() - 1500;
    const MessageSlot message = content.build_message(shared_empty_slot());
    const double length = find_member(find_member(message, "content_meta"), "document_editing_length_ms")->number;
    EXPECT_GE(length, 1500.0);
    EXPECT_LT(length, 60000.0);
    EXPECT_EQ(length, std::floor(length));

    MessageSlot extra;
    member(extra, "x") = make_string_value("ignored");
    member(extra, "z") = make_string_value("added");
    // The facet's own "x" wins over the one in extra, and "z", which it lacks, is taken over.
    const MessageSlot merged = Facet::Product(content.value_slot(), true).build_message(extra);
    EXPECT_EQ(text_of(find_member(merged, "x")), "y");
    EXPECT_EQ(text_of(find_member(merged, "z")), "added");
}

TEST(OvraFacets, RegistryIsFilledOnceUnderConcurrentUse)
{
    std::vector<std::thread> threads;
    std::atomic<int> made {0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&made] {
            // Each thread has its own Core, so the registry of factories is what the threads
            // share.
            Facet::Core core;
            for (const char* name : {"component", "content", "operation", "user", "entitlement", "product", "device",
                                     "geo", "http", "browser"}) {
                Facet::Base* facet = core.facet(SdkString(name), Facet::Core::FIND_OR_CREATE);
                // Comparing the name as well catches a factory that is registered under another
                // facet's name.
                if (facet != nullptr && std::string(facet->name()) == name)
                    ++made;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads times 10 names gives 80.
    EXPECT_EQ(made.load(), 80);
    EXPECT_EQ(Facet::facet_factories().size(), 10u);
}

} // namespace
