// Scene chunks: a nested stream of chunks, each a 16-bit id and a length, whose payload is bytes or further
// chunks. ISave writes them, ILoad reads them back.
//
// File layout: the 8-byte magic "ZNDCHUNK", a 32-bit format version (1), then the top-level chunks. A chunk
// is its 16-bit id, its 64-bit payload length and the payload; all numbers little-endian.
//
// Files read back are untrusted: a chunk's length is checked against its parent and the file, nesting is
// limited (kMaxChunkDepth), a read past the open chunk's end reads nothing and returns IO_ERROR, and the
// first error is kept as text naming the chunk path (ids from the top, in hex) and the byte offset.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum IOResult : int { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

inline constexpr std::uint32_t kChunkFormatVersion = 1;
inline constexpr int kMaxChunkDepth = 64;

class ZENDA_API ISave {
public:
    // Writes to a file (created or truncated); Ok() is false when it cannot be opened.
    static std::unique_ptr<ISave> ToFile(const std::string& path);
    // Writes into memory; Buffer() holds the bytes after Close().
    static std::unique_ptr<ISave> ToMemory();
    ~ISave();

    bool Ok() const;
    void BeginChunk(std::uint16_t id);
    // Ends the innermost open chunk (its length is filled in). IO_ERROR without an open chunk.
    IOResult EndChunk();
    IOResult Write(const void* buf, ULONG nbytes, ULONG* nwritten);
    // Writes raw bytes of any size (the bulk arrays of a mesh).
    IOResult WriteBytes(const void* buf, std::size_t nbytes);
    template <class T>
    IOResult WriteValue(const T& v)
    {
        return WriteBytes(&v, sizeof(T));
    }
    // Ends open chunks and flushes; IO_ERROR when any write failed.
    IOResult Close();
    const std::vector<char>& Buffer() const;

private:
    ISave();
    struct Impl;
    std::unique_ptr<Impl> d;
};

class ZENDA_API ILoad {
public:
    // Reads a file; a missing file, a wrong magic or an unknown version makes every OpenChunk return IO_ERROR
    // with the reason in ErrorText().
    static std::unique_ptr<ILoad> FromFile(const std::string& path);
    static std::unique_ptr<ILoad> FromMemory(std::vector<char> bytes);
    ~ILoad();

    // Opens the next chunk inside the open chunk (or at the top level). IO_OK when opened, IO_END when the
    // parent has no more chunks, IO_ERROR on a bad header, a length past the parent or the file, or nesting
    // past kMaxChunkDepth.
    IOResult OpenChunk();
    std::uint16_t CurChunkID() const;
    // Skips the rest of the open chunk and closes it.
    IOResult CloseChunk();
    // Reads nbytes of the open chunk's payload. When fewer remain, nothing is read, *nread is 0 and the
    // result is IO_ERROR.
    IOResult Read(void* buf, ULONG nbytes, ULONG* nread);
    IOResult ReadBytes(void* buf, std::size_t nbytes);
    template <class T>
    IOResult ReadValue(T& v)
    {
        return ReadBytes(&v, sizeof(T));
    }
    // Bytes left in the open chunk (in the file at the top level).
    std::uint64_t BytesLeft() const;
    // Size of the whole file: the bound for counts whose data lies in later chunks.
    std::uint64_t FileSize() const;
    // Reads a 32-bit count and checks that count * elementBytes fits in the bytes left of the open chunk;
    // IO_ERROR (recorded) otherwise, so no allocation is made for a count the file cannot hold.
    IOResult ReadCount(int& count, std::size_t elementBytes);
    // Records an error of the caller's own (a bad value in an open chunk): the first error is kept.
    void SetError(const std::string& what);
    bool HasError() const;
    // The first error: what went wrong, the chunk path and the byte offset. Empty without error.
    const std::string& ErrorText() const;
    int Depth() const;

private:
    ILoad();
    struct Impl;
    std::unique_ptr<Impl> d;
};
