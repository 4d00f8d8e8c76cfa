// The engine's usage session: introduces the engine to the analytics client once (Initialize with the
// Product facet "Verrix" 15.0) and then reports each tracked exported call as a usage event
// "VERRIX.W.USAGE" before it runs and an outcome event "VERRIX.W.OUTCOME" after it. Tracking never
// changes an Outcome; the client's return codes only reach the (silent) log hook.
#pragma once

#include "Verrix/Base/Outcome.hh"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ovra_wrap {

struct product_info
{
    std::string product_line_name;
    std::string product_release_id;
    std::string product_master_id;
    std::string product_build_id;
    std::string product_id_provider;
};

// ("Verrix", 15, 0) gives "Verrix", "15.0", "Verrix15.0", "Verrix15.0", "upi1".
product_info make_product_info(const char* _product, std::int32_t _major, std::int32_t _minor);

class session
{
public:
    virtual ~session() = default;
    // Called once before initialisation with `settings`; does nothing here.
    virtual void configure(std::map<int, std::string>& _settings) {}
    // Receives every log line of the session; does nothing here.
    virtual void log_message(const std::string& _line) {}
    virtual void reserved_hook() {}

    std::map<int, std::string> settings;
    std::int32_t environment = 0;
    std::string session_id;
    bool initialized = false;
    product_info product;
    std::string envcode;
};

} // namespace ovra_wrap

namespace Verrix::Ovra {

using Properties = std::vector<std::pair<std::string, std::string>>;

class Session : public ovra_wrap::session
{
public:
    // Builds the product info and initialises; `initialized` tells whether the session can be used.
    Session();
    ~Session() override = default;

    void initialize(const ovra_wrap::product_info& _product);
    // The two events of a tracked call. Each builds its own property list, so calls on several threads
    // do not share one.
    void track_usage(const char* _function);
    void track_outcome(const Outcome& _outcome);
    // Sends one event (a Core facet with its "component" sub-facet); returns the client's code.
    std::int32_t track_event(const std::string& _session_id, const char* _event, const Properties& _properties);

    static const char* error_name(std::int32_t _code);

    Properties properties;
};

// Runs `_call` exactly once and returns its Outcome unchanged; unless the option
// `disable_ovra_tracking` is on, the process-wide session reports the call around it. Nothing raised
// inside tracking reaches the caller.
Outcome track_usage(const char* _function, const std::function<Outcome()>& _call);

} // namespace Verrix::Ovra
