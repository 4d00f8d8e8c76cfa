// RTK::MeshTopology: building the per-vertex neighbour fans, the hard-edge lists and the adjacency queries
// that walk the fans.
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/spin_mutex.h>

#include <algorithm>
#include <optional>

namespace RTK {

// Rebuilds every vertex fan from the face list, then the hard-edge positions that depend on them.
// It does nothing when fans are not maintained or are already current, so callers can call it
// freely.
void MeshTopology::update_vertex_neighbours()
{
    if (!_maintain_vertex_neighbours || _vertex_neighbours_up_to_date)
        return;
    const int nv = num_vertices();
    const int nf = num_faces();
    // Corners grouped by vertex in one flat array (counting sort), each vertex's corners in face order.
    std::vector<int> start(size_t(nv) + 1, 0);
    auto corner_kept = [&](const std::vector<int>& face, int i, int& vertex, int& prev, int& next) {
        const int size = int(face.size());
        vertex = face[i];
        prev = face[NumericUtils::prev_wrap(i, size)];
        next = face[NumericUtils::next_wrap(i, size)];
        // Corners next to a repeated vertex are left out, since they span no angle. In face (4, 4,
        // 7) both corners at 4 are dropped and the one at 7 stays. The counting and filling passes
        // must share this test, or the offsets would not match the corners written.
        return vertex != prev && next != vertex;
    };
    for (int f = 0; f < nf; ++f) {
        const std::vector<int>& face = _faces[f];
        for (int i = 0; i < int(face.size()); ++i) {
            int vertex, prev, next;
            if (corner_kept(face, i, vertex, prev, next))
                ++start[vertex + 1];
        }
    }
    int longest = 0;
    for (int v = 0; v < nv; ++v) {
        // Read before the running sum overwrites the slot, while it still holds this vertex's own
        // count.
        longest = std::max(longest, start[v + 1]);
        start[v + 1] += start[v];
    }
    std::vector<FaceCorner> corners(static_cast<size_t>(start[nv]));
    {
        // A separate write cursor per vertex is advanced while filling, so start keeps the offsets
        // that the parallel loop needs.
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int f = 0; f < nf; ++f) {
            const std::vector<int>& face = _faces[f];
            for (int i = 0; i < int(face.size()); ++i) {
                int vertex, prev, next;
                if (!corner_kept(face, i, vertex, prev, next))
                    continue;
                RTK_CHECK(vertex == face_vertex_index(f, i), "vertex == face_vertex_index(f, i)");
                corners[fill[vertex]++] = FaceCorner{next, prev, f};
            }
        }
    }
    std::optional<ConsoleProgress> progress;
    if (nv > 500000)
        progress.emplace(string_printf("Sorting %d Vertex Neighbours [max=%d]", nv, longest).c_str(), nv, 79);
    // Each thread reuses one work buffer for all its vertices, which avoids an allocation per
    // vertex. The fans need no lock, because each task writes only the records in its own range.
    tbb::enumerable_thread_specific<std::vector<int>> scratch;
    tbb::spin_mutex progress_mutex;
    int done = 0;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, nv, 1),
        [&](const tbb::blocked_range<int>& range) {
            std::vector<int>& local = scratch.local();
            for (int v = range.begin(); v != range.end(); ++v) {
                Vertex& record = _vertices[v];
                record.num_open_fans = build_vertex_fan(corners.data() + start[v], start[v + 1] - start[v],
                                                        record.neighbours, record.num_closed_fans, &local);
            }
            if (progress) {
                // One step per finished range: the counter still counts vertices, with less contention.
                tbb::spin_mutex::scoped_lock lock(progress_mutex);
                done += int(range.size());
                progress->update(done);
            }
        },
        tbb::auto_partitioner());
    // Hard edges are stored as positions in the fans, so this has to wait until the parallel loop
    // has finished all of them.
    update_hard_edges();
    if (progress)
        progress->finish();
    _vertex_neighbours_up_to_date = true;
}

int MeshTopology::link_face_corners(const std::vector<FaceCorner>& corners, int* next_order, int* prev_order,
                                    int* predecessor, int* successor)
{
    return link_face_corners(corners.data(), int(corners.size()), next_order, prev_order, predecessor, successor);
}

int MeshTopology::build_vertex_fan(const std::vector<FaceCorner>& corners, std::vector<NeighbourInfo>& fan,
                                   int& num_closed_fans, std::vector<int>* scratch)
{
    return build_vertex_fan(corners.data(), int(corners.size()), fan, num_closed_fans, scratch);
}

// Chains the corners around one vertex. Corner a comes before corner b when a's prev vertex is b's
// next vertex, meaning the two faces share that edge. All four output arrays need room for m
// entries, and the result is the number of corners with no predecessor, which is the number of
// open fans.
int MeshTopology::link_face_corners(const FaceCorner* corners, int m, int* next_order, int* prev_order,
                                    int* predecessor, int* successor)
{
    for (int i = 0; i < m; ++i) {
        predecessor[i] = successor[i] = -1;
        next_order[i] = prev_order[i] = i;
    }
    // Sorting once by next and once by prev lets a single forward sweep pair the corners, instead
    // of comparing each with all others. Where more than two faces share an edge, ties may be
    // paired in any order.
    std::sort(next_order, next_order + m, [&](int a, int b) { return corners[a].next < corners[b].next; });
    std::sort(prev_order, prev_order + m, [&](int a, int b) { return corners[a].prev < corners[b].prev; });
    int cursor = 0;
    for (int i = 0; i < m; ++i) {
        const int c = next_order[i];
        const int key = corners[c].next;
        while (cursor < m && corners[prev_order[cursor]].prev < key)
            ++cursor;
        // The cursor only moves forward, so a corner is taken as predecessor at most once and the
        // chains never branch. With A (next 1, prev 2) and B (next 2, prev 3), A finds nothing and
        // B takes A, so A starts an open fan.
        while (cursor < m && corners[prev_order[cursor]].prev == key) {
            const int other = prev_order[cursor];
            ++cursor;
            // A corner whose next and prev are the same vertex would match itself, and linking it
            // would make a loop of one.
            if (other == c)
                continue;
            predecessor[c] = other;
            successor[other] = c;
            break;
        }
    }
    int open = 0;
    for (int i = 0; i < m; ++i)
        if (predecessor[i] < 0)
            ++open;
    return open;
}

// Writes the open fans first and the closed ones after them, an order that check_vertex_fans
// enforces. Returns the number of open fans and gives the closed count through num_closed_fans.
int MeshTopology::build_vertex_fan(const FaceCorner* corners, int m, std::vector<NeighbourInfo>& fan,
                                   int& num_closed_fans, std::vector<int>* scratch)
{
    if (m == 0) {
        fan.clear();
        num_closed_fans = 0;
        return 0;
    }
    std::vector<int> local;
    std::vector<int>& work = scratch ? *scratch : local;
    // The buffer only ever grows and is cut into five arrays of m entries. It may hold values from
    // an earlier vertex, which is why marked is cleared here; link_face_corners sets the other
    // four itself.
    if (int(work.size()) < 5 * m)
        work.resize(5 * m);
    int* next_order = work.data();
    int* prev_order = next_order + m;
    int* predecessor = prev_order + m;
    int* successor = predecessor + m;
    int* marked = successor + m;
    std::fill(marked, marked + m, 0);
    const int open = link_face_corners(corners, m, next_order, prev_order, predecessor, successor);
    // Each corner yields one entry and each open fan one more for its far boundary vertex. Two
    // corners in one open fan give three entries.
    fan.resize(m + open);
    int out = 0;
    for (int j = 0; j < m; ++j) {
        if (predecessor[j] >= 0)
            continue;
        int c = j;
        while (true) {
            fan[out++] = NeighbourInfo{corners[c].next, corners[c].face, FAN_INNER};
            marked[c] = 1;
            if (successor[c] < 0)
                break;
            c = successor[c];
        }
        // The last corner's prev vertex has no face after it, so it gets its own entry with face
        // -1. For A and B above the fan reads 1, 2, 3, with faces only on the first two.
        fan[out++] = NeighbourInfo{corners[c].prev, -1, FAN_BOUNDARY_END};
    }
    int closed = 0;
    // The corners still unmarked have a predecessor and were not reached from an open start, so
    // they lie on cycles.
    for (int j = 0; j < m; ++j) {
        if (marked[j])
            continue;
        int c = j;
        do {
            fan[out++] = NeighbourInfo{corners[c].next, corners[c].face, FAN_INNER};
            marked[c] = 1;
            c = successor[c];
        } while (c >= 0 && c != j && !marked[c]);
        // A closed fan needs no extra entry, because its last face leads back to the first vertex
        // of the run. The kind on the last entry tells readers to wrap there, and the entry still
        // carries a face.
        fan[out - 1].kind = FAN_CLOSED_END;
        ++closed;
    }
    RTK_CHECK(out == int(fan.size()), "output_index == size(neighbours)");
    fan.resize(out);
    num_closed_fans = closed;
    return open;
}

// Repairs the fans of the listed vertices only. The list must hold no duplicates, since tasks
// write the records without a lock. A vertex without a corner list ends up with an empty fan.
void MeshTopology::rebuild_vertex_fans(const std::vector<int>& vertices,
                                       const std::map<int, std::vector<FaceCorner>>& corners)
{
    tbb::enumerable_thread_specific<std::vector<int>> scratch;
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, vertices.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
            std::vector<int>& local = scratch.local();
            for (size_t i = range.begin(); i != range.end(); ++i) {
                const int v = vertices[i];
                auto it = corners.find(v);
                static const std::vector<FaceCorner> empty;
                Vertex& record = _vertices[v];
                record.num_open_fans =
                    build_vertex_fan(it != corners.end() ? it->second : empty, record.neighbours, record.num_closed_fans, &local);
                // Runs after this vertex's fan is complete, because it stores positions in it. It
                // only reads _hard_edges, so the tasks can share the set.
                update_vertex_hard_edges(v);
            }
        },
        tbb::auto_partitioner());
}

// Turns a stored fan back into corners, the reverse of build_vertex_fan. Local edits use it to
// collect the existing corners of a touched vertex without scanning all faces, so it depends on
// the fan still being valid.
std::vector<MeshTopology::FaceCorner> MeshTopology::vertex_face_corners(int v) const
{
    std::vector<FaceCorner> result;
    for (const NeighbourInfo& entry : _vertices[v].neighbours) {
        // The boundary end names a vertex but no face, so it stands for no corner.
        if (entry.face < 0)
            continue;
        FaceCorner corner{entry.vertex, -1, entry.face};
        const int k = lookup_face_vertex_index(entry.face, v);
        RTK_CHECK(k >= 0, "false");
        // The entry gives only the next vertex. The previous one is read from the face itself, so
        // the order of the fan entries does not matter here.
        if (k >= 0)
            corner.prev = _faces[entry.face][NumericUtils::prev_wrap(k, face_size(entry.face))];
        result.push_back(corner);
    }
    return result;
}

// Rebuilds the hard-edge positions for all vertices and drops from _hard_edges the pairs that are
// no longer edges of the mesh. The fans must be current.
void MeshTopology::update_hard_edges()
{
    const int nv = num_vertices();
    for (Vertex& v : _vertices)
        v.hard_edge_neighbours.clear();
    for (const auto& [a, b] : _hard_edges)
        if (a >= 0 && b >= 0 && a < nv && b < nv) {
            // The lists hold vertex numbers at this stage. The loop below overwrites them with fan
            // positions.
            _vertices[a].hard_edge_neighbours.push_back(b);
            _vertices[b].hard_edge_neighbours.push_back(a);
        }
    EdgeSet remaining = _hard_edges;
    for (int v = 0; v < nv; ++v) {
        std::vector<int>& list = _vertices[v].hard_edge_neighbours;
        if (list.empty())
            continue;
        // The set keeps the wanted vertices while the list is overwritten. With a list of 9 and 2
        // and a fan over 2, 7, 9, the list becomes 0 and 2, in fan order.
        std::set<int> pending(list.begin(), list.end());
        const int n = int(list.size());
        int written = 0;
        const std::vector<NeighbourInfo>& fan = _vertices[v].neighbours;
        for (int k = 0; k < int(fan.size()) && !pending.empty(); ++k) {
            const int u = fan[k].vertex;
            auto it = pending.find(u);
            if (it == pending.end())
                continue;
            // Each neighbour is matched once, so if it occurs in two fans of the vertex only the
            // first position is kept.
            pending.erase(it);
            RTK_CHECK(written < n, "n_hard_edge_neighbours <= n_hard_edges_vertex");
            if (written < n)
                list[written++] = k;
            remaining.erase({std::min(v, u), std::max(v, u)});
        }
        list.resize(written);
    }
    // Whatever is left was met in no fan, including pairs with an index out of range, so it is not
    // an edge now.
    for (const auto& pair : remaining)
        _hard_edges.erase(pair);
}

// Refreshes one vertex after a local edit. Unlike update_hard_edges it never removes pairs from
// the set, and it records every position where a hard neighbour occurs.
void MeshTopology::update_vertex_hard_edges(int vertex)
{
    RTK_CHECK((vertex >= 0) && (vertex < num_vertices()), "(vertex >= 0) && (vertex < (size(_vertices)))");
    if (vertex < 0 || vertex >= num_vertices())
        return;
    Vertex& record = _vertices[vertex];
    record.hard_edge_neighbours.clear();
    for (int k = 0; k < int(record.neighbours.size()); ++k) {
        const int u = record.neighbours[k].vertex;
        if (_hard_edges.count({std::min(vertex, u), std::max(vertex, u)}))
            record.hard_edge_neighbours.push_back(k);
    }
}

// The returned numbers are positions in the fan of v, not vertices, so they lose their meaning
// once the fan is rebuilt. An index out of range gives a shared empty list.
const std::vector<int>& MeshTopology::vertex_hard_edge_neighbours(int v) const
{
    RTK_CHECK(_vertex_neighbours_up_to_date, "_vertex_neighbours_up_to_date");
    RTK_CHECK((v >= 0) && (v < num_vertices()), "(v >= 0) && (v < (size(_vertices)))");
    static const std::vector<int> empty;
    if (v < 0 || v >= num_vertices())
        return empty;
    return _vertices[v].hard_edge_neighbours;
}

// Finds the vertices just before and after q in p's fan, which in a triangle mesh are the far
// corners of the two faces on edge p-q. For a closed fan a, q, b it sets right to a and left to b.
bool MeshTopology::get_edge_neighbours(int p, int q, int& right, int& left) const
{
    const std::vector<NeighbourInfo>& fan = _vertices[p].neighbours;
    const int count = int(fan.size());
    int n = 0;
    while (n < count && fan[n].vertex != q)
        ++n;
    RTK_CHECK(n < count, "n < num_vertex_neighbours");
    if (n >= count)
        return false;
    const int before = n == 0 ? count - 1 : n - 1;
    // A missing face on either side marks a border edge. The outputs are then left unset, so
    // callers must test the result first.
    if (fan[n].face < 0 || fan[before].face < 0)
        return false;
    right = fan[before].vertex;
    left = fan[n + 1 == count ? 0 : n + 1].vertex;
    return true;
}

// The neighbour that follows entry i: the next entry, or the first entry of its closed fan for a closed
// fan's last entry (run_start is the position where the entry's fan begins).
static int following_neighbour(const std::vector<MeshTopology::NeighbourInfo>& fan, int i, int run_start)
{
    if (fan[i].kind == MeshTopology::FAN_CLOSED_END)
        return fan[run_start].vertex;
    return fan[i + 1 == int(fan.size()) ? 0 : i + 1].vertex;
}

// Collects all faces at p that have an edge to q, including more than two on a non-manifold edge.
// The result is the full count even when it exceeds max, so a caller can detect a short buffer, or
// pass 0 to count only.
int MeshTopology::edge_faces(int p, int q, int* out, int max) const
{
    const std::vector<NeighbourInfo>& fan = _vertices[p].neighbours;
    int count = 0, run_start = 0;
    for (int i = 0; i < int(fan.size()); ++i) {
        const NeighbourInfo& entry = fan[i];
        if (entry.kind != FAN_BOUNDARY_END) {
            const int following = following_neighbour(fan, i, run_start);
            // A face touches the edge either through its own entry vertex or through the one that
            // follows. In the fan (1, f0), (2, f1), (3, -1) with q = 2, f0 matches by the second
            // test and f1 by the first.
            if ((entry.vertex == q || following == q) && entry.face >= 0) {
                if (count < max)
                    out[count] = entry.face;
                ++count;
            }
        }
        // Both kinds of end entry close a run, so the next fan starts right after them.
        if (entry.kind != FAN_INNER)
            run_start = i + 1;
    }
    return count;
}

// Looks for the face in which a and b are the two neighbours of v, in either order. For triangles
// that identifies the face with these three corners; -1 means there is none.
int MeshTopology::find_face(int v, int a, int b) const
{
    RTK_CHECK(_vertex_neighbours_up_to_date, "_vertex_neighbours_up_to_date");
    const std::vector<NeighbourInfo>& fan = _vertices[v].neighbours;
    int run_start = 0;
    for (int i = 0; i < int(fan.size()); ++i) {
        const NeighbourInfo& entry = fan[i];
        const int following = following_neighbour(fan, i, run_start);
        if (entry.face >= 0 && ((entry.vertex == a && following == b) || (entry.vertex == b && following == a)))
            return entry.face;
        if (entry.kind != FAN_INNER)
            run_start = i + 1;
    }
    return -1;
}

// Gives the face across the edge from the given corner to the next one, using the same step back
// in the fan as extend_face_neighbours. A repeated vertex, a border edge or a missing entry gives
// -1.
int MeshTopology::opposite_face(int face, int corner) const
{
    const std::vector<int>& f = _faces[face];
    const int a = f[corner];
    const int b = f[NumericUtils::next_wrap(corner, int(f.size()))];
    if (a == b)
        return -1;
    const std::vector<NeighbourInfo>& fan = _vertices[a].neighbours;
    for (int i = 0; i < int(fan.size()); ++i)
        if (fan[i].vertex == b && fan[i].face == face)
            return fan[i == 0 ? int(fan.size()) - 1 : i - 1].face;
    return -1;
}

int MeshTopology::vertex_face(int v, int& corner) const
{
    const std::vector<NeighbourInfo>& fan = _vertices[v].neighbours;
    // Open fans are stored first, so for a border vertex entry 0 is the first face of an open fan,
    // and a walk from there meets that fan's faces in order.
    if (fan.empty() || fan[0].face < 0) {
        corner = -1;
        return fan.empty() ? -1 : fan[0].face;
    }
    const int face = fan[0].face;
    corner = lookup_face_vertex_index(face, v);
    return face;
}

// Compares the stored fans with the corners derived afresh from the faces, and returns the first
// mismatch as text or an empty string if there is none.
std::string MeshTopology::check_vertex_fans() const
{
    if (!_vertex_neighbours_up_to_date)
        return "fans are marked stale";
    const int nv = num_vertices();
    // Corners of every vertex, as (face, next, prev), from the faces themselves.
    std::vector<std::multiset<std::array<int, 3>>> expected(nv);
    for (int f = 0; f < num_faces(); ++f) {
        const std::vector<int>& face = _faces[f];
        const int size = int(face.size());
        for (int i = 0; i < size; ++i) {
            const int v = face[i];
            if (v < 0 || v >= nv)
                return string_printf("face %d names vertex %d outside the mesh", f, v);
            const int prev = face[NumericUtils::prev_wrap(i, size)], next = face[NumericUtils::next_wrap(i, size)];
            // Uses the same rule for repeated vertices as update_vertex_neighbours, otherwise
            // degenerate faces would be reported as mismatches.
            if (v != prev && v != next)
                expected[v].insert({f, next, prev});
        }
    }
    for (int v = 0; v < nv; ++v) {
        const Vertex& record = _vertices[v];
        const std::vector<NeighbourInfo>& fan = record.neighbours;
        if (!record.active) {
            // A removed vertex may keep old fan entries, so only its absence from the faces is
            // checked.
            if (!expected[v].empty())
                return string_printf("removed vertex %d is still used by a face", v);
            continue;
        }
        std::multiset<std::array<int, 3>> found;
        int open = 0, closed = 0, run_start = 0;
        bool closed_seen = false;
        for (int i = 0; i < int(fan.size()); ++i) {
            const NeighbourInfo& e = fan[i];
            if (e.kind == FAN_BOUNDARY_END) {
                if (e.face != -1)
                    return string_printf("vertex %d: boundary end %d carries face %d", v, i, e.face);
                if (closed_seen)
                    return string_printf("vertex %d: open fan after a closed fan", v);
                // Nothing has been read since the run began, so this boundary end would close a
                // fan with no face in it.
                if (i == run_start)
                    return string_printf("vertex %d: open fan without faces", v);
                ++open;
                run_start = i + 1;
                continue;
            }
            if (e.kind != FAN_INNER && e.kind != FAN_CLOSED_END)
                return string_printf("vertex %d: entry %d has kind %d", v, i, int(e.kind));
            // Each run must finish with an end entry. An inner entry in last place would make
            // following_neighbour wrap into a different run.
            if (i + 1 == int(fan.size()) && e.kind == FAN_INNER)
                return string_printf("vertex %d: fan ends inside a run", v);
            const int following = following_neighbour(fan, i, run_start);
            // An entry's vertex is the corner's next and the following neighbour its prev, so the
            // triple has the same layout as in expected. Multisets make the comparison independent
            // of fan order while still counting repeats.
            found.insert({e.face, e.vertex, following});
            if (e.kind == FAN_CLOSED_END) {
                ++closed;
                closed_seen = true;
                run_start = i + 1;
            }
        }
        if (open != record.num_open_fans || closed != record.num_closed_fans)
            return string_printf("vertex %d: fan counts %d/%d, stored %d/%d", v, open, closed, record.num_open_fans,
                                 record.num_closed_fans);
        if (found != expected[v])
            return string_printf("vertex %d: fan entries do not match the corners of its faces", v);
        for (int k : record.hard_edge_neighbours) {
            if (k < 0 || k >= int(fan.size()))
                return string_printf("vertex %d: hard-edge position %d outside the fan", v, k);
            const int u = fan[k].vertex;
            // This checks one direction only: every stored position must name a hard edge, but a
            // hard edge missing from the list is not reported.
            if (!_hard_edges.count({std::min(u, v), std::max(u, v)}))
                return string_printf("vertex %d: hard-edge position %d names no hard edge", v, k);
        }
    }
    return std::string();
}

} // namespace RTK
