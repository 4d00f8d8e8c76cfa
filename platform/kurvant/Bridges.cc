// Container callback tables, callback and file streams, and the debug text callbacks of the stand-in kernel.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kurvant_impl;

// Carries container and stream access across a C interface by function pointers. A container table
// holds the callbacks for one container type, and the container functions call an entry only when
// table, entry and object are all non-null. Streams come in two kinds behind one handle: wrappers
// served by a single process-wide callback set, which must be complete before such a stream can be
// created, and files handled here. A writing file stream fills a temporary file, which a commit or
// the destroy call moves over the target, once. Creating a stream raises the shared stream counter
// and destroying it lowers it.
struct kurvant_ContCallbacks
{
    size_t element_size = 0;
    kurvant_ContSizeFn size = nullptr;
    kurvant_ContDataFn data = nullptr;
    kurvant_ContDataMutableFn data_mutable = nullptr;
    kurvant_ContIteratorCreateFn iterator_create = nullptr;
    kurvant_ContIteratorBeginFn iterator_begin = nullptr;
    kurvant_ContIteratorEndFn iterator_end = nullptr;
    kurvant_ContIteratorAssignFn iterator_assign = nullptr;
    kurvant_ContIteratorDestroyFn iterator_destroy = nullptr;
    kurvant_ContIteratorDerefFn iterator_deref = nullptr;
    kurvant_ContIteratorIncFn iterator_inc = nullptr;
    kurvant_ContIteratorNotEqualFn iterator_not_equal = nullptr;
    kurvant_ContReserveFn reserve = nullptr;
    kurvant_ContResizeFn resize = nullptr;
    kurvant_ContAddFn add = nullptr;
    kurvant_ContClearFn clear = nullptr;
    kurvant_ContDestroyFn destroy = nullptr;
};

namespace {

// Each slot is atomic by itself, but the set is not switched as a whole. Streams hold no copy of
// it, so a changed slot also applies to the streams that already exist.
struct StreamCallbacks
{
    std::atomic<kurvant_StreamBoolFn> can_read{nullptr}, can_write{nullptr}, can_seek{nullptr}, eof{nullptr},
        fail{nullptr};
    std::atomic<kurvant_StreamInt64Fn> size{nullptr}, cursor{nullptr};
    std::atomic<kurvant_StreamVoidFn> clear_error{nullptr}, destroy{nullptr};
    std::atomic<kurvant_StreamReadByteFn> read_byte{nullptr};
    std::atomic<kurvant_StreamWriteByteFn> write_byte{nullptr};
    std::atomic<kurvant_StreamSeekFn> seek{nullptr};
    std::atomic<kurvant_StreamReadBytesFn> read_bytes{nullptr};
    std::atomic<kurvant_StreamWriteBytesFn> write_bytes{nullptr};

    // The stream functions call their slots without a null test. They rely on this having been
    // true when the stream was created and on no slot being set back to null while streams live.
    bool complete() const
    {
        return can_read && can_write && can_seek && eof && fail && size && cursor && clear_error && destroy &&
               read_byte && write_byte && seek && read_bytes && write_bytes;
    }
};

// The set is built on first use, which C++ makes thread-safe, so setters may run before this
// file's other statics would be ready.
StreamCallbacks& stream_callbacks()
{
    static StreamCallbacks s;
    return s;
}

void text_to_stderr(const char* _text)
{
    // std::fputs must not be given null, so a null text prints nothing.
    if (_text)
        std::fputs(_text, stderr);
}

} // namespace

struct kurvant_Stream
{
    void* wrapper = nullptr;
    // When true, kurvant_destroyStream also passes the wrapper to the destroy callback.
    bool owns = false;
    std::fstream file;
    bool is_file = false;
    int mode = 0; // of a file stream: 0 reads, 1 writes
    // A file stream that writes fills `temporary` beside `target` and renames it over `target` once done.
    std::string target, temporary;
    // `failed` is never reset, and it makes finish_file discard the temporary file. `done` is set
    // by the first finish_file, whatever its result; from then on the file is closed.
    bool failed = false, done = false;
};

namespace {

// The permissions a new file gets (0666 less the process's umask, read without changing it), or those of
// the file it replaces.
mode_t file_mode(const std::string& _target)
{
    struct stat st;
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type that st_mode also holds.
    if (::stat(_target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    // Stays in force when the status file cannot be opened or has no Umask line, which gives 0644.
    mode_t mask = 022;
    // umask() reports the mask only by replacing it, and another thread creating a file at that
    // moment would get the wrong permissions.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(f);
    }
    // With a umask of 027 this is 0640.
    return 0666 & ~mask;
}

// Ends a file stream that writes: the temporary file replaces the target when nothing failed, else it goes.
bool finish_file(kurvant_Stream* _s, bool _keep)
{
    // A later call only repeats the first result, so destroying a stream after its commit does not
    // rename again.
    if (_s->done)
        return !_s->failed;
    _s->done = true;
    // Buffered bytes may fail only when they reach the disk, so the state is tested after the
    // flush and once more after the close.
    _s->file.flush();
    _keep = _keep && !_s->failed && !_s->file.fail();
    _s->file.close();
    _keep = _keep && !_s->file.fail();
    if (_keep) {
        // mkstemp creates the file readable by its owner alone. The mode is set before the rename
        // so that the target never appears with the narrower permissions.
        const mode_t mode = file_mode(_s->target);
        _keep = ::chmod(_s->temporary.c_str(), mode) == 0 &&
                std::rename(_s->temporary.c_str(), _s->target.c_str()) == 0;
    }
    if (!_keep) {
        // The target is left as it was; only the temporary file goes.
        std::remove(_s->temporary.c_str());
        _s->failed = true;
    }
    return _keep;
}

} // namespace

namespace kurvant_impl {

// Gives the whole count or 0, never a part. Null arguments, a count of 0 or less, and a stream
// that cannot be written all give 0.
int64_t stream_write(kurvant_Stream* _stream, const void* _data, int64_t _count)
{
    if (!_stream || !_data || _count <= 0)
        return 0;
    if (_stream->is_file) {
        if (_stream->mode != 1 || _stream->done)
            return 0;
        _stream->file.write(static_cast<const char*>(_data), _count);
        // Kept in the handle as well, because kurvant_isStreamBad no longer looks at the file's
        // own state once the stream is done.
        if (!_stream->file)
            _stream->failed = true;
        return _stream->file ? _count : 0;
    }
    if (!stream_callbacks().can_write.load()(_stream->wrapper))
        return 0;
    stream_callbacks().write_bytes.load()(_stream->wrapper, _data, _count);
    // Success is judged by the fail callback, so a wrapper that still reports an earlier failure
    // gives 0 here too.
    return stream_callbacks().fail.load()(_stream->wrapper) ? 0 : _count;
}

int64_t stream_read(kurvant_Stream* _stream, void* _data, int64_t _count)
{
    if (!_stream || !_data || _count <= 0)
        return 0;
    if (_stream->is_file) {
        if (_stream->mode != 0)
            return 0;
        _stream->file.read(static_cast<char*>(_data), _count);
        // A short read at the end is reported as it is: with 10 bytes left and 16 asked for, this
        // returns 10.
        return _stream->file.gcount();
    }
    if (!stream_callbacks().can_read.load()(_stream->wrapper))
        return 0;
    // The number of bytes read is taken from the cursor: a move from 100 to 140 gives 40, whatever
    // was asked for.
    const int64_t before = stream_callbacks().cursor.load()(_stream->wrapper);
    stream_callbacks().read_bytes.load()(_stream->wrapper, _data, _count);
    return stream_callbacks().cursor.load()(_stream->wrapper) - before;
}

int64_t stream_remaining(kurvant_Stream* _stream)
{
    if (!_stream)
        return 0;
    if (_stream->is_file) {
        // A read that ran past the end leaves the file in a failed state, so nothing remains after
        // it.
        if (_stream->mode != 0 || !_stream->file)
            return 0;
        // The size is found by seeking to the end, and the old position is then restored so that
        // the next read is not disturbed. At 100 in a file of 260 bytes the result is 160.
        const std::streampos at = _stream->file.tellg();
        _stream->file.seekg(0, std::ios::end);
        const std::streampos end = _stream->file.tellg();
        _stream->file.seekg(at);
        if (at < 0 || end < at || !_stream->file)
            return 0;
        return int64_t(end - at);
    }
    const int64_t size = stream_callbacks().size.load()(_stream->wrapper);
    const int64_t at = stream_callbacks().cursor.load()(_stream->wrapper);
    return size > at && at >= 0 ? size - at : 0;
}

// Lets a writer that knows its content is bad have the temporary file discarded. It must come
// before the commit, since a finished stream has already replaced its target.
void stream_mark_failed(kurvant_Stream* _stream)
{
    if (_stream)
        _stream->failed = true;
}

// A null stream, a callback stream and a reading file have nothing to commit and count as success.
// After a commit the stream takes no more writes.
bool stream_commit(kurvant_Stream* _stream)
{
    if (!_stream || !_stream->is_file || _stream->mode != 1)
        return true;
    return finish_file(_stream, true);
}

bool stream_is_writer(const kurvant_Stream* _stream)
{
    if (!_stream)
        return false;
    if (_stream->is_file)
        return _stream->mode == 1;
    // A callback stream carries no mode, so it counts as a writer when its size is 0.
    return stream_callbacks().size.load()(_stream->wrapper) == 0;
}

} // namespace kurvant_impl

extern "C" {

kurvant_ContCallbacks* kurvant_createContCallbacks(size_t _element_size)
{
    // All callbacks start out null, and the container functions treat a null entry as a call that
    // does nothing or gives 0 or null.
    auto* t = new kurvant_ContCallbacks;
    t->element_size = _element_size;
    return t;
}

void kurvant_destroyContCallbacks(kurvant_ContCallbacks* _table) { delete _table; }

#define KURVANT_SETTER(NAME, FIELD, TYPE) \
    void kurvant_setContCallbacks_##NAME(kurvant_ContCallbacks* _t, TYPE _f) \
    {                                                                      \
        if (_t)                                                            \
            _t->FIELD = _f;                                                \
    }
// The first argument is the ending of the public function's name, the second the field it fills;
// the two differ for names such as dataMutable and data_mutable. A null table is ignored.
KURVANT_SETTER(size, size, kurvant_ContSizeFn)
KURVANT_SETTER(data, data, kurvant_ContDataFn)
KURVANT_SETTER(dataMutable, data_mutable, kurvant_ContDataMutableFn)
KURVANT_SETTER(iteratorCreate, iterator_create, kurvant_ContIteratorCreateFn)
KURVANT_SETTER(iteratorBegin, iterator_begin, kurvant_ContIteratorBeginFn)
KURVANT_SETTER(iteratorEnd, iterator_end, kurvant_ContIteratorEndFn)
KURVANT_SETTER(iteratorAssign, iterator_assign, kurvant_ContIteratorAssignFn)
KURVANT_SETTER(iteratorDestroy, iterator_destroy, kurvant_ContIteratorDestroyFn)
KURVANT_SETTER(iteratorDeref, iterator_deref, kurvant_ContIteratorDerefFn)
KURVANT_SETTER(iteratorInc, iterator_inc, kurvant_ContIteratorIncFn)
KURVANT_SETTER(iteratorNotEqual, iterator_not_equal, kurvant_ContIteratorNotEqualFn)
KURVANT_SETTER(reserve, reserve, kurvant_ContReserveFn)
KURVANT_SETTER(resize, resize, kurvant_ContResizeFn)
KURVANT_SETTER(add, add, kurvant_ContAddFn)
KURVANT_SETTER(clear, clear, kurvant_ContClearFn)
KURVANT_SETTER(destroy, destroy, kurvant_ContDestroyFn)
#undef KURVANT_SETTER

size_t kurvant_Container_size(const kurvant_ContCallbacks* _t, const void* _o)
{
    // A missing table, callback or object reads as an empty container.
    return _t && _t->size && _o ? _t->size(_o) : 0;
}

const void* kurvant_Container_data(const kurvant_ContCallbacks* _t, const void* _o)
{
    return _t && _t->data && _o ? _t->data(_o) : nullptr;
}

void* kurvant_Container_dataMutable(const kurvant_ContCallbacks* _t, void* _o)
{
    return _t && _t->data_mutable && _o ? _t->data_mutable(_o) : nullptr;
}

void kurvant_Container_resize(const kurvant_ContCallbacks* _t, void* _o, size_t _n)
{
    if (_t && _t->resize && _o)
        _t->resize(_o, _n);
}

void kurvant_Container_add(const kurvant_ContCallbacks* _t, void* _o, const void* _element)
{
    if (_t && _t->add && _o && _element)
        _t->add(_o, _element);
}

void kurvant_Container_clear(const kurvant_ContCallbacks* _t, void* _o)
{
    if (_t && _t->clear && _o)
        _t->clear(_o);
}

void kurvant_Container_destroy(const kurvant_ContCallbacks* _t, void* _o)
{
    if (_t && _t->destroy && _o)
        _t->destroy(_o);
}

bool kurvant_StreamCallbacks_set(void) { return stream_callbacks().complete(); }

// Passing null to one of these setters empties its slot, and kurvant_createCallbackStream then
// refuses to make streams.
void kurvant_setStreamCallbacks_canRead(kurvant_StreamBoolFn _f) { stream_callbacks().can_read = _f; }
void kurvant_setStreamCallbacks_canWrite(kurvant_StreamBoolFn _f) { stream_callbacks().can_write = _f; }
void kurvant_setStreamCallbacks_canSeek(kurvant_StreamBoolFn _f) { stream_callbacks().can_seek = _f; }
void kurvant_setStreamCallbacks_eof(kurvant_StreamBoolFn _f) { stream_callbacks().eof = _f; }
void kurvant_setStreamCallbacks_fail(kurvant_StreamBoolFn _f) { stream_callbacks().fail = _f; }
void kurvant_setStreamCallbacks_size(kurvant_StreamInt64Fn _f) { stream_callbacks().size = _f; }
void kurvant_setStreamCallbacks_cursorPosition(kurvant_StreamInt64Fn _f) { stream_callbacks().cursor = _f; }
void kurvant_setStreamCallbacks_clearError(kurvant_StreamVoidFn _f) { stream_callbacks().clear_error = _f; }
void kurvant_setStreamCallbacks_readByte(kurvant_StreamReadByteFn _f) { stream_callbacks().read_byte = _f; }
void kurvant_setStreamCallbacks_writeByte(kurvant_StreamWriteByteFn _f) { stream_callbacks().write_byte = _f; }
void kurvant_setStreamCallbacks_seekInternal(kurvant_StreamSeekFn _f) { stream_callbacks().seek = _f; }
void kurvant_setStreamCallbacks_readBytes(kurvant_StreamReadBytesFn _f) { stream_callbacks().read_bytes = _f; }
void kurvant_setStreamCallbacks_writeBytes(kurvant_StreamWriteBytesFn _f) { stream_callbacks().write_bytes = _f; }
void kurvant_setStreamCallbacks_destroy(kurvant_StreamVoidFn _f) { stream_callbacks().destroy = _f; }

kurvant_Stream* kurvant_createCallbackStream(void* _wrapper, int _owns)
{
    // On this return the wrapper has not been taken over, even if `_owns` is set, so the caller
    // still has to free it.
    if (!_wrapper || !kurvant_StreamCallbacks_set())
        return nullptr;
    auto* s = new kurvant_Stream;
    s->wrapper = _wrapper;
    s->owns = _owns != 0;
    counters().streams.fetch_add(1, std::memory_order_relaxed);
    return s;
}

kurvant_Stream* kurvant_createFileStream(const char* _path, int _mode)
{
    if (!_path)
        return nullptr;
    auto* s = new kurvant_Stream;
    s->is_file = true;
    // Any mode other than 1 reads.
    s->mode = _mode == 1 ? 1 : 0;
    if (s->mode == 1) {
        s->target = _path;
        // The temporary file lies in the target's directory, so the rename stays within one file
        // system. mkstemp writes the chosen name over the X's in place.
        s->temporary = s->target + ".XXXXXX";
        const int fd = ::mkstemp(s->temporary.data());
        if (fd < 0) {
            delete s;
            return nullptr;
        }
        ::close(fd);
        // std::fstream has no standard way to take over a descriptor, so the file is opened again
        // by name. From here on a failure must also remove the file that mkstemp made.
        s->file.open(s->temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!s->file.is_open()) {
            std::remove(s->temporary.c_str());
            delete s;
            return nullptr;
        }
    } else {
        s->file.open(_path, std::ios::in | std::ios::binary);
        if (!s->file.is_open()) {
            delete s;
            return nullptr;
        }
    }
    counters().streams.fetch_add(1, std::memory_order_relaxed);
    return s;
}

bool kurvant_isStreamBad(const kurvant_Stream* _stream)
{
    if (!_stream)
        return true;
    // Once the stream is done, only the recorded result counts, not the state of the closed file.
    if (_stream->is_file)
        return _stream->failed || (!_stream->done && (_stream->file.bad() || _stream->file.fail()));
    return stream_callbacks().fail.load()(_stream->wrapper);
}

void kurvant_destroyStream(kurvant_Stream* _stream)
{
    if (!_stream)
        return;
    if (!_stream->is_file && _stream->owns)
        stream_callbacks().destroy.load()(_stream->wrapper);
    // A stream that was never committed is committed here. The result is dropped, so a caller that
    // needs it must call stream_commit first.
    if (_stream->is_file && _stream->mode == 1)
        finish_file(_stream, true);
    delete _stream;
    counters().streams.fetch_sub(1, std::memory_order_relaxed);
}

int64_t kurvant_test_streamWrite(kurvant_Stream* _stream, const void* _data, int64_t _count)
{
    return stream_write(_stream, _data, _count);
}

int64_t kurvant_test_streamRead(kurvant_Stream* _stream, void* _data, int64_t _count)
{
    return stream_read(_stream, _data, _count);
}

// Both getters return the same function, so log and output text both end up on stderr.
kurvant_TextCallback kurvant_DebugStream_getLogCallback(void) { return &text_to_stderr; }
kurvant_TextCallback kurvant_DebugStream_getOutCallback(void) { return &text_to_stderr; }

} // extern "C"
