/*
 * Reads an OBJ text file and hands its contents to callbacks in file order. The file is taken in
 * large chunks that end at line ends; each chunk is cut into lines in place, the lines are parsed
 * in parallel into one record each, and the records are then applied one after another on the
 * calling thread. Records point into the chunk buffer, so they must be applied before the next
 * chunk is read. Current group, object, smoothing group and line number carry over from chunk to
 * chunk.
 */
#include "Foundation/Mesh/obj_reader.hh"

#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace RTK {

namespace {

// Lower bound in bytes for a chunk, so that each parallel pass has many lines to share out.
constexpr size_t kMinBlock = 1000000;

// Plain comparisons, unlike the C library's versions, do not depend on the locale and accept
// negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One "%lf" conversion: leading white space, an optional sign, a decimal or special value. Parsed with
// std::from_chars, so the result does not depend on the locale.
bool parse_double(const char*& p, double& out)
{
    while (is_space(*p))
        ++p;
    const char* start = p;
    bool negative = false;
    // The sign is taken off here because std::from_chars accepts no leading plus. It does accept a
    // minus, so the test for a second sign is needed to refuse "+-5" and "--5".
    if (*start == '+' || *start == '-') {
        negative = *start == '-';
        ++start;
    }
    if (*start == '+' || *start == '-')
        return false;
    const char* end = start + std::strlen(start);
    double value = 0;
    auto [ptr, ec] = std::from_chars(start, end, value, std::chars_format::general);
    if (ptr == start)
        return false;
    // from_chars leaves `value` unchanged in this case, so the sign of the exponent decides:
    // "1e400" becomes infinity and "1e-400" zero.
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero (as the C conversion does).
        const char* e = start;
        while (e < ptr && *e != 'e' && *e != 'E')
            ++e;
        value = (e < ptr && e[1] == '-') ? 0.0 : std::numeric_limits<double>::infinity();
    }
    out = negative ? -value : value;
    // The caller's pointer moves only on success; after a failure both `p` and `out` are as
    // before.
    p = ptr;
    return true;
}

// Up to `count` "%lf" conversions separated by white space; returns how many succeeded.
int parse_doubles(const char* p, double* out, int count)
{
    int n = 0;
    while (n < count && parse_double(p, out[n]))
        ++n;
    return n;
}

// One "%d" conversion.
bool parse_int(const char* p, int& out)
{
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    auto [ptr, ec] = std::from_chars(p, p + std::strlen(p), value);
    if (ptr == p)
        return false;
    // Too large even for long long. The value is set to the int maximum before the sign is
    // applied, while numbers that do fit long long are clamped to the int range below.
    if (ec == std::errc::result_out_of_range)
        value = std::numeric_limits<int>::max();
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max())
        value = std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        value = std::numeric_limits<int>::min();
    out = int(value);
    return true;
}

// Decimal digits without sign. A number beyond the int range stays at the int maximum: wrapping would
// turn a damaged face number into a valid small one, which the mesh could not tell from a real one.
int parse_natural_integer(const char*& p)
{
    constexpr long long limit = std::numeric_limits<int>::max();
    long long value = 0;
    // Clamping at every digit keeps the product far inside long long however many digits follow,
    // and the loop still consumes them all so that parsing resumes after the number.
    while (is_digit(*p))
        value = std::min(limit, value * 10 + (*p++ - '0'));
    return int(value);
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Accepts corners of the forms 5, 5/2, 5//7 and 5/2/7, still with the file's numbering from 1.
// "5//7" gives vertex 5, uv -1 and normal 7. Any corner that does not start with a digit, a
// negative number included, fails the line.
bool parse_face(const char* p, ObjReader::LineRecord& r)
{
    while (true) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == 0)
            return true;
        if (!is_digit(*p))
            return false;
        const int vertex = parse_natural_integer(p);
        int uv = -1, normal = -1;
        if (*p == '/') {
            ++p;
            if (is_digit(*p))
                uv = parse_natural_integer(p);
            if (*p == '/') {
                ++p;
                if (is_digit(*p))
                    normal = parse_natural_integer(p);
            }
        } else if (*p != 0 && *p != ' ' && *p != '\t') {
            return false;
        }
        r.vertex_numbers.push_back(vertex);
        r.uv_numbers.push_back(uv);
        // Missing uvs keep their place as -1, but missing normals are not stored at all.
        // apply_records detects them by comparing the number of normals with the number of
        // corners.
        if (normal >= 1)
            r.normal_numbers.push_back(normal);
    }
}

} // namespace

// Sorts one trimmed line by its prefix and fills the fields that belong to that kind; others may
// still hold values from an earlier line, so `kind` has to be checked first. It touches only its
// own line and record, which lets parse_chunk run it in parallel. Failures are mostly just noted
// in `ok`, so that apply_records can act on them in file order.
void ObjReader::parse_line(char* line, LineRecord& r)
{
    r.text = line;
    r.ok = true;
    // Records are reused from chunk to chunk; clearing drops the old numbers but keeps the memory.
    r.vertex_numbers.clear();
    r.uv_numbers.clear();
    r.normal_numbers.clear();
    const size_t len = std::strlen(line);
    const char* after3 = line + std::min<size_t>(3, len); // a "vn"/"vt" line may be only two characters
    if (len == 0) {
        r.kind = Kind::Ignored;
    } else if (line[0] == '#') {
        if (starts_with(line, "# a ") && (line[4] == '0' || line[4] == '1')) {
            r.kind = Kind::Annotation;
            if (parse_doubles(line + 4, &r.value, 1) != 1)
                r.value = 0;
        } else {
            r.kind = Kind::Ignored;
        }
    } else if (starts_with(line, "mtllib") || starts_with(line, "usemtl")) {
        r.kind = Kind::TextLine;
    } else if (starts_with(line, "g ")) {
        r.kind = Kind::Group;
        r.name = line + 2;
    } else if (line[0] == 'g') {
        r.kind = Kind::Group;
        // Points at the terminating NUL, which is an empty name. A "g " line also ends up here,
        // since parse_chunk has already removed its trailing blank.
        r.name = line + len;
    } else if (starts_with(line, "o ")) {
        r.kind = Kind::Object;
        r.name = line + 2;
    } else if (starts_with(line, "s ")) {
        r.kind = Kind::SmoothingGroup;
        int n;
        if (parse_int(line + 2, n))
            r.smoothing_group = n - 1;
        else if (starts_with(line + 2, "off"))
            r.smoothing_group = -2;
        else
            r.ok = false;
    } else if (starts_with(line, "vn")) {
        r.kind = Kind::Normal;
        double xyz[3] = {0.0, 0.0, 0.0}; // a short line leaves the numbers it lacks at 0
        r.ok = parse_doubles(after3, xyz, 3) == 3;
        r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    } else if (starts_with(line, "vt")) {
        r.kind = Kind::TexCoord;
        double uv[2] = {0.0, 0.0};
        r.ok = parse_doubles(after3, uv, 2) == 2;
        r.u = uv[0], r.v = uv[1];
    } else if (starts_with(line, "v ")) {
        r.kind = Kind::Vertex;
        double xyz[3] = {0.0, 0.0, 0.0};
        r.ok = parse_doubles(line + 2, xyz, 3) == 3;
        r.x = xyz[0], r.y = xyz[1], r.z = xyz[2];
    } else if (starts_with(line, "f ")) {
        r.kind = Kind::Face;
        r.ok = parse_face(line + 2, r);
    } else {
        r.kind = Kind::Unrecognized;
        r.ok = false;
        Message::error("Unrecognized %s\n", line);
    }
}

// Loads the next run of whole lines into `_buffer`, ends it with a NUL and records its length in
// `_chunk_bytes`. Returns false when nothing more could be read.
bool ObjReader::next_chunk(std::FILE* file)
{
    _block = std::max(_block, kMinBlock);
    // One byte more than is read, to leave room for the NUL after a short read.
    _buffer.resize(_block + 1);
    const size_t got = std::fread(_buffer.data(), 1, _block, file);
    if (got == 0)
        return false;
    // A full block probably stops inside a line, so it is extended byte by byte through the next
    // newline or the end of the file. Without this a line would be parsed as two halves.
    if (got == _block) {
        _buffer.resize(_block);
        int c;
        while ((c = std::getc(file)) != EOF) {
            _buffer.push_back(char(c));
            if (c == '\n')
                break;
        }
        _buffer.push_back('\0');
        // The longer size becomes the next request: if the line ended 37 bytes after 1000000, the
        // next read asks for 1000037.
        _block = _buffer.size() - 1;
        _chunk_bytes = _block;
    } else {
        _buffer[got] = '\0';
        _chunk_bytes = got;
    }
    return true;
}

// Cuts the buffer into lines by writing NULs into it, then parses them in parallel. Blank lines
// are kept as empty strings, because the line numbers in messages come from counting entries.
void ObjReader::parse_chunk()
{
    _lines.clear();
    _lines.reserve(100);
    char* p = _buffer.data();
    char* const end = p + std::strlen(p);
    while (p < end) {
        while (*p == ' ' || *p == '\t')
            ++p;
        char* line = p;
        char* lf = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
        char* line_end = lf ? lf : end;
        char* q = line_end;
        // Removing the carriage return here makes files with CR LF line ends read like the others.
        while (q > line && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\r' || q[-1] == '\n'))
            --q;
        *q = '\0';
        _lines.push_back(line);
        p = lf ? lf + 1 : end;
    }
    // Must happen before the parallel loop, which writes through references into `_records`. The
    // vector never shrinks here, so entries past `_lines.size()` may be old and apply_records goes
    // by the number of lines.
    if (_records.size() < _lines.size())
        _records.resize(_lines.size());
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, _lines.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i)
                parse_line(_lines[i], _records[i]);
        },
        tbb::auto_partitioner());
}

// Runs serially, because faces take the smoothing group, group and object set by the lines before
// them. Returns false at the first fatal line or once `_stop` is set; callbacks made up to then
// are not undone.
bool ObjReader::apply_records()
{
    for (size_t i = 0; i < _lines.size(); ++i) {
        const LineRecord& r = _records[i];
        ++_line_number;
        switch (r.kind) {
        case Kind::Ignored:
            break;
        case Kind::Annotation:
            if (annotation_callback)
                annotation_callback(r.value);
            break;
        case Kind::TextLine:
            if (text_line_callback)
                text_line_callback(std::string(r.text));
            break;
        case Kind::Group:
            // The value returned by the callback is the id passed with the faces that follow.
            // Without a callback the id stays at the -1 set by read().
            if (group_callback)
                _group = group_callback(r.name);
            break;
        case Kind::Object:
            if (object_callback)
                _object = object_callback(r.name);
            break;
        case Kind::SmoothingGroup:
            if (!r.ok) {
                Message::error("Error reading smoothing group <%s>\n", r.text);
                return false;
            }
            _smoothing_group = r.smoothing_group;
            break;
        case Kind::Vertex:
            if (!r.ok) {
                Message::error("Error reading <%s>\n", r.text);
                return false;
            }
            if (vertex_callback)
                vertex_callback(float(r.x), float(r.y), float(r.z));
            ++_num_vertices;
            break;
        case Kind::TexCoord:
            // A bad uv line is reported but does not end the read. The placeholder and the count
            // keep its place, so that later uv numbers in faces still name the right entries.
            if (!r.ok) {
                Message::error("Error reading uvs <%s>\n", r.text);
                if (uv_callback)
                    uv_callback(-1.0f, -1.0f);
            } else if (uv_callback) {
                uv_callback(float(r.u), float(r.v));
            }
            ++_num_uvs;
            break;
        case Kind::Normal:
            if (!r.ok) {
                Message::error("Error reading normal <%s>\n", r.text);
                return false;
            }
            if (normal_callback)
                normal_callback(float(r.x), float(r.y), float(r.z));
            ++_num_normals;
            break;
        case Kind::Face: {
            if (!r.ok) {
                Message::error("Error reading face <%s>\n", r.text);
                return false;
            }
            const size_t n = r.vertex_numbers.size();
            // These arrays are reused for every face, so the pointers given to face_callback hold
            // this face's data only during the call.
            _face_vertices.resize(n);
            _face_uvs.resize(n);
            // Uvs are passed for all corners or not at all: one corner without a uv makes the
            // pointer null, and the stale entry left at that corner is never handed out.
            bool all_uvs = true;
            for (size_t k = 0; k < n; ++k) {
                _face_vertices[k] = r.vertex_numbers[k] - 1;
                if (r.uv_numbers[k] >= 0)
                    _face_uvs[k] = r.uv_numbers[k] - 1;
                else
                    all_uvs = false;
            }
            // "f 1//1 2 3//3" has two normals for three corners, so the face is passed without
            // normals.
            const bool all_normals = r.normal_numbers.size() == n;
            if (all_normals) {
                _face_normals.resize(n);
                for (size_t k = 0; k < n; ++k)
                    _face_normals[k] = r.normal_numbers[k] - 1;
            }
            if (face_callback)
                face_callback(int(n), _face_vertices.data(), all_uvs ? _face_uvs.data() : nullptr,
                              all_normals ? _face_normals.data() : nullptr, _smoothing_group, _group, _object);
            ++_num_faces;
            break;
        }
        case Kind::Unrecognized:
            Message::error("Error in line %d:<%s>\n", _line_number, r.text);
            return false;
        }
        // Checked after every line, so a stop takes effect before the next record. read() then
        // returns false, just as after an error.
        if (_stop)
            return false;
    }
    return true;
}

// Counts v, vn, vt and f lines by their first two characters and passes the totals to
// size_hint_callback, which read() has checked to be set. Numbers are not parsed, so malformed
// lines count too and the totals are only a hint. The file is rewound afterwards so that
// next_chunk starts at the beginning.
bool ObjReader::scan_counts(std::FILE* file)
{
    // Only a file that can be read twice is scanned (a pipe could not be read again).
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    long long counts[4] = {0, 0, 0, 0}; // v, vn, vt, f
    std::vector<char> block(1 << 20);
    // The line state lives outside the read loop because a line may begin in one block and
    // continue in the next.
    bool at_line_start = true;
    char first = 0; // first non-blank character of the current line, 0 while none seen
    bool kind_known = false;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == '\n') {
                at_line_start = true;
                first = 0;
                kind_known = false;
                continue;
            }
            if (kind_known)
                continue;
            if (at_line_start && (c == ' ' || c == '\t'))
                continue;
            if (first == 0) {
                first = c;
                at_line_start = false;
                if (c != 'v' && c != 'f')
                    kind_known = true;
                continue;
            }
            // Second character decides.
            if (first == 'v')
                counts[c == 'n' ? 1 : c == 't' ? 2 : 0] += (c == 'n' || c == 't' || c == ' ') ? 1 : 0;
            else if (c == ' ')
                ++counts[3];
            kind_known = true;
        }
    }
    // The hint is given only if the whole file was read and could be rewound. Clearing the flags
    // afterwards removes the end-of-file state left by the scan.
    const bool ok = std::ferror(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
    std::clearerr(file);
    auto clamp = [](long long n) { return int(std::min<long long>(n, std::numeric_limits<int>::max())); };
    if (ok)
        size_hint_callback(clamp(counts[0]), clamp(counts[1]), clamp(counts[2]), clamp(counts[3]));
    return ok;
}

// Returns true when the file was read to its end, which includes an empty file. It returns false
// if the file cannot be opened, a line is fatal, or a callback run was stopped. The file handle
// closes itself on every path.
bool ObjReader::read(const char* path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file)
        return false;
    if (size_hint_callback)
        scan_counts(file.get());
    // Resets counts and current ids so that one reader can be used for several files.
    _num_vertices = _num_normals = _num_uvs = _num_faces = 0;
    _smoothing_group = _group = _object = -1;
    _line_number = 0;
    _stop = false;
    while (next_chunk(file.get())) {
        // The chunk's text ends at its first NUL byte. A NUL inside the text (a binary or damaged file)
        // would silently drop the rest of the chunk, so the read fails at that line instead, after the
        // lines before it.
        const size_t text = std::strlen(_buffer.data());
        // Both values must be taken before parse_chunk, which writes NULs of its own into the
        // buffer.
        const bool nul_inside_line = text < _chunk_bytes && text > 0 && _buffer[text - 1] != '\n';
        parse_chunk();
        if (!apply_records())
            return false;
        if (text != _chunk_bytes) {
            Message::error("Error in line %d: NUL byte in the text\n", _line_number + (nul_inside_line ? 0 : 1));
            return false;
        }
    }
    return true;
}

} // namespace RTK
