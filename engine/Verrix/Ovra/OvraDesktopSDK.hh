// The analytics client's entry points: Initialize starts a session with a Product facet, TrackEvent
// sends one event described by a Core facet. Both go through the process-wide sender, whose first use
// also mirrors the client configuration once. Return codes: those of LibraryMessageSender::send_message
// and of the core library; nothing is thrown for an ordinary failure.
#pragma once

#include "Verrix/Ovra/Facets.hh"
#include "Verrix/Ovra/LibraryMessageSender.hh"

#include <cstdint>

namespace Kelvaron::OvraDesktopSDK {

// The process-wide sender; its first call also runs `sync_configuration`, both once per process.
LibraryMessageSenderOvraSDKWrapper& shared_sender();

// Sends the facet's message as "Initialize". On 0 the session id slot receives the reply's "session_id"
// (absent when the reply holds none); otherwise it is left as it was.
std::int32_t Initialize(const Facet::Base& _facet, SdkStringPtr& _session_id);

// Sends the Core facet's message, with "session_id" (empty for an absent id) and, when given and not
// empty, "_moreData", as "TrackEvent". 3 for an empty message.
std::int32_t TrackEvent(const SdkString* _session_id, const Facet::Core& _core, const MessageSlot* _more_data);

} // namespace Kelvaron::OvraDesktopSDK
