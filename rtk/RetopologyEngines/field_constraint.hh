// One direction (and optional position) constraint that the engine adapters hand to the Ostara and
// Velund engines' compute_cross_field.
#pragma once

#include <cstdint>

namespace RTK {

// Field order and widths are fixed: the engines read the record as laid out here.
struct FieldConstraint
{
    // Index of the constrained vertex in the mesh that the engine's preprocess handed back.
    std::int32_t vertex = 0;
    // Non-zero low byte: the constraint also fixes the vertex position. The adapters always write 1.
    std::int32_t position_flag = 1;
    // The vertex position, in the units of that mesh.
    float position[3] = {0.0f, 0.0f, 0.0f};
    // Unit tangent of the constraint curve at the vertex, projected into the vertex's tangent plane
    // (left unnormalised when its length is 0).
    float direction[3] = {0.0f, 0.0f, 0.0f};

    bool fixes_position() const { return (position_flag & 0xff) != 0; }
};

static_assert(sizeof(FieldConstraint) == 32, "FieldConstraint layout is part of the engine interface");

} // namespace RTK
