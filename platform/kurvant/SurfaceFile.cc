// Surface files of the stand-in kernel: a block container holding one "TSPLINE" block and one "CHECKSUM"
// block (FNV-1a, 64 bits, of the surface block), little-endian throughout. The surface block:
//   "KVTS", format version (u32), behaviour version (u32),
//   vertex count V, then V grips (4 doubles: w x, w y, w z, w),
//   face count F, then per face: side count (u32), link count k (u32), k times {vertex (u32), starts a side
//   (u8)} from the origin link on,
//   edge count E, then per edge in order of first use by the faces' links: knot interval (double), crease
//   flags (u8),
//   plane count P, then P reflection planes (17 doubles: origin, first axis, second axis, normal, offset).
// Vertices, faces and edges are written compacted, in index order, so a surface read back saves to the
// same bytes. A reader checks every count against the bytes left before it allocates, builds the surface
// with every check of the builder, and refuses anything left over.
#include "Internal.hh"
#include "kurvant/test_support.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

using namespace kurvant_impl;

namespace {

constexpr char SURFACE_TAG[] = "TSPLINE";
constexpr char CHECKSUM_TAG[] = "CHECKSUM";
constexpr char MAGIC[4] = {'K', 'V', 'T', 'S'};
constexpr uint32_t FORMAT = 1;
constexpr uint8_t SUCCESS = 1, FAILED = 16;

uint64_t fnv1a64(const std::vector<uint8_t>& _bytes)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : _bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

void put_double(std::vector<uint8_t>& _out, double _v)
{
    uint64_t bits;
    std::memcpy(&bits, &_v, sizeof bits);
    put_u64(_out, bits);
}

bool finite(const double* _v, int _n)
{
    for (int i = 0; i < _n; ++i)
        if (!std::isfinite(_v[i]))
            return false;
    return true;
}

// The links of a face from its origin link; empty when the loop does not close.
std::vector<uint32_t> face_links(const Mesh& _m, uint32_t _face)
{
    std::vector<uint32_t> ls;
    const uint32_t first = _m.faces[_face].link;
    uint32_t l = first;
    do {
        if (l >= _m.links.size())
            return {};
        ls.push_back(l);
        l = _m.links[l].next;
    } while (l != first && ls.size() <= _m.links.size());
    return l == first ? ls : std::vector<uint32_t>();
}

// The surface block; false for a surface the format cannot hold.
bool encode(const Mesh& _m, std::vector<uint8_t>& _out)
{
    if (!_m.compound.empty())
        return false;
    _out.assign(MAGIC, MAGIC + 4);
    put_u32(_out, FORMAT);
    put_u32(_out, _m.version);
    std::vector<uint32_t> vertex(_m.grips.size(), NONE);
    uint32_t vertices = 0;
    for (uint32_t v = 0; v < _m.grips.size(); ++v)
        if (_m.alive(v, KIND_VERT))
            vertex[v] = vertices++;
    put_u32(_out, vertices);
    for (uint32_t v = 0; v < _m.grips.size(); ++v) {
        if (vertex[v] == NONE)
            continue;
        if (!finite(_m.grips[v].data(), 4))
            return false;
        for (double x : _m.grips[v])
            put_double(_out, x);
    }
    uint32_t faces = 0;
    for (uint32_t f = 0; f < _m.faces.size(); ++f)
        faces += _m.face_alive[f] ? 1 : 0;
    put_u32(_out, faces);
    std::vector<uint32_t> edges; // in order of first use
    std::vector<uint8_t> seen(_m.edges.size(), 0);
    for (uint32_t f = 0; f < _m.faces.size(); ++f) {
        if (!_m.face_alive[f])
            continue;
        const std::vector<uint32_t> ls = face_links(_m, f);
        if (ls.empty())
            return false;
        put_u32(_out, _m.faces[f].sides);
        put_u32(_out, static_cast<uint32_t>(ls.size()));
        for (uint32_t l : ls) {
            const Link& k = _m.links[l];
            if (k.vert >= vertex.size() || vertex[k.vert] == NONE || k.edge >= _m.edges.size())
                return false;
            put_u32(_out, vertex[k.vert]);
            _out.push_back(k.corner ? 1 : 0);
            if (!seen[k.edge]) {
                seen[k.edge] = 1;
                edges.push_back(k.edge);
            }
        }
    }
    put_u32(_out, static_cast<uint32_t>(edges.size()));
    for (uint32_t e : edges) {
        if (!std::isfinite(_m.edges[e].interval))
            return false;
        put_double(_out, _m.edges[e].interval);
        _out.push_back(_m.edges[e].crease);
    }
    put_u32(_out, static_cast<uint32_t>(_m.planes.size()));
    for (const kurvant_PlaneFrame& p : _m.planes) {
        const double* fields[4] = {p.origin, p.axis_u, p.axis_v, p.normal};
        for (const double* f : fields) {
            if (!finite(f, 4))
                return false;
            for (int i = 0; i < 4; ++i)
                put_double(_out, f[i]);
        }
        if (!std::isfinite(p.offset))
            return false;
        put_double(_out, p.offset);
    }
    return true;
}

// Reads fields of a block, each only when enough bytes are left.
class Reader
{
public:
    explicit Reader(const std::vector<uint8_t>& _bytes) : bytes_(_bytes) {}

    size_t left() const { return bytes_.size() - at_; }
    // Whether `_count` records of `_size` bytes fit in what is left.
    bool fits(uint64_t _count, uint64_t _size) const { return _count <= left() / _size; }

    bool u8(uint8_t& _v)
    {
        if (left() < 1)
            return false;
        _v = bytes_[at_++];
        return true;
    }
    bool u32(uint32_t& _v)
    {
        if (left() < 4)
            return false;
        _v = get_u32(bytes_.data() + at_);
        at_ += 4;
        return true;
    }
    bool real(double& _v)
    {
        if (left() < 8)
            return false;
        const uint64_t bits = get_u64(bytes_.data() + at_);
        std::memcpy(&_v, &bits, sizeof _v);
        at_ += 8;
        return std::isfinite(_v);
    }
    bool bytes(void* _out, size_t _n)
    {
        if (left() < _n)
            return false;
        std::memcpy(_out, bytes_.data() + at_, _n);
        at_ += _n;
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// The surface of a block; false with the reason when it is refused.
bool decode(const std::vector<uint8_t>& _bytes, Mesh& _out, const char*& _reason)
{
    Reader r(_bytes);
    char magic[4];
    uint32_t format = 0, version = 0, count = 0;
    if (!r.bytes(magic, 4) || std::memcmp(magic, MAGIC, 4) != 0 || !r.u32(format) || format != FORMAT) {
        _reason = "not a surface block of a known format";
        return false;
    }
    r.u32(version);
    const kurvant_VersionTag tag(version);
    if (!kurvant_Version_isValid(&tag)) {
        _reason = "the behaviour version is not valid";
        return false;
    }
    if (!r.u32(count) || !r.fits(count, 32)) {
        _reason = "the vertex count exceeds the data";
        return false;
    }
    std::vector<Vec4> grips(count);
    for (Vec4& g : grips)
        for (double& x : g)
            if (!r.real(x)) {
                _reason = "a grip is not finite";
                return false;
            }
    // Each face takes at least 8 + 3 * 5 bytes.
    if (!r.u32(count) || !r.fits(count, 23)) {
        _reason = "the face count exceeds the data";
        return false;
    }
    std::vector<FaceLoop> faces(count);
    for (FaceLoop& f : faces) {
        uint32_t links = 0;
        if (!r.u32(f.sides) || !r.u32(links) || !r.fits(links, 5)) {
            _reason = "a face's link count exceeds the data";
            return false;
        }
        f.links.resize(links);
        for (auto& [vertex, corner] : f.links) {
            uint8_t flag = 0;
            if (!r.u32(vertex) || !r.u8(flag) || flag > 1) {
                _reason = "a side mark is neither 0 nor 1";
                return false;
            }
            corner = flag == 1;
        }
    }
    if (!r.u32(count) || !r.fits(count, 9)) {
        _reason = "the edge count exceeds the data";
        return false;
    }
    std::vector<std::pair<double, uint8_t>> edges(count);
    for (auto& [interval, crease] : edges) {
        if (!r.real(interval) || interval < 0.0 || !r.u8(crease) || crease > 3) {
            _reason = "an edge's knot interval or crease flags are not valid";
            return false;
        }
    }
    if (!r.u32(count) || !r.fits(count, 17 * 8)) {
        _reason = "the plane count exceeds the data";
        return false;
    }
    std::vector<kurvant_PlaneFrame> planes(count);
    for (kurvant_PlaneFrame& p : planes) {
        double* fields[4] = {p.origin, p.axis_u, p.axis_v, p.normal};
        bool ok = true;
        for (double* f : fields)
            for (int i = 0; i < 4; ++i)
                ok = r.real(f[i]) && ok;
        ok = r.real(p.offset) && ok;
        if (!ok) {
            _reason = "a reflection plane is not finite";
            return false;
        }
    }
    if (r.left() != 0) {
        _reason = "bytes are left over after the surface";
        return false;
    }
    Mesh m;
    if (!build_mesh(std::move(grips), faces, m, _reason))
        return false;
    if (m.edges.size() != edges.size()) {
        _reason = "the edge count does not match the faces";
        return false;
    }
    for (size_t e = 0; e < edges.size(); ++e) {
        m.edges[e].interval = edges[e].first;
        m.edges[e].crease = edges[e].second;
    }
    m.version = version;
    m.planes = std::move(planes);
    _out = std::move(m);
    return true;
}

} // namespace

namespace kurvant_impl {

bool build_mesh(std::vector<Vec4> _grips, const std::vector<FaceLoop>& _faces, Mesh& _out, const char*& _reason)
{
    const size_t nv = _grips.size();
    for (const Vec4& g : _grips)
        if (!finite(g.data(), 4)) {
            _reason = "a grip is not finite";
            return false;
        }
    Mesh m;
    m.grips = std::move(_grips);
    m.vert_alive.assign(nv, 0);
    m.vert_link.assign(nv, NONE);
    std::unordered_map<uint64_t, uint32_t> directed;
    for (uint32_t f = 0; f < _faces.size(); ++f) {
        const FaceLoop& face = _faces[f];
        const size_t n = face.links.size();
        size_t corners = 0;
        for (const auto& link : face.links)
            corners += link.second ? 1 : 0;
        if (n < 3 || face.sides < 3 || corners != face.sides || !face.links[0].second) {
            _reason = "a face's links do not make its sides";
            return false;
        }
        const uint32_t base = static_cast<uint32_t>(m.links.size());
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = face.links[i].first, b = face.links[(i + 1) % n].first;
            if (a >= nv || b >= nv) {
                _reason = "a face names a vertex that does not exist";
                return false;
            }
            if (a == b) {
                _reason = "a face has two consecutive links at one vertex";
                return false;
            }
            if (const char* why = m.link_face_side(directed, a, b, f, base + static_cast<uint32_t>((i + 1) % n),
                                                   face.links[i].second)) {
                _reason = why;
                return false;
            }
        }
        m.faces.push_back({base, face.sides});
        m.face_alive.push_back(1);
    }
    m.add_border_links();
    m.finish_borders();
    for (size_t v = 0; v < nv; ++v)
        if (!m.vert_alive[v]) {
            _reason = "a vertex belongs to no face";
            return false;
        }
    _out = std::move(m);
    return true;
}

} // namespace kurvant_impl

extern "C" {

uint8_t kurvant_save_TSplineSurface(const kurvant_TSplineSurface* _s, kurvant_Stream* _stream)
{
    // The whole file is made first, so that nothing is written for a surface that cannot be saved.
    std::vector<uint8_t> block, checksum;
    bool ok = _s && _stream && encode(_s->mesh, block);
    if (ok) {
        put_u64(checksum, fnv1a64(block));
        kurvant_FnSaveLoad* container = kurvant_createFnSaveLoad(_stream);
        ok = container && kurvant_FnSaveLoad_saveData(container, block.data(), block.size(), SURFACE_TAG) == SUCCESS &&
             kurvant_FnSaveLoad_saveData(container, checksum.data(), checksum.size(), CHECKSUM_TAG) == SUCCESS &&
             !kurvant_isStreamBad(_stream);
        kurvant_destroyFnSaveLoad(container);
    }
    if (!ok) {
        stream_mark_failed(_stream);
        return FAILED;
    }
    return stream_commit(_stream) ? SUCCESS : FAILED;
}

kurvant_TSplineSurface* kurvant_test_loadTSplineSurface(kurvant_Stream* _stream, const char** _reason)
{
    const char* reason = nullptr;
    Mesh m;
    // An empty stream would be taken for one to write to.
    kurvant_FnSaveLoad* container =
        _stream && !stream_is_writer(_stream) ? kurvant_createFnSaveLoad(_stream) : nullptr;
    const std::vector<uint8_t>* block = container ? container_block(container, 0) : nullptr;
    const std::vector<uint8_t>* sum = container ? container_block(container, 1) : nullptr;
    if (!container)
        reason = "not a block container (bad header or block framing)";
    else if (kurvant_FnSaveLoad_blockCount(container) != 2 || !block || !sum ||
             kurvant_FnSaveLoad_blockType(container, 0) != kurvant_FnSaveLoad_tagValue(SURFACE_TAG) ||
             kurvant_FnSaveLoad_blockType(container, 1) != kurvant_FnSaveLoad_tagValue(CHECKSUM_TAG))
        reason = "the blocks are not one surface and one checksum";
    else if (sum->size() != 8 || get_u64(sum->data()) != fnv1a64(*block))
        reason = "the checksum does not match the surface block";
    else
        decode(*block, m, reason);
    kurvant_destroyFnSaveLoad(container);
    if (reason) {
        if (_reason)
            *_reason = reason;
        return nullptr;
    }
    auto* s = new kurvant_TSplineSurface;
    s->mesh = std::move(m);
    counters().surfaces.fetch_add(1, std::memory_order_relaxed);
    return s;
}

} // extern "C"
