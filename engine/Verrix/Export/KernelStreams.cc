/*
 * Lets the kernel read and write the engine's standard streams through callbacks, and offers
 * output streams whose text goes to kernel callbacks. Building the first wrapper registers a set
 * of plain functions with the kernel; each gets the wrapper back as an untyped pointer and
 * forwards to its virtual method. A holder creates the kernel stream over that wrapper on first
 * use and releases it at the end. The iostream wrapper treats the put position as its one cursor,
 * so a read starts there and moves it on afterwards. The debug streams collect text until a flush
 * and then hand it over.
 */
#include "Verrix/Export/KernelStreams.hh"

#include "Verrix/Export/KernelOutcome.hh"

#include <atomic>
#include <istream>
#include <string>

namespace kurvant {

namespace {

std::atomic<int> registrations{0};

// The cast is valid only if the kernel was given a StreamWrapper pointer, not one to a derived
// class; CallbackStream::stream passes its member of exactly that type.
StreamWrapper* wrapper_of(void* _w) { return static_cast<StreamWrapper*>(_w); }

void register_stream_callbacks()
{
    kurvant_setStreamCallbacks_canRead([](void* _w) { return wrapper_of(_w)->canRead(); });
    kurvant_setStreamCallbacks_canWrite([](void* _w) { return wrapper_of(_w)->canWrite(); });
    kurvant_setStreamCallbacks_canSeek([](void* _w) { return wrapper_of(_w)->canSeek(); });
    kurvant_setStreamCallbacks_eof([](void* _w) { return wrapper_of(_w)->eof(); });
    kurvant_setStreamCallbacks_fail([](void* _w) { return wrapper_of(_w)->fail(); });
    kurvant_setStreamCallbacks_size([](void* _w) { return wrapper_of(_w)->size(); });
    kurvant_setStreamCallbacks_cursorPosition([](void* _w) { return wrapper_of(_w)->cursorPosition(); });
    kurvant_setStreamCallbacks_clearError([](void* _w) { wrapper_of(_w)->clearError(); });
    kurvant_setStreamCallbacks_readByte([](void* _w) { return wrapper_of(_w)->readByte(); });
    kurvant_setStreamCallbacks_writeByte([](void* _w, uint8_t _b) { wrapper_of(_w)->writeByte(_b); });
    kurvant_setStreamCallbacks_seekInternal([](void* _w, int64_t _p) { wrapper_of(_w)->seekInternal(_p); });
    kurvant_setStreamCallbacks_readBytes(
        [](void* _w, void* _d, int64_t _n) { wrapper_of(_w)->readBytes(_d, _n); });
    kurvant_setStreamCallbacks_writeBytes(
        [](void* _w, const void* _d, int64_t _n) { wrapper_of(_w)->writeBytes(_d, _n); });
    // Ends the wrapper's life, so a wrapper destroyed through this callback must not also be
    // deleted by an owning CallbackStream.
    kurvant_setStreamCallbacks_destroy([](void* _w) {
        StreamWrapper* w = wrapper_of(_w);
        w->close();
        delete w;
    });
    registrations.fetch_add(1);
}

} // namespace

StreamWrapper::StreamWrapper()
{
    // Registration is made once, under call_once, so two wrappers built at the same time never register
    // concurrently.
    static std::once_flag once;
    std::call_once(once, [] {
        // If the callbacks are already set, nothing is registered and the counter stays at 0.
        if (!kurvant_StreamCallbacks_set())
            register_stream_callbacks();
    });
}

int stream_callback_registrations() { return registrations.load(); }

// Flushes through the reference, so the iostream must outlive the wrapper.
EditSeekStreamWrapper::~EditSeekStreamWrapper() { stream_.flush(); }

bool EditSeekStreamWrapper::eof() { return stream_.eof(); }

bool EditSeekStreamWrapper::fail() { return stream_.fail(); } // failbit or badbit

int64_t EditSeekStreamWrapper::size()
{
    const std::streampos p = stream_.tellp();
    stream_.seekp(0, std::ios::end);
    const std::streampos e = stream_.tellp();
    // On a failed stream both tellp calls give -1, so the size is reported as 0 and the error bits
    // are cleared.
    stream_.clear();
    if (p < e)
        stream_.seekp(p);
    return e < 0 ? 0 : static_cast<int64_t>(e);
}

int64_t EditSeekStreamWrapper::cursorPosition()
{
    const std::streampos p = stream_.tellp();
    if (p < 0) {
        stream_.clear();
        return 0;
    }
    return static_cast<int64_t>(p);
}

void EditSeekStreamWrapper::clearError() { stream_.clear(); }

uint8_t EditSeekStreamWrapper::readByte()
{
    const std::streampos p = stream_.tellp();
    stream_.seekg(p);
    const int c = stream_.get();
    // A byte of 0xFF arrives as 255 and so differs from the end marker; the 0 returned at the end
    // can be told from a real zero byte only through eof or fail.
    if (c == std::char_traits<char>::eof()) {
        stream_.setstate(std::ios::eofbit | std::ios::failbit);
        return 0;
    }
    stream_.seekp(p + std::streamoff(1));
    return static_cast<uint8_t>(c);
}

void EditSeekStreamWrapper::writeByte(uint8_t _byte) { stream_.put(static_cast<char>(_byte)); }

void EditSeekStreamWrapper::seekInternal(int64_t _position) { stream_.seekp(std::streampos(_position)); }

void EditSeekStreamWrapper::readBytes(void* _destination, int64_t _count)
{
    if (!_destination)
        return;
    const std::streampos p = stream_.tellp();
    stream_.seekg(p);
    stream_.read(static_cast<char*>(_destination), _count);
    const std::streamsize got = stream_.gcount();
    const bool short_read = got < _count;
    // A short read sets failbit, and seekp does nothing on a failed stream, so the bits are
    // cleared first and set again below. With the cursor at 10, a request for 8 and 3 bytes left,
    // the cursor goes to 13 and both eof and fail are raised.
    stream_.clear();
    stream_.seekp(p + std::streamoff(got));
    if (short_read) {
        stream_.setstate(std::ios::eofbit | std::ios::failbit);
        return;
    }
    const std::streampos at = stream_.tellg();
    stream_.seekg(0, std::ios::end);
    if (stream_.tellg() == stream_.tellp())
        stream_.setstate(std::ios::eofbit);
    else
        stream_.seekg(at);
}

void EditSeekStreamWrapper::writeBytes(const void* _source, int64_t _count)
{
    if (_source)
        stream_.write(static_cast<const char*>(_source), _count);
}

void EditSeekStreamWrapper::close() { stream_.flush(); }

CallbackStream::~CallbackStream()
{
    if (owns_wrapper && wrapper)
        delete wrapper;
    wrapper = nullptr;
    release_kernel_stream(handle);
}

kurvant_Stream* CallbackStream::stream()
{
    // A failed creation leaves the handle null, so a later call tries again.
    if (!handle)
        handle = kurvant_createCallbackStream(wrapper, 0);
    if (!handle)
        throw Outcome(FAILED);
    return handle;
}

void release_kernel_stream(kurvant_Stream*& _stream)
{
    if (_stream)
        kurvant_destroyStream(_stream);
    _stream = nullptr;
}

namespace debug {

int DebugBuf::sync()
{
    // The text is copied before the buffer is emptied, and the pointer given to the callback is
    // good only during the call. Without a callback the text is dropped, so it does not pile up.
    const std::string text = str();
    str(std::string());
    if (callback_ && !text.empty())
        callback_(text.c_str());
    return 0;
}

DebugStream& log_stream()
{
    static DebugStream s(kurvant_DebugStream_getLogCallback());
    return s;
}

SharedDebugStream& shared_log_stream()
{
    // This stream has its own buffer, apart from that of log_stream. The mutex is not taken here;
    // callers lock it around their writes and flush.
    static SharedDebugStream s(kurvant_DebugStream_getLogCallback());
    return s;
}

DebugStream& out_stream()
{
    static DebugStream s(kurvant_DebugStream_getOutCallback());
    return s;
}

SharedDebugStream& shared_out_stream()
{
    static SharedDebugStream s(kurvant_DebugStream_getOutCallback());
    return s;
}

} // namespace debug

} // namespace kurvant
