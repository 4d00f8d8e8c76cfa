// Chunk stream writing and reading.
#include "ZendaSDK/ChunkIO.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr char kMagic[8] = {'Z', 'N', 'D', 'C', 'H', 'U', 'N', 'K'};
// The stream starts with 12 bytes: the 8 magic bytes, then a 4-byte version. ToFile and ToMemory
// must write exactly this many, because checkHeader starts the first chunk read at offset 12.
constexpr std::size_t kHeaderBytes = 8 + 4;
// A chunk header is a 2-byte id followed by an 8-byte length. The length counts the payload only,
// so a chunk with 5 payload bytes takes 15 bytes in the stream.
constexpr std::size_t kChunkHeaderBytes = 2 + 8;

// Stores the low bytes of value, lowest first, whatever the byte order of the machine: 0x0102 in 2
// bytes becomes 02 01. Higher bits are dropped silently, and bytes may be at most 8, as a shift by
// 64 is undefined.
void putLE(unsigned char* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t getLE(const unsigned char* in, int bytes)
{
    std::uint64_t v = 0;
    // The widening comes before the shift: an unsigned char would promote to int, which cannot be
    // shifted by the 32 or more that an 8-byte value needs.
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(in[i]) << (8 * i);
    return v;
}

} // namespace

// ---- ISave ------------------------------------------------------------------------------------------------

struct ISave::Impl {
    std::FILE* file = nullptr;
    std::vector<char> memory;
    bool toMemory = false;
    bool failed = false;
    bool closed = false;
    std::uint64_t pos = 0;
    // Used as a stack with the innermost chunk last. EndChunk pops it, and WriteBytes refuses data
    // while it is empty.
    std::vector<std::uint64_t> open; // position of each open chunk's header

    void raw(const void* data, std::size_t n)
    {
        // After the first failure nothing more is written, so a run of writes can be tested once
        // at its end.
        if (failed || closed)
            return;
        if (toMemory) {
            const char* c = static_cast<const char*>(data);
            memory.insert(memory.end(), c, c + n);
        } else if (std::fwrite(data, 1, n, file) != n) {
            failed = true;
        }
        pos += n;
    }
    // Overwrites 8 bytes that were written earlier, then puts the file back at its end so that the
    // next raw() appends. pos stays as it is, because the stream does not grow.
    void patch(std::uint64_t at, std::uint64_t value)
    {
        unsigned char buf[8];
        putLE(buf, value, 8);
        if (toMemory) {
            std::memcpy(memory.data() + at, buf, 8);
            return;
        }
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fwrite(buf, 1, 8, file) != 8 ||
            std::fseek(file, 0, SEEK_END) != 0)
            failed = true;
    }
};

ISave::ISave() : d(std::make_unique<Impl>()) {}

ISave::~ISave() { Close(); }

// The result is never null. If the file cannot be opened, Ok() returns false and writes to the
// stream report IO_ERROR.
std::unique_ptr<ISave> ISave::ToFile(const std::string& path)
{
    std::unique_ptr<ISave> s(new ISave());
    s->d->file = std::fopen(path.c_str(), "wb");
    if (!s->d->file) {
        s->d->failed = true;
        return s;
    }
    s->d->raw(kMagic, 8);
    unsigned char v[4];
    putLE(v, kChunkFormatVersion, 4);
    s->d->raw(v, 4);
    return s;
}

std::unique_ptr<ISave> ISave::ToMemory()
{
    std::unique_ptr<ISave> s(new ISave());
    s->d->toMemory = true;
    s->d->raw(kMagic, 8);
    unsigned char v[4];
    putLE(v, kChunkFormatVersion, 4);
    s->d->raw(v, 4);
    return s;
}

bool ISave::Ok() const { return !d->failed; }

void ISave::BeginChunk(std::uint16_t id)
{
    unsigned char h[kChunkHeaderBytes];
    putLE(h, id, 2);
    // The payload size is not known yet, so a zero length holds the place until EndChunk patches
    // it.
    putLE(h + 2, 0, 8);
    // The position is saved before raw() moves pos, since EndChunk needs the start of the header.
    d->open.push_back(d->pos);
    d->raw(h, sizeof h);
}

IOResult ISave::EndChunk()
{
    if (d->open.empty() || d->failed || d->closed)
        return IO_ERROR;
    std::uint64_t at = d->open.back();
    d->open.pop_back();
    // A chunk opened at offset 12 with 5 payload bytes ends at pos 27, so 27 - 12 - 10 = 5 is
    // stored at offset 14. Headers and payloads of nested chunks count towards the parent's
    // length.
    d->patch(at + 2, d->pos - at - kChunkHeaderBytes);
    return d->failed ? IO_ERROR : IO_OK;
}

IOResult ISave::Write(const void* buf, ULONG nbytes, ULONG* nwritten)
{
    IOResult r = WriteBytes(buf, nbytes);
    if (nwritten)
        *nwritten = r == IO_OK ? nbytes : 0;
    return r;
}

IOResult ISave::WriteBytes(const void* buf, std::size_t nbytes)
{
    if (d->open.empty()) // bytes belong inside a chunk
        return IO_ERROR;
    d->raw(buf, nbytes);
    return d->failed || d->closed ? IO_ERROR : IO_OK;
}

IOResult ISave::Close()
{
    // The destructor calls Close again after an explicit call; the repeat only returns the earlier
    // result.
    if (d->closed)
        return d->failed ? IO_ERROR : IO_OK;
    while (!d->open.empty())
        EndChunk();
    if (d->file) {
        // fclose flushes what stdio still buffers, so a write error such as a full disk may appear
        // only here. The destructor drops this result, so callers that care must call Close
        // themselves.
        if (std::fclose(d->file) != 0)
            d->failed = true;
        d->file = nullptr;
    }
    d->closed = true;
    return d->failed ? IO_ERROR : IO_OK;
}

const std::vector<char>& ISave::Buffer() const { return d->memory; }

// ---- ILoad ------------------------------------------------------------------------------------------------

struct ILoad::Impl {
    std::FILE* file = nullptr;
    std::vector<char> memory;
    bool fromMemory = false;
    std::uint64_t size = 0; // total bytes
    std::uint64_t pos = 0;  // read position
    struct Open {
        std::uint16_t id;
        std::uint64_t start; // header position
        std::uint64_t end;   // payload end
    };
    std::vector<Open> open;
    std::string error;
    bool bad = false; // the header was bad: nothing can be read
    std::uint64_t filePos = 0; // where the FILE stands

    // Reads and nested opens are bounded by the innermost open chunk, or by the whole stream at
    // top level.
    std::uint64_t limit() const { return open.empty() ? size : open.back().end; }

    bool fetch(void* out, std::uint64_t at, std::size_t n)
    {
        // Written as a subtraction so that a huge n cannot overflow at + n. The first test keeps
        // size - at from wrapping.
        if (at > size || n > size - at)
            return false;
        if (fromMemory) {
            std::memcpy(out, memory.data() + at, n);
            return true;
        }
        // Reads that follow one another skip the seek.
        if (at != filePos && std::fseek(file, static_cast<long>(at), SEEK_SET) != 0)
            return false;
        filePos = at;
        std::size_t got = std::fread(out, 1, n, file);
        filePos += got;
        if (got != n) {
            // After a short read the FILE's position is not relied on. This value matches no
            // offset that passes the size test, so the next fetch has to seek.
            filePos = ~std::uint64_t(0);
            return false;
        }
        return true;
    }

    void fail(const std::string& what, std::uint64_t offset)
    {
        // Only the first error is kept, so a later failure that follows from it, or a caller's
        // SetError, cannot hide the cause.
        if (!error.empty())
            return;
        std::ostringstream s;
        s << what << " (chunk path ";
        if (open.empty())
            s << "top level";
        // Lists the open chunks from outermost to innermost, for example "chunk path
        // 0x0100/0x0200".
        for (std::size_t i = 0; i < open.size(); ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%s0x%04x", i ? "/" : "", open[i].id);
            s << buf;
        }
        s << ", byte offset " << offset << ")";
        error = s.str();
    }

    void checkHeader()
    {
        unsigned char h[kHeaderBytes];
        if (!fetch(h, 0, kHeaderBytes)) {
            bad = true;
            fail("file too short for the chunk file header", 0);
            return;
        }
        if (std::memcmp(h, kMagic, 8) != 0) {
            bad = true;
            fail("not a chunk file (wrong magic)", 0);
            return;
        }
        std::uint32_t version = static_cast<std::uint32_t>(getLE(h + 8, 4));
        // The version must match exactly; a lower number is refused just like a higher one.
        if (version != kChunkFormatVersion) {
            bad = true;
            fail("unknown chunk file version " + std::to_string(version), 8);
            return;
        }
        pos = kHeaderBytes;
    }
};

ILoad::ILoad() : d(std::make_unique<Impl>()) {}

ILoad::~ILoad()
{
    if (d->file)
        std::fclose(d->file);
}

// Never returns null. A file that cannot be opened or has a bad header gives an object with
// HasError() true, on which OpenChunk and ReadBytes fail.
std::unique_ptr<ILoad> ILoad::FromFile(const std::string& path)
{
    std::unique_ptr<ILoad> l(new ILoad());
    l->d->file = std::fopen(path.c_str(), "rb");
    if (!l->d->file) {
        l->d->bad = true;
        l->d->fail("cannot open file \"" + path + "\"", 0);
        return l;
    }
    if (std::fseek(l->d->file, 0, SEEK_END) == 0) {
        // ftell returns -1 on failure; that becomes size 0, which checkHeader then reports as a
        // file too short.
        long s = std::ftell(l->d->file);
        l->d->size = s > 0 ? static_cast<std::uint64_t>(s) : 0;
    }
    // The FILE now stands at its end while filePos still says 0. Without this the header fetch at
    // offset 0 would skip its seek and read nothing.
    l->d->filePos = ~std::uint64_t(0); // the next read seeks
    l->d->checkHeader();
    return l;
}

std::unique_ptr<ILoad> ILoad::FromMemory(std::vector<char> bytes)
{
    std::unique_ptr<ILoad> l(new ILoad());
    l->d->fromMemory = true;
    l->d->memory = std::move(bytes);
    l->d->size = l->d->memory.size();
    l->d->checkHeader();
    return l;
}


IOResult ILoad::OpenChunk()
{
    if (d->bad)
        return IO_ERROR;
    std::uint64_t lim = d->limit();
    // Running out of chunks at this level is the normal end of a loop, so no error is recorded.
    if (d->pos >= lim)
        return IO_END;
    if (static_cast<int>(d->open.size()) >= kMaxChunkDepth) {
        d->fail("chunks nested deeper than " + std::to_string(kMaxChunkDepth), d->pos);
        return IO_ERROR;
    }
    unsigned char h[kChunkHeaderBytes];
    // The header has to fit in the parent chunk, not just in the file.
    if (lim - d->pos < kChunkHeaderBytes || !d->fetch(h, d->pos, kChunkHeaderBytes)) {
        d->fail("truncated chunk header", d->pos);
        return IO_ERROR;
    }
    std::uint16_t id = static_cast<std::uint16_t>(getLE(h, 2));
    std::uint64_t len = getLE(h + 2, 8);
    std::uint64_t payload = d->pos + kChunkHeaderBytes;
    // The check above proved that 10 bytes remain, so lim - payload cannot wrap, and comparing len
    // with it avoids overflow in payload + len. With payload at 22 and lim at 30, a length of 8
    // passes and 9 fails.
    if (len > lim - payload) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "chunk 0x%04x length %llu runs past its %s", id,
                      static_cast<unsigned long long>(len), d->open.empty() ? "file" : "parent");
        d->fail(buf, d->pos);
        return IO_ERROR;
    }
    d->open.push_back({id, d->pos, payload + len});
    d->pos = payload;
    return IO_OK;
}

std::uint16_t ILoad::CurChunkID() const { return d->open.empty() ? 0 : d->open.back().id; }

IOResult ILoad::CloseChunk()
{
    if (d->open.empty())
        return IO_ERROR;
    // Jumps to the chunk's end however much was read, so a reader can skip unknown chunks and
    // unread trailing data.
    d->pos = d->open.back().end;
    d->open.pop_back();
    return IO_OK;
}

IOResult ILoad::Read(void* buf, ULONG nbytes, ULONG* nread)
{
    IOResult r = ReadBytes(buf, nbytes);
    if (nread)
        *nread = r == IO_OK ? nbytes : 0;
    return r;
}

// Reads all nbytes or reports an error, and the read position moves only on success.
IOResult ILoad::ReadBytes(void* buf, std::size_t nbytes)
{
    if (d->bad || d->open.empty()) {
        d->fail("read outside any chunk", d->pos);
        return IO_ERROR;
    }
    if (nbytes > d->limit() - d->pos) {
        d->fail("read of " + std::to_string(nbytes) + " bytes past the chunk's end", d->pos);
        return IO_ERROR;
    }
    if (!d->fetch(buf, d->pos, nbytes)) {
        d->fail("file read failed", d->pos);
        return IO_ERROR;
    }
    d->pos += nbytes;
    return IO_OK;
}

std::uint64_t ILoad::FileSize() const { return d->size; }

std::uint64_t ILoad::BytesLeft() const { return d->limit() - std::min(d->pos, d->limit()); }

// Reads a count and checks it against the bytes left before a caller sizes anything by it. With 40
// bytes left and 12 per element, 40 / 12 = 3 is the largest count accepted. An elementBytes of 0
// skips that check, and count is left alone on failure.
IOResult ILoad::ReadCount(int& count, std::size_t elementBytes)
{
    std::int32_t c = 0;
    // Saved so that the error names the offset of the count itself rather than the byte after it.
    std::uint64_t at = d->pos;
    if (ReadValue(c) != IO_OK)
        return IO_ERROR;
    if (c < 0) {
        d->fail("negative count " + std::to_string(c), at);
        return IO_ERROR;
    }
    if (elementBytes > 0 && static_cast<std::uint64_t>(c) > BytesLeft() / elementBytes) {
        d->fail("count " + std::to_string(c) + " exceeds the bytes left in the chunk", at);
        return IO_ERROR;
    }
    count = c;
    return IO_OK;
}

void ILoad::SetError(const std::string& what) { d->fail(what, d->pos); }
bool ILoad::HasError() const { return !d->error.empty(); }
const std::string& ILoad::ErrorText() const { return d->error; }
int ILoad::Depth() const { return static_cast<int>(d->open.size()); }
