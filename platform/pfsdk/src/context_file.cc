/*
 * Saves meshes to a file and restores them from the binary format. PFO_SAVE picks the format by
 * extension: OBJ and OFF get the live geometry as text, while the binary format gets a header with
 * size and hash, followed by the full state of each mesh. PFO_RESTORE checks the header, parses
 * the payload into plain mesh states, and adds meshes to the context once the whole file has
 * passed. Writer and Reader handle the bytes, and write_mesh and read_mesh have to agree on the
 * order and width of every field. A failed check throws Rejected, which ends up as the error text
 * of the operation.
 */
#include "sdk/pf_base/pfo_save.h"

#include "access.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace PFG {

namespace {

constexpr char MAGIC[4] = {'P', 'F', 'B', 'C'};
constexpr std::uint32_t VERSION = 1;
// 4 magic bytes, 4 for the version, 8 for the payload size and 8 for the hash.
constexpr std::size_t HEADER_SIZE = 24;

// ---- writing

class Writer
{
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    // Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03
    // 02 01. Reader::u32 joins the bytes the same way.
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void f32(float v)
    {
        std::uint32_t x;
        std::memcpy(&x, &v, 4);
        u32(x);
    }
    void f64(double v)
    {
        std::uint64_t x;
        std::memcpy(&x, &v, 8);
        u64(x);
    }
    std::vector<unsigned char> bytes;
};

// read_hard_edges refuses keys that do not ascend, so the container has to iterate in ascending
// key order. The per-vertex counts are not written, because the reader rebuilds them.
void write_hard_edges(Writer& w, const detail::AttributeData& a)
{
    w.u32(std::uint32_t(a.hard_edges.size()));
    for (std::uint64_t k : a.hard_edges) {
        w.u32(detail::key_low(k));
        w.u32(detail::key_high(k));
    }
}

// Dead slots are written too, so vertex and triangle ids keep their meaning after a restore, and
// so do the edge keys and corner slots built on them. A change to the layout here needs the same
// change in read_mesh, including the record sizes it passes to Reader::count.
void write_mesh(Writer& w, const detail::MeshState& s)
{
    const auto& d = s.data;
    w.u32(std::uint32_t(d.positions.size()));
    for (std::size_t v = 0; v < d.positions.size(); ++v) {
        w.u8(d.vertex_alive[v]);
        for (double x : d.positions[v])
            w.f64(x);
    }
    w.u32(std::uint32_t(d.triangles.size()));
    for (std::size_t t = 0; t < d.triangles.size(); ++t) {
        w.u8(d.triangle_alive[t]);
        for (VERTEX_ID v : d.triangles[t])
            w.u32(v);
        // Stored as a 32-bit pattern: a group of -1 goes out as four FF bytes, and read_mesh casts
        // it back to int.
        w.u32(std::uint32_t(d.groups[t]));
    }
    w.u32(std::uint32_t(s.attributes.size()));
    for (const auto& a : s.attributes) {
        w.u8(std::uint8_t(a.kind));
        w.u8(a.flag ? 1 : 0);
        w.u32(std::uint32_t(a.name.size()));
        for (char c : a.name)
            w.u8(std::uint8_t(c));
        switch (a.kind) {
        case ATTRIBUTE_TRIANGLE_UNSIGNED:
            w.u32(std::uint32_t(d.triangles.size()));
            // The array may be shorter than the mesh. The missing tail is filled in, because the
            // reader demands one value per triangle.
            for (std::size_t t = 0; t < d.triangles.size(); ++t)
                w.u32(t < a.triangle_values.size() ? a.triangle_values[t] : TRIANGLE_ATTRIBUTE_UNSIGNED::INVALID_VALUE);
            break;
        case ATTRIBUTE_EDGE_UNSIGNED:
            w.u32(std::uint32_t(a.edge_values.size()));
            for (const auto& [k, value] : a.edge_values) {
                w.u32(detail::key_low(k));
                w.u32(detail::key_high(k));
                w.u32(value);
            }
            break;
        case ATTRIBUTE_VERTEX_F:
            w.u32(std::uint32_t(d.positions.size()));
            for (std::size_t v = 0; v < d.positions.size(); ++v) {
                // Unset and missing slots go out as flag 0 and value 0, which keeps one record per
                // vertex slot.
                const bool has = v < a.vertex_has.size() && a.vertex_has[v] != 0;
                w.u8(has ? 1 : 0);
                w.f32(has ? a.vertex_values[v] : 0.0f);
            }
            write_hard_edges(w, a);
            break;
        case ATTRIBUTE_VERTEX_3F:
            w.u32(std::uint32_t(3 * d.triangles.size()));
            // Slot c is corner c % 3 of triangle c / 3, so slot 7 is corner 1 of triangle 2.
            for (std::size_t c = 0; c < 3 * d.triangles.size(); ++c) {
                const bool has = c < a.corner_has.size() && a.corner_has[c] != 0;
                w.u8(has ? 1 : 0);
                for (int x = 0; x < 3; ++x)
                    w.f32(has ? a.corner_values[c][std::size_t(x)] : 0.0f);
            }
            write_hard_edges(w, a);
            break;
        }
    }
}

// Success is reported after the flush, so a write error still held back in the stream's buffer is
// noticed here. The inner scope closes the stream before the partial file is removed, and a failed
// removal does not change the result.
bool write_file(const std::filesystem::path& path, const std::string& text)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out && out.write(text.data(), std::streamsize(text.size())) && out.flush())
            return true;
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return false;
}

// to_chars without a precision gives the shortest text that reads back as the same double, with a
// decimal point in any locale. That text has at most 24 characters, so the buffer of 32 suffices
// and the error code needs no test.
void append_number(std::string& text, double x)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    text.append(buffer, r.ptr);
}

// Live geometry of the meshes, as OBJ (obj true) or OFF text.
std::string geometry_text(const std::vector<MESH*>& meshes, bool obj)
{
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<std::size_t, 3>> triangles;
    for (const MESH* m : meshes) {
        const auto& d = detail::MeshAccess::data(*m);
        // Maps this mesh's vertex slots to places in the common point list. If slots 0 and 2 are
        // live and 1 is dead, they get 0 and 1, and the next mesh goes on from 2. Dead slots keep
        // 0, so live triangles must name live vertices.
        std::vector<std::size_t> number(d.positions.size(), 0);
        for (VERTEX_ID v = 0; v < d.positions.size(); ++v)
            if (d.vertex_alive[v]) {
                number[v] = points.size();
                points.push_back(d.positions[v]);
            }
        for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
            if (d.triangle_alive[t])
                triangles.push_back({number[d.triangles[t][0]], number[d.triangles[t][1]], number[d.triangles[t][2]]});
    }
    std::string text;
    if (!obj)
        text += "OFF\n" + std::to_string(points.size()) + " " + std::to_string(triangles.size()) + " 0\n";
    for (const auto& p : points) {
        text += obj ? "v " : "";
        for (int k = 0; k < 3; ++k) {
            append_number(text, p[std::size_t(k)]);
            text += k < 2 ? " " : "\n";
        }
    }
    // OBJ counts vertices from 1 and OFF from 0: the first three points give "f 1 2 3" in one and
    // "3 0 1 2" in the other, where the leading 3 is the corner count.
    for (const auto& t : triangles)
        text += obj ? "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n"
                    : "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
    return text;
}

// ---- reading

// A refused file: the check that failed.
struct Rejected
{
    std::string check;
};

// Walks forward through bytes it does not own, so they have to outlive it. Reads check the bytes
// left before touching them and throw Rejected with the field's name, which spares the parsing
// code its own end tests.
class Reader
{
public:
    Reader(const unsigned char* data, std::size_t size) : m_data(data), m_left(size) {}
    std::size_t left() const { return m_left; }

    std::uint8_t u8(const char* what)
    {
        need(1, what);
        --m_left;
        return *m_data++;
    }
    std::uint32_t u32(const char* what)
    {
        need(4, what);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(m_data[i]) << (8 * i);
        m_data += 4;
        m_left -= 4;
        return v;
    }
    float f32(const char* what)
    {
        const std::uint32_t x = u32(what);
        float v;
        std::memcpy(&v, &x, 4);
        return v;
    }
    double f64(const char* what)
    {
        need(8, what);
        std::uint64_t x = 0;
        for (int i = 0; i < 8; ++i)
            x |= std::uint64_t(m_data[i]) << (8 * i);
        m_data += 8;
        m_left -= 8;
        double v;
        std::memcpy(&v, &x, 8);
        return v;
    }
    // A count of records of `record` bytes each that must fit in the bytes left.
    std::uint32_t count(std::size_t record, const char* what)
    {
        const std::uint32_t n = u32(what);
        // The product is taken in 64 bits; 536870912 records of 8 bytes would wrap to 0 in 32 bits
        // and pass. The check comes before callers resize their arrays, so the file's real size
        // limits how much a count can make them allocate.
        if (std::uint64_t(n) * record > m_left)
            throw Rejected{std::string(what) + " exceeds the bytes left"};
        return n;
    }
    std::uint8_t flag(const char* what)
    {
        const std::uint8_t b = u8(what);
        if (b > 1)
            throw Rejected{std::string(what) + " is not 0 or 1"};
        return b;
    }

private:
    void need(std::size_t n, const char* what)
    {
        if (m_left < n)
            throw Rejected{std::string("file ends inside ") + what};
    }
    const unsigned char* m_data;
    std::size_t m_left;
};

void read_hard_edges(Reader& r, detail::AttributeData& a, const detail::MeshData& d)
{
    const std::uint32_t n = r.count(8, "hard edge count");
    std::uint64_t previous = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const VERTEX_ID x = r.u32("hard edge"), y = r.u32("hard edge");
        if (!(x < y) || !d.is_vertex(x) || !d.is_vertex(y))
            throw Rejected{"hard edge names no vertex pair of the mesh"};
        const std::uint64_t k = detail::edge_key(x, y);
        // Together with x < y this gives an edge one spelling and bars duplicates. The first key
        // has no predecessor to compare with, hence the test on i.
        if (i > 0 && k <= previous)
            throw Rejected{"hard edges are not strictly ascending"};
        previous = k;
        // The keys ascend, so the end is the right hint for the insertion.
        a.hard_edges.insert(a.hard_edges.end(), k);
    }
    // The file holds the edges alone, so the per-vertex counts are derived from them here.
    a.count_hard_vertices(d.positions.size());
}

// Reads vertices, then triangles, then attributes. The order matters: corners are checked against
// the vertices, and attribute counts against both. Nothing outside the returned state and the
// reader's position changes, so a throw simply discards the unfinished mesh.
detail::MeshState read_mesh(Reader& r)
{
    detail::MeshState s;
    auto& d = s.data;
    // A vertex takes 25 bytes: 1 for the flag and 3 times 8 for the position.
    const std::uint32_t nv = r.count(25, "vertex count");
    d.positions.resize(nv);
    d.vertex_alive.resize(nv);
    for (std::uint32_t v = 0; v < nv; ++v) {
        d.vertex_alive[v] = r.flag("vertex alive byte");
        for (int k = 0; k < 3; ++k)
            d.positions[v][std::size_t(k)] = r.f64("vertex position");
        if (d.vertex_alive[v] &&
            !(std::isfinite(d.positions[v][0]) && std::isfinite(d.positions[v][1]) && std::isfinite(d.positions[v][2])))
            throw Rejected{"vertex position is not finite"};
    }
    // A triangle takes 17 bytes: 1 for the flag, 3 times 4 for the corners and 4 for the group.
    const std::uint32_t nt = r.count(17, "triangle count");
    d.triangles.resize(nt);
    d.groups.resize(nt);
    d.triangle_alive.resize(nt);
    std::vector<std::uint8_t> used(nv, 0);
    for (std::uint32_t t = 0; t < nt; ++t) {
        d.triangle_alive[t] = r.flag("triangle alive byte");
        for (int k = 0; k < 3; ++k)
            d.triangles[t][std::size_t(k)] = r.u32("triangle corner");
        d.groups[t] = int(r.u32("triangle group"));
        // A dead triangle keeps its corners as read, without checks, and does not mark its
        // vertices as used.
        if (!d.triangle_alive[t])
            continue;
        const auto& c = d.triangles[t];
        for (VERTEX_ID v : c)
            if (!d.is_vertex(v))
                throw Rejected{"triangle corner names no live vertex"};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            throw Rejected{"triangle names a vertex twice"};
        for (VERTEX_ID v : c)
            used[v] = 1;
        ++d.live_triangles;
    }
    for (std::uint32_t v = 0; v < nv; ++v) {
        if (d.vertex_alive[v] && !used[v])
            throw Rejected{"live vertex without a triangle"};
        d.live_vertices += d.vertex_alive[v];
    }
    if (d.live_triangles == 0)
        throw Rejected{"mesh without a live triangle"};

    // An attribute takes at least 6 bytes: kind, flag and a 4-byte name length.
    const std::uint32_t na = r.count(6, "attribute count");
    std::set<std::pair<int, std::string>> names;
    for (std::uint32_t i = 0; i < na; ++i) {
        detail::AttributeData a;
        const std::uint8_t kind = r.u8("attribute kind");
        // Relies on ATTRIBUTE_VERTEX_3F having the highest value; a kind added after it needs a
        // new bound here and a case in both the reading and the writing switch.
        if (kind > ATTRIBUTE_VERTEX_3F)
            throw Rejected{"unknown attribute kind"};
        a.kind = ATTRIBUTE_KIND(kind);
        a.flag = r.flag("attribute flag") != 0;
        const std::uint32_t length = r.count(1, "attribute name length");
        if (length == 0 || length > detail::MAX_ATTRIBUTE_NAME)
            throw Rejected{"attribute name length out of range"};
        a.name.resize(length);
        for (std::uint32_t k = 0; k < length; ++k)
            a.name[k] = char(r.u8("attribute name"));
        // get_name hands the name out as a C string, so an embedded zero byte would cut it short
        // and could make two different names look alike.
        if (a.name.find('\0') != std::string::npos)
            throw Rejected{"attribute name holds a zero byte"};
        // The same rule as in PFO_ADD_ATTRIBUTE: a name may occur once per family.
        if (!names.emplace(detail::attribute_family(a.kind), a.name).second)
            throw Rejected{"attribute name used twice"};
        switch (a.kind) {
        case ATTRIBUTE_TRIANGLE_UNSIGNED: {
            const std::uint32_t n = r.count(4, "triangle value count");
            if (n != nt)
                throw Rejected{"triangle value count differs from the triangle count"};
            a.triangle_values.resize(n);
            for (auto& value : a.triangle_values)
                value = r.u32("triangle value");
            break;
        }
        case ATTRIBUTE_EDGE_UNSIGNED: {
            const std::uint32_t n = r.count(12, "edge value count");
            std::uint64_t previous = 0;
            for (std::uint32_t e = 0; e < n; ++e) {
                const VERTEX_ID x = r.u32("edge"), y = r.u32("edge");
                const std::uint32_t value = r.u32("edge value");
                if (!(x < y) || !d.is_vertex(x) || !d.is_vertex(y))
                    throw Rejected{"edge value names no vertex pair of the mesh"};
                const std::uint64_t k = detail::edge_key(x, y);
                // Strict ascent means that no pair occurs twice, so no value is silently dropped
                // by the map.
                if (e > 0 && k <= previous)
                    throw Rejected{"edge values are not strictly ascending"};
                previous = k;
                a.edge_values.emplace_hint(a.edge_values.end(), k, value);
            }
            break;
        }
        case ATTRIBUTE_VERTEX_F: {
            const std::uint32_t n = r.count(5, "vertex value count");
            if (n != nv)
                throw Rejected{"vertex value count differs from the vertex count"};
            a.vertex_values.resize(n);
            a.vertex_has.resize(n);
            for (std::uint32_t v = 0; v < n; ++v) {
                a.vertex_has[v] = r.flag("vertex value byte");
                a.vertex_values[v] = r.f32("vertex value");
            }
            read_hard_edges(r, a, d);
            break;
        }
        case ATTRIBUTE_VERTEX_3F: {
            const std::uint32_t n = r.count(13, "corner value count");
            // Multiplied in 64 bits, so that three times a large triangle count cannot wrap and
            // match by accident.
            if (std::uint64_t(n) != 3 * std::uint64_t(nt))
                throw Rejected{"corner value count differs from three per triangle"};
            a.corner_values.resize(n);
            a.corner_has.resize(n);
            for (std::uint32_t c = 0; c < n; ++c) {
                a.corner_has[c] = r.flag("corner value byte");
                for (int x = 0; x < 3; ++x)
                    a.corner_values[c][std::size_t(x)] = r.f32("corner value");
            }
            read_hard_edges(r, a, d);
            break;
        }
        }
        s.attributes.push_back(std::move(a));
    }
    return s;
}

// Part.OBJ gives .obj. The lambda takes an unsigned char because tolower is undefined for negative
// values other than EOF.
std::string lower_extension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

} // namespace

// Xors a byte in before multiplying, as the 64-bit FNV-1a hash does; the unsigned wraparound is
// part of the method. Saving and restoring share this function, so changing it would make files
// written earlier fail the hash check.
std::uint64_t context_file_hash(const unsigned char* bytes, std::size_t size)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// ---- PFO_SAVE

struct PFO_SAVE::Impl
{
    CONTEXT* context = nullptr;
    std::vector<MESH*> meshes;
    std::string target;
};

PFO_SAVE::PFO_SAVE(CONTEXT* context) : m_impl(std::make_unique<Impl>()) { m_impl->context = context; }

PFO_SAVE::~PFO_SAVE() = default;

// The caller edits this list directly, so its entries are not checked until execute, which refuses
// null and removed meshes. A mesh listed twice is written twice.
std::vector<MESH*>& PFO_SAVE::get_meshes() { return m_impl->meshes; }

OUTCOME PFO_SAVE::set_target(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    m_impl->target = path;
    return OUTCOME();
}

OUTCOME PFO_SAVE::execute()
{
    const Impl& p = *m_impl;
    if (p.context == nullptr || p.target.empty())
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    for (const MESH* m : p.meshes)
        if (!p.context->owns_mesh(m))
            return OUTCOME(ERROR_INVALID_ARGUMENT);
    const std::filesystem::path path(p.target);
    const std::string ext = lower_extension(path);
    try {
        std::string text;
        // The text formats drop attributes, groups and dead slots, so ids can differ from those in
        // the mesh.
        if (ext == ".obj" || ext == ".off") {
            text = geometry_text(p.meshes, ext == ".obj");
        }
        else if (ext == ".pfb") {
            Writer payload;
            payload.u32(std::uint32_t(p.meshes.size()));
            for (const MESH* m : p.meshes)
                write_mesh(payload, detail::MeshAccess::state(*m));
            // Built after the payload, whose size and hash it carries. With no meshes the payload
            // is the 4-byte count 0, and the file has 28 bytes.
            Writer header;
            for (char c : MAGIC)
                header.u8(std::uint8_t(c));
            header.u32(VERSION);
            header.u64(payload.bytes.size());
            header.u64(context_file_hash(payload.bytes.data(), payload.bytes.size()));
            text.assign(header.bytes.begin(), header.bytes.end());
            text.append(payload.bytes.begin(), payload.bytes.end());
        }
        else {
            return OUTCOME(ERROR_INVALID_ARGUMENT);
        }
        if (!write_file(path, text))
            return OUTCOME(ERROR_OPERATION_FAILED, "Context file could not be written");
        return OUTCOME();
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED);
    }
}

// ---- PFO_RESTORE

struct PFO_RESTORE::Impl
{
    std::string path;
    // Keeps a null path, which is an invalid argument, apart from a path that cannot be opened,
    // which is reported as a rejected file.
    bool has_path = false;
    CONTEXT* context = nullptr;
    std::vector<MESH*> restored;
};

PFO_RESTORE::PFO_RESTORE(const char* path, CONTEXT* context) : m_impl(std::make_unique<Impl>())
{
    if (path != nullptr) {
        m_impl->path = path;
        m_impl->has_path = true;
    }
    m_impl->context = context;
}

PFO_RESTORE::~PFO_RESTORE() = default;

const std::vector<MESH*>& PFO_RESTORE::get_restored_meshes() const { return m_impl->restored; }

// Works in two stages: the whole file is parsed and checked into plain states, then the meshes are
// added to the context. A rejected file therefore leaves the context untouched.
OUTCOME PFO_RESTORE::execute_secure()
{
    Impl& p = *m_impl;
    // Emptied first, so a failed run does not show the meshes of an earlier one.
    p.restored.clear();
    if (!p.has_path || p.context == nullptr)
        return OUTCOME(ERROR_INVALID_ARGUMENT);
    const std::string prefix = "Context file rejected: ";
    try {
        std::vector<unsigned char> file;
        {
            std::ifstream in(p.path, std::ios::binary);
            if (!in)
                throw Rejected{"file cannot be opened"};
            in.seekg(0, std::ios::end);
            const std::streamoff size = in.tellg();
            // tellg gives -1 on failure, which must not reach the resize as a huge unsigned size.
            if (size < 0)
                throw Rejected{"file cannot be read"};
            in.seekg(0, std::ios::beg);
            file.resize(std::size_t(size));
            if (size > 0 && !in.read(reinterpret_cast<char*>(file.data()), size))
                throw Rejected{"file cannot be read"};
        }
        // Has to come first: the checks below read all 24 header bytes, and file.size() -
        // HEADER_SIZE would wrap for a shorter file.
        if (file.size() < HEADER_SIZE)
            throw Rejected{"header is incomplete"};
        if (std::memcmp(file.data(), MAGIC, 4) != 0)
            throw Rejected{"not a context file"};
        Reader header(file.data() + 4, HEADER_SIZE - 4);
        if (header.u32("version") != VERSION)
            throw Rejected{"unknown version"};
        // Reader has no 64-bit integer read, so two halves are joined, the low one first, as
        // Writer::u64 puts them out.
        const std::uint64_t size_low = header.u32("size");
        const std::uint64_t size = size_low | (std::uint64_t(header.u32("size")) << 32);
        const std::uint64_t hash_low = header.u32("hash");
        const std::uint64_t hash = hash_low | (std::uint64_t(header.u32("hash")) << 32);
        // Exact equality refuses both a truncated file and one with extra bytes at the end.
        if (size != file.size() - HEADER_SIZE)
            throw Rejected{"payload size differs from the file"};
        const unsigned char* payload = file.data() + HEADER_SIZE;
        if (context_file_hash(payload, std::size_t(size)) != hash)
            throw Rejected{"hash does not match"};

        Reader r(payload, std::size_t(size));
        // A mesh takes at least 12 bytes (three counts).
        const std::uint32_t meshes = r.count(12, "mesh count");
        std::vector<detail::MeshState> states;
        for (std::uint32_t m = 0; m < meshes; ++m)
            states.push_back(read_mesh(r));
        if (r.left() != 0)
            throw Rejected{"bytes after the last mesh"};

        // Valid: add everything, then one history node.
        std::vector<MESH*> made;
        try {
            for (const auto& s : states) {
                // The mesh starts out empty and gets its content from restore, the same call that
                // history moves use.
                MESH* mesh = detail::ContextAccess::add_mesh(*p.context, detail::MeshAccess::make(p.context, detail::MeshData{}));
                made.push_back(mesh);
                detail::MeshAccess::restore(*mesh, s);
            }
            // One node covers all the meshes, so moving back to its parent hides them together.
            detail::ContextAccess::record(*p.context, made);
        }
        catch (...) {
            // The meshes stay in the context's list but are no longer alive, so get_meshes and
            // owns_mesh leave them out. The exception then goes on to the outer handlers, which
            // turn it into a result.
            for (MESH* mesh : made)
                detail::ContextAccess::set_alive(*p.context, mesh, false);
            throw;
        }
        p.restored = std::move(made);
        return OUTCOME();
    }
    catch (const Rejected& rejected) {
        return OUTCOME(ERROR_OPERATION_FAILED, prefix + rejected.check);
    }
    catch (const std::bad_alloc&) {
        return OUTCOME(ERROR_OPERATION_FAILED, prefix + "out of memory");
    }
}

} // namespace PFG
