// Kernel streams over the engine's standard streams, and the kernel's debug text streams.
//
// A kurvant::StreamWrapper is what a kernel callback stream calls back into; EditSeekStreamWrapper runs it
// on one std::iostream with a single cursor (the put position) for reading and writing. Errors reach the
// kernel only through `eof` and `fail`; no operation throws.
#pragma once

#include "kurvant/api.h"

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <ostream>
#include <sstream>

namespace kurvant {

class StreamWrapper
{
public:
    // Registers the kernel's stream callbacks once per process (never from two threads at once).
    StreamWrapper();
    virtual ~StreamWrapper() = default;

    virtual bool canRead() = 0;
    virtual bool canWrite() = 0;
    virtual bool canSeek() = 0;
    virtual bool eof() = 0;
    virtual bool fail() = 0;
    virtual int64_t size() = 0;
    virtual int64_t cursorPosition() = 0;
    virtual void clearError() = 0;
    virtual uint8_t readByte() = 0;
    virtual void writeByte(uint8_t _byte) = 0;
    virtual void seekInternal(int64_t _position) = 0;
    virtual void readBytes(void* _destination, int64_t _count) = 0;
    virtual void writeBytes(const void* _source, int64_t _count) = 0;
    // Called by the kernel's destroy callback before the wrapper is deleted.
    virtual void close() {}
};

// How many times this process registered the stream callbacks (1 after the first wrapper).
int stream_callback_registrations();

class EditSeekStreamWrapper : public StreamWrapper
{
public:
    explicit EditSeekStreamWrapper(std::iostream& _stream) : stream_(_stream) {}
    ~EditSeekStreamWrapper() override;

    bool canRead() override { return true; }
    bool canWrite() override { return true; }
    bool canSeek() override { return true; }
    bool eof() override;
    bool fail() override;
    int64_t size() override;
    int64_t cursorPosition() override;
    void clearError() override;
    uint8_t readByte() override;
    void writeByte(uint8_t _byte) override;
    void seekInternal(int64_t _position) override;
    void readBytes(void* _destination, int64_t _count) override;
    void writeBytes(const void* _source, int64_t _count) override;
    void close() override;

private:
    std::iostream& stream_;
};

// Holder of one kernel callback stream over a wrapper (deleted first when owned).
class CallbackStream
{
public:
    CallbackStream(StreamWrapper* _wrapper, bool _owns_wrapper) : owns_wrapper(_owns_wrapper), wrapper(_wrapper) {}
    CallbackStream(const CallbackStream&) = delete;
    CallbackStream& operator=(const CallbackStream&) = delete;
    ~CallbackStream();

    // The kernel stream, created on first call (the wrapper stays with the engine); throws a kurvant::Outcome
    // of code 16 when the kernel gives none.
    kurvant_Stream* stream();

    bool owns_wrapper;
    StreamWrapper* wrapper;
    kurvant_Stream* handle = nullptr;
};

// Destroys a held kernel stream (file streams) and leaves null.
void release_kernel_stream(kurvant_Stream*& _stream);

namespace debug {

// A string buffer whose synchronisation hands the buffered text to a callback of the kernel.
class DebugBuf : public std::stringbuf
{
public:
    explicit DebugBuf(kurvant_TextCallback _callback = nullptr) : callback_(_callback) {}

protected:
    int sync() override;

private:
    kurvant_TextCallback callback_;
};

// A text stream over its own DebugBuf.
class DebugStream : public std::ostream
{
public:
    explicit DebugStream(kurvant_TextCallback _callback) : std::ostream(nullptr), buf_(_callback) { rdbuf(&buf_); }

private:
    DebugBuf buf_;
};

// A debug stream paired with the mutex its writers on several threads take.
struct SharedDebugStream
{
    explicit SharedDebugStream(kurvant_TextCallback _callback) : stream(_callback) {}
    DebugStream stream;
    std::mutex mutex;
};

// The four process-wide debug streams, built on first use.
DebugStream& log_stream();
SharedDebugStream& shared_log_stream();
DebugStream& out_stream();
SharedDebugStream& shared_out_stream();

} // namespace debug

} // namespace kurvant
