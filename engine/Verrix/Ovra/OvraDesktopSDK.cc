/*
 * Carries out the client's Initialize and TrackEvent commands by turning a facet into a message
 * tree and passing it to the process-wide sender. The first command also creates that sender and
 * syncs the configuration, under a lock, before anything is sent.
 */
#include "Verrix/Ovra/OvraDesktopSDK.hh"

#include "Verrix/Ovra/Configuration.hh"

namespace Kelvaron::OvraDesktopSDK {

namespace {

// The sender lock, made while the engine library is loaded.
ClientLock& sender_lock()
{
    static ClientLock lock;
    return lock;
}
[[maybe_unused]] ClientLock& sender_lock_at_load = sender_lock();

std::atomic<bool> sender_ready {false};

} // namespace

LibraryMessageSenderOvraSDKWrapper& shared_sender()
{
    // The flag is set only after both steps return, so other threads wait on the lock until the
    // configuration is synced.
    run_once_under_lock(sender_ready, sender_lock(), [] {
        library_sender();
        sync_configuration();
    });
    return library_sender();
}

std::int32_t Initialize(const Facet::Base& _facet, SdkStringPtr& _session_id)
{
    LibraryMessageSenderOvraSDKWrapper& sender = shared_sender();
    MessageSlot request = _facet.build_message(shared_empty_slot());
    MessageSlot reply;
    const std::int32_t code = sender.send_message("Initialize", request, reply);
    request.reset();
    // On failure the caller's session id is left untouched; on success without that member it
    // becomes absent.
    if (code == 0)
        _session_id = sdk_text_of(find_member(reply, "session_id"));
    return code;
}

std::int32_t TrackEvent(const SdkString* _session_id, const Facet::Core& _core, const MessageSlot* _more_data)
{
    MessageSlot message = _core.build_message(shared_empty_slot());
    // Must come before session_id is added, since the message would no longer be empty.
    if (is_empty(message))
        return OVRA_SDK_ERR_INVALID_ARGUMENTS;
    member(message, "session_id") = make_string_value(_session_id != nullptr ? _session_id->text() : std::string());
    if (_more_data != nullptr && count(*_more_data) > 0)
        copy_into(member(message, "_moreData"), *_more_data);
    MessageSlot reply;
    return shared_sender().send_message("TrackEvent", message, reply);
}

} // namespace Kelvaron::OvraDesktopSDK
