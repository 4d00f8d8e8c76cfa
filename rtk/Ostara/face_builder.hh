// Appends faces and vertices to the growing output matrices of face extraction (and hole filling).
#pragma once

#include "Ostara/common.hh"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace Ostara {

struct FaceBuilder
{
    using FaceMatrix = MatrixXu;

    int posy;                   // face size of the lattice: 4 (quads) or 3 (triangles)
    std::uint32_t& face_count;  // faces written so far
    FaceMatrix& faces;          // posy x capacity, grows by doubling
    Eigen::MatrixXf& positions; // 3 x capacity, grows by doubling
    Eigen::MatrixXf& normals;   // grows together with positions
    std::uint32_t& vertex_count;
    // Undirected edges the mesh already has (graph edges and earlier cuts), keyed by edge_key; null when
    // the caller does not track them. Hole filling avoids cutting along one of them and records its cuts.
    std::unordered_set<std::uint64_t>* edges = nullptr;
    // With quads, a remainder of 3 or 5 corners becomes a fan of triangles around a new centre, which the
    // pure-quad subdivision turns into quads. Without it (quad-dominant output) a remainder of 3 is one
    // triangle and one of 5 a quad and a triangle: every lattice cell stays one face, so the output's face
    // count follows the target.
    bool fans = true;

    static std::uint64_t edge_key(std::uint32_t a, std::uint32_t b)
    {
        return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
    }

    // Index of a new face column (content to be written by the caller).
    std::uint32_t new_face()
    {
        const std::uint32_t f = face_count++;
        if (faces.cols() < Eigen::Index(face_count))
            faces.conservativeResize(faces.rows(), std::max<Eigen::Index>(2 * faces.cols(), face_count));
        return f;
    }

    // Index of a new vertex column (content to be written by the caller).
    std::uint32_t new_vertex()
    {
        const std::uint32_t v = vertex_count++;
        if (positions.cols() < Eigen::Index(vertex_count)) {
            const Eigen::Index cols = std::max<Eigen::Index>(2 * positions.cols(), vertex_count);
            positions.conservativeResize(3, cols);
            normals.conservativeResize(3, cols);
        }
        return v;
    }
};

} // namespace Ostara
