// Inner objects of the stand-in kernel, shared by its source files.
#pragma once

#include "kurvant/api.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kurvant_impl {

constexpr uint32_t NONE = 0xffffffffu;
constexpr uint32_t KIND_EDGE = 0, KIND_FACE = 1, KIND_LINK = 2, KIND_VERT = 3, KIND_GRIP = 4, KIND_COUNT = 5;

using Vec4 = std::array<double, 4>;

// A side half-edge of a face (face NONE: a border link). `next` runs around the face (or the border).
struct Link
{
    uint32_t vert = NONE, face = NONE, edge = NONE, next = NONE, opp = NONE;
    bool corner = true; // the link starts a side of its face
};

struct Edge
{
    uint32_t link = NONE; // origin link
    double interval = 1.0;
    uint8_t crease = 0; // bit 0: creased, bit 1: a NURBS crease
};

// Compound grips of a vertex (a test hook names existing grips): per wedge 0..3 an s x t table, s major.
struct Compound
{
    int sdim[4] = {1, 1, 1, 1};
    int tdim[4] = {1, 1, 1, 1};
    std::vector<uint32_t> grips[4];
};

// Extraction settings of a surface version; the kernel changes them under read locks.
struct Settings
{
    int cap = 0, star = 1, end_conditions = 0;
    bool fast_preview = true, disable_nurbs = false;
};

struct Face
{
    uint32_t link = NONE; // origin link, a corner
    uint32_t sides = 4;
};

// One immutable version of a quad T-mesh; copied on the first write of a new version.
struct Mesh
{
    uint32_t version = 0;
    std::vector<Vec4> grips; // one per vertex, homogeneous
    std::vector<uint8_t> vert_alive;
    std::vector<uint32_t> vert_link; // an outgoing link (the border one when there is one)
    std::vector<Link> links;
    std::vector<uint8_t> link_alive;
    std::vector<Edge> edges;
    std::vector<uint8_t> edge_alive;
    std::vector<Face> faces;
    std::vector<uint8_t> face_alive;
    std::map<uint32_t, Compound> compound; // by vertex
    std::vector<kurvant_PlaneFrame> planes; // reflection planes of the symmetry, in recording order
    mutable Settings settings;

    bool alive(uint32_t _index, uint32_t _kind) const;
    uint32_t end(uint32_t _kind) const;
    // Outgoing links of a vertex in rotation order.
    template <typename F> void for_outgoing(uint32_t _vert, F&& _f) const
    {
        if (_vert >= vert_alive.size() || !vert_alive[_vert])
            return;
        const uint32_t first = vert_link[_vert];
        uint32_t h = first;
        size_t guard = links.size() + 1;
        do {
            _f(h);
            const uint32_t o = links[h].opp;
            if (o == NONE)
                return;
            h = links[o].next;
        } while (h != first && h != NONE && --guard > 0);
    }
    // Appends the link from _from to _to of face _face, pairing it with the opposite link already made
    // (`_directed` maps (from << 32 | to) to the link); null on success, else why the faces cannot form a
    // surface (an edge used twice in one direction, or by more than two faces).
    const char* link_face_side(std::unordered_map<uint64_t, uint32_t>& _directed, uint32_t _from, uint32_t _to,
                               uint32_t _face, uint32_t _next, bool _corner);
    // Adds a border link opposite every face link that has none.
    void add_border_links();
    // The border links' `next`, which vertices and links are alive and each vertex's first link.
    void finish_borders();
};

// The face's layout: one position per link from its origin link; the domain is [0, W] x [0, H] for a face
// of four sides (each side's knot lengths scaled to its domain length); for another side count the links
// run along u over the perimeter. False for a face that does not exist.
bool face_layout(const Mesh& _m, uint32_t _face, std::vector<kurvant_FacePos>& _out, double& _w, double& _h);
// The surface point of a face at (u, v) of its domain; false for a missing face or a non-finite parameter.
bool face_point(const Mesh& _m, uint32_t _face, double _u, double _v, Vec4& _out);

// Where a face made by an edit lies in the face it came from.
struct FaceMapping
{
    uint32_t face = NONE;
    double du = 0.0, dv = 0.0;
};

// Topology map of an edit: (kind, old) -> new (NONE for deleted), first entry kept.
using TopoMap = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

struct Group;

struct Chain
{
    uint32_t index = 0;
    std::atomic<bool> alive{true};
};

} // namespace kurvant_impl

struct kurvant_TSplineSurface
{
    kurvant_impl::Mesh mesh;
};

struct kurvant_ChainRefData
{
    std::atomic<int64_t> counts{1};
    std::shared_ptr<kurvant_impl::Chain> chain;
    mutable std::mutex mutex; // guards `surface`
    std::shared_ptr<kurvant_TSplineSurface> surface;
    uint64_t serial = 0;    // unique among all versions ever made
    uint64_t made_from = 0; // serial of the version this one was made from (0: none)
    kurvant_impl::TopoMap topo;    // from `made_from` to this version
    std::vector<int32_t> raw_topo; // a flat map set by the test support, given out as it stands
    std::vector<int32_t> new_faces;
    std::map<uint32_t, kurvant_impl::FaceMapping> face_map; // new face -> where it came from
    std::vector<uint32_t> append_offsets;

    std::shared_ptr<kurvant_TSplineSurface> current() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return surface;
    }
};

struct kurvant_TopologyManip
{
    kurvant_ChainLock* lock = nullptr;
    uint32_t manips = 0;
    bool finalized = false;
};

struct kurvant_ChainLock
{
    kurvant_ChainRefData* data = nullptr;     // counted
    kurvant_ChainRefData* original = nullptr; // counted
    bool write = false;
    bool copied = false; // the write lock has its own copy of the surface
    std::shared_ptr<kurvant_TSplineSurface> surface;
    std::unique_ptr<kurvant_TopologyManip> op;
};

namespace kurvant_impl {

void inc(kurvant_ChainRefData* _r);
void dec(kurvant_ChainRefData* _r);
// The editable surface of a write lock (copied from the version on first call).
kurvant_TSplineSurface* writable(kurvant_ChainLock* _lock);
// Adds the edit's map to the version the lock writes (composed with an earlier one of the same version).
void record_topology(kurvant_ChainLock* _lock, const TopoMap& _map);

// Object counters of the test support.
struct Counters
{
    std::atomic<int64_t> chain_counts{0}, versions{0}, locks{0}, ext_outcomes{0}, combs{0}, histories{0},
        update_histories{0}, streams{0}, surfaces{0}, list_calls{0}, refines{0}, cache_saves{0},
        null_releases{0}, null_ext_destroys{0};
};
Counters& counters();

// Reads a container's elements as T through its table.
template <typename T> std::pair<const T*, size_t> view(const kurvant_Container* _c)
{
    if (!_c)
        return {nullptr, 0};
    const size_t n = kurvant_Container_size(_c->callbacks, _c->object);
    const T* d = static_cast<const T*>(kurvant_Container_data(_c->callbacks, _c->object));
    return {d, d ? n : 0};
}

// Byte transfer through a kernel stream (file or callback); each returns the count done. A file stream
// only reads in mode 0 and only writes in mode 1.
int64_t stream_write(kurvant_Stream* _stream, const void* _data, int64_t _count);
int64_t stream_read(kurvant_Stream* _stream, void* _data, int64_t _count);
// Bytes left between the stream's cursor and its end (0 when unknown).
int64_t stream_remaining(kurvant_Stream* _stream);
// True for a stream that containers write to: a file opened for writing or an empty callback stream.
bool stream_is_writer(const kurvant_Stream* _stream);

// Little-endian fields of the kernel's binary records.
inline void put_u32(std::vector<uint8_t>& _out, uint32_t _v)
{
    for (int i = 0; i < 4; ++i)
        _out.push_back(uint8_t(_v >> (8 * i)));
}
inline void put_u64(std::vector<uint8_t>& _out, uint64_t _v)
{
    for (int i = 0; i < 8; ++i)
        _out.push_back(uint8_t(_v >> (8 * i)));
}
inline uint32_t get_u32(const uint8_t* _p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(_p[i]) << (8 * i);
    return v;
}
inline uint64_t get_u64(const uint8_t* _p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(_p[i]) << (8 * i);
    return v;
}

// The bytes of block `_index` of a container that reads; null out of range or for a container that writes.
const std::vector<uint8_t>* container_block(const kurvant_FnSaveLoad* _container, uint32_t _index);
// Marks a stream failed: a file stream that writes then leaves the named file as it was.
void stream_mark_failed(kurvant_Stream* _stream);
// Completes a file stream that writes: its temporary file replaces the named file. True on success and
// for any other stream; false when the stream failed or the replacement cannot be made.
bool stream_commit(kurvant_Stream* _stream);

// Faces as link loops from their origin link: the builder of surfaces read from files and of the test
// fixtures. Each loop entry is the vertex a link starts at and whether the link starts a side.
struct FaceLoop
{
    uint32_t sides = 4;
    std::vector<std::pair<uint32_t, bool>> links;
};
// Builds the mesh of `_grips.size()` vertices and the faces in order (links of each face contiguous,
// origin first; edges numbered in order of first use; border links after all face links). False with a
// reason when the data do not make a surface: an index out of range, a face below 3 links, two
// consecutive links at one vertex, an edge used twice in one direction or by more than two faces, a side
// count that is not the number of links starting a side (or below 3), an origin link that starts no
// side, a vertex in no face, a grip that is not finite.
bool build_mesh(std::vector<Vec4> _grips, const std::vector<FaceLoop>& _faces, Mesh& _out, const char*& _reason);

extern std::atomic<bool> refuse_ops;
extern std::atomic<bool> fail_pool_updates;

} // namespace kurvant_impl
