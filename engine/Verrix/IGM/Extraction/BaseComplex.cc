/*
 * Reduces a quad mesh to a coarse one whose faces are the patches between separatrices. It traces
 * edge paths straight on from irregular vertices, picks the vertices that become corners, floods
 * the faces into regions and walks each region's border to collect its corners in order. Each
 * stage relies on the edge marks of the first, in which boundary edges are included from the
 * start.
 */
#include "Verrix/IGM/Extraction/BaseComplex.hh"

#include <map>
#include <vector>

namespace IGM {

namespace {

using QV = PolyMesh::VertexHandle;
using QH = PolyMesh::HalfedgeHandle;
using QF = PolyMesh::FaceHandle;

// A regular vertex has four edges inside the mesh and three on the boundary.
bool irregular(const PolyMesh& _m, QV _v) { return int(_m.valence(_v)) != (_m.is_boundary(_v) ? 3 : 4); }

// The halfedge straight on from `_h` across its end vertex (a regular interior vertex), else invalid.
QH straight_on(const PolyMesh& _m, QH _h)
{
    const QV v = _m.to_vertex_handle(_h);
    if (_m.is_boundary(v) || irregular(_m, v) || !_m.face_handle(_h).is_valid())
        return QH();
    // With four edges at the vertex, the first next turns to the side edge, and opposite and next
    // then pass over it to the edge facing _h.
    return _m.next_halfedge_handle(_m.opposite_halfedge_handle(_m.next_halfedge_handle(_h)));
}

} // namespace

int build_base_complex(const PolyMesh& _quads, PolyMesh& _complex)
{
    // The output is emptied before the input is read, so the two must be different meshes.
    _complex.clean();
    const PolyMesh& m = _quads;
    std::vector<char> separatrix(m.n_edges(), 0);
    for (auto e : m.edges())
        separatrix[std::size_t(e.idx())] = m.is_boundary(e);
    for (auto v : m.vertices()) {
        if (!irregular(m, v))
            continue;
        for (QH h : m.voh_range(v)) {
            // Each step marks one new edge, so the trace ends.
            for (QH t = h; t.is_valid();) {
                auto& mark = separatrix[std::size_t(m.edge_handle(t).idx())];
                // The first edge may already be marked by a trace from its other end or as
                // boundary, so only later marked edges end the trace.
                if (mark && t != h)
                    break;
                mark = 1;
                if (irregular(m, m.to_vertex_handle(t)))
                    break;
                t = straight_on(m, t);
            }
        }
    }

    // Nodes: irregular vertices and vertices where separatrices do not pass straight through.
    std::vector<char> node(m.n_vertices(), 0);
    for (auto v : m.vertices()) {
        int marked = 0;
        QH first;
        for (QH h : m.voh_range(v))
            if (separatrix[std::size_t(m.edge_handle(h).idx())]) {
                ++marked;
                first = h;
            }
        // One marked edge is a dead end and three or more are a junction. A regular boundary
        // vertex has two marked border edges and becomes a node only when a separatrix arrives
        // there.
        bool is_node = irregular(m, v) || (marked != 0 && marked != 2);
        if (!is_node && marked == 2 && !m.is_boundary(v)) {
            // Straight through: the edge opposite the first marked one is the other marked one.
            const QH in = m.opposite_halfedge_handle(first);
            const QH straight = straight_on(m, in);
            is_node = !straight.is_valid() || !separatrix[std::size_t(m.edge_handle(straight).idx())];
        }
        node[std::size_t(v.idx())] = is_node;
    }

    // Regions: faces joined across edges that are not separatrices.
    std::vector<int> region(m.n_faces(), -1);
    int regions = 0;
    for (auto f : m.faces()) {
        if (region[std::size_t(f.idx())] >= 0)
            continue;
        std::vector<QF> stack {f};
        region[std::size_t(f.idx())] = regions;
        while (!stack.empty()) {
            const QF g = stack.back();
            stack.pop_back();
            for (QH h : m.fh_range(g)) {
                const QF n = m.opposite_face_handle(h);
                if (n.is_valid() && !separatrix[std::size_t(m.edge_handle(h).idx())] && region[std::size_t(n.idx())] < 0) {
                    // Marked when pushed, so no face gets onto the stack twice.
                    region[std::size_t(n.idx())] = regions;
                    stack.push_back(n);
                }
            }
        }
        ++regions;
    }

    // One polygon per region from its boundary loop.
    std::vector<char> used(m.n_halfedges(), 0);
    std::vector<int> loops(std::size_t(regions), 0);
    auto polygons = std::vector<std::vector<QV>>(std::size_t(regions));
    for (auto f : m.faces())
        for (QH start : m.fh_range(f)) {
            if (used[std::size_t(start.idx())] || !separatrix[std::size_t(m.edge_handle(start).idx())])
                continue;
            const int r = region[std::size_t(f.idx())];
            ++loops[std::size_t(r)];
            std::vector<QV>& nodes = polygons[std::size_t(r)];
            QH h = start;
            do {
                used[std::size_t(h.idx())] = 1;
                const QV v = m.to_vertex_handle(h);
                if (node[std::size_t(v.idx())])
                    nodes.push_back(v);
                // The next boundary halfedge of the region: rotate around v inside the region.
                QH n = m.next_halfedge_handle(h);
                // Stops at the edge of h at the latest, since that is itself a separatrix.
                // Boundary edges are marked too, so the rotation never leaves the mesh.
                while (!separatrix[std::size_t(m.edge_handle(n).idx())])
                    n = m.next_halfedge_handle(m.opposite_halfedge_handle(n));
                h = n;
            } while (h != start);
        }

    std::map<int, PolyMesh::VertexHandle> complex_vertex;
    for (int r = 0; r < regions; ++r) {
        const auto& nodes = polygons[std::size_t(r)];
        // Regions with no border, several loops or fewer than three nodes give no polygon but
        // still count in the result, which can therefore exceed the number of faces in _complex.
        if (loops[std::size_t(r)] != 1 || nodes.size() < 3)
            continue;
        std::vector<PolyMesh::VertexHandle> corners;
        for (QV v : nodes) {
            // Looked up by the quad mesh's vertex index, so neighbouring polygons share their
            // corner vertices and join up.
            auto it = complex_vertex.find(v.idx());
            if (it == complex_vertex.end())
                it = complex_vertex.emplace(v.idx(), _complex.add_vertex(m.point(v))).first;
            corners.push_back(it->second);
        }
        _complex.add_face(corners);
    }
    return regions;
}

} // namespace IGM
