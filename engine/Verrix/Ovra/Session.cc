/*
 * Wraps a tracked call in two analytics events sent through the client's entry points. The free
 * track_usage builds one session per process on first use; the constructor sends Initialize and
 * keeps the returned id, without which that function sends no events. Around the call the session
 * turns a function name, and then an Outcome, into a property list, which track_event packs into a
 * Core facet and sends under the id. Return codes end in log lines and exceptions from tracking
 * are swallowed, so the caller sees just the call's own result.
 */
#include "Verrix/Ovra/Session.hh"

#include "Verrix/Ovra/OvraDesktopSDK.hh"
#include "Verrix/Test/Options.hh"

namespace ovra_wrap {

// A null product counts as an empty name, so (nullptr, 15, 0) gives "15.0" as release, build and
// master id.
product_info make_product_info(const char* _product, std::int32_t _major, std::int32_t _minor)
{
    product_info info;
    info.product_line_name = _product != nullptr ? _product : "";
    info.product_release_id = std::to_string(_major) + "." + std::to_string(_minor);
    info.product_build_id = info.product_line_name + info.product_release_id;
    info.product_master_id = info.product_build_id;
    info.product_id_provider = "upi1";
    return info;
}

} // namespace ovra_wrap

namespace Verrix::Ovra {

namespace sdk = Kelvaron::OvraDesktopSDK;

// Virtual calls made during construction run this class's versions, so a subclass that overrides
// configure or log_message sees nothing of this first initialize.
Session::Session()
{
    initialize(ovra_wrap::make_product_info("Verrix", 15, 0));
    if (initialized)
        properties.resize(2);
}

void Session::initialize(const ovra_wrap::product_info& _product)
{
    configure(settings);
    product = _product;
    {
        sdk::Facet::Product facet;
        // The table points into `product`, not at the parameter, so `product` has to be assigned
        // before the values are read.
        const std::pair<const char*, const std::string*> fields[] = {
            {"product_line_name", &product.product_line_name},
            {"product_release_id", &product.product_release_id},
            {"product_master_id", &product.product_master_id},
            {"product_build_id", &product.product_build_id},
            {"product_id_provider", &product.product_id_provider},
        };
        for (const auto& [key, value] : fields)
            facet.set_member(key, sdk::make_string_value(*value));
        sdk::SdkStringPtr returned_id = std::make_unique<sdk::SdkString>();
        const std::int32_t code = sdk::Initialize(facet, returned_id);
        log_message(std::string("OvraDesktopSDK::Initialize return: ") + error_name(code));
        // Code 0 alone is not enough: the slot is null when the reply holds no id, and an id can
        // also be empty. Both count as failure, and the error line then names the success code.
        if (code != 0 || !returned_id || returned_id->text().empty()) {
            log_message(std::string("Ovra error: ") + error_name(code));
        } else {
            session_id = returned_id->text();
            initialized = true;
            log_message("OvraDesktopSDK session_id = " + session_id);
        }
    }
    if (!initialized)
        log_message("Couldn't initialize Ovra session");
    // Widened to 64 bits before the multiplication, so a large environment cannot overflow.
    // Environment 0 gives "1", 2 gives "201"; the code is set even when initialisation failed.
    envcode = std::to_string(static_cast<std::int64_t>(environment) * 100 + 1);
}

void Session::track_usage(const char* _function)
{
    const Properties event {{"VERRIX.A.USAGE.envcode", envcode},
                            {"VERRIX.A.USAGE.function", _function != nullptr ? _function : ""}};
    track_event(session_id, "VERRIX.W.USAGE", event);
}

void Session::track_outcome(const Outcome& _outcome)
{
    const Properties event {{"VERRIX.A.OUTCOME.envcode", envcode}, {"VERRIX.A.OUTCOME.message", _outcome.error_message()}};
    track_event(session_id, "VERRIX.W.OUTCOME", event);
}

std::int32_t Session::track_event(const std::string& _session_id, const char* _event, const Properties& _properties)
{
    sdk::Facet::Core core;
    core.set_member("type", sdk::make_string_value("C"));
    core.set_scope(25);
    // The cast relies on the core facet making a Component under this name. With a null result the
    // event is still sent, just without its component details.
    auto* component = static_cast<sdk::Facet::Component*>(
        core.facet(sdk::SdkString("component"), sdk::Facet::Core::FIND_OR_CREATE));
    if (component != nullptr) {
        component->set_member("component_type", sdk::make_string_value("waypoint"));
        component->set_member("component_name", sdk::make_string_value(_event));
        // Keyed by name, so a property listed twice keeps its last value, although both are
        // logged.
        std::map<sdk::SdkString, sdk::SdkStringPtr> attributes;
        for (const auto& [key, value] : _properties) {
            log_message("event name: " + key + ", event value: " + value);
            attributes[sdk::SdkString(key)] = std::make_unique<sdk::SdkString>(value);
        }
        component->set_attributes(attributes);
    }
    const sdk::SdkString id(_session_id);
    const std::int32_t code = sdk::TrackEvent(&id, core, nullptr);
    log_message(std::string("track_event_raw return message: ") + error_name(code));
    return code;
}

const char* Session::error_name(std::int32_t _code)
{
    static const char* const names[] = {
        "OVRA_SDK_ERR_SUCCESS",          "OVRA_SDK_ERR_CANNOT_LOAD_LIB",    "OVRA_SDK_ERR_INVALID_MESSAGE",
        "OVRA_SDK_ERR_INVALID_ARGUMENTS", "OVRA_SDK_ERR_OPT_OUT",            "OVRA_SDK_ERR_EMPTY_USER_INFO",
        "OVRA_SDK_ERR_SETUSERINFORMATION", "OVRA_SDK_ERR_INTERNAL_ERROR",   "OVRA_SDK_ERR_NOT_SUPPORTED",
        "OVRA_SDK_ERR_NO_COLLECTION",     "OVRA_SDK_ERR_NOT_READY",
    };
    // The bounds must follow the table, which has eleven names for the codes 0 to 10.
    if (_code < 0 || _code > 10)
        return "OVRA_SDK_ERROR_CODE_??";
    return names[_code];
}

namespace {

// The process-wide session, built on first use (a failed build is retried by the next call).
Session& the_session()
{
    // The language lets one thread build the static while other first callers wait for it.
    static Session session;
    return session;
}

} // namespace

Outcome track_usage(const char* _function, const std::function<Outcome()>& _call)
{
    // Tested before the session is touched, so with tracking off not even Initialize is sent.
    if (Options::disable_ovra_tracking)
        return _call();
    Session* session = nullptr;
    try {
        session = &the_session();
        if (session->initialized)
            session->track_usage(_function);
    } catch (...) {
        // Tracking is never allowed to change the call: an exception inside it only drops the events.
    }
    // Runs outside both try blocks: an exception from the call itself reaches the caller, and no
    // outcome event follows.
    const Outcome outcome = _call();
    if (session != nullptr && session->initialized) {
        try {
            session->track_outcome(outcome);
        } catch (...) {
        }
    }
    return outcome;
}

} // namespace Verrix::Ovra
