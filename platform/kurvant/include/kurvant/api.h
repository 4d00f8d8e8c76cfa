// Flat interface of the T-spline kernel kurvant12 and its fixed records.
//
// Objects are opaque handles. What a caller creates (create..., acquire..., getInstance, createChain) it
// releases with the matching destroy or count call; handles read from a lock or a surface are borrowed.
// A chain reference (kurvant_ChainRefData) names one version of a surface; every holder owns one count.
// Topology elements are a 32-bit index and a kind: 0 edge, 1 face, 2 link, 3 vertex, 4 grip; the all-ones
// index means none. List queries fill a caller buffer of `_capacity` entries and report the count; false
// means the buffer was too small and the count is the size needed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kurvant/NurbsCurve3d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kurvant_ChainGroup kurvant_ChainGroup;
typedef struct kurvant_ChainRefData kurvant_ChainRefData;
typedef struct kurvant_ChainLock kurvant_ChainLock;
typedef struct kurvant_TSplineSurface kurvant_TSplineSurface;
typedef struct kurvant_TopologyManip kurvant_TopologyManip;
typedef struct kurvant_ExtOutcome kurvant_ExtOutcome;
typedef struct kurvant_Comb kurvant_Comb;
typedef struct kurvant_ContCallbacks kurvant_ContCallbacks;
typedef struct kurvant_Stream kurvant_Stream;
typedef struct kurvant_FnHistory kurvant_FnHistory;
typedef struct kurvant_UpdateHistory kurvant_UpdateHistory;
typedef struct kurvant_Session kurvant_Session;
typedef struct kurvant_FnRefine kurvant_FnRefine;

// ---- Fixed records (the engine's own classes share these layouts) ----

// Behaviour version: major * 1000000 + minor * 1000 + patch; 0 in a fresh tag. In C++ the tag is also
// kurvant::VersionTag (below), so that kurvant::VersionTag(12, 4, 0) names version 12004000.
typedef struct kurvant_VersionTag
{
    uint32_t value;
#ifdef __cplusplus
    kurvant_VersionTag() : value(0) {}
    kurvant_VersionTag(uint32_t _value) : value(_value) {}
    // Composed in unsigned 32-bit arithmetic.
    kurvant_VersionTag(uint32_t _major, uint32_t _minor, uint32_t _patch)
        : value(_major * 1000000u + _minor * 1000u + _patch)
    {
    }
#endif
} kurvant_VersionTag;

// Plane frame (136 bytes): the origin (a point, w = 1), two unit in-plane axes and the unit normal
// (directions, w = 0), each homogeneous (x, y, z, w), and the offset d of the plane normal . p + d = 0.
// The engine's plane frame shares this layout.
typedef struct kurvant_PlaneFrame
{
    double origin[4];
    double axis_u[4];
    double axis_v[4];
    double normal[4];
    double offset;
} kurvant_PlaneFrame;

// Surface position (32 bytes). u, v = DBL_MAX where a field does not apply: both -> vertex, v only -> edge
// (u measured from the start of the edge's origin link), neither -> face.
typedef struct kurvant_SurfPos
{
    double u;
    double v;
    uint32_t element;
    int32_t spoke;
    kurvant_ChainRefData* surface;
} kurvant_SurfPos;

// Typed topology reference (16 bytes).
typedef struct kurvant_TopologyRef
{
    kurvant_ChainRefData* surface;
    uint32_t index;
    uint32_t kind;
} kurvant_TopologyRef;

// Face position of one link of a face (24 bytes): (u, v) of the link's start corner and its direction in
// the face's domain (0 +u, 1 +v, 2 -u, 3 -v).
typedef struct kurvant_FacePos
{
    uint32_t link;
    uint32_t side;
    double u;
    double v;
} kurvant_FacePos;

// Iso-segment (40 bytes): three values of the kernel, an on-face flag (0: on an edge), the face or edge
// index and the counted chain reference of its surface.
typedef struct kurvant_IsoSeg
{
    double values[3];
    uint8_t on_face;
    uint8_t unused[3];
    uint32_t index;
    kurvant_ChainRefData* surface;
} kurvant_IsoSeg;

// One replaced surface version (24 bytes); append_index -1 for none.
typedef struct kurvant_SurfaceReplacement
{
    kurvant_ChainRefData* from;
    kurvant_ChainRefData* to;
    int32_t append_index;
} kurvant_SurfaceReplacement;

// Surface-position pool entry (24 bytes).
typedef struct kurvant_PoolEntry
{
    double u;
    double v;
    uint32_t element;
    int32_t spoke;
} kurvant_PoolEntry;

// One spoke of a vertex (8 bytes): an outgoing link, its wedge, a flag (not 0: no link of its own).
typedef struct kurvant_Spoke
{
    uint32_t link;
    int16_t wedge;
    uint8_t flag;
    uint8_t unused;
} kurvant_Spoke;

// A container as the kernel receives it: the callback table and the caller's object.
typedef struct kurvant_Container
{
    kurvant_ContCallbacks* callbacks;
    void* object;
} kurvant_Container;

// ---- Versions ----
void kurvant_currentBehaviorVersion(kurvant_VersionTag* _tag);
// False for 1002 and for versions newer than the current one.
bool kurvant_Version_isValid(const kurvant_VersionTag* _tag);

// ---- Chain groups, chain references ----
kurvant_ChainGroup* kurvant_getDefaultChainGroup(void);
void kurvant_setChainGroupParent(kurvant_ChainGroup* _parent, kurvant_ChainGroup** _holder);
// Destroys a group: its chains no longer exist (references stay countable). The default group is refused.
void kurvant_destroyChainGroup(kurvant_ChainGroup* _group, int _flags);
// A new chain holding the surface (taken over; null gives a chain without surface). Counted.
kurvant_ChainRefData* kurvant_ChainGroup_createChain(kurvant_ChainGroup* _group, kurvant_TSplineSurface* _surface);
// A counted reference to a new instance (version) of the chain, sharing the surface until it is written.
kurvant_ChainRefData* kurvant_ChainGroup_getInstance(kurvant_ChainRefData* _ref);
void kurvant_ChainGroup_incRefCount(kurvant_ChainRefData* _ref); // null accepted
void kurvant_ChainGroup_decRefCount(kurvant_ChainRefData* _ref); // null accepted
bool kurvant_ChainGroup_isSameSurface(const kurvant_ChainRefData* _a, const kurvant_ChainRefData* _b);
bool kurvant_ChainRefData_exists(const kurvant_ChainRefData* _ref);
// The chain's index (shared by its versions); all-ones for null.
uint32_t kurvant_ChainRefData_index(const kurvant_ChainRefData* _ref);

// ---- Locks ----
// A read (0) or write (1) lock on the version; null when the reference does not exist.
kurvant_ChainLock* kurvant_acquireChainLock(kurvant_ChainRefData* _ref, int _write);
void kurvant_destroyChainLock(kurvant_ChainLock* _lock); // null accepted
// The accessors accept null and give null.
const kurvant_TSplineSurface* kurvant_ChainLock_surface(const kurvant_ChainLock* _lock);
kurvant_TSplineSurface* kurvant_ChainLock_mutableSurface(kurvant_ChainLock* _lock); // write locks only
kurvant_ChainRefData* kurvant_ChainLock_chainRefData(const kurvant_ChainLock* _lock);
kurvant_ChainRefData* kurvant_ChainLock_originalRef(const kurvant_ChainLock* _lock);
void kurvant_ChainLock_setOriginalRef(kurvant_ChainLock* _lock, kurvant_ChainRefData* _ref);
// The edit operation of a write lock (owned by the lock), null for a read lock.
kurvant_TopologyManip* kurvant_ChainLock_getOp(kurvant_ChainLock* _lock, uint8_t _kind);

// ---- Outcomes ----
// 1, 3 and 24 succeed; every other code fails.
bool kurvant_Outcome_isSuccess(uint8_t _code);
kurvant_ExtOutcome* kurvant_createExtOutcome(void);
void kurvant_destroyExtOutcome(kurvant_ExtOutcome* _ext); // null accepted
// Appends a child {chain (counted by the kernel), code, copy of the child's own children}.
void kurvant_ExtOutcome_addChildOutcome(kurvant_ExtOutcome* _ext, kurvant_ChainRefData* _chain, uint8_t _code,
                                        const kurvant_ExtOutcome* _child);
uint32_t kurvant_ExtOutcome_childOutcomeCount(const kurvant_ExtOutcome* _ext);

// ---- Surfaces ----
// A new empty surface for the behaviour version, null when the version is not valid.
kurvant_TSplineSurface* kurvant_createTSplineSurface_VersionTag(const kurvant_VersionTag* _version);
void kurvant_destroyTSplineSurface(kurvant_TSplineSurface* _surface); // null accepted
// Builds the T-mesh from homogeneous points (container of 4 doubles each), face vertex indices (uint32)
// and face sizes (int32). Every face of 4 vertices is a plain quad; a face of another size is an n-gon.
// 1 on success; 16 for bad data (index out of range, face below 3 vertices, an edge used twice in one
// direction or by more than two faces, a surface already built).
uint8_t kurvant_SimpleMesh_constructTSpline_faces(kurvant_TSplineSurface* _surface, const kurvant_Container* _points,
                                                  const kurvant_Container* _indices, const kurvant_Container* _sizes);
uint32_t kurvant_TSplineSurface_topoEnd(const kurvant_TSplineSurface* _s, uint32_t _kind);
bool kurvant_TSplineSurface_exists(const kurvant_TSplineSurface* _s, uint32_t _index, uint32_t _kind);
void kurvant_TSplineSurface_behaviorVersion(const kurvant_TSplineSurface* _s, kurvant_VersionTag* _tag);
bool kurvant_Face_exists(const kurvant_TSplineSurface* _s, uint32_t _face);
bool kurvant_Edge_exists(const kurvant_TSplineSurface* _s, uint32_t _edge);
bool kurvant_Vert_exists(const kurvant_TSplineSurface* _s, uint32_t _vert);
bool kurvant_Link_exists(const kurvant_TSplineSurface* _s, uint32_t _link);
bool kurvant_Grip_exists(const kurvant_TSplineSurface* _s, uint32_t _grip);
uint32_t kurvant_Face_sideCount(const kurvant_TSplineSurface* _s, uint32_t _face);
uint32_t kurvant_Face_originLink(const kurvant_TSplineSurface* _s, uint32_t _face);
// Link queries; all-ones for a link that does not exist (a border link has no face).
uint32_t kurvant_Link_vert(const kurvant_TSplineSurface* _s, uint32_t _link);
uint32_t kurvant_Link_opp(const kurvant_TSplineSurface* _s, uint32_t _link);
uint32_t kurvant_Link_edge(const kurvant_TSplineSurface* _s, uint32_t _link);
uint32_t kurvant_Link_face(const kurvant_TSplineSurface* _s, uint32_t _link);
uint32_t kurvant_Link_next(const kurvant_TSplineSurface* _s, uint32_t _link);
bool kurvant_Edge_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _edge);
uint32_t kurvant_Edge_originLink(const kurvant_TSplineSurface* _s, uint32_t _edge);
double kurvant_Edge_interval(const kurvant_TSplineSurface* _s, uint32_t _edge);
bool kurvant_getFacePos(const kurvant_TSplineSurface* _s, uint32_t _face, kurvant_FacePos* _buffer,
                        uint32_t _capacity, uint32_t* _count);
// Around a vertex, in rotation order from the vertex's first outgoing link; a border gap lists the
// all-ones face.
bool kurvant_getVertFaces(const kurvant_TSplineSurface* _s, uint32_t _vert, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count);
bool kurvant_getVertEdges(const kurvant_TSplineSurface* _s, uint32_t _vert, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count);
bool kurvant_getVertSpokes(const kurvant_TSplineSurface* _s, uint32_t _vert, kurvant_Spoke* _buffer,
                           uint32_t _capacity, uint32_t* _count);
bool kurvant_getEdgeLinks(const kurvant_TSplineSurface* _s, uint32_t _edge, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count);
// The homogeneous grip point (w x, w y, w z, w) into four doubles; false for a grip that does not exist.
bool kurvant_Grip_point3d(const kurvant_TSplineSurface* _s, uint32_t _grip, double* _out);

// ---- Grips (one grip per vertex, of the vertex's index) ----
bool kurvant_FnGrip_isCompound(const kurvant_TSplineSurface* _s, uint32_t _vert);
uint32_t kurvant_FnGrip_getCentralGripI(const kurvant_TSplineSurface* _s, uint32_t _vert);
uint32_t kurvant_FnGrip_getGripI_VertI_wedge(const kurvant_TSplineSurface* _s, uint32_t _vert, int _wedge, int _si,
                                             int _ti);
int kurvant_FnGrip_getSDim(const kurvant_TSplineSurface* _s, uint32_t _vert, int _wedge);

// ---- Edits (on the operation of a write lock) ----
// Sets the grip to `_dimension` (4) homogeneous values; a manipulation when the point changes.
bool kurvant_FnGrip_moveGripSym(kurvant_TopologyManip* _op, uint32_t _grip, const double* _point, int _dimension);
// Renumbers every kind without gaps, keeping the order; the history maps old to new indices.
bool kurvant_FnRemap_compressIndices(kurvant_TopologyManip* _op);
uint32_t kurvant_TopologyManip_getManipCount(const kurvant_TopologyManip* _op);
void kurvant_TopologyManip_finalize(kurvant_TopologyManip* _op);
bool kurvant_FnRepair_prepareForDocument(kurvant_TopologyManip* _op);

// ---- Histories ----
// The history between two versions of a chain (equal, or `_to` made from `_from`); null otherwise.
kurvant_FnHistory* kurvant_createFnHistory(kurvant_ChainRefData* _from, kurvant_ChainRefData* _to);
void kurvant_destroyFnHistory(kurvant_FnHistory* _history); // null accepted
// The topology map: per kind, the kind code, pairs (old, new) (new -1: deleted), then -1.
bool kurvant_FnHistory_getTopoTopoMap(const kurvant_FnHistory* _history, int32_t* _buffer, uint32_t _capacity,
                                      uint32_t* _count);
bool kurvant_FnHistory_getNewFaces(const kurvant_FnHistory* _history, int32_t* _buffer, uint32_t _capacity,
                                   uint32_t* _count);
// Per kind code, the offset of the appended part `_append_index` of `_to` into a uint32 container.
void kurvant_FnCombine_getAppendOffsets(kurvant_ChainRefData* _to, int32_t _append_index,
                                        const kurvant_Container* _offsets);
kurvant_UpdateHistory* kurvant_createUpdateHistory(void);
void kurvant_destroyUpdateHistory(kurvant_UpdateHistory* _history); // null accepted
// Takes (counted) the replacements of a container of kurvant_SurfaceReplacement.
void kurvant_UpdateHistory_setUpdates(kurvant_UpdateHistory* _history, const kurvant_Container* _replacements);
void kurvant_UpdateHistory_clear(kurvant_UpdateHistory* _history);
// The history of the last taken replacement that produced `_surface` (borrowed, valid until the update
// history changes); null when there is none.
const kurvant_FnHistory* kurvant_UpdateHistory_history(kurvant_UpdateHistory* _history,
                                                       kurvant_ChainRefData* _surface);
// Rewrites iso-segments (container of kurvant_IsoSeg) of `_from` for `_to`: reference and index.
uint8_t kurvant_Boundary_updateIsoSegs(kurvant_ChainRefData* _from, kurvant_ChainRefData* _to,
                                       const kurvant_Container* _segments);
// Adjusts pool entries (container of kurvant_PoolEntry) for `_to`: 16 when an entry names no element there.
uint8_t kurvant_SurfPosPool_update(kurvant_ChainRefData* _from, kurvant_ChainRefData* _to,
                                   const kurvant_Container* _entries, bool _flag);
int32_t kurvant_SurfOrient_ngonSpoke(const kurvant_PoolEntry* _position, int32_t _spoke,
                                     const kurvant_TSplineSurface* _surface);
// Appends the iso-segments of `_level` subdivisions of the face to a container of kurvant_IsoSeg.
uint8_t kurvant_FnTopology_getSubdivIsoSegs(const kurvant_TSplineSurface* _s, uint32_t _face, int _level,
                                            const kurvant_Container* _segments);

// ---- Topology queries of the converter ----
// Number of existing vertices.
uint32_t kurvant_TSplineSurface_vertCount(const kurvant_TSplineSurface* _s);
// Number of edges at the vertex (0 for a missing vertex).
int kurvant_Vert_valence(const kurvant_TSplineSurface* _s, uint32_t _vert);
// Sides around the vertex: one per face where it is a corner, two per face where it is a T-junction and one
// for the open side of a border vertex (a border vertex with three edges counts 4).
int kurvant_Vert_functionalValence(const kurvant_TSplineSurface* _s, uint32_t _vert);
bool kurvant_Vert_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _vert);
// A border link is one without face.
bool kurvant_Link_isOnBorder(const kurvant_TSplineSurface* _s, uint32_t _link);
// The link before it around its face (or along the border); all-ones for a missing link.
uint32_t kurvant_Link_prev(const kurvant_TSplineSurface* _s, uint32_t _link);
// The knot interval of the link's edge, twice (this side, the opposite side); zeros for a missing link.
void kurvant_Link_interval(const kurvant_TSplineSurface* _s, uint32_t _link, double* _out);
// 0 where the link starts a side of its face (a corner), 1 where it starts inside a side (a T-junction);
// 0 for a border or missing link.
int kurvant_Link_valenceOffset(const kurvant_TSplineSurface* _s, uint32_t _link);
// The face's parameter rectangle {u_min, u_max, v_min, v_max} = {0, W, 0, H}; untouched for a missing face.
void kurvant_Face_range(const kurvant_TSplineSurface* _s, uint32_t _face, double* _range);
// The faces beside the edge (origin link's first; all-ones for a border side).
bool kurvant_getEdgeFaces(const kurvant_TSplineSurface* _s, uint32_t _edge, uint32_t* _buffer, uint32_t _capacity,
                          uint32_t* _count);
// True when the face does not exist or its domain is empty in one direction.
bool kurvant_IFacePos_isBad(const kurvant_TSplineSurface* _s, uint32_t _face);
// True when every face has four sides and no vertex off the border has exactly two edges.
bool kurvant_FnGuarantee_isExtractable(const kurvant_TSplineSurface* _s);

// ---- Grips beyond the central one ----
// Number of existing grips (compound grips name existing grips, so this is the vertex count).
uint32_t kurvant_FnGrip_gripCount(const kurvant_TSplineSurface* _s);
int kurvant_FnGrip_getTDim(const kurvant_TSplineSurface* _s, uint32_t _vert, int _wedge);
// Grips of the vertex: 1, or the number of distinct grips its compound table names.
int kurvant_FnGrip_getGripCount(const kurvant_TSplineSurface* _s, uint32_t _vert);

// ---- Creases (flags on edges) ----
bool kurvant_FnCrease_isCreased_EdgeI(const kurvant_TSplineSurface* _s, uint32_t _edge);
bool kurvant_FnCrease_isNurbsCrease_EdgeI(const kurvant_TSplineSurface* _s, uint32_t _edge);
// Creased where creased edges end or meet; not at a vertex of functional valence 4 where exactly two creased
// edges run straight through (two sides apart).
bool kurvant_FnCrease_isCreased_VertI(const kurvant_TSplineSurface* _s, uint32_t _vert);

// ---- Extraction settings (kept with the surface version, settable under a read lock) ----
// Defaults of a new surface: cap continuity 0, star smoothness 1, end conditions 0, fast preview on, NURBS
// when possible enabled.
int kurvant_TSplineSurface_getCapContinuity(const kurvant_TSplineSurface* _s);
int kurvant_TSplineSurface_getStarSmoothness(const kurvant_TSplineSurface* _s);
int kurvant_TSplineSurface_endConditions(const kurvant_TSplineSurface* _s);
void kurvant_TSplineSurface_setEndConditions(const kurvant_TSplineSurface* _s, int _value);
bool kurvant_TSplineSurface_fastPreviewExtraction(const kurvant_TSplineSurface* _s);
void kurvant_TSplineSurface_setFastPreviewExtraction(const kurvant_TSplineSurface* _s, bool _value);
bool kurvant_TSplineSurface_disableNurbsWhenPossible(const kurvant_TSplineSurface* _s);
void kurvant_TSplineSurface_setDisableNurbsWhenPossible(const kurvant_TSplineSurface* _s, bool _value);
void kurvant_CFnExtract_forceCapType(const kurvant_TSplineSurface* _s, int _value);
void kurvant_CFnExtract_forceStarSmoothness(const kurvant_TSplineSurface* _s, int _value);
// The kernel session of a lock (one per process); null for a null lock.
kurvant_Session* kurvant_ChainLock_session(const kurvant_ChainLock* _lock);
// Keeps the version in the kernel's cache (the stand-in counts the calls).
void kurvant_ChainGroup_saveToCache(kurvant_ChainRefData* _ref);
// 0 unless a test hook set it.
int kurvant_ChainGroup_nurbsWhenPossibleDefault(const kurvant_Session* _session);

// ---- Edits of the converter (on the operation of a write lock) ----
// Cuts the surface open along the edges (container of uint32; an edge listed twice is cut once, a border
// edge is left as it is): each side gets a border edge of its own, and a vertex whose faces the cut
// separates into several fans gets a new vertex (grip copied) for every fan after the first. False for a
// missing edge. The vertex form cuts every edge at the listed vertices.
bool kurvant_FnWeld_unweldSym_EdgeSet(kurvant_TopologyManip* _op, const kurvant_Container* _edges);
bool kurvant_FnWeld_unweldSym_VertSet(kurvant_TopologyManip* _op, const kurvant_Container* _verts);
// Marks the edges (or every edge at the vertices) as NURBS creases: 1, or 14 for a missing element.
uint8_t kurvant_FnCrease_nurbsCreaseSym_EdgeSet(kurvant_TopologyManip* _op, const kurvant_Container* _edges,
                                                bool _flag);
uint8_t kurvant_FnCrease_nurbsCreaseSym_VertSet(kurvant_TopologyManip* _op, const kurvant_Container* _verts,
                                                bool _flag);
// Does nothing in the stand-in: false.
bool kurvant_FnRepair_propagateNurbsCreases(kurvant_TopologyManip* _op);
// Brings the extraction up to date; makes no face in the stand-in. False without surface.
bool kurvant_CFnExtract_updateExtraction(const kurvant_TSplineSurface* _s, int _flags);
// 1 (nothing to repair), 21 without operation.
uint8_t kurvant_repairCracks(kurvant_TopologyManip* _op);
// Makes the link (a corner link of the face) the face's origin link; the face's domain then starts there.
void kurvant_FnTopology_setFaceOrigin(kurvant_TopologyManip* _op, uint32_t _face, uint32_t _link);

// ---- Refinement ----
kurvant_FnRefine* kurvant_createFnRefine(kurvant_TSplineSurface* _surface);
void kurvant_destroyFnRefine(kurvant_FnRefine* _refine); // null accepted
// Inserts iso-segments (container of kurvant_IsoSeg). Only the level-1 subdivision of faces is known: a
// face named by both of its middle iso-segments (values {0.5, 0, 1} and {0.5, 1, 1}) is split in four:
// each side gets a vertex at its middle (an edge there is split, its knot intervals halved, and the face
// beside it gets a T-junction), a vertex at the centre, new grips on the surface; the face keeps its index
// as the quarter at its origin corner, the other three are appended (origin at the parent's (W/2, 0),
// (W/2, H/2), (0, H/2)) and recorded as new faces with their mapping {parent, du, dv}. 1 on success; 16 for
// any other segment, a missing face, or a `_values` list (unsupported).
uint8_t kurvant_FnRefine_insertIsoSegs(kurvant_FnRefine* _refine, kurvant_TopologyManip* _op,
                                       const kurvant_Container* _segments, const void* _values);
void kurvant_FnRefine_resolveFunctions(kurvant_FnRefine* _refine, kurvant_TopologyManip* _op);
// Where a new face of the surface lies in the face it was made from (through the history's replacements
// that start or end at `_surface`): 1; 16 when the face is not a new face there; 34 without history.
uint8_t kurvant_UpdateHistory_getFaceMapping(kurvant_UpdateHistory* _history, kurvant_ChainRefData* _surface,
                                             uint32_t _face, uint32_t* _origin, double* _du, double* _dv,
                                             void* _reserved1, void* _reserved2);
// Moves the counted reference to the newest version the history's replacements lead to: 1; 34 without
// history or reference.
uint8_t kurvant_UpdateHistory_update(kurvant_UpdateHistory* _history, kurvant_ChainRefData** _surface);

// ---- Evaluation ----
// A comb with the one contribution (grip, weight); (-1, 0.0) is the empty comb.
kurvant_Comb* kurvant_createComb(int32_t _grip, double _weight);
void kurvant_destroyComb(kurvant_Comb* _comb); // null accepted
void kurvant_Comb_operEqual(kurvant_Comb* _to, const kurvant_Comb* _from);
bool kurvant_Comb_operEqualEqual(const kurvant_Comb* _a, const kurvant_Comb* _b);
// The homogeneous point sum of contribution times grip (four doubles; zeros without surface).
void kurvant_Comb_getPoint(const kurvant_Comb* _comb, const kurvant_TSplineSurface* _s, double* _out);
// The point's weight: sum of contribution times grip weight (0 without surface).
double kurvant_Comb_weight(const kurvant_Comb* _comb, const kurvant_TSplineSurface* _s);
// Appends the contributing grip indices to a container of uint32.
void kurvant_Comb_getContributingGrips(const kurvant_Comb* _comb, const kurvant_Container* _grips);
double kurvant_Comb_getContributionFrom(const kurvant_Comb* _comb, uint32_t _grip);
// The comb of the surface at a position: a new comb, equal to the empty comb when the position names no
// element of the surface. A face evaluates as a Coons patch over its piecewise-linear sides.
kurvant_Comb* kurvant_CFnExtract_getSurfComb_SurfPos(const kurvant_TSplineSurface* _s, const kurvant_SurfPos* _pos,
                                                     int _mode);

// ---- Symmetry ----
// The symmetry of a surface is a list of reflection planes, each recorded by an edit below. Tolerances are
// relative to the surface's size, the diagonal of the bounding box of its grips' Cartesian points.
//
// Reflects the surface across the frame's plane inside the edit: appends the mirror image of every face
// (orientation reversed, each image face starting at the image of its origin vertex so that its u and v
// are the original's v and u; knot intervals, creases and T-junctions copied), welds the ends of every
// border edge that lies on the plane (within 1e-9 of the size) to themselves, so that such edges join the
// two halves (other vertices on the plane get an image of their own: welding them would pinch the
// surface), and records the plane. The index of the recorded plane; -1 (surface unchanged) for a frame
// whose normal is zero or not finite, two welded vertices joined by an edge that is not a border edge (its
// image would double it), compound grips, `_flag` true or `_value` not 0 (variants the stand-in does not
// have), or no operation.
int kurvant_FnSymmetry_reflectAxial(kurvant_TopologyManip* _op, const kurvant_PlaneFrame* _frame, bool _flag,
                                    double _value);
// Finds the mirror symmetry across the frame's plane that takes face `_face_a` onto face `_face_b`: every
// grip must have an image grip within 1e-6 of the size (each grip on the plane its own), the corners of
// face a must go to the corners of face b and every face to a face. Then the grips are snapped to exact
// symmetry (pairs averaged across the plane, grips on it projected onto it) and the plane is recorded.
// The index of the recorded plane; -1 (surface unchanged) when there is no such symmetry, a face does not
// exist, the frame's normal is zero or not finite, or there is no operation.
int kurvant_FnSymmetry_discoverAxial_FaceFacePair(kurvant_TopologyManip* _op, uint32_t _face_a, uint32_t _face_b,
                                                  const kurvant_PlaneFrame* _frame);
// True when every recorded plane maps the grips onto grips (within 1e-9 of the size; true without planes);
// false without surface.
bool kurvant_CFnSymmetry_hasValidSymmetry(const kurvant_TSplineSurface* _s);
// Number of recorded reflection planes (0 without surface).
uint32_t kurvant_CFnSymmetry_reflectionCount(const kurvant_TSplineSurface* _s);
// Fills the frame with the recorded plane `_index` (in recording order); false (frame untouched) out of
// range.
bool kurvant_CFnSymmetry_getReflectionPlane(const kurvant_TSplineSurface* _s, uint32_t _index,
                                            kurvant_PlaneFrame* _frame);

// ---- Transforms (on the operation of a write lock) ----
// `_matrix`: 16 doubles, row order, acting on column vectors (x, y, z, 1).
// Moves every grip's Cartesian point by the matrix and keeps its weight; a grip of weight 0 (a direction)
// gets the matrix's linear part. A manipulation when a grip changes. False (nothing changed) for a matrix
// that is not finite, a point the matrix sends to infinity, `_flag` true (a variant the stand-in does not
// have) or no operation.
bool kurvant_FnGrip_transform(kurvant_TopologyManip* _op, const double* _matrix, bool _flag);
// Moves the recorded reflection planes by the matrix: the origin as a point, the plane through the images
// of the two axes (then made orthonormal again). False (nothing changed) for a matrix that is not finite
// or whose linear part flattens a plane, or no operation.
bool kurvant_FnSymmetry_transform(kurvant_TopologyManip* _op, const double* _matrix);

// ---- Surface files ----
// Writes the surface as a file of the block container (kurvant_createFnSaveLoad): one block "TSPLINE"
// (behaviour version, vertices and grips, faces as links from their origin with the T-junction marks,
// knot intervals and creases of the edges, reflection planes) and one block "CHECKSUM" over it. Indices
// are written compacted (in index order), so saving a surface read back gives the same bytes. The stream
// is one a container writes to: a file stream of mode 1 or an empty callback stream. 1 on success; 16 when
// the surface cannot be saved (null, compound grips, a value that is not finite) or a write fails. Over a
// file stream the file is then complete and in place (see kurvant_createFileStream); a failure leaves an
// existing file as it was.
uint8_t kurvant_save_TSplineSurface(const kurvant_TSplineSurface* _s, kurvant_Stream* _stream);

// ---- Containers ----
typedef size_t (*kurvant_ContSizeFn)(const void* _object);
typedef const void* (*kurvant_ContDataFn)(const void* _object);
typedef void* (*kurvant_ContDataMutableFn)(void* _object);
typedef void* (*kurvant_ContIteratorCreateFn)(void);
typedef void (*kurvant_ContIteratorBeginFn)(const void* _object, void** _iterator);
typedef void (*kurvant_ContIteratorEndFn)(const void* _object, void** _iterator);
typedef void (*kurvant_ContIteratorAssignFn)(void** _iterator, void* _value);
typedef void (*kurvant_ContIteratorDestroyFn)(void* _iterator);
typedef void* (*kurvant_ContIteratorDerefFn)(void* _iterator);
typedef void (*kurvant_ContIteratorIncFn)(void** _iterator);
typedef bool (*kurvant_ContIteratorNotEqualFn)(const void* _a, const void* _b);
typedef void (*kurvant_ContReserveFn)(void* _object, size_t _n);
typedef void (*kurvant_ContResizeFn)(void* _object, size_t _n);
typedef void (*kurvant_ContAddFn)(void* _object, const void* _element);
typedef void (*kurvant_ContClearFn)(void* _object);
typedef void (*kurvant_ContDestroyFn)(void* _object);

kurvant_ContCallbacks* kurvant_createContCallbacks(size_t _element_size);
void kurvant_destroyContCallbacks(kurvant_ContCallbacks* _table); // null accepted
void kurvant_setContCallbacks_size(kurvant_ContCallbacks* _t, kurvant_ContSizeFn _f);
void kurvant_setContCallbacks_data(kurvant_ContCallbacks* _t, kurvant_ContDataFn _f);
void kurvant_setContCallbacks_dataMutable(kurvant_ContCallbacks* _t, kurvant_ContDataMutableFn _f);
void kurvant_setContCallbacks_iteratorCreate(kurvant_ContCallbacks* _t, kurvant_ContIteratorCreateFn _f);
void kurvant_setContCallbacks_iteratorBegin(kurvant_ContCallbacks* _t, kurvant_ContIteratorBeginFn _f);
void kurvant_setContCallbacks_iteratorEnd(kurvant_ContCallbacks* _t, kurvant_ContIteratorEndFn _f);
void kurvant_setContCallbacks_iteratorAssign(kurvant_ContCallbacks* _t, kurvant_ContIteratorAssignFn _f);
void kurvant_setContCallbacks_iteratorDestroy(kurvant_ContCallbacks* _t, kurvant_ContIteratorDestroyFn _f);
void kurvant_setContCallbacks_iteratorDeref(kurvant_ContCallbacks* _t, kurvant_ContIteratorDerefFn _f);
void kurvant_setContCallbacks_iteratorInc(kurvant_ContCallbacks* _t, kurvant_ContIteratorIncFn _f);
void kurvant_setContCallbacks_iteratorNotEqual(kurvant_ContCallbacks* _t, kurvant_ContIteratorNotEqualFn _f);
void kurvant_setContCallbacks_reserve(kurvant_ContCallbacks* _t, kurvant_ContReserveFn _f);
void kurvant_setContCallbacks_resize(kurvant_ContCallbacks* _t, kurvant_ContResizeFn _f);
void kurvant_setContCallbacks_add(kurvant_ContCallbacks* _t, kurvant_ContAddFn _f);
void kurvant_setContCallbacks_clear(kurvant_ContCallbacks* _t, kurvant_ContClearFn _f);
void kurvant_setContCallbacks_destroy(kurvant_ContCallbacks* _t, kurvant_ContDestroyFn _f);

// Calls through a container's table; a missing callback reads as an empty container and does nothing.
size_t kurvant_Container_size(const kurvant_ContCallbacks* _t, const void* _object);
const void* kurvant_Container_data(const kurvant_ContCallbacks* _t, const void* _object);
void* kurvant_Container_dataMutable(const kurvant_ContCallbacks* _t, void* _object);
void kurvant_Container_resize(const kurvant_ContCallbacks* _t, void* _object, size_t _n);
void kurvant_Container_add(const kurvant_ContCallbacks* _t, void* _object, const void* _element);
void kurvant_Container_clear(const kurvant_ContCallbacks* _t, void* _object);
void kurvant_Container_destroy(const kurvant_ContCallbacks* _t, void* _object);

// ---- Streams ----
typedef bool (*kurvant_StreamBoolFn)(void* _wrapper);
typedef int64_t (*kurvant_StreamInt64Fn)(void* _wrapper);
typedef void (*kurvant_StreamVoidFn)(void* _wrapper);
typedef uint8_t (*kurvant_StreamReadByteFn)(void* _wrapper);
typedef void (*kurvant_StreamWriteByteFn)(void* _wrapper, uint8_t _byte);
typedef void (*kurvant_StreamSeekFn)(void* _wrapper, int64_t _position);
typedef void (*kurvant_StreamReadBytesFn)(void* _wrapper, void* _destination, int64_t _count);
typedef void (*kurvant_StreamWriteBytesFn)(void* _wrapper, const void* _source, int64_t _count);

// True once every callback below is registered (registration is process-wide and final).
bool kurvant_StreamCallbacks_set(void);
void kurvant_setStreamCallbacks_canRead(kurvant_StreamBoolFn _f);
void kurvant_setStreamCallbacks_canWrite(kurvant_StreamBoolFn _f);
void kurvant_setStreamCallbacks_canSeek(kurvant_StreamBoolFn _f);
void kurvant_setStreamCallbacks_eof(kurvant_StreamBoolFn _f);
void kurvant_setStreamCallbacks_fail(kurvant_StreamBoolFn _f);
void kurvant_setStreamCallbacks_size(kurvant_StreamInt64Fn _f);
void kurvant_setStreamCallbacks_cursorPosition(kurvant_StreamInt64Fn _f);
void kurvant_setStreamCallbacks_clearError(kurvant_StreamVoidFn _f);
void kurvant_setStreamCallbacks_readByte(kurvant_StreamReadByteFn _f);
void kurvant_setStreamCallbacks_writeByte(kurvant_StreamWriteByteFn _f);
void kurvant_setStreamCallbacks_seekInternal(kurvant_StreamSeekFn _f);
void kurvant_setStreamCallbacks_readBytes(kurvant_StreamReadBytesFn _f);
void kurvant_setStreamCallbacks_writeBytes(kurvant_StreamWriteBytesFn _f);
void kurvant_setStreamCallbacks_destroy(kurvant_StreamVoidFn _f);

// A kernel stream over a caller's wrapper through the registered callbacks; null while they are not all
// set. `_owns` 1 hands the wrapper to the stream (the destroy callback runs when it is destroyed).
kurvant_Stream* kurvant_createCallbackStream(void* _wrapper, int _owns);
// A stream on a file: mode 0 reads; mode 1 writes to a new temporary file beside the named one, which
// replaces the named file (keeping its permissions) when the stream is destroyed, unless a write failed:
// the temporary file then goes and an existing file stays as it was. Null when the file cannot be opened
// or the temporary file cannot be created.
kurvant_Stream* kurvant_createFileStream(const char* _path, int _mode);
bool kurvant_isStreamBad(const kurvant_Stream* _stream);
void kurvant_destroyStream(kurvant_Stream* _stream); // null accepted

// ---- Save/load containers ----
// A container of typed blocks {tag value, length, bytes} behind the magic "KVSCENE" and a version, on a
// stream it does not own. Over a stream that reads, the whole block list is read and checked at creation
// (every length against what is left of the stream); a bad header or framing gives null. Over a stream
// that writes (a file opened with mode 1, an empty callback stream) the header is written at creation and
// blocks are appended by kurvant_FnSaveLoad_saveData.
typedef struct kurvant_FnSaveLoad kurvant_FnSaveLoad;
kurvant_FnSaveLoad* kurvant_createFnSaveLoad(kurvant_Stream* _stream);
void kurvant_destroyFnSaveLoad(kurvant_FnSaveLoad* _container); // null accepted
uint32_t kurvant_FnSaveLoad_blockCount(const kurvant_FnSaveLoad* _container);
// The tag value of block `_index` (0 out of range).
uint32_t kurvant_FnSaveLoad_blockType(const kurvant_FnSaveLoad* _container, uint32_t _index);
// The tag value that blocks saved under the tag text carry (never 0).
uint32_t kurvant_FnSaveLoad_tagValue(const char* _tag);
// Writes the bytes of block `_index` to the stream; false out of range or when the write fails.
bool kurvant_FnSaveLoad_getBlock(const kurvant_FnSaveLoad* _container, uint32_t _index, kurvant_Stream* _stream);
// Appends a block: 1 on success, 16 for a container that reads, a null tag or data, or a failed write.
uint8_t kurvant_FnSaveLoad_saveData(kurvant_FnSaveLoad* _container, const void* _data, uint64_t _length,
                                    const char* _tag);

// ---- Debug output ----
typedef void (*kurvant_TextCallback)(const char* _text);
kurvant_TextCallback kurvant_DebugStream_getLogCallback(void);
kurvant_TextCallback kurvant_DebugStream_getOutCallback(void);

#ifdef __cplusplus
}

namespace kurvant {
using VersionTag = ::kurvant_VersionTag;
}
#endif
