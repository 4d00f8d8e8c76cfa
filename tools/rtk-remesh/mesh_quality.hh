// Structural measures of a quad(-dominant) mesh shared by the remesh tests and the evaluation runner:
// face kinds, manifoldness, orientation consistency and irregular vertices.
#pragma once

#include "remesh_engine.hh"

#include <cstddef>

namespace remesh {

struct MeshStructure
{
    std::size_t faces = 0;
    std::size_t quads = 0;               // four distinct corners
    std::size_t triangles = 0;           // three distinct corners (stored as (a, b, c, c))
    std::size_t degenerate_faces = 0;    // any other repetition of corners
    std::size_t boundary_edges = 0;      // edges of one face
    std::size_t non_manifold_edges = 0;  // edges of three or more faces
    std::size_t inconsistent_edges = 0;  // edges whose two faces run the same way along them
    std::size_t non_manifold_vertices = 0; // vertices whose faces form more than one fan
    std::size_t unused_vertices = 0;
    std::size_t irregular_vertices = 0;  // interior valence other than 4, boundary valence other than 3
    std::size_t valence_two_vertices = 0; // interior vertices of two edges (two faces sharing three corners)
    std::size_t repeated_faces = 0;      // faces over the same corners as an earlier face
    std::size_t boundary_loops = 0;      // pieces of the boundary edges joined through shared vertices
    std::size_t edges = 0;
    std::size_t components = 0;          // pieces of faces joined through shared vertices
    // Euler characteristic V - E + F over the used vertices, the edges and the non-degenerate faces.
    long long euler_characteristic() const
    {
        return (long long)used_vertices - (long long)edges + (long long)(quads + triangles);
    }
    std::size_t used_vertices = 0;

    // Non-manifold elements in the sense of the evaluation: edges, vertices and orientation flips.
    std::size_t non_manifold_elements() const
    {
        return non_manifold_edges + inconsistent_edges + non_manifold_vertices;
    }
};

MeshStructure measure_structure(const QuadMesh& mesh);

} // namespace remesh
