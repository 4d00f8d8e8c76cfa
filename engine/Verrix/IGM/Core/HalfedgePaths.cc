/*
 * Turns a chain of halfedges into its vertices, or into the crossings of a walk beside it. The
 * side walk treats one inner vertex at a time, gathering a piece on the left and starting over on
 * the right when the left lacks a face. The result's last entry tells the next step whether the
 * walk has just crossed over, so the vertices must be handled in path order.
 */
#include "Verrix/IGM/Core/HalfedgePaths.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

std::vector<int> halfedge_path_to_vertices(const TriMesh& _mesh, const std::vector<int>& _path)
{
    std::vector<int> out;
    if (_path.empty())
        return out;
    out.reserve(_path.size() + 1);
    // One start vertex plus one end per halfedge: three halfedges give four vertices.
    out.push_back(_mesh.from_vertex_handle(HH(_path.front())).idx());
    for (int h : _path)
        out.push_back(_mesh.to_vertex_handle(HH(h)).idx());
    return out;
}

std::vector<int> path_side_halfedges(const TriMesh& _mesh, const std::vector<int>& _path)
{
    std::vector<int> r;
    if (_path.size() < 2)
        return r;
    auto has_face = [&](HH _h) { return _mesh.face_handle(_h).is_valid(); };
    std::vector<int> t;
    for (size_t i = 0; i + 1 < _path.size(); ++i) {
        Progress::checkpoint();
        const HH c(_path[i]), d(_path[i + 1]);
        if (_mesh.to_vertex_handle(c) != _mesh.from_vertex_handle(d))
            throw Error(1);
        t.clear();
        // A missing face on the left of either halfedge already rules out the left side.
        bool blocked = !has_face(c) || !has_face(d);
        if (has_face(c)) {
            HH a = _mesh.next_halfedge_handle(c);
            while (a != d) {
                a = _mesh.opposite_halfedge_handle(a);
                t.push_back(a.idx());
                if (!has_face(a)) {
                    blocked = true;
                    break;
                }
                a = _mesh.next_halfedge_handle(a);
            }
        }
        if (blocked) {
            t.clear();
            // If c was the last crossing, removing it keeps the walk on the right instead of going
            // over and back.
            if (!r.empty() && r.back() == c.idx())
                r.pop_back();
            else
                r.push_back(_mesh.opposite_halfedge_handle(c).idx());
            const HH od = _mesh.opposite_halfedge_handle(d);
            HH g = _mesh.prev_halfedge_handle(_mesh.opposite_halfedge_handle(c));
            while (g != od) {
                g = _mesh.opposite_halfedge_handle(g);
                t.push_back(g.idx());
                if (!has_face(g))
                    break;
                g = _mesh.prev_halfedge_handle(g);
            }
            // When the rotation stops at the opposite of d, this entry is d itself, the crossing
            // back to the left.
            t.push_back(_mesh.opposite_halfedge_handle(g).idx());
        }
        r.insert(r.end(), t.begin(), t.end());
    }
    // A last crossing into no face is dropped; the walk then ends on the right.
    if (!r.empty() && !has_face(HH(r.back())))
        r.pop_back();
    for (int h : r)
        if (!has_face(HH(h)))
            throw Error(1);
    return r;
}

} // namespace IGM
