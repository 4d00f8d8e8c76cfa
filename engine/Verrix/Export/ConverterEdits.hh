// The kernel edits of the T-spline converter: surface creation from polygons, unwelding and NURBS creasing
// of reference sets (several surfaces, one edit per chain group), crease propagation, the extraction update,
// face origins and the insertion of iso-segments.
//
// Every edit consumes its tracker (the tracked edit ends on every path, kernel_edit_mutex released) and
// returns its outcome; a kernel outcome raised inside is caught, the tracker abandoned and that outcome
// returned.
#pragma once

#include "Verrix/Export/KernelHelpers.hh"

#include <cstdint>
#include <functional>
#include <vector>

namespace kurvant {

// Creates a surface of the group from homogeneous points (a container view; destroyed at the end when its
// flag is set) and polygons; `_out` takes the new chain. 24 for no points or no faces (`_out` unchanged);
// 40 when the kernel makes no surface, the construction's failure code otherwise (`_out` emptied).
Outcome create_surface_from_faces(ContainerHolder _positions, const std::vector<std::vector<uint32_t>>& _faces,
                                  kurvant_ChainGroup** _group, Surface& _out, VersionTag _version);

// What one chain group of a set edit does with its edge indices and its vertex indices (in list order):
// each call returns its code; a call that does not run leaves 24.
struct SetEditCalls
{
    std::function<uint8_t(kurvant_TopologyManip*, const kurvant_Container*)> edges;
    std::function<uint8_t(kurvant_TopologyManip*, const kurvant_Container*)> vertices;
    bool repair_for_document = true;
};

// Runs a set edit over edge (kind 0) and vertex (kind 3) references of any number of surfaces: 24 for an
// empty list (after refresh, without validation); 26 for another kind, 14 for a missing element, 21 for a
// surface that cannot be locked, 28 without edit operation; otherwise the groups' combined outcome.
Outcome set_edit(TopologyRefSet _references, ReferenceTracker _tracker, const SetEditCalls& _calls);

// Cuts the surfaces open along the edges (and at the vertices) of the set: 1 (or 3), 16 when refused.
Outcome weld_unweld_sym(TopologyRefSet _references, ReferenceTracker _tracker);
// Marks the edges (and the edges at the vertices) as NURBS creases.
Outcome crease_nurbs_crease_sym(TopologyRefSet _references, ReferenceTracker _tracker, bool _skip_document_repair);
// 1 when the kernel propagated creases, 3 when it did nothing.
Outcome repair_propagate_nurbs_creases(Surface& _surface, ReferenceTracker _tracker);
// Brings the extraction of the edited version up to date (under the forced extraction settings) and repairs
// cracks: the crack repair's code; 16 when the update fails.
Outcome extract_update_extraction(Surface& _surface, ReferenceTracker _tracker);
// Makes the link the face's origin: 1; 16 when the face has no such link.
Outcome topology_set_face_origin(Surface& _surface, uint32_t _face, uint32_t _link, ReferenceTracker _tracker);

// Inserts the iso-segments into their surfaces, one edit per chain: 27 for a value list of another length
// than the records (nothing locked), 21, 14, 28, 16 (the result is not extractable), 3 (no change), 1.
void insert_iso_segments(Outcome& _result, std::vector<IsoSegment>& _segments, ReferenceTracker _tracker,
                         const std::vector<uint32_t>& _values);

// A new read lock on the version `_lock` holds whose surface carries the converter's extraction settings
// (cap type 1, star smoothness 0, end conditions 2, no fast preview, and the session's NURBS default when it
// has one); the version is saved to the kernel's cache before a setting changes.
ChainLock lock_with_extraction_settings(const ChainLock& _lock, bool _force);

} // namespace kurvant
