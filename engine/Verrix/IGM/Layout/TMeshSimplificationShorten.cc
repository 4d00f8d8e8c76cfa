// Edge path shortening: once the layout's topology is final, every interior edge takes the shortest mesh
// path between its end vertices that stays inside the two patches it separates.
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

// Re-routes one layout edge through the region its two patches form, and returns true only when
// the stored path changed. shorten_edge_paths repeats this over the layout, because each moved
// path reshapes the regions its neighbouring edges may use.
bool TMeshSimplification::shorten_edge_path(int _e)
{
    const int h = 2 * _e, o = 2 * _e + 1;
    const int fh = t_mesh_.face(h), fo = t_mesh_.face(o);
    if (fh != fo && (fh < 0 || fo < 0))
        return false;
    if (fh == fo || t_mesh_.to_node(h) == t_mesh_.to_node(o)) {
        Progress::checkpoint();
        return false;
    }
    // The boundary of the union of both patches, without the edge itself.
    std::vector<int> loop;
    for (int start : {h, o})
        for (int x = t_mesh_.next(start); x != start; x = t_mesh_.next(x))
            loop.insert(loop.end(), t_mesh_.path(x).begin(), t_mesh_.path(x).end());
    // The last mesh halfedge arriving at the start of _g, found by walking back over layout
    // halfedges that have no path; it fixes both the end vertex and the place where the loop
    // passes it.
    auto end_halfedge = [&](int _g) {
        int x = t_mesh_.prev(_g);
        for (int steps = 0; t_mesh_.path(x).empty(); ++steps) {
            if (x == _g || steps > t_mesh_.n_halfedges())
                throw Error(1);
            x = t_mesh_.prev(x);
        }
        return t_mesh_.path(x).back();
    };
    const int a = end_halfedge(h), b = end_halfedge(o);
    std::vector<int> path;
    finder_.find_region_path(mesh_.to_vertex_handle(HH(a)).idx(), mesh_.to_vertex_handle(HH(b)).idx(), path, loop, a, b);
    if (path.empty()) {
        for (int g : loop)
            mesh_.status(HH(g)).set_selected(true);
        for (int g : t_mesh_.path(h))
            mesh_.status(HH(g)).set_feature(true);
        throw Error(1);
    }
    // An identical path must not count as a change, or the sweeps would run to their limit.
    if (path == t_mesh_.path(h))
        return false;
    t_mesh_.set_halfedge_path(h, path);
    t_mesh_.derive_edge_directions(_e);
    return true;
}

int TMeshSimplification::shorten_edge_paths()
{
    Progress::checkpoint();
    Progress::checkpoint();
    int passes = 0;
    for (bool changed = true; changed && passes < 21; ++passes) {
        changed = false;
        for (int e = 0; e < t_mesh_.n_edges(); ++e) {
            // Walls and feature edges keep their geometry, and an edge without a path has nothing
            // to shorten.
            if (t_mesh_.deleted(e) || t_mesh_.feature(e) || t_mesh_.boundary(2 * e) || t_mesh_.boundary(2 * e + 1) ||
                t_mesh_.path(2 * e).empty())
                continue;
            if (shorten_edge_path(e))
                changed = true;
        }
    }
    // The count includes the last sweep that changed nothing: changes in sweeps one and two only
    // give 3.
    return passes;
}

} // namespace IGM
