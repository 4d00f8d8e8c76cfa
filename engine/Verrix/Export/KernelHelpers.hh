// Topology helpers of the T-spline converter over kernel read locks: typed references to a link's edge and
// face and to a vertex's wedge grips, the face positions of a vertex and of an edge, the vertex class, comb
// evaluation at a surface position, chain creation, grouping by chain, and the two surface-wide operations
// (subdivision iso-segments of faces, the index-compression edit). Also the process-wide default chain
// group and empty comb.
//
// The reference helpers never fail: a missing surface or element gives the invalid index, an empty range, 0
// or false. Every reference they return carries the lock's original reference with a count of its own.
#pragma once

#include "Verrix/Export/KernelContainers.hh"
#include "Verrix/Export/KernelOutcome.hh"
#include "Verrix/Export/KernelRanges.hh"
#include "Verrix/Export/ReferenceTracker.hh"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kurvant {

// The address of the process-wide default chain group holder (filled on first use; at exit the group is
// destroyed unless it is still the kernel's current default). Every call makes the kernel's current
// default the holder's parent first.
kurvant_ChainGroup** default_chain_group();

// The process-wide empty comb (made at load with kurvant_createComb(-1, 0.0)); an evaluation that gives a
// comb equal to it has failed.
const kurvant_Comb* empty_comb();

// Owner of one kernel comb, the empty comb at first.
class Comb
{
public:
    Comb() : handle(kurvant_createComb(-1, 0.0)) {}
    Comb(const Comb&) = delete;
    Comb& operator=(const Comb&) = delete;
    ~Comb() { kurvant_destroyComb(handle); }
    kurvant_Comb* handle;
};

TopologyRef link_edge_ref(const ChainLock& _lock, uint32_t _link);
TopologyRef link_face_ref(const ChainLock& _lock, uint32_t _link);
TopologyRef vertex_wedge_grip_ref(const ChainLock& _lock, uint32_t _vertex, int _wedge, int _s, int _t);
int vertex_wedge_grip_count(const ChainLock& _lock, uint32_t _vertex, int _wedge);
bool element_exists(const ChainLock& _lock, uint32_t _index, uint32_t _kind);
IVertSpokes vertex_spokes(const ChainLock& _lock, uint32_t _vertex);
IVertEdges vertex_edge_range(const ChainLock& _lock, uint32_t _vertex);

// The face positions of the vertex's first face, rotated to the entry whose link starts at the vertex;
// empty when the vertex has no face or no entry matches.
IFacePos vertex_face_position(const ChainLock& _lock, uint32_t _vertex);
// The face positions of the face of the edge's first link that has one (stored in `_link`), rotated to that
// link's entry; empty (and `_link` unchanged) when no link has a face.
IFacePos edge_face_position(const ChainLock& _lock, uint32_t _edge, uint32_t& _link);
// The face parameter of the point at distance x from the vertex along the first entry's link (from its end
// when the vertex is where the next link starts); (0, 0) otherwise.
std::pair<double, double> position_in_face(const IFacePos& _positions, uint32_t _vertex, double _x);
// 0 for a vertex without border edges, 1 with border edges and exactly one inner edge, 2 otherwise.
int vertex_class(const Surface& _surface, uint32_t _vertex);

// Evaluates the comb of a position into `_comb`: outcome 21 (no surface), 15 (the position's chain is not
// the lock's), 14 (no such element), 16 (the comb is the empty comb) or 1. The position's reference is
// released in every case.
void comb_at_position(const ChainLock& _lock, Outcome& _outcome, SurfPos _position, Comb& _comb, int _mode);

// A new chain of the group holding the surface (taken over), prepared for the document unless skipped.
// Throws kurvant::Outcome 21 (no chain data) or 28 (no operation).
void create_chain(kurvant_ChainGroup* _group, Surface& _out, kurvant_TSplineSurface* _surface,
                  bool _skip_preparation);

// The position after the run of references of the chain at `_position` (through the order `_order`); null
// chains group together.
template <typename T>
size_t next_chain_run(const T* _list, const std::vector<uint32_t>& _order, size_t _position)
{
    const kurvant_ChainRefData* c = _list[_order[_position]].surface.handle();
    ++_position;
    while (_position < _order.size() && _list[_order[_position]].surface.handle() == c)
        ++_position;
    return _position;
}

// Where a face made by an edit lies in the face it came from: that face and the parameter offset.
struct FaceOrigin
{
    uint32_t face = INVALID_INDEX;
    double du = 0.0;
    double dv = 0.0;
};

// Inserts the origin of a face that has none; an existing entry is kept.
void add_face_origin(std::map<uint32_t, FaceOrigin>& _origins, uint32_t _face, const FaceOrigin& _origin);

// Appends the iso-segments of `_level` subdivisions of every referenced face to the container. Outcome 21
// (no surface), 26 (not a face reference), 14 (no such face) or the kernel's failure, with the container
// back at its size before the call; the container view is destroyed when `_container.active` is set.
void collect_subdivision_iso_segments(Outcome& _outcome, TopologyRefSet _faces, int _level,
                                      ContainerHolder& _container);

// The index-compression edit of the surface under the tracker (consumed): 1 (renumbered), 3 (nothing to
// do), 21 or 28.
void compress_indices(Outcome& _outcome, Surface& _surface, ReferenceTracker _tracker);

// {element, kind} of a surface position; {all-ones, all-ones} when it names no element.
std::pair<uint32_t, uint32_t> surface_position_reference(const SurfPos& _position);
bool vertex_grip_is_compound(const ChainLock& _lock, uint32_t _vertex);
bool edge_is_on_border(const ChainLock& _lock, uint32_t _edge);
// The link of a spoke (the invalid link for an empty list or a flagged spoke).
ElementRef spoke_link_reference(const IVertSpokes& _spokes, size_t _position);
ElementRef opposite_link_reference(const ChainLock& _lock, uint32_t _link);
ElementRef central_grip_reference(const ChainLock& _lock, uint32_t _vertex);
ElementRef link_vertex_reference(const ChainLock& _lock, uint32_t _link);
// The faces that the history's last edit of the surface created; empty without history.
std::vector<int32_t> history_new_faces(UpdateHistory& _history, Surface& _surface);

} // namespace kurvant
