// The quad preview's layout graph: from one seed, nodes joined by field lines of about one spacing are
// grown into quads, closing one corner at a time, and the lines are returned as two polyline lists.
#include "RetopologyEditor/cross_field.hh"

#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

// Raised after a failed graph check when assertions do not throw: building stops and the lines traced so
// far are returned, rather than going on with an inconsistent graph.
struct LayoutFault
{
};

// Wrapped in do/while(false) so that it acts as one statement, also under an if without braces.
// The throw runs only when assert_check returns, so code after a check can rely on the condition.
#define LAYOUT_CHECK(condition, text)                                                                  \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            ::RTK::Message::assert_check(false, text, __FILE__, __LINE__);                            \
            throw LayoutFault{};                                                                       \
        }                                                                                              \
    } while (false)

// The remainder in C++ keeps the sign of its operand, so a turn to the other side from direction 0
// needs the added 4: -1 gives -1 + 4 = 3, while 5 gives 1.
int mod4(int k) { return ((k % 4) + 4) % 4; }

} // namespace

// Accepts unreduced sums such as k + 1 or k - 1. Only a neighbour occupies a slot; one that holds
// just a dangling side path still counts as free.
bool CrossFieldTracer::direction_free(int node, int direction) const
{
    return _nodes[size_t(node)].neighbour(mod4(direction)) == NONE;
}

// The push_back may move all nodes, so references into _nodes do not survive this call; callers
// keep indices instead.
int CrossFieldTracer::add_node(const TriangleInterpolant& position)
{
    Node node;
    node.position = position;
    _nodes.push_back(node);
    return int(_nodes.size()) - 1;
}

// Links both ends but stores no path. The caller must then register the path at the lower index,
// where edge_length and incident_paths look for it. Both directions must already be within 0 to 3,
// and an occupied slot is a fault rather than being overwritten.
void CrossFieldTracer::connect(int a, int direction_a, int b, int direction_b)
{
    LAYOUT_CHECK(_nodes[size_t(a)].edges[size_t(direction_a)].neighbour == NONE, "edges[dir].neighbour == NONE");
    LAYOUT_CHECK(_nodes[size_t(b)].edges[size_t(direction_b)].neighbour == NONE, "edges[dir].neighbour == NONE");
    _nodes[size_t(a)].edges[size_t(direction_a)].neighbour = b;
    _nodes[size_t(b)].edges[size_t(direction_b)].neighbour = a;
}

// Replaces whatever path the slot held and enters the new one in the per-face lists that
// trace_line searches for crossings. The argument must not be the slot's own stored path, because
// unregister_path clears that before the copy is made.
void CrossFieldTracer::register_path(int node, int direction, const Path& path)
{
    unregister_path(node, direction);
    _nodes[size_t(node)].edges[size_t(direction)].path = path;
    // The last position starts no segment, so a path of 4 positions makes 3 entries. Writing the
    // bound as i + 1 < size also keeps an empty path from wrapping below zero.
    for (size_t i = 0; i + 1 < path.size(); ++i)
        _face_segments[size_t(path[i].face())][size_t(direction)].push_back({node, direction, int(i)});
}

// Finds the entries through the stored path itself, so that path must not be altered while it is
// registered. An empty path passes through without effect.
void CrossFieldTracer::unregister_path(int node, int direction)
{
    Path& path = _nodes[size_t(node)].edges[size_t(direction)].path;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        std::vector<SegmentEntry>& list = _face_segments[size_t(path[i].face())][size_t(direction)];
        const auto it = std::find_if(list.begin(), list.end(), [&](const SegmentEntry& e) {
            return e.node == node && e.direction == direction && e.segment == int(i);
        });
        LAYOUT_CHECK(it != list.end(), "i < n");
        list.erase(it);
    }
    path.clear();
}

// Clears hit_node together with the path, since trace_side takes a stored path with a hit node as
// a finished result.
void CrossFieldTracer::drop_side_path(int node, int direction)
{
    unregister_path(node, direction);
    _nodes[size_t(node)].edges[size_t(direction)].hit_node = NONE;
}

// Searches a's slots in ascending order. The index generally differs from the one b uses for the
// same edge, because each node counts directions by the cross of its own face. Nodes that are not
// joined are a fault.
int CrossFieldTracer::direction_to(int a, int b) const
{
    for (int k = 0; k < 4; ++k)
        if (_nodes[size_t(a)].neighbour(k) == b)
            return k;
    LAYOUT_CHECK(false, "false");
    return NONE;
}

double CrossFieldTracer::edge_length(int a, int direction) const
{
    const int b = _nodes[size_t(a)].neighbour(direction);
    LAYOUT_CHECK(b != NONE, "neighbour != NONE");
    if (a < b)
        return path_length(_nodes[size_t(a)].path(direction));
    return path_length(_nodes[size_t(b)].path(direction_to(b, a)));
}

// A line leaving a node starts on top of the paths that end there and would cross them at length
// zero, so they go on the ignore list. Each is named by its storing node, the form in which the
// face lists hold it.
std::vector<CrossFieldTracer::NodeDirection> CrossFieldTracer::incident_paths(int a) const
{
    std::vector<NodeDirection> result;
    for (int k = 0; k < 4; ++k) {
        const int b = _nodes[size_t(a)].neighbour(k);
        if (b == NONE)
            continue;
        if (a < b)
            result.push_back({a, k});
        else
            result.push_back({b, direction_to(b, a)});
    }
    return result;
}

double CrossFieldTracer::trace_from_node(int a, int direction, double max_length, Path& path, LineEnd& end) const
{
    return trace_line(_nodes, _face_segments, _singularity_radius, _nodes[size_t(a)].position, direction, max_length,
                      incident_paths(a), path, end);
}

// Lays a provisional line out of a free slot and tells whether it ran into another path. It is
// registered even without a hit, so that the line closing the quad can cross it; the caller must
// then drop or replace it. Only a side path with a hit may stay, and a later call returns that hit
// without tracing again.
bool CrossFieldTracer::trace_side(int a, int direction, double max_length)
{
    Edge& edge = _nodes[size_t(a)].edges[size_t(direction)];
    if (edge.path.empty()) {
        Path path;
        LineEnd end;
        trace_from_node(a, direction, max_length, path, end);
        register_path(a, direction, path);
        _nodes[size_t(a)].edges[size_t(direction)].hit_node = end.crossed_node;
    } else {
        LAYOUT_CHECK(edge.hit_node != NONE, "false");
    }
    return _nodes[size_t(a)].edges[size_t(direction)].hit_node != NONE;
}

// Turns a free slot into a real edge of up to one spacing ending in a new node. Callers have
// already traced the same line to at least 1.5 spacings without a hit, which is why a crossing
// here is a fault. The old side path goes first, so the new line cannot meet it. On false the slot
// is left empty.
bool CrossFieldTracer::extend_side(int a, int direction, int& new_node, double& length)
{
    drop_side_path(a, direction);
    Path path;
    LineEnd end;
    length = trace_from_node(a, direction, _spacing, path, end);
    LAYOUT_CHECK(end.crossed_node == NONE, "node_clipped == NONE");
    // A line that cannot leave its node (it starts on a boundary edge, or the field vanishes there) would
    // give a node on top of this one, from which the same closing would start again and again.
    new_node = NONE;
    if (path.size() < 2 || !(length > 0.0))
        return false;
    new_node = add_node(path.back());
    // The way back is opposite to the arrival: arriving in direction 3 gives slot (3 + 2) mod 4 =
    // 1.
    connect(a, direction, new_node, mod4(end.arrival_direction + 2));
    register_path(a, direction, path);
    return true;
}

// An entry (node, k) asks for a quad on the k + 1 side of that edge, so the end from which it is
// listed decides the side. With a spacing of 10, an edge of 5 is listed and one of 4.9 is not; it
// stays in the graph but starts no quad itself.
void CrossFieldTracer::add_open_edge_if_long(const NodeDirection& entry, double length)
{
    if (length >= 0.5 * _spacing)
        _open_edges.push_back(entry);
}

// Closes a quad where line, coming from b in direction k, meets the side path of c in direction j.
// Both become edges to a new node at the crossing; f and e are the directions in which the line
// and the side path arrive there. The flag picks the end from which each new edge is listed, so
// that its k + 1 side faces away from the closed quad.
void CrossFieldTracer::insert_crossing_node(bool flag, int b, int k, const Path& line, int c, int j, double clip_point,
                                            int e, int f)
{
    // Copied because drop_side_path clears the stored path, and connect and register_path need the
    // slot released first.
    Path cut = _nodes[size_t(c)].path(j);
    drop_side_path(c, j);
    const size_t path_size = cut.size();
    LAYOUT_CHECK(clip_point <= static_cast<double>(path_size) - 1, "clip_point <= static_cast<double>(path_size)-1");
    LAYOUT_CHECK(clip_point >= 0.0 && !line.empty(), "clip_point >= 0.0");
    const double h = std::floor(clip_point);
    // Must be computed before the resize, as it interpolates towards the position after h. For
    // clip_point 2.25, positions 0 to 2 stay and the point a quarter along segment 2 is added,
    // giving 4; for exactly 2.0 nothing is added, which avoids a segment of zero length.
    const TriangleInterpolant clip = path_point_at(cut, clip_point);
    cut.resize(size_t(h) + 1);
    if (clip_point > h)
        cut.push_back(clip);

    const int node = add_node(line.back());
    const int at_line = mod4(f + 2);
    connect(b, k, node, at_line);
    register_path(b, k, line);
    if (flag)
        add_open_edge_if_long({b, k}, path_length(line));
    else
        add_open_edge_if_long({node, at_line}, path_length(line));

    const int at_cut = mod4(e + 2);
    connect(c, j, node, at_cut);
    register_path(c, j, cut);
    if (flag)
        add_open_edge_if_long({node, at_cut}, path_length(cut));
    else
        add_open_edge_if_long({c, j}, path_length(cut));
}

// True when neither end of the edge has a neighbour on its k + 1 side. Seen from b that side is
// one less than the way back: with equal crosses and k = 0, b looks back in direction 2, and 2 - 1
// = 1 matches a's k + 1.
bool CrossFieldTracer::corner_is_open(int a, int k) const
{
    const int b = _nodes[size_t(a)].neighbour(k);
    LAYOUT_CHECK(b != NONE, "node_index_1_0 != NONE");
    const int s = mod4(direction_to(b, a) - 1);
    return direction_free(a, k + 1) && direction_free(b, s);
}

// True when exactly one end already has its side edge and the far node of that edge is free in the
// direction that runs back over the quad. With no side edge it is a corner, and with both there is
// nothing left for this step.
bool CrossFieldTracer::l_shape_is_open(int a, int k) const
{
    const int b = _nodes[size_t(a)].neighbour(k);
    LAYOUT_CHECK(b != NONE, "node_index_1_0 != NONE");
    const int s = mod4(direction_to(b, a) - 1);
    const int x = _nodes[size_t(a)].neighbour(mod4(k + 1));
    const int y = _nodes[size_t(b)].neighbour(s);
    if (x == NONE) {
        if (y == NONE)
            return false;
        return direction_free(y, direction_to(y, b) - 1);
    }
    if (y != NONE)
        return false;
    return direction_free(x, direction_to(x, a) + 1);
}

// Closes the quad a, b, c whose side edge stands at b. A provisional line goes up from a, and a
// line from c, turned towards a, should cross it. If it crosses nothing, c's line becomes an edge
// of one spacing and the search turns once more from its new node, for two rounds at most. True
// only when a crossing node was made.
bool CrossFieldTracer::close_l_shape_behind(int a, int k)
{
    const int up = mod4(k + 1);
    const int b = _nodes[size_t(a)].neighbour(k);
    LAYOUT_CHECK(b != NONE, "node_index_1_0 != NONE");
    const int c = _nodes[size_t(b)].neighbour(mod4(direction_to(b, a) - 1));
    LAYOUT_CHECK(c != NONE, "node_index_1_1 != NONE");
    LAYOUT_CHECK(_nodes[size_t(a)].neighbour(up) == NONE, "nodes[node_index_0_0].neighbour(up_dir_0_0) == NONE");

    // The longest known side sets the reach: with a spacing of 1 and edges of 0.8 and 1.2, both
    // lines may run 1.5 * 1.2 = 1.8.
    const double m = std::max({_spacing, edge_length(a, k), edge_length(b, direction_to(b, c))});
    if (trace_side(a, up, 1.5 * m))
        return false;
    int current = c;
    int o = mod4(direction_to(c, b) - 1);
    for (int round = 0; round < 2; ++round) {
        Path line;
        LineEnd end;
        trace_from_node(current, o, 1.5 * m, line, end);
        const int v = end.arrival_direction;
        if (end.crossed_node == a && end.crossed_direction == up) {
            // The side path passes the crossing one direction below the line's arrival. With equal
            // crosses and k = 0 the line arrives in direction 2 and the side path in 1, so the new
            // node links to c's side by 0 and to a by 3.
            insert_crossing_node(false, current, o, line, a, up, end.crossed_parameter, mod4(v - 1), v);
            return true;
        }
        // Another path blocks the way. The blocked line stays as a side path with its hit, while
        // a's line, which hit nothing, has to go.
        if (end.crossed_node != NONE) {
            register_path(current, o, line);
            _nodes[size_t(current)].edges[size_t(o)].hit_node = end.crossed_node;
            drop_side_path(a, up);
            return false;
        }
        int node = NONE;
        double length = 0.0;
        if (!extend_side(current, o, node, length))
            break;
        add_open_edge_if_long({node, direction_to(node, current)}, length);
        if (round == 1)
            break;
        const int previous = current;
        current = node;
        o = mod4(direction_to(node, previous) - 1);
    }
    drop_side_path(a, up);
    return false;
}

// The mirror case of close_l_shape_behind: the side edge stands at a and ends in d, the
// provisional line leaves b, and the turns are + 1 instead of - 1. The flag passed on is therefore
// true, which lists the new edges from their other ends.
bool CrossFieldTracer::close_l_shape_ahead(int a, int k)
{
    const int up = mod4(k + 1);
    const int b = _nodes[size_t(a)].neighbour(k);
    LAYOUT_CHECK(b != NONE, "node_index_1_0 != NONE");
    const int d = _nodes[size_t(a)].neighbour(up);
    LAYOUT_CHECK(d != NONE, "node_index_0_1 != NONE");
    const int side = mod4(direction_to(b, a) - 1);
    LAYOUT_CHECK(_nodes[size_t(b)].neighbour(side) == NONE, "nodes[node_index_1_0].neighbour(up_dir_1_0) == NONE");

    const double g = std::max({_spacing, edge_length(a, k), edge_length(a, up)});
    if (trace_side(b, side, 1.5 * g))
        return false;
    int current = d;
    int m = mod4(direction_to(d, a) + 1);
    for (int round = 0; round < 2; ++round) {
        Path line;
        LineEnd end;
        trace_from_node(current, m, 1.5 * g, line, end);
        const int w = end.arrival_direction;
        if (end.crossed_node == b && end.crossed_direction == side) {
            insert_crossing_node(true, current, m, line, b, side, end.crossed_parameter, mod4(w + 1), w);
            return true;
        }
        if (end.crossed_node != NONE) {
            register_path(current, m, line);
            _nodes[size_t(current)].edges[size_t(m)].hit_node = end.crossed_node;
            drop_side_path(b, side);
            return false;
        }
        int node = NONE;
        double length = 0.0;
        if (!extend_side(current, m, node, length))
            break;
        add_open_edge_if_long({current, m}, length);
        if (round == 1)
            break;
        const int previous = current;
        current = node;
        m = mod4(direction_to(node, previous) + 1);
    }
    drop_side_path(b, side);
    return false;
}

// Neither side edge exists yet, so one is built first and the rest is left to the matching L-shape
// step. The edge goes up at an end whose trial line hit nothing, with a preferred; if both lines
// hit, they stay as side paths and no quad is made.
bool CrossFieldTracer::close_corner(int a, int k)
{
    const int b = _nodes[size_t(a)].neighbour(k);
    LAYOUT_CHECK(b != NONE, "node_index_1_0 != NONE");
    const int h = mod4(k + 1);
    const int n = mod4(direction_to(b, a) - 1);
    LAYOUT_CHECK(_nodes[size_t(a)].neighbour(h) == NONE, "nodes[node_index_0_0].neighbour(up_index_0_0) == NONE");
    LAYOUT_CHECK(_nodes[size_t(b)].neighbour(n) == NONE, "nodes[node_index_1_0].neighbour(up_index_1_0) == NONE");

    const double o = 1.5 * std::max(edge_length(a, k), _spacing);
    const bool t = trace_side(a, h, o);
    const bool u = trace_side(b, n, o);
    if (t) {
        if (u)
            return false;
        // Without this, close_l_shape_behind would get the stored hit back from trace_side and
        // give up without a new trace.
        drop_side_path(a, h);
        int node = NONE;
        double length = 0.0;
        if (!extend_side(b, n, node, length))
            return false;
        add_open_edge_if_long({node, direction_to(node, b)}, length);
        return close_l_shape_behind(a, k);
    }
    // The line from b was traced second and may end on a's line; left registered, it could cross
    // the edge about to be built from a and fail the check in extend_side.
    drop_side_path(b, n);
    int node = NONE;
    double length = 0.0;
    if (!extend_side(a, h, node, length))
        return false;
    add_open_edge_if_long({a, h}, length);
    return close_l_shape_ahead(a, k);
}

// Keeps the caller's index on its entry when an earlier one goes: with selected 4, erasing entry 1
// moves it to 3. An entry that is not listed, for instance because its edge was too short, is
// ignored.
void CrossFieldTracer::remove_open_edge(const NodeDirection& entry, std::size_t& selected)
{
    const auto it = std::find(_open_edges.begin(), _open_edges.end(), entry);
    if (it == _open_edges.end())
        return;
    const std::size_t index = std::size_t(it - _open_edges.begin());
    LAYOUT_CHECK(index != selected, "index != i");
    _open_edges.erase(it);
    if (index < selected)
        --selected;
}

void CrossFieldTracer::build_layout(const GePoint3<float>& seed, Interrupter* interrupter)
{
    const TriangleInterpolant start = closest_triangle_interpolant(_mesh, seed);
    if (!start.is_triangle())
        return;
    Path path;
    LineEnd end;
    const double length =
        trace_line(_nodes, _face_segments, _singularity_radius, start, 0, _spacing, {}, path, end);
    // A first line that ends short of one spacing leaves the graph without nodes and the preview
    // empty.
    if (length < _spacing || path.empty())
        return;
    add_node(start);
    add_node(path.back());
    const int back = mod4(end.arrival_direction + 2);
    connect(0, 0, 1, back);
    register_path(0, 0, path);
    // The same edge is listed from both ends, so quads grow on both sides of it.
    _open_edges = {{0, 0}, {1, back}};

    // Each step works one entry, the first that fits in order of preference: L-shapes, then
    // corners where the edge's line can still be continued past one end, then other corners. A
    // selected equal to the list size means none found yet. Entries that fit nothing now stay
    // listed, as later edges may turn them into L-shapes.
    for (int i = 1; i <= 20000; ++i) {
        if (i % 100 == 0 && interrupter && interrupter->is_interrupted())
            return;
        std::size_t selected = _open_edges.size();
        for (std::size_t idx = 0; idx < _open_edges.size(); ++idx) {
            // A copy, since closing appends to _open_edges and may move its storage.
            const NodeDirection entry = _open_edges[idx];
            if (!l_shape_is_open(entry.node, entry.direction))
                continue;
            selected = idx;
            const int a = entry.node, k = entry.direction;
            const int b = _nodes[size_t(a)].neighbour(k);
            if (direction_free(a, k + 1)) {
                // The other leg of the L, seen from b, asks for this same quad, so its entry goes
                // before the closing.
                remove_open_edge({b, mod4(direction_to(b, a) - 1)}, selected);
                close_l_shape_behind(a, k);
            } else {
                const int x = _nodes[size_t(a)].neighbour(mod4(k + 1));
                remove_open_edge({x, direction_to(x, a)}, selected);
                close_l_shape_ahead(a, k);
            }
            break;
        }
        if (selected == _open_edges.size()) {
            for (std::size_t idx = 0; idx < _open_edges.size(); ++idx) {
                const NodeDirection entry = _open_edges[idx];
                if (!corner_is_open(entry.node, entry.direction))
                    continue;
                const int b = _nodes[size_t(entry.node)].neighbour(entry.direction);
                const int d = direction_to(b, entry.node);
                if (direction_free(entry.node, entry.direction + 2) || direction_free(b, d + 2)) {
                    selected = idx;
                    close_corner(entry.node, entry.direction);
                    break;
                }
            }
        }
        if (selected == _open_edges.size()) {
            for (std::size_t idx = 0; idx < _open_edges.size(); ++idx) {
                const NodeDirection entry = _open_edges[idx];
                if (corner_is_open(entry.node, entry.direction)) {
                    selected = idx;
                    close_corner(entry.node, entry.direction);
                    break;
                }
            }
        }
        if (selected >= _open_edges.size())
            return;
        // The entry goes whether or not its quad was closed, so a failed closing is not repeated.
        // Closing only appends to the list, so selected still points at it.
        _open_edges.erase(_open_edges.begin() + std::ptrdiff_t(selected));
    }
}

// No edge comes out twice, as only its lower node stores the path. Side paths that ended on
// another line are included too.
void CrossFieldTracer::collect_lines(std::vector<Polyline>& first_lines, std::vector<Polyline>& second_lines) const
{
    first_lines.clear();
    second_lines.clear();
    for (const Node& node : _nodes)
        for (int k = 0; k < 4; ++k) {
            const Path& path = node.path(k);
            if (path.size() <= 1)
                continue;
            Polyline line;
            line.reserve(path.size());
            for (const TriangleInterpolant& position : path)
                line.emplace_back(position_point(position));
            (k % 2 == 0 ? first_lines : second_lines).push_back(std::move(line));
        }
}

void CrossFieldTracer::trace_quad_lines(double spacing, Interrupter* interrupter, std::vector<Polyline>& first_lines,
                                        std::vector<Polyline>& second_lines)
{
    _nodes.clear();
    _open_edges.clear();
    _face_segments.assign(size_t(_mesh.num_faces()), FaceSegments());
    _spacing = spacing;
    first_lines.clear();
    second_lines.clear();
    // The negated comparison also rejects NaN. The outputs are cleared before this return, so an
    // unusable spacing gives empty lists instead of old lines.
    if (!(spacing > 0.0) || !std::isfinite(spacing) || _mesh.num_faces() == 0)
        return;
    const GePoint3<float> seed = find_seed_position();
    try {
        build_layout(seed, interrupter);
    } catch (const LayoutFault&) {
        // Reported by the failed check; the lines traced so far are the result.
    }
    collect_lines(first_lines, second_lines);
}

} // namespace RTK
