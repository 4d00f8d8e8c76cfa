// The reference updates after a kernel edit: one updater per kind of tracked list, each mapping the stored
// references through the kernel's history between the versions of their chain (renumbered by the
// topology map, shifted by an appended part's offsets, bound to the new version, tested against it).
//
// The element-pointer updaters change the elements in place, leave those that cannot be brought over
// empty and move the others to the front in their order (the caller cuts the empty tail). The rebuilding
// updaters (iso-segments, surface positions) empty the caller's list and add the carried-over elements.
// None reports anything; references are grouped by chain through one stable sort of an index permutation.
#pragma once

#include "Verrix/Export/KernelContainers.hh"
#include "Verrix/Export/KernelOutcome.hh"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kurvant {

using Replacements = std::vector<SurfaceReplacement>;

void update_face_references(const Replacements& _replacements, ElementRef* _list, size_t _count);
void update_edge_references(const Replacements& _replacements, ElementRef* _list, size_t _count);
void update_vertex_references(const Replacements& _replacements, ElementRef* _list, size_t _count);
void update_link_references(const Replacements& _replacements, ElementRef* _list, size_t _count);
void update_grip_references(const Replacements& _replacements, ElementRef* _list, size_t _count);
void update_topology_references(const Replacements& _replacements, TopologyRef* _list, size_t _count);
// Through the holder of a std::vector<IsoSegment>.
void update_iso_segments(const Replacements& _replacements, const ContainerHolder& _list);
// Through the holder of a std::vector<SurfPos>.
void update_surface_positions(const Replacements& _replacements, const ContainerHolder& _list);
void update_oriented_positions(const Replacements& _replacements, const ContainerHolder& _list);

// One step of a group's outcome: 24 takes the step's code; 24 or an equal code changes nothing; otherwise 1
// when both succeed and 16 when either fails.
uint8_t merge_step_outcome(uint8_t _group, uint8_t _step);

// Kind code and index of a surface position: vertex (both u and v not applicable), edge (v only), face;
// {all-ones, all-ones} when it names no element.
std::pair<uint32_t, uint32_t> position_kind_index(double _u, double _v, uint32_t _element);

} // namespace kurvant
