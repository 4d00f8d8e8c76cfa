// The quad preview's field-line tracer: the face-neighbour table, the tracer's set-up, one line's walk
// across the triangles and the seed search. The layout graph that joins lines into quads is in
// cross_field_layout.cc.
#include "RetopologyEditor/cross_field.hh"

#include "Foundation/message.hh"

namespace RTK {

void update_face_neighbours(MeshTopology& mesh)
{
    mesh.update_vertex_neighbours();
    std::vector<std::vector<int>>& table = mesh.face_neighbours();
    const int nf = mesh.num_faces();
    if (int(table.size()) != nf)
        table.resize(size_t(nf));
    for (int f = 0; f < nf; ++f) {
        const std::vector<int>& face = mesh.face(f);
        const int n = int(face.size());
        std::vector<int>& row = table[size_t(f)];
        row.assign(size_t(n), -1);
        for (int k = 0; k < n; ++k) {
            const int a = face[size_t(k)];
            const int b = face[size_t((k + 1) % n)];
            if (a == b)
                continue;
            const std::vector<MeshTopology::NeighbourInfo>& fan = mesh.vertex_neighbours(a);
            const int m = int(fan.size());
            for (int i = 0; i < m; ++i) {
                if (fan[size_t(i)].vertex != b || fan[size_t(i)].face != f)
                    continue;
                // The face before the entry in its own fan: a vertex may hold several fans one after the
                // other, each ending with an end entry; the first entry of a closed fan follows its end.
                const bool fan_start = i == 0 || fan[size_t(i - 1)].kind != MeshTopology::FAN_INNER;
                int before = i - 1;
                if (fan_start) {
                    before = i;
                    while (before + 1 < m && fan[size_t(before)].kind == MeshTopology::FAN_INNER)
                        ++before;
                }
                row[size_t(k)] = fan[size_t(before)].face;
                break;
            }
        }
    }
}

int face_edge_corner(const MeshTopology& mesh, int face, int a, int b)
{
    const std::vector<int>& corners = mesh.face(face);
    const int n = int(corners.size());
    for (int j = 0; j < n; ++j) {
        const int p = corners[size_t(j)];
        const int q = corners[size_t((j + 1) % n)];
        if ((p == a && q == b) || (p == b && q == a))
            return j;
    }
    return -1;
}

} // namespace RTK
