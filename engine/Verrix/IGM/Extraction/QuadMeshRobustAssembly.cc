// Fold cancellation of the robust extractor (flipped darts removed pair by pair against their unflipped
// neighbours, short 3D links first) and the assembly of the quad mesh from the remaining dart orbits.
#include "Verrix/IGM/Extraction/QuadMeshRobustExtractorImpl.hh"

#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <algorithm>
#include <queue>
#include <set>

namespace IGM::QuadMesh {

using namespace robust;

namespace {

// A link as it was when queued. Entries are not updated when links change; collapse_flipped_darts
// compares them with the darts when they are served and drops the outdated ones.
struct Entry
{
    int dart;
    int partner;
    // Squared 3D distance between the points of the two darts.
    double key;
    // Which link joins them: 0, 1 or 2 for alpha0, alpha1 or alpha2.
    int kind;
    bool feature; // the dart sits at a feature vertex: served last
};

// std::priority_queue serves the largest: "less" means "served later".
struct ServedLater
{
    // Distance counts only within one kind: an alpha0 link of key 9 is served before an alpha1
    // link of key 0.5. The dart index settles ties, so that the order does not depend on how the
    // queue stores equal entries.
    bool operator()(const Entry& _a, const Entry& _b) const
    {
        if (_a.feature != _b.feature)
            return _a.feature;
        if (_a.kind != _b.kind)
            return _a.kind > _b.kind;
        if (_a.key != _b.key)
            return _a.key > _b.key;
        return _a.dart > _b.dart;
    }
};

bool contains(const std::vector<int>& _list, int _x) { return std::find(_list.begin(), _list.end(), _x) != _list.end(); }

} // namespace

bool RobustExtractor::Impl::at_feature_vertex(const Dart& _d) const
{
    return _d.point_origin.kind == 1 && is_feature(*mesh, VH(_d.point_origin.index));
}

// Takes `_dart` and its partner over link `_kind` out and joins what they leave behind: if `_dart`
// had x and the partner y over another link, x and y become each other's partner there. Nothing
// happens without a partner or when the partner is flipped, so callers check `removed` to learn
// the outcome. That `_dart` itself is flipped is up to the caller.
void RobustExtractor::Impl::remove_pair(int _dart, int _kind)
{
    Dart& d = darts[std::size_t(_dart)];
    const int e = d.link(_kind);
    if (e < 0 || darts[std::size_t(e)].flipped)
        return;
    Dart& de = darts[std::size_t(e)];
    for (int j = 0; j < 3; ++j) {
        if (j == _kind)
            continue;
        const int x = d.link(j), y = de.link(j);
        // The two are also joined to each other over this link, so there is no outside neighbour
        // to reconnect.
        if (x == e && y == _dart)
            continue;
        if (x >= 0 && y >= 0) {
            darts[std::size_t(x)].link(j) = y;
            darts[std::size_t(y)].link(j) = x;
        } else if (x >= 0) {
            // Only one side has a neighbour. Its link is cut, as it would otherwise lead to a
            // removed dart.
            darts[std::size_t(x)].link(j) = -1;
        } else if (y >= 0) {
            darts[std::size_t(y)].link(j) = -1;
        }
    }
    // Cleared only now, because the loop above still reads these links.
    for (int j = 0; j < 3; ++j)
        d.link(j) = de.link(j) = -1;
    d.removed = de.removed = true;
}

// Works through the queue until no usable entry is left. It ends because each removal takes two
// darts away and queues at most nine new entries, three links for each of three neighbours.
// Flipped darts without an unflipped partner remain.
void RobustExtractor::Impl::collapse_flipped_darts()
{
    std::priority_queue<Entry, std::vector<Entry>, ServedLater> queue;
    // Queues every present link of the dart, whatever the state of its partner, since that may
    // change before the entry is served.
    auto push_links = [&](int _x) {
        const Dart& x = darts[std::size_t(_x)];
        const bool feature = at_feature_vertex(x);
        for (int k = 0; k < 3; ++k) {
            const int y = x.link(k);
            if (y >= 0)
                queue.push(Entry {_x, y, (dart_point(x) - dart_point(darts[std::size_t(y)])).sqrnorm(), k, feature});
        }
    };
    for (std::size_t d = 0; d < darts.size(); ++d)
        if (darts[d].flipped)
            push_links(int(d));
    // Removes a pair and queues the links it leaves in clockwise faces.
    auto remove_and_push = [&](int _d, int _k) {
        // Copied beforehand, because remove_pair clears them. The neighbours have new partners
        // afterwards, so their old entries no longer match and fresh ones are needed. The removed
        // partner is among the copies too, but it has no links left and adds nothing.
        const int links[3] = {darts[std::size_t(_d)].alpha0, darts[std::size_t(_d)].alpha1, darts[std::size_t(_d)].alpha2};
        remove_pair(_d, _k);
        if (!darts[std::size_t(_d)].removed)
            return;
        for (int x : links)
            if (x >= 0 && is_clockwise(FH(darts[std::size_t(x)].face)))
                push_links(x);
    };
    while (!queue.empty()) {
        const Entry entry = queue.top();
        queue.pop();
        const Dart& d = darts[std::size_t(entry.dart)];
        // Drops entries overtaken by earlier removals: the dart is gone, the link now leads
        // elsewhere, or the partner is flipped and cannot cancel it.
        if (d.removed || !d.flipped || d.link(entry.kind) != entry.partner || darts[std::size_t(entry.partner)].flipped)
            continue;
        if (entry.kind == 0) {
            // For an alpha0 link, the dart across alpha2 is cancelled first if it is also flipped
            // and has an unflipped alpha0 partner, so both sides go in one step. remove_pair
            // checks the partner of the served dart again afterwards.
            const int b = d.alpha2;
            if (b >= 0 && !darts[std::size_t(b)].removed && darts[std::size_t(b)].flipped && darts[std::size_t(b)].alpha0 >= 0 &&
                !darts[std::size_t(darts[std::size_t(b)].alpha0)].flipped)
                remove_and_push(b, 0);
        }
        remove_and_push(entry.dart, entry.kind);
    }
    Progress::checkpoint();
}

std::vector<int> RobustExtractor::Impl::vertex_orbit(int _dart) const
{
    // d, alpha1 (d), alpha2 of that, ... until back at d; where a link is missing, the other way from
    // alpha2 (d). Broken (non-involutive) links cannot loop the walk: it stops at a dart met before (orbits
    // are short: a linear search).
    std::vector<int> orbit {_dart};
    int x = _dart;
    bool closed = false;
    for (int step = 0;; ++step) {
        // Even steps follow alpha1 and odd ones alpha2; the second walk below swaps them.
        const int y = darts[std::size_t(x)].link(step % 2 == 0 ? 1 : 2);
        if (y == _dart) {
            closed = true;
            break;
        }
        if (y < 0 || contains(orbit, y))
            break;
        orbit.push_back(y);
        x = y;
    }
    if (closed)
        return orbit;
    // These darts are appended behind the forward ones, so an open orbit is complete as a set but
    // not in order around the vertex.
    x = _dart;
    for (int step = 0;; ++step) {
        const int y = darts[std::size_t(x)].link(step % 2 == 0 ? 2 : 1);
        if (y < 0 || contains(orbit, y))
            break;
        orbit.push_back(y);
        x = y;
    }
    return orbit;
}

// The same walk as vertex_orbit, but over alpha0 and alpha1. As it starts with alpha0, positions 0
// and 1 are the two ends of a side, and positions 1 and 2 share a corner. A closed quad therefore
// has eight darts, and every second one gives its four corners.
std::vector<int> RobustExtractor::Impl::face_orbit(int _dart) const
{
    std::vector<int> orbit {_dart};
    int x = _dart;
    bool closed = false;
    for (int step = 0;; ++step) {
        const int y = darts[std::size_t(x)].link(step % 2 == 0 ? 0 : 1);
        if (y == _dart) {
            closed = true;
            break;
        }
        if (y < 0 || contains(orbit, y))
            break;
        orbit.push_back(y);
        x = y;
    }
    if (closed)
        return orbit;
    x = _dart;
    for (int step = 0;; ++step) {
        const int y = darts[std::size_t(x)].link(step % 2 == 0 ? 1 : 0);
        if (y < 0 || contains(orbit, y))
            break;
        orbit.push_back(y);
        x = y;
    }
    return orbit;
}

// Makes one quad mesh vertex per vertex orbit and enters it in `dart_vertex` for all darts of the
// orbit; darts already removed keep -1. The position is the candidate closest to the mean of the
// candidates, so it is always the point of one of the darts and never an average beside the
// surface.
void RobustExtractor::Impl::add_orbit_vertices(PolyMesh& _quad_mesh, int _parameter_property)
{
    dart_vertex.assign(darts.size(), -1);
    OpenMesh::VPropHandleT<Extractor::Parameter> params(_parameter_property);
    std::vector<char> visited(darts.size(), 0);
    for (std::size_t d = 0; d < darts.size(); ++d) {
        if (visited[d] || darts[d].removed)
            continue;
        const std::vector<int> orbit = vertex_orbit(int(d));
        for (int x : orbit)
            visited[std::size_t(x)] = 1;
        // Candidates: darts at a feature vertex, else on a feature edge, else all.
        std::vector<int> candidates;
        for (int x : orbit)
            if (at_feature_vertex(darts[std::size_t(x)]))
                candidates.push_back(x);
        if (candidates.empty())
            for (int x : orbit) {
                const Dart& dx = darts[std::size_t(x)];
                if (dx.point_origin.kind == 2 && is_feature(*mesh, EH(dx.point_origin.index)))
                    candidates.push_back(x);
            }
        if (candidates.empty())
            candidates = orbit;
        // The 3D point of each candidate, evaluated once per chart point.
        std::vector<Vec3> points;
        Vec3 mean(0, 0, 0);
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const Dart& dx = darts[std::size_t(candidates[k])];
            // Looks for an earlier candidate with the same chart point and reuses its 3D point.
            // Repeated points still count in the mean: of three candidates with two alike, two are
            // evaluated but three are averaged.
            std::size_t same = 0;
            while (same < k && !(darts[std::size_t(candidates[same])].face == dx.face && darts[std::size_t(candidates[same])].u == dx.u &&
                                 darts[std::size_t(candidates[same])].v == dx.v))
                ++same;
            points.push_back(same < k ? points[same] : dart_point(dx));
            mean += points.back();
        }
        mean /= double(candidates.size());
        std::size_t best = 0;
        // The strict comparison keeps the earliest candidate on a tie.
        for (std::size_t k = 1; k < candidates.size(); ++k)
            if ((points[k] - mean).sqrnorm() < (points[best] - mean).sqrnorm())
                best = k;
        const VH v = _quad_mesh.add_vertex(points[best]);
        // A negative property index means that no parameters are wanted. Otherwise u and v are
        // stored with the first halfedge of the dart's face, which names the chart they belong to.
        if (_parameter_property >= 0) {
            const Dart& r = darts[std::size_t(candidates[best])];
            _quad_mesh.property(params, v) = Extractor::Parameter {mesh->halfedge_handle(FH(r.face)).idx(), r.u, r.v};
        }
        for (int x : orbit)
            dart_vertex[std::size_t(x)] = v.idx();
    }
}

// Needs `dart_vertex`, so it runs after add_orbit_vertices, and it must run before the faces are
// built from the remaining orbits.
void RobustExtractor::Impl::dissolve_three_vertex_faces()
{
    std::vector<char> visited(darts.size(), 0);
    for (std::size_t d = 0; d < darts.size(); ++d) {
        if (visited[d] || darts[d].removed)
            continue;
        std::vector<int> orbit = face_orbit(int(d));
        for (int x : orbit)
            visited[std::size_t(x)] = 1;
        std::vector<int> corners;
        for (int x : orbit)
            corners.push_back(dart_vertex[std::size_t(x)]);
        std::sort(corners.begin(), corners.end());
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        // Only an eight-dart orbit with a corner whose alpha1 and alpha2 both lead to its predecessor can be
        // dissolved; any other three-vertex orbit stays as it is.
        if (corners.size() != 3 || orbit.size() != 8)
            continue;
        int first = -1;
        for (int n = 0; n < 8 && first < 0; ++n) {
            const Dart& o = darts[std::size_t(orbit[std::size_t(n)])];
            const int before = orbit[std::size_t((n + 7) % 8)];
            if (o.alpha1 == before && o.alpha2 == before)
                first = n;
        }
        if (first < 0)
            continue;
        // Puts that corner at position 0 and its predecessor at position 7, which the four fixed
        // removals below count on.
        std::rotate(orbit.begin(), orbit.begin() + first, orbit.end());
        // Marked as the flipped halves of the pairs. remove_pair refuses a flipped partner, so two
        // of these four cannot cancel each other.
        for (int k = 0; k < 4; ++k)
            darts[std::size_t(orbit[std::size_t(k)])].flipped = true;
        // The order matters, as each removal reconnects neighbours and so decides which partner
        // the next one finds. In a closed orbit the first takes positions 0 and 7 and joins 1 and
        // 6 over alpha0.
        remove_pair(orbit[0], 2);
        remove_pair(orbit[1], 2);
        remove_pair(orbit[2], 1);
        remove_pair(orbit[3], 1);
    }
}

// Splits an octagon into three quads along two diagonals and keeps the split whose worst quad is
// best. The eight starting corners with two patterns cover all twelve possible splits; the second
// pattern meets each of its four twice.
void RobustExtractor::Impl::octagon_split(PolyMesh& _quad_mesh, const std::vector<int>& _c) const
{
    // Corner numbers wrap round: for i = 7, i + 3 is corner 2.
    auto corner = [&](int _i) { return _c[std::size_t(_i % 8)]; };
    auto jacobian = [&](int _a, int _b, int _c2, int _d) {
        Point3 p[4];
        const int ids[4] = {corner(_a), corner(_b), corner(_c2), corner(_d)};
        for (int k = 0; k < 4; ++k) {
            const auto& x = _quad_mesh.point(VH(ids[k]));
            p[k] = Point3 {x[0], x[1], x[2]};
        }
        return corner_min_scaled_jacobian(p[0], p[1], p[2], p[3]);
    };
    // Below the range of a scaled Jacobian, -1 to 1, so any real quality replaces it.
    double best_quality = -2.0;
    int best[3][4] = {};
    for (int i = 0; i < 8; ++i)
        for (int variant = 0; variant < 2; ++variant) {
            int q[3][4];
            if (variant == 0) {
                const int a[3][4] = {{i, i + 1, i + 2, i + 3}, {i + 3, i + 4, i + 5, i + 6}, {i + 6, i + 7, i, i + 3}};
                std::copy(&a[0][0], &a[0][0] + 12, &q[0][0]);
            } else {
                const int a[3][4] = {{i, i + 1, i + 2, i + 3}, {i + 4, i + 5, i + 6, i + 7}, {i, i + 3, i + 4, i + 7}};
                std::copy(&a[0][0], &a[0][0] + 12, &q[0][0]);
            }
            // Above that range, so the first quad sets the value. A split is as good as its worst
            // quad: 0.5, 0.5, 0.4 beats 0.9, 0.8, 0.1.
            double quality = 2.0;
            for (auto& quad : q)
                quality = std::min(quality, jacobian(quad[0], quad[1], quad[2], quad[3]));
            if (quality > best_quality) {
                best_quality = quality;
                std::copy(&q[0][0], &q[0][0] + 12, &best[0][0]);
            }
        }
    if (best_quality == -2.0)
        return; // no split of finite quality
    for (auto& quad : best)
        _quad_mesh.add_face(VH(corner(quad[0])), VH(corner(quad[1])), VH(corner(quad[2])), VH(corner(quad[3])));
}

// Four corners become a quad and eight distinct corners go to octagon_split. Eight corners with
// repetitions become two pentagons, and the result is the halfedge of their shared edge, to be
// collapsed later; in all other cases it is -1. Orbits with other corner counts give no face.
int RobustExtractor::Impl::add_orbit_face(PolyMesh& _quad_mesh, std::vector<int> _c) const
{
    if (_c.size() == 4) {
        _quad_mesh.add_face(VH(_c[0]), VH(_c[1]), VH(_c[2]), VH(_c[3]));
        return -1;
    }
    if (_c.size() != 8)
        return -1;
    // Looks for a corner whose two neighbours are the same vertex, a spike in the outline, and
    // moves it to position 0 so that the dividing edge starts there.
    int needle = -1;
    for (int i = 0; i < 8 && needle < 0; ++i)
        if (_c[std::size_t((i + 1) % 8)] == _c[std::size_t((i + 7) % 8)])
            needle = i;
    if (needle < 0 && std::set<int>(_c.begin(), _c.end()).size() == 8) {
        octagon_split(_quad_mesh, _c);
        return -1;
    }
    if (needle > 0)
        std::rotate(_c.begin(), _c.begin() + needle, _c.end());
    // The pentagons 0 1 2 3 4 and 0 4 5 6 7 share the edge between corners 0 and 4. Collapsing it
    // merges these two and leaves two quads, such as 0 1 2 3 and 0 5 6 7.
    std::vector<VH> a, b;
    for (int k : {0, 1, 2, 3, 4})
        a.push_back(VH(_c[std::size_t(k)]));
    for (int k : {0, 4, 5, 6, 7})
        b.push_back(VH(_c[std::size_t(k)]));
    // The shared edge is collapsed only when both pentagons were accepted.
    const bool first = _quad_mesh.add_face(a).is_valid();
    const bool second = _quad_mesh.add_face(b).is_valid();
    return first && second ? _quad_mesh.find_halfedge(VH(_c[4]), VH(_c[0])).idx() : -1;
}

// Runs after all faces have been added and before garbage collection, so the stored halfedge
// indices are still valid.
void RobustExtractor::Impl::collapse_needles(PolyMesh& _quad_mesh, const std::vector<int>& _halfedges) const
{
    for (int h : _halfedges) {
        OpenMesh::HalfedgeHandle g(h);
        // An earlier collapse may already have deleted this edge.
        if (_quad_mesh.status(_quad_mesh.edge_handle(g)).deleted())
            continue;
        // OpenMesh moves the start of the halfedge into its end, so turning it round changes which
        // of the two vertices keeps its position.
        if (Options::rqme_reverse_collapse_directions)
            g = _quad_mesh.opposite_halfedge_handle(g);
        _quad_mesh.collapse(g);
    }
    // Vertices used by no face, for example those of dissolved orbits, are deleted as well.
    for (VH v : _quad_mesh.vertices())
        if (!_quad_mesh.halfedge_handle(v).is_valid())
            _quad_mesh.delete_vertex(v, false);
}

// The stages depend on each other: vertices before dissolving and faces, all faces before the
// collapses, and the feature marks before garbage collection, which renumbers the mesh while
// `dart_vertex` keeps the old indices.
void RobustExtractor::Impl::assemble_quad_mesh(PolyMesh& _quad_mesh, int _parameter_property)
{
    Progress::checkpoint();
    // Deleting, collapsing and garbage collection in OpenMesh work through these status flags.
    _quad_mesh.request_vertex_status();
    _quad_mesh.request_edge_status();
    _quad_mesh.request_halfedge_status();
    _quad_mesh.request_face_status();
    add_orbit_vertices(_quad_mesh, _parameter_property);
    dissolve_three_vertex_faces();
    std::vector<char> visited(darts.size(), 0);
    std::vector<int> collapses;
    for (std::size_t d = 0; d < darts.size(); ++d) {
        const Dart& dd = darts[d];
        // Only darts whose side follows their direction, such as direction 3 with side 0, may
        // start a face. The walk always begins over alpha0, so the starting dart decides which way
        // round the corners are listed.
        if (visited[d] || dd.removed || dd.side != mod4(dd.direction + 1))
            continue;
        const std::vector<int> orbit = face_orbit(int(d));
        std::vector<int> corners;
        for (std::size_t k = 0; k < orbit.size(); ++k) {
            visited[std::size_t(orbit[k])] = 1;
            // The skipped darts repeat the corners of their neighbours in the orbit.
            if (k % 2 == 0)
                corners.push_back(dart_vertex[std::size_t(orbit[k])]);
        }
        if (std::find(corners.begin(), corners.end(), -1) != corners.end())
            continue;
        const int h = add_orbit_face(_quad_mesh, corners);
        if (h >= 0)
            collapses.push_back(h);
    }
    Progress::checkpoint();
    collapse_needles(_quad_mesh, collapses);
    // Carries feature edges over to the quad mesh: a dart lying on a feature edge marks the edge
    // between its own vertex and that of its alpha0 partner. Nothing is marked if a collapse
    // removed one of the two or if no edge joins them.
    for (std::size_t d = 0; d < darts.size(); ++d) {
        const Dart& dd = darts[d];
        if (dd.removed || dd.alpha0 < 0 || dd.edge_origin.kind != 2 || !is_feature(*mesh, EH(dd.edge_origin.index)))
            continue;
        const VH a(dart_vertex[d]), b(dart_vertex[std::size_t(dd.alpha0)]);
        if (!a.is_valid() || !b.is_valid() || _quad_mesh.status(a).deleted() || _quad_mesh.status(b).deleted())
            continue;
        const auto h = _quad_mesh.find_halfedge(a, b);
        if (h.is_valid())
            _quad_mesh.status(_quad_mesh.edge_handle(h)).set_feature(true);
    }
    _quad_mesh.garbage_collection(true, true, true);
    Progress::checkpoint();
}

} // namespace IGM::QuadMesh
