/*
 * Ties a T-mesh to the triangle mesh under it: nodes carry surface points, layout edges carry
 * halfedge paths or point lists, and a direction counts quarter turns relative to the first mesh
 * halfedge of a path. add_node and the node setters mark the per-element node lists stale, and the
 * next lookup rebuilds them. A new path queues both its halfedges, and update_directions later
 * spreads directions from known neighbours until the queue is empty. Points along an edge are
 * stored once, in the order of the even halfedge 2e, and reversed for the odd one.
 */
#include "Verrix/IGM/Layout/MappedTMesh.hh"

#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/HalfedgePaths.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

namespace {

// The C++ remainder keeps the sign of the dividend, so -1 % 4 is -1; adding 4 gives 3. Directions
// need the range 0 to 3 because -1 marks an unset one.
int mod4(int _k) { return ((_k % 4) + 4) % 4; }

Vec3 to_vec(const TMesh::Point& _p) { return Vec3(_p[0], _p[1], _p[2]); }

} // namespace

MappedTMesh::MappedTMesh(TriMesh& _mesh) : mesh_(&_mesh)
{
    get_or_add_property(*mesh_, vertex_nodes_, "MappedTMesh::Boundary Nodes Vertices");
    get_or_add_property(*mesh_, edge_nodes_, "MappedTMesh::Boundary Nodes Edges");
    get_or_add_property(*mesh_, face_nodes_, "MappedTMesh::Boundary Nodes Faces");
}

MappedTMesh::~MappedTMesh() = default;

MappedTMesh& MappedTMesh::operator=(MappedTMesh&& _other)
{
    // _other is an lvalue here, so the base part is assigned without being moved; only the last
    // four members give up their contents.
    TMesh::operator=(_other);
    mesh_ = _other.mesh_;
    node_lists_valid_ = _other.node_lists_valid_;
    vertex_nodes_ = _other.vertex_nodes_;
    edge_nodes_ = _other.edge_nodes_;
    face_nodes_ = _other.face_nodes_;
    progenitors_ = std::move(_other.progenitors_);
    edge_progenitors_ = std::move(_other.edge_progenitors_);
    modified_halfedges_ = std::move(_other.modified_halfedges_);
    frame_field_ = std::move(_other.frame_field_);
    return *this;
}

int MappedTMesh::add_node(int _mark)
{
    Progress::checkpoint();
    // progenitors_ runs parallel to the nodes, so each new node needs its empty slot, which the
    // setters and lookups then index by node number.
    progenitors_.emplace_back();
    node_lists_valid_ = false;
    return TMesh::add_node(_mark);
}

int MappedTMesh::add_mapped_node()
{
    Progress::checkpoint();
    return TMesh::add_mapped_node();
}

int MappedTMesh::add_free_node()
{
    Progress::checkpoint();
    return TMesh::add_free_node();
}

int MappedTMesh::add_edge(int _from, int _to, int _source_trace)
{
    Progress::checkpoint();
    edge_progenitors_.emplace_back();
    return TMesh::add_edge(_from, _to, _source_trace);
}

// Stores the path for both halfedges and takes over the caller's vector, which comes back empty.
// The opposite path holds the same edges in reverse order with the low bit flipped: {4, 10}
// becomes {11, 5}.
void MappedTMesh::set_halfedge_path(int _h, std::vector<int>& _path)
{
    path_[_h] = std::move(_path);
    _path.clear();
    std::vector<int>& o = path_[_h ^ 1];
    o.assign(path_[_h].rbegin(), path_[_h].rend());
    for (int& g : o)
        g ^= 1;
    const int e = _h >> 1;
    const std::vector<int>& even = path_[2 * e];
    std::vector<MappedProgenitor>& points = edge_progenitors_[e];
    // Only inner vertices become edge points, so n path halfedges give n - 1 points, ordered along
    // the even halfedge whichever side was passed in. Testing i + 1 < size keeps an empty path
    // from wrapping the unsigned size.
    points.clear();
    for (size_t i = 0; i + 1 < even.size(); ++i)
        points.push_back(MappedProgenitor::from_vertex(mesh_->to_vertex_handle(HH(even[i])).idx(), mesh_));
    invalidate_halfedge(_h);
    invalidate_halfedge(_h ^ 1);
}

void MappedTMesh::invalidate_halfedge(int _h)
{
    TMesh::invalidate_halfedge(_h);
    // A halfedge may be queued twice; update_directions drops an entry whose direction is already
    // set when it is popped.
    modified_halfedges_.push_back(_h);
}

void MappedTMesh::set_node_vertex(int _n, int _v)
{
    if (_n < 0 || _n >= int(progenitors_.size()))
        throw Error(1);
    // Vertex, position and progenitor describe the same place and have to change together, since
    // node_position may answer from either of the last two.
    vertex_[_n] = _v;
    if (_v >= 0) {
        const Vec3 p = mesh_->point(VH(_v));
        position_[_n] = {p[0], p[1], p[2]};
    } else {
        position_[_n] = {0.0, 0.0, 0.0};
    }
    progenitors_[_n] = MappedProgenitor::from_vertex(_v, mesh_);
    node_lists_valid_ = false;
}

// Expects the base split to be done: _h must end at the new node, and the last halfedge of its
// path at the mesh vertex where that node sits. Directions are then derived for the halfedges
// queued so far.
void MappedTMesh::after_split(int _h)
{
    const int n = to_node_[_h];
    if (n < 0 || n >= int(progenitors_.size()) || path_[_h].empty())
        throw Error(1);
    const int v = mesh_->to_vertex_handle(HH(path_[_h].back())).idx();
    progenitors_[n].set_vertex(v);
    set_node_vertex(n, v);
    update_directions();
}

void MappedTMesh::subdivide_edge(int _h, int _k, int _i)
{
    TMesh::subdivide_edge(_h, _k, _i);
    after_split(_h);
}

void MappedTMesh::subdivide_edge_at(int _h, int _k)
{
    // The base computes the path position and calls subdivide_edge, which runs the after-split step.
    TMesh::subdivide_edge_at(_h, _k);
}

void MappedTMesh::clear_node_lists()
{
    for (VH v : mesh_->all_vertices())
        if (!skipped(*mesh_, v))
            mesh_->property(vertex_nodes_, v).clear();
    for (EH e : mesh_->all_edges())
        if (!skipped(*mesh_, e))
            mesh_->property(edge_nodes_, e).clear();
    for (FH f : mesh_->all_faces())
        if (!skipped(*mesh_, f))
            mesh_->property(face_nodes_, f).clear();
}

void MappedTMesh::clear()
{
    clear_node_lists();
    // Empty lists are correct for a T-mesh without nodes, so the next lookup needs no rebuild.
    node_lists_valid_ = true;
    progenitors_.clear();
    edge_progenitors_.clear();
    modified_halfedges_.clear();
    TMesh::clear();
}

int MappedTMesh::add_edge_node(int _h, const ExactNumber& _t)
{
    Progress::checkpoint();
    const int n = TMesh::add_mapped_node();
    // _t counts along _h, not along the edge's even halfedge, so the halfedge is stored with it.
    // Slot n must already exist when the base call returns.
    progenitors_[n] = MappedProgenitor::from_edge(_h >> 1, _t, _h, mesh_);
    return n;
}

int MappedTMesh::add_vertex_node(int _v)
{
    Progress::checkpoint();
    const int n = TMesh::add_mapped_node();
    progenitors_[n] = MappedProgenitor::from_vertex(_v, mesh_);
    return n;
}

std::vector<Vec3> MappedTMesh::edge_polyline(int _e) const
{
    std::vector<Vec3> out;
    const std::vector<int>& p = path_[2 * _e];
    // Without a path the line runs from the start node, which is the target of the odd halfedge,
    // through the stored points to the target of the even one. With a path of n halfedges it has n
    // + 1 mesh vertices.
    if (p.empty()) {
        out.push_back(to_vec(position_[to_node_[2 * _e + 1]]));
        for (const MappedProgenitor& m : edge_progenitors_[_e])
            out.push_back(m.position());
        out.push_back(to_vec(position_[to_node_[2 * _e]]));
        return out;
    }
    out.push_back(mesh_->point(mesh_->from_vertex_handle(HH(p.front()))));
    for (int g : p)
        out.push_back(mesh_->point(mesh_->to_vertex_handle(HH(g))));
    return out;
}

Vec3 MappedTMesh::node_position(int _n) const
{
    // The sources are tried in order: the start of an outgoing path, then the progenitor, and the
    // stored position only for a node that has neither.
    const int h = out_halfedge_[_n];
    if (h >= 0 && !path_[h].empty())
        return mesh_->point(mesh_->from_vertex_handle(HH(path_[h].front())));
    Progress::checkpoint();
    if (progenitors_[_n].kind != 0)
        return progenitors_[_n].position();
    return to_vec(position_[_n]);
}

void MappedTMesh::set_node_progenitor(int _n, const MappedProgenitor& _p)
{
    if (_n < 0 || _n >= int(progenitors_.size()))
        throw Error(1);
    progenitors_[_n] = _p;
    node_lists_valid_ = false;
}

const MappedProgenitor& MappedTMesh::node_progenitor(int _n) const
{
    if (_n < 0 || _n >= int(progenitors_.size()))
        throw Error(1);
    return progenitors_[_n];
}

void MappedTMesh::rebuild_node_lists()
{
    clear_node_lists();
    // Nodes are visited in ascending order, so each list is sorted by node number, not by place
    // along the edge; next_edge_node therefore has to search it. Deleted nodes and empty
    // progenitors enter no list.
    for (int n = 0; n < n_nodes(); ++n) {
        if (node_deleted_[n])
            continue;
        const MappedProgenitor& p = progenitors_[n];
        switch (p.kind) {
        case 1: mesh_->property(vertex_nodes_, VH(p.index())).push_back(n); break;
        case 2: mesh_->property(edge_nodes_, EH(p.index())).push_back(n); break;
        case 3: mesh_->property(face_nodes_, FH(p.index())).push_back(n); break;
        default: break;
        }
    }
    node_lists_valid_ = true;
}

const std::vector<int>& MappedTMesh::vertex_nodes(int _v)
{
    // The returned reference points into the mesh property, so a later rebuild or clear() changes
    // the list under a caller that still holds it.
    if (!node_lists_valid_)
        rebuild_node_lists();
    return mesh_->property(vertex_nodes_, VH(_v));
}

const std::vector<int>& MappedTMesh::edge_nodes(int _e)
{
    if (!node_lists_valid_)
        rebuild_node_lists();
    return mesh_->property(edge_nodes_, EH(_e));
}

const std::vector<int>& MappedTMesh::face_nodes(int _f)
{
    if (!node_lists_valid_)
        rebuild_node_lists();
    return mesh_->property(face_nodes_, FH(_f));
}

const std::vector<MappedProgenitor>& MappedTMesh::edge_progenitors(int _e) const
{
    if (_e < 0 || _e >= int(edge_progenitors_.size()))
        throw Error(1);
    return edge_progenitors_[_e];
}

std::vector<MappedProgenitor> MappedTMesh::halfedge_progenitors(int _h) const
{
    std::vector<MappedProgenitor> out = edge_progenitors(_h >> 1);
    if (_h & 1)
        std::reverse(out.begin(), out.end());
    return out;
}

void MappedTMesh::set_halfedge_progenitors(int _h, std::vector<MappedProgenitor> _list)
{
    if ((_h >> 1) >= int(edge_progenitors_.size()))
        throw Error(1);
    // The inverse of the reversal in halfedge_progenitors, so a list written through one halfedge
    // reads back in the same order through it.
    if (_h & 1)
        std::reverse(_list.begin(), _list.end());
    edge_progenitors_[_h >> 1] = std::move(_list);
}

void MappedTMesh::append_halfedge_progenitor(int _h, MappedProgenitor _p)
{
    if (_h < 0 || (_h >> 1) >= int(edge_progenitors_.size()))
        throw Error(1);
    auto& list = edge_progenitors_[_h >> 1];
    if (_h & 1)
        list.insert(list.begin(), std::move(_p)); // the opposite halfedge's end is the edge's start
    else
        list.push_back(std::move(_p));
}

void MappedTMesh::set_frame_field(bool _on)
{
    // While a field is held, mesh_transition takes rotations from its period jumps; without one it
    // reads the UV map.
    if (_on)
        frame_field_ = std::make_shared<FrameField>(*mesh_);
    else
        frame_field_.reset();
}

TransitionFunction MappedTMesh::mesh_transition(int _g) const
{
    TransitionFunction t;
    if (frame_field_) {
        const double s = (_g & 1) ? -1.0 : 1.0;
        // The sign flip for odd halfedges makes the two sides inverse to each other: a jump of 1
        // gives rotation 3 on the even side and 1 on the odd side, together a full turn.
        t.rotation = mod4(-round_int(s * frame_field_->edge_pjump(EH(_g >> 1))));
        return t;
    }
    ConstUVAccessor uv(*mesh_, "IGM:uv");
    if (!uv.valid())
        throw Error(1);
    uv.transition(t, HH(_g));
    return t;
}

// Derives _a from the halfedge q that follows its opposite in that loop. Each corner between them
// is a quarter turn and facing the other way is two, so direction 0 at q with one corner gives 0 +
// 2 - 1 = 1, before transitions.
bool MappedTMesh::direction_from_opposite_loop(int _a)
{
    const int oa = _a ^ 1;
    if (boundary_[oa])
        return false;
    const int q = next_bound_halfedge(oa);
    // A halfedge without a path (an edge whose path is not set yet) gives no direction.
    if (q < 0 || direction_[q] == -1 || path_[_a].empty() || path_[q].empty())
        return false;
    int d = direction_[q] + 2 - corners_between(oa, q);
    const int target = path_[_a].front();
    int c = path_[q].front();
    // q starts at the mesh vertex where _a starts, so turning around that vertex from one path's
    // first halfedge reaches the other's. Each mesh edge crossed adds its rotation; the guard
    // gives up if the target never comes round.
    for (size_t guard = 0; c != target; ++guard) {
        if (guard > mesh_->n_halfedges())
            return false;
        const int p = mesh_->prev_halfedge_handle(HH(c)).idx();
        d += mesh_transition(p).rotation;
        c = p ^ 1;
    }
    direction_[_a] = mod4(d);
    reference_halfedge_[_a] = target;
    return true;
}

// The mirror case: derives _a from its predecessor b in its own loop, through the direction of b's
// opposite, which starts where _a starts. Direction 3 there and one corner give 3 + 1 - 2 = 2,
// before transitions.
bool MappedTMesh::direction_from_own_loop(int _a)
{
    if (boundary_[_a])
        return false;
    const int b = prev_bound_halfedge(_a);
    if (b < 0 || direction_[b ^ 1] == -1 || path_[_a].empty() || path_[b ^ 1].empty())
        return false;
    int d = direction_[b ^ 1] + corners_between(b, _a) - 2;
    const int target = path_[_a].front();
    int c = path_[b ^ 1].front();
    // Turns around the shared vertex the other way from direction_from_opposite_loop, crossing c
    // itself instead of its predecessor.
    for (size_t guard = 0; c != target; ++guard) {
        if (guard > mesh_->n_halfedges())
            return false;
        d += mesh_transition(c).rotation;
        c = mesh_->next_halfedge_handle(HH(c ^ 1)).idx();
    }
    direction_[_a] = mod4(d);
    reference_halfedge_[_a] = target;
    return true;
}

// Needs nothing but the opposite halfedge, so it works where the loops give no answer. The known
// direction refers to the far end of the path, so the rotations along the whole path have to be
// composed to carry it to the start of _a.
bool MappedTMesh::direction_from_opposite(int _a)
{
    const int oa = _a ^ 1;
    if (direction_[oa] == -1 || path_[oa].empty())
        return false;
    const int b = direction_[oa] + 2;
    std::vector<int> crossed = path_side_halfedges(*mesh_, path_[oa]);
    // The last crossing goes over the path's own final edge, onto the side where _a begins.
    crossed.push_back(path_[oa].back() ^ 1);
    int r = 0;
    if (frame_field_) {
        TransitionFunction t;
        for (int g : crossed)
            append_transition(t, mesh_transition(g));
        r = t.rotation;
    } else {
        ConstUVAccessor uv(*mesh_, "IGM:uv");
        if (!uv.valid())
            throw Error(1);
        r = compose_transitions(uv, crossed).rotation;
    }
    // The composed rotation is taken off: an opposite direction of 3 with r = 1 gives 5 + 3 = 8,
    // which is 0.
    direction_[_a] = mod4(b + (4 - r));
    reference_halfedge_[_a] = path_[_a].front();
    return true;
}

void MappedTMesh::update_directions()
{
    while (!modified_halfedges_.empty()) {
        const int a = modified_halfedges_.back();
        modified_halfedges_.pop_back();
        if (deleted_[a >> 1] || direction_[a] != -1 || path_[a].empty())
            continue;
        // The first rule that succeeds wins. A halfedge for which all three fail is dropped, and
        // comes back only if a neighbour pushes it after getting its own direction.
        if (direction_from_opposite_loop(a) || direction_from_own_loop(a) || direction_from_opposite(a)) {
            // These are the halfedges that can now use a: its opposite through
            // direction_from_opposite, the successor of the opposite through
            // direction_from_own_loop, and the opposite of its predecessor through
            // direction_from_opposite_loop. A set direction is not revisited here, so the loop
            // ends.
            modified_halfedges_.push_back(a ^ 1);
            const int n = next_bound_halfedge(a ^ 1);
            if (n >= 0)
                modified_halfedges_.push_back(n);
            const int p = prev_bound_halfedge(a);
            if (p >= 0)
                modified_halfedges_.push_back(p ^ 1);
        }
    }
}

bool MappedTMesh::derive_edge_directions(int _e)
{
    bool ok = false;
    // Uses the two loop rules only, recomputes directions that are already set, and queues no
    // neighbours.
    for (int h : {2 * _e, 2 * _e + 1})
        ok = direction_from_opposite_loop(h) || direction_from_own_loop(h);
    return ok;
}

int MappedTMesh::next_edge_node(int _g, const ExactNumber& _t)
{
    const std::vector<int>& nodes = edge_nodes(_g >> 1);
    int best = -1;
    ExactNumber best_t;
    for (int n : nodes) {
        if (n < 0 || n >= int(progenitors_.size()) || progenitors_[n].kind != 2)
            throw Error(1);
        const ExactNumber t = progenitors_[n].edge_coordinate().parameter(_g);
        // The strict comparison leaves out the node the search starts from: with nodes at 1/4, 1/2
        // and 3/4, starting at 1/4 finds 1/2. Exact parameters keep this reliable for nodes that
        // lie very close together.
        if (t.value > _t.value && (best < 0 || t.value < best_t.value)) {
            best = n;
            best_t = t;
        }
    }
    return best;
}

// Walks the open boundary from node _n to the next node on it. _path receives the boundary
// halfedges walked or, with _collect_fan, the halfedges crossed while turning around each
// node-free vertex on the way. A node inside a triangle is refused.
int MappedTMesh::next_boundary_node(int _n, bool _collect_fan, std::vector<int>& _path)
{
    if (_n < 0 || _n >= n_nodes() || !mapped_[_n])
        throw Error(1);
    const MappedProgenitor& p = node_progenitor(_n);
    HH g;
    ExactNumber t {CGAL::Gmpq(0)};
    if (p.kind == 2) {
        g = mesh_->halfedge_handle(EH(p.index()), 0);
        // The walk moves through faces, so it needs the side of the boundary edge that has one.
        if (!mesh_->face_handle(g).is_valid())
            g = mesh_->opposite_halfedge_handle(g);
        t = p.edge_coordinate().parameter(g.idx());
    } else if (p.kind == 1) {
        // OpenMesh keeps a boundary halfedge as the outgoing one of a boundary vertex, so its
        // predecessor also lies on the boundary and the opposite of that is the inner halfedge
        // leaving the vertex. The parameter stays 0, below every node on that edge.
        const HH out = mesh_->halfedge_handle(VH(p.index()));
        g = mesh_->opposite_halfedge_handle(mesh_->prev_halfedge_handle(out));
    } else {
        throw Error(1);
    }
    _path.clear();
    if (!_collect_fan)
        _path.push_back(g.idx());
    const int found = next_edge_node(g.idx(), t);
    if (found >= 0)
        return found;
    for (size_t guard = 0; vertex_nodes(mesh_->to_vertex_handle(g).idx()).empty(); ++guard) {
        if (guard > mesh_->n_halfedges())
            throw Error(1);
        g = mesh_->next_halfedge_handle(g);
        // Turns around the vertex across interior edges until it meets the next edge with a face
        // on one side only, which continues the boundary.
        for (size_t turn = 0; has_two_faces(*mesh_, mesh_->edge_handle(g)); ++turn) {
            if (turn > mesh_->n_halfedges())
                throw Error(1);
            if (_collect_fan)
                _path.push_back(mesh_->opposite_halfedge_handle(g).idx());
            g = mesh_->next_halfedge_handle(mesh_->opposite_halfedge_handle(g));
        }
        if (!_collect_fan)
            _path.push_back(g.idx());
        // A start of -1 lies below every edge parameter, so the node nearest the beginning of this
        // edge is found.
        if (!edge_nodes(mesh_->edge_handle(g).idx()).empty())
            return next_edge_node(g.idx(), ExactNumber {CGAL::Gmpq(-1)});
    }
    const std::vector<int>& nodes = vertex_nodes(mesh_->to_vertex_handle(g).idx());
    if (nodes.size() != 1)
        throw Error(1);
    return nodes.front();
}

bool MappedTMesh::zero_distance_pairs(std::vector<std::pair<int, int>>* _out)
{
    Progress::checkpoint();
    // Without an output list only the yes or no answer is wanted, so no pairs are gathered.
    if (!_out) {
        const bool any = any_zero_reach(nullptr);
        Progress::checkpoint();
        return any;
    }
    std::vector<std::pair<int, int>> pairs;
    any_zero_reach(&pairs);
    for (const auto& [a, b] : pairs) {
        // Pairs are reported by mesh index, with -1 for a node that is not singular: a singular
        // node at vertex 12 and a regular one give (-1, 12). Putting the smaller first lets the
        // sort and unique below merge pairs found from both ends.
        const int pa = singular_[a] ? progenitors_[a].index() : -1;
        const int pb = singular_[b] ? progenitors_[b].index() : -1;
        _out->push_back({std::min(pa, pb), std::max(pa, pb)});
    }
    std::sort(_out->begin(), _out->end());
    _out->erase(std::unique(_out->begin(), _out->end()), _out->end());
    Progress::checkpoint();
    // Answers from the pairs found now, because _out is not cleared and may hold earlier entries,
    // which are sorted and merged with the new ones.
    return !pairs.empty();
}

} // namespace IGM
