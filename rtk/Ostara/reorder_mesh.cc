/*
 * Validates the column counts, builds the edge adjacency, then walks the faces through a queue and
 * copies each face, with its attributes, into new matrices as numbers are handed out. The queue
 * and visited work with old face numbers, while vertex_map turns old vertex numbers into new ones.
 * The walk keeps reading the old matrices, so the new ones are swapped into the arguments only
 * after it ends.
 */
#include "Ostara/reorder_mesh.hh"

#include "Ostara/dedge.hh"

#include <deque>
#include <stdexcept>

namespace Ostara {

void reorder_mesh(MatrixXu& faces,
                  std::vector<Eigen::MatrixXf>& vertex_attributes, std::vector<Eigen::MatrixXf>& face_attributes,
                  const ProgressCallback& progress)
{
    if (vertex_attributes.empty())
        throw std::runtime_error("reorder_mesh: inconsistent input!");
    const Eigen::Index V = vertex_attributes[0].cols();
    const Eigen::Index m = faces.cols();
    const Eigen::Index d = faces.rows();
    for (const auto& a : vertex_attributes)
        if (a.cols() != V)
            throw std::runtime_error("reorder_mesh: inconsistent input!");
    for (const auto& a : face_attributes)
        if (a.cols() != m)
            throw std::runtime_error("reorder_mesh: inconsistent input!");

    VectorXu outgoing, opposite;
    VectorXb boundary, non_manifold;
    build_directed_edges(faces, vertex_attributes[0], outgoing, opposite, boundary, non_manifold, true);

    MatrixXu new_faces(d, m);
    std::vector<Eigen::MatrixXf> new_vertex(vertex_attributes.size()), new_face(face_attributes.size());
    for (std::size_t a = 0; a < vertex_attributes.size(); ++a)
        new_vertex[a].resize(vertex_attributes[a].rows(), V);
    for (std::size_t a = 0; a < face_attributes.size(); ++a)
        new_face[a].resize(face_attributes[a].rows(), m);

    // A face is marked when it is queued, not when it is taken out, so a face reached over several
    // edges enters the queue once.
    std::vector<bool> visited(std::size_t(m), false);
    std::vector<std::uint32_t> vertex_map(std::size_t(V), INVALID);
    std::deque<std::uint32_t> queue;
    std::size_t unvisited = std::size_t(m), cursor = 0;
    std::uint32_t next_face = 0, next_vertex = 0;
    while (unvisited > 0) {
        if (queue.empty()) {
            // Every face before cursor is visited, so it never moves back and all these scans
            // together cost at most m steps. unvisited > 0 guarantees a hit before the end.
            while (visited[cursor])
                ++cursor;
            visited[cursor] = true;
            --unvisited;
            queue.push_back(std::uint32_t(cursor));
        }
        while (!queue.empty()) {
            const std::uint32_t f = queue.front();
            queue.pop_front();
            const std::uint32_t nf = next_face++;
            for (std::size_t a = 0; a < face_attributes.size(); ++a)
                new_face[a].col(nf) = face_attributes[a].col(f);
            for (Eigen::Index k = 0; k < d; ++k) {
                const std::uint32_t u = faces(k, f);
                // Attributes are copied on first use only. If the first face is (7, 2, 9), those
                // vertices become 0, 1 and 2.
                if (vertex_map[u] == INVALID) {
                    vertex_map[u] = next_vertex;
                    for (std::size_t a = 0; a < vertex_attributes.size(); ++a)
                        new_vertex[a].col(next_vertex) = vertex_attributes[a].col(u);
                    ++next_vertex;
                }
                new_faces(k, nf) = vertex_map[u];
                // Edge k of face f has the index f * d + k, so dividing by d recovers the face:
                // with d = 3, edge 14 belongs to face 4. INVALID means there is no neighbour to
                // follow.
                const std::uint32_t o = opposite[std::size_t(f) * d + k];
                if (o != INVALID) {
                    const std::uint32_t g = std::uint32_t(o / d);
                    if (!visited[g]) {
                        visited[g] = true;
                        --unvisited;
                        queue.push_back(g);
                    }
                }
            }
            // unvisited drops when a face is queued, so the fraction runs ahead of the faces
            // already written.
            if (progress && unvisited % 10000 == 0)
                progress("Reordering mesh indices", 1.0f - float(unvisited) / float(m));
        }
    }

    faces.swap(new_faces);
    for (std::size_t a = 0; a < vertex_attributes.size(); ++a) {
        // Unused vertices got no number, so the columns from next_vertex on were never filled and
        // are cut off; a plain resize would not preserve the columns before them.
        new_vertex[a].conservativeResize(Eigen::NoChange, next_vertex);
        vertex_attributes[a].swap(new_vertex[a]);
    }
    for (std::size_t a = 0; a < face_attributes.size(); ++a)
        face_attributes[a].swap(new_face[a]);
}

} // namespace Ostara
