// The block container of the stand-in kernel's scene files: "KVSCENE" and a version, then blocks of
// {tag value (u32), length (u64), bytes}, little-endian. A container over a reading stream reads and checks
// every block at creation; one over a writing stream writes the header at creation and appends blocks.
#include "Internal.hh"

#include <cstring>
#include <string>

using namespace kurvant_impl;

namespace {

constexpr char MAGIC[8] = {'K', 'V', 'S', 'C', 'E', 'N', 'E', 0};
constexpr uint32_t VERSION = 1;
// Four tag bytes plus eight length bytes; the payload starts right after them.
constexpr int64_t BLOCK_HEADER = 12;

struct Block
{
    uint32_t tag = 0;
    std::vector<uint8_t> data;
};

} // namespace

// A container either reads or writes for its whole life. Reading uses the stream during creation
// only, since the blocks are held in memory afterwards; a writing container uses it on each
// saveData, so the stream must outlive those calls.
struct kurvant_FnSaveLoad
{
    kurvant_Stream* stream = nullptr; // not owned
    bool writes = false;
    std::vector<Block> blocks; // of a reading container
    uint32_t written = 0;      // blocks appended by a writing container
};

namespace {

// A zero count succeeds without touching the stream, so an empty block never hands its possibly
// null data pointer to stream_read.
bool read_exact(kurvant_Stream* _stream, void* _data, int64_t _count)
{
    return _count == 0 || stream_read(_stream, _data, _count) == _count;
}

bool read_blocks(kurvant_FnSaveLoad& _c)
{
    char magic[8];
    uint8_t version[4];
    if (stream_remaining(_c.stream) < int64_t(sizeof magic + sizeof version) || !read_exact(_c.stream, magic, 8) ||
        std::memcmp(magic, MAGIC, 8) != 0 || !read_exact(_c.stream, version, 4) || get_u32(version) != VERSION)
        return false;
    // The stream must end exactly on a block boundary: one to eleven leftover bytes fail the whole
    // read, while zero blocks after the version is a valid file.
    for (int64_t left = stream_remaining(_c.stream); left > 0; left = stream_remaining(_c.stream)) {
        uint8_t header[BLOCK_HEADER];
        if (left < BLOCK_HEADER || !read_exact(_c.stream, header, BLOCK_HEADER))
            return false;
        const uint64_t length = get_u64(header + 4);
        // The check above keeps left - BLOCK_HEADER from going negative, so the cast holds.
        // Testing before the resize means a false length cannot trigger a huge allocation: with
        // left 20, a length of 9 is refused because 8 bytes remain.
        if (length > uint64_t(left - BLOCK_HEADER))
            return false;
        Block b;
        b.tag = get_u32(header);
        b.data.resize(length);
        if (!read_exact(_c.stream, b.data.data(), int64_t(length)))
            return false;
        _c.blocks.push_back(std::move(b));
    }
    return true;
}

} // namespace

namespace kurvant_impl {

const std::vector<uint8_t>* container_block(const kurvant_FnSaveLoad* _container, uint32_t _index)
{
    if (!_container || _container->writes || _index >= _container->blocks.size())
        return nullptr;
    // The pointer refers into the container, so it is valid until the container is destroyed.
    return &_container->blocks[_index].data;
}

} // namespace kurvant_impl

extern "C" {

kurvant_FnSaveLoad* kurvant_createFnSaveLoad(kurvant_Stream* _stream)
{
    if (!_stream || kurvant_isStreamBad(_stream))
        return nullptr;
    auto* c = new kurvant_FnSaveLoad;
    c->stream = _stream;
    c->writes = stream_is_writer(_stream);
    if (c->writes) {
        std::vector<uint8_t> header(MAGIC, MAGIC + 8);
        put_u32(header, VERSION);
        if (stream_write(_stream, header.data(), int64_t(header.size())) != int64_t(header.size())) {
            delete c;
            return nullptr;
        }
    } else if (!read_blocks(*c)) {
        delete c;
        return nullptr;
    }
    return c;
}

void kurvant_destroyFnSaveLoad(kurvant_FnSaveLoad* _container) { delete _container; }

uint32_t kurvant_FnSaveLoad_blockCount(const kurvant_FnSaveLoad* _container)
{
    if (!_container)
        return 0;
    // The count of a writing container is for information only; blockType and getBlock refuse such
    // a container at every index.
    return _container->writes ? _container->written : uint32_t(_container->blocks.size());
}

uint32_t kurvant_FnSaveLoad_blockType(const kurvant_FnSaveLoad* _container, uint32_t _index)
{
    if (!_container || _container->writes || _index >= _container->blocks.size())
        return 0;
    return _container->blocks[_index].tag;
}

uint32_t kurvant_FnSaveLoad_tagValue(const char* _tag)
{
    // FNV-1a of the text; 0 is kept for "no block".
    uint32_t h = 2166136261u;
    // Hashing bytes as unsigned keeps the value the same whether or not char is signed. A null tag
    // is hashed as empty text.
    for (const char* p = _tag ? _tag : ""; *p; ++p)
        h = (h ^ uint8_t(*p)) * 16777619u;
    return h == 0 ? 1 : h;
}

bool kurvant_FnSaveLoad_getBlock(const kurvant_FnSaveLoad* _container, uint32_t _index, kurvant_Stream* _stream)
{
    if (!_container || _container->writes || _index >= _container->blocks.size() || !_stream)
        return false;
    const std::vector<uint8_t>& d = _container->blocks[_index].data;
    // An empty block succeeds without writing anything.
    return d.empty() || stream_write(_stream, d.data(), int64_t(d.size())) == int64_t(d.size());
}

uint8_t kurvant_FnSaveLoad_saveData(kurvant_FnSaveLoad* _container, const void* _data, uint64_t _length,
                                    const char* _tag)
{
    constexpr uint8_t SUCCESS = 1, FAILED = 16;
    // The last test is needed because the stream takes signed counts. A null pointer is accepted
    // when the length is zero.
    if (!_container || !_container->writes || !_tag || (!_data && _length > 0) || _length > uint64_t(INT64_MAX))
        return FAILED;
    std::vector<uint8_t> header;
    put_u32(header, kurvant_FnSaveLoad_tagValue(_tag));
    put_u64(header, _length);
    if (stream_write(_container->stream, header.data(), BLOCK_HEADER) != BLOCK_HEADER)
        return FAILED;
    if (_length > 0 && stream_write(_container->stream, _data, int64_t(_length)) != int64_t(_length))
        return FAILED;
    // Counted only after both header and payload went out. A 5-byte payload takes 17 bytes in the
    // stream.
    ++_container->written;
    return SUCCESS;
}

} // extern "C"
