// Test support of the stand-in kernel: live object counts, and hooks that make the situations the engine's
// binding layer must survive (deleted faces, dead chains, refused operations, failing pool updates).
// Not part of the kernel interface (kurvant/api.h).
#pragma once

#include "kurvant/api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kurvant_test_Counts
{
    int64_t chain_counts;   // outstanding chain reference counts
    int64_t versions;       // live chain reference data (surface versions)
    int64_t locks;
    int64_t ext_outcomes;
    int64_t combs;
    int64_t histories;      // function histories
    int64_t update_histories;
    int64_t streams;
    int64_t surfaces;       // surfaces not (yet) in a chain
    int64_t refines;        // live refinement objects
} kurvant_test_Counts;

void kurvant_test_counts(kurvant_test_Counts* _counts);

// Deletes the faces through a write lock's operation: edges and vertices that lose their last face go too.
// Indices are kept (no renumbering). False when a face does not exist.
bool kurvant_test_deleteFaces(kurvant_TopologyManip* _op, const uint32_t* _faces, uint32_t _count);
// Inserts a vertex at the middle of the edge (its grip halfway between the end grips): both faces beside
// the edge get a T-junction there (the new links start no side) and each half keeps half the knot interval.
// The new vertex's index, all-ones when the edge does not exist.
uint32_t kurvant_test_splitEdge(kurvant_TopologyManip* _op, uint32_t _edge);
// Replaces the topology map the operation records (same layout as kurvant_FnHistory_getTopoTopoMap).
void kurvant_test_setTopoMap(kurvant_TopologyManip* _op, const int32_t* _map, uint32_t _count);
// Write locks give no operation while set.
void kurvant_test_refuseOps(bool _refuse);
// The chain of the reference no longer exists.
void kurvant_test_killChain(kurvant_ChainRefData* _ref);
// The offsets per kind code of an appended part of a version.
void kurvant_test_setAppendOffsets(kurvant_ChainRefData* _ref, const uint32_t* _offsets, uint32_t _count);
// Every surface-position pool update fails (16) while set.
void kurvant_test_failPoolUpdates(bool _fail);
// The code of an extended outcome's child (0 out of range).
uint8_t kurvant_test_childCode(const kurvant_ExtOutcome* _ext, uint32_t _i);
// Byte transfer through a kernel stream as the kernel's own readers and writers make it; the count done.
int64_t kurvant_test_streamWrite(kurvant_Stream* _stream, const void* _data, int64_t _count);
int64_t kurvant_test_streamRead(kurvant_Stream* _stream, void* _data, int64_t _count);
// Gives the vertex compound grips through an edit's operation: `_sdim` and `_tdim` per wedge 0..3 and, per
// wedge, sdim x tdim existing grip indices (s major) one wedge after the other. False for a missing vertex
// or grip, or a table whose grip (0, 0) of a wedge is not the vertex's own grip.
bool kurvant_test_setCompoundGrips(kurvant_TopologyManip* _op, uint32_t _vert, const int* _sdim, const int* _tdim,
                                   const uint32_t* _grips);
// Sets an edge's knot interval through an edit's operation (0 empties the domains beside it); false for a
// missing edge or a negative value.
bool kurvant_test_setEdgeInterval(kurvant_TopologyManip* _op, uint32_t _edge, double _interval);
// The value kurvant_ChainGroup_nurbsWhenPossibleDefault gives.
void kurvant_test_setNurbsWhenPossibleDefault(int _value);
// Number of kurvant_ChainGroup_saveToCache calls so far.
uint64_t kurvant_test_cacheSaves(void);
// Numbers of kurvant_ChainGroup_decRefCount and kurvant_destroyExtOutcome calls with null so far.
uint64_t kurvant_test_nullReleases(void);
uint64_t kurvant_test_nullExtDestroys(void);
// Number of kurvant_getFacePos, kurvant_getVertEdges, kurvant_getVertSpokes calls made so far.
uint64_t kurvant_test_listCalls(void);

// Breaks the symmetry edits: kurvant_FnSymmetry_reflectAxial and kurvant_FnSymmetry_discoverAxial_FaceFacePair
// succeed `_successes` more times as usual and then return -1, leaving the surface unchanged, until the
// hook is set again; a negative count turns it off (the start).
void kurvant_test_failSymmetryAfter(int _successes);

// Reads a surface file written by kurvant_save_TSplineSurface from the stream. A new surface, owned by the
// caller (kurvant_destroyTSplineSurface, or handed to a chain), or null when the file is refused: a wrong
// container, block or checksum, a count beyond the bytes left, data that do not make a surface or bytes
// left over. `_reason`, when not null, then receives a static text saying why. Nothing is kept of a
// refused file.
kurvant_TSplineSurface* kurvant_test_loadTSplineSurface(kurvant_Stream* _stream, const char** _reason);

#ifdef __cplusplus
}
#endif
