/*
 * Turns the settings, the feature curves and the valence rules into constraints on an
 * IGM::CrossField, solves it and interprets the result as singularities. The state member steers
 * this: compute() leads from NONE or EDITED to COMPUTED, cross_field() completes the result once
 * and moves on to PREPARED, and the editing methods switch to EDITED so that the next compute()
 * keeps their constraints. Throughout, an index k means valence 4 - k inside the mesh and 3 - k on
 * the boundary, so index 1 at an interior vertex is valence 3. Choices that must outlive a solve
 * are kept in fixed_indices and minimum_valences.
 */
#include "Verrix/CrossField/CrossFieldData.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Curve/CurveData.hh"
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Symmetry/SymmetryData.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <climits>
#include <cmath>

namespace Verrix::CrossField {

namespace {

using IntCount = ::Test::Checksum::NumberT<int, ::Test::Checksum::Number::Change::Absolute,
                                           ::Test::Checksum::Number::Negligible::None,
                                           ::Test::Checksum::Number::Qualify::None>;

// Records a count on one of the checksums that the engine's checksum table registers at load.
void record_count(const char* _name, int _count)
{
    // A name that is not registered, an inactive checksum or one of another number type is passed
    // over, so recording has no influence on the computation.
    const auto& registry = ::Test::Checksum::registry();
    const auto it = registry.find(_name);
    if (it == registry.end() || !it->second->active())
        return;
    if (const auto* checksum = dynamic_cast<const IntCount*>(it->second))
        checksum->record(0, _count);
}

// Marks a vertex without an index constraint. Test for it before doing arithmetic on a constraint,
// since adding 1 to it would overflow.
constexpr int FREE = INT_MAX;
constexpr double PI = 3.141592653589793;
// The 0.45 degrees of slack let a right-angled corner measured at 90.2 degrees still count as
// narrow.
constexpr double NARROW_SECTOR = 1.5786503084288708;   // 90.45 degrees
constexpr double RIGHT_ANGLE_SECTOR = 1.5882496193148399; // 91 degrees

using VH = TriMesh::VertexHandle;
using HH = TriMesh::HalfedgeHandle;

// Start and end are indices of halfedges leaving the same vertex. A step is a quarter turn:
// callers pass 1 for corners near 90 degrees and 2 for those near 180.
IGM::CrossField::SectorConstraint sector(int _start, int _end, int _steps)
{
    IGM::CrossField::SectorConstraint c;
    c.start = _start;
    c.end = _end;
    c.steps = _steps;
    return c;
}

} // namespace

int input_vertex(const WorkMesh& _mesh, int _input)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one. A
    // negative table entry means that the imported vertex has no counterpart in the work mesh.
    if (_input < 0 || std::size_t(_input) >= _mesh.input_vertices.size() || _mesh.input_vertices[std::size_t(_input)] < 0)
        throw Error(51);
    return _mesh.input_vertices[std::size_t(_input)];
}

Data::Data(WorkMesh& _mesh) : mesh_(_mesh), field_(std::make_unique<IGM::CrossField>(_mesh.mesh, 4.0))
{
    // Vertices inside a symmetry cut take the cut's minimum valence.
    if (const Symmetry::Data* symmetry = mesh_.symmetry_data) {
        // These entries share the map that set_vertex_valence_min() writes to, so a later call for
        // the same vertex replaces the cut's value.
        for (VH v : mesh_.mesh.vertices()) {
            const int cut = symmetry->vertex_cut_index(v.idx());
            if (cut >= 0)
                minimum_valences[v.idx()] = symmetry->cuts()[std::size_t(cut)].minimum_valence;
        }
    }
}

// Defined here because destroying field_ needs the complete IGM::CrossField type.
Data::~Data() = default;

void Data::release_properties() { field_->release_properties(); }

// ---------------------------------------------------------------------------------------------------------
// Computation

void Data::compute(int _kind)
{
    Progress::checkpoint();
    // A finished result is kept, so changed settings have no effect until the state returns to
    // NONE or EDITED.
    if (state == COMPUTED || state == PREPARED)
        return;
    field_->max_corrective_solves = 0;
    // The set-up is skipped after an edit, because clearing the index constraints would wipe out
    // what the edit has just set.
    if (state == NONE) {
        if (mesh_.curvature_data != nullptr) {
            field_->full_weight_faces = full_weight_faces_for(target_face_number);
            field_->set_curvature_alignment();
        }
        field_->clear_index_constraints();
        field_->clear_sector_constraints();
        field_->constrain_near_curves(curve_singularity_separation * 100.0, curve_direction_influence * 100.0);
        field_->set_feature_constraints();
        if (curve_force_regularity)
            force_curve_regularity();
    }
    // The valence rules need the sectors set above, and the sharp vertices need the solved
    // indices. The state changes last, so a solve that throws leaves the earlier state and
    // compute() can be called again.
    apply_valence_constraints();
    solve(_kind);
    reset_sharp_vertices();
    state = COMPUTED;
}

int Data::full_weight_faces_for(int _target)
{
    const int limit = IGM::CrossField::DEFAULT_FULL_WEIGHT_FACES;
    // The product is formed in long long so that a large target cannot overflow before it is
    // capped. With the ten triangles per quad given in the header, a target of 300 yields 3000
    // faces; zero or less yields the limit.
    return _target > 0 ? int(std::min<long long>(limit, (long long)_target * FULL_WEIGHT_FACES_PER_QUAD)) : limit;
}

bool Data::target_changes_weights(const WorkMesh& _mesh, int _target)
{
    const int full = full_weight_faces_for(_target);
    if (_mesh.curvature_data == nullptr || full >= IGM::CrossField::DEFAULT_FULL_WEIGHT_FACES)
        return false;
    int live_faces = 0;
    for (auto f : _mesh.mesh.faces())
        live_faces += !IGM::skipped(_mesh.mesh, f);
    // Equality gives false. For a target of 300, a mesh with 3000 live faces is weighed as before
    // and one with 3001 is not.
    return live_faces > full;
}

IGM::CrossField& Data::cross_field()
{
    if (state == PREPARED)
        return *field_;
    if (state != COMPUTED)
        throw Error(87);
    // These steps are put off until someone asks for the directions, and the PREPARED state keeps
    // them from being repeated. An edited field is refused above, because its constraints have not
    // been solved yet.
    field_->compute_cut_graph();
    field_->fix_tree_period_jumps();
    field_->update_directions();
    state = PREPARED;
    return *field_;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void Data::set_min_interior_valence(int _valence)
{
    if (_valence != 2 && _valence != 3)
        throw Error(88);
    min_interior_valence = _valence;
}

void Data::set_vertex_valence_min(int _vertex, int _valence)
{
    if (_vertex < 0 || std::size_t(_vertex) >= mesh_.mesh.n_vertices())
        throw Error(51);
    if (_valence < 2)
        throw Error(85);
    minimum_valences[_vertex] = _valence;
}

void Data::set_default_values()
{
    // The target face number and the minimum valences of single vertices are left as they are.
    curve_singularity_separation = DEFAULT_SEPARATION;
    curve_direction_influence = DEFAULT_INFLUENCE;
    curve_force_regularity = DEFAULT_FORCE_REGULARITY;
    curve_smooth_angle = DEFAULT_SMOOTH_ANGLE;
    min_interior_valence = DEFAULT_MIN_INTERIOR_VALENCE;
}

int Data::vertex_valence_min(int _vertex) const
{
    const auto it = minimum_valences.find(_vertex);
    if (it != minimum_valences.end())
        return it->second;
    return is_boundary(_vertex) ? 2 : min_interior_valence;
}

// ---------------------------------------------------------------------------------------------------------
// Rules around the solve

bool Data::is_boundary(int _vertex) const
{
    // A single halfedge decides, because the mesh library keeps a boundary vertex's outgoing
    // halfedge on the boundary. A vertex without halfedges counts as boundary.
    const TriMesh& m = mesh_.mesh;
    const HH h = m.halfedge_handle(VH(_vertex));
    return !h.is_valid() || !m.face_handle(h).is_valid();
}

// Rounded to the nearest integer, so that a small numerical error cannot shift the index by one.
int Data::current_index(int _vertex) const { return IGM::round_int(field_->frame_field().stored_index(VH(_vertex))); }

// The largest index a vertex may have, as a higher index means a lower valence. A minimum valence
// of 3 allows index 1 inside the mesh; an entry of 2 on the boundary also allows 1. Both callers
// pass 1 as the boundary default, which agrees with vertex_valence_min().
int Data::index_bound(int _vertex, bool _boundary, int _boundary_default) const
{
    const auto it = minimum_valences.find(_vertex);
    if (it != minimum_valences.end())
        return (_boundary ? 3 : 4) - it->second;
    return _boundary ? _boundary_default : 4 - min_interior_valence;
}

void Data::apply_valence_constraints()
{
    Progress::checkpoint();
    // Rebuilt on each run, since update_constraints() uses this set to tell the constraints made
    // here from the others.
    valence_constrained.clear();
    TriMesh& m = mesh_.mesh;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        bool boundary = false;
        int sectors = 0, narrow = 0, widest = -1;
        double widest_angle = 0.0;
        for (HH h : m.voh_range(v)) {
            if (!m.face_handle(h).is_valid())
                boundary = true;
            HH end;
            double angle = 0.0;
            if (!field_->feature_sector(h, end, angle))
                continue;
            ++sectors;
            if (angle > widest_angle) {
                widest_angle = angle;
                widest = h.idx();
            }
            if (angle < NARROW_SECTOR) {
                field_->set_sector_constraint(sector(h.idx(), end.idx(), 1));
                ++narrow;
            }
        }
        // Number of quarter turns around a vertex of index 0. Index k leaves t - k of them, and
        // each feature sector needs at least one, so k may not exceed t - sectors. An interior
        // vertex with three sectors can therefore take index 1 at most.
        const int t = boundary ? 2 : 4;
        bool set = false;
        const auto fixed = fixed_indices.find(v.idx());
        if (fixed != fixed_indices.end() && fixed->second <= t - sectors) {
            field_->set_index_constraint(v, fixed->second);
            set = true;
        } else {
            const int d = index_bound(v.idx(), boundary, 1);
            // Fixes the highest permitted index where the surface has less angle than that index
            // needs. An interior vertex with minimum valence 3 has d = 1 and a threshold of 270
            // degrees, so one with 250 degrees and no sectors is set to index 1. Existing
            // constraints are respected.
            if (IGM::vertex_angle_sum(m, v) < double(t - d) * PI / 2.0 && d < t - sectors &&
                field_->index_constraint(v) == FREE) {
                field_->set_index_constraint(v, d);
                set = true;
            }
        }
        if (set) {
            valence_constrained.insert(v.idx());
            // A fixed index already determines the total number of steps. With three narrow
            // sectors of one step each and index 0, four steps would have to be shared out among
            // three, so the widest sector is released to take up the rest.
            if (sectors > 0 && narrow == sectors)
                field_->erase_sector_constraint(widest);
        }
    }
    Progress::checkpoint();
}

void Data::solve(int _kind)
{
    // Each round may add constraints for the violations found, after which the field must be
    // solved again. Only a round without new constraints settles the matter: a valid solution is
    // accepted and an invalid one gives error 86. Eleven rounds that all add something also end in
    // 86.
    for (int round = 0; round < 11; ++round) {
        const bool valid = field_->compute_mixed_integer(_kind);
        const bool unchanged = check_valences();
        if (unchanged) {
            if (valid)
                return;
            throw Error(86);
        }
        Progress::checkpoint();
    }
    throw Error(86);
}

// Not a pure check: it adds a constraint for each violation and returns true only if there was
// none.
bool Data::check_valences()
{
    Progress::checkpoint();
    TriMesh& m = mesh_.mesh;
    int count = 0;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        bool sector_set = false;
        for (const auto& s : field_->feature_sectors(v)) {
            // Two feature curves enclosing a sector without a quarter turn would leave no room for
            // a quad corner, so one step is demanded.
            if (s.steps <= 0) {
                Progress::checkpoint();
                field_->set_sector_constraint(sector(s.start, s.end, 1));
                sector_set = true;
                ++count;
            }
        }
        // The index of this vertex may change through the new sector constraint, so it is judged
        // in the next round.
        if (sector_set)
            continue;
        const bool boundary = is_boundary(v.idx());
        const int f = index_bound(v.idx(), boundary, 1);
        // With a minimum interior valence of 3 the bound is 1, so a solved index of 2, which is
        // valence 2, is pulled back to 1.
        if (current_index(v.idx()) > f) {
            Progress::checkpoint();
            field_->set_index_constraint(v, f);
            ++count;
        }
    }
    if (count == 0)
        return true;
    Progress::checkpoint();
    return false;
}

bool Data::on_different_cuts(TriMesh::HalfedgeHandle _a, TriMesh::HalfedgeHandle _b) const
{
    const Symmetry::Data* symmetry = mesh_.symmetry_data;
    if (symmetry == nullptr)
        return false;
    // Edges off the cuts yield -1, so two of them count as being on the same cut, while one on a
    // cut and one off it count as different.
    const auto cut_of = [&](TriMesh::HalfedgeHandle _h) {
        const auto it = symmetry->edge_cuts().find(mesh_.mesh.edge_handle(_h).idx());
        return it == symmetry->edge_cuts().end() ? -1 : it->second;
    };
    return cut_of(_a) != cut_of(_b);
}

void Data::force_curve_regularity()
{
    const Curve::Data* curves = mesh_.curve_data;
    if (curves == nullptr)
        return;
    TriMesh& m = mesh_.mesh;
    int count = 0;
    for (HH b : m.halfedges()) {
        if (!m.face_handle(b).is_valid())
            continue;
        const HH ob = m.opposite_halfedge_handle(b);
        HH c;
        double a = 0.0;
        if (!field_->feature_sector(ob, c, a) || c.idx() < 0)
            continue;
        // A curve passing smoothly through a vertex with exactly two feature edges should run
        // straight in the field, hence two steps on each side of up to 225 degrees. A wider side
        // is left to the solver, and the corner rules below are skipped in both cases.
        if (mesh_.feature_valence(m.to_vertex_handle(b).idx()) == 2 && !on_different_cuts(b, c)) {
            double turn = 0.0;
            if (curves->turning_angle(b.idx(), c.idx(), turn) && turn <= curve_smooth_angle) {
                if (a <= 5.0 * PI / 4.0) {
                    field_->set_sector_constraint(sector(ob.idx(), c.idx(), 2));
                    ++count;
                }
                continue;
            }
        }
        // Corners up to 91 degrees get one step, and those above 135 up to 225 degrees get two.
        // The ranges between and beyond are ambiguous, so a corner of 120 degrees stays free.
        if (a <= RIGHT_ANGLE_SECTOR) {
            field_->set_sector_constraint(sector(ob.idx(), c.idx(), 1));
            ++count;
        } else if (a > 3.0 * PI / 4.0 && a <= 5.0 * PI / 4.0) {
            field_->set_sector_constraint(sector(ob.idx(), c.idx(), 2));
            ++count;
        }
    }
    record_count("CrossFieldData::force_curve_regularity()-constrained_vertex#", count);
}

void Data::reset_sharp_vertices()
{
    const Curve::Data* curves = mesh_.curve_data;
    if (curves == nullptr)
        return;
    sharp_vertices.clear();
    TriMesh& m = mesh_.mesh;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        const int features = mesh_.feature_valence(v.idx());
        if (features == 0)
            continue;
        // A curve end or a junction of several curves is sharp whatever the field does there.
        if (features != 2) {
            sharp_vertices.insert(v.idx());
            continue;
        }
        const int k = current_index(v.idx());
        // With two feature edges, only the indices 0 and -1 leave the question open; the curve
        // geometry decides it below.
        if (k != 0 && k != -1) {
            sharp_vertices.insert(v.idx());
            continue;
        }
        HH h1, h2;
        for (HH h : m.voh_range(v)) {
            if (m.status(m.edge_handle(h)).feature()) {
                h1 = m.opposite_halfedge_handle(h);
                break;
            }
        }
        // The first outgoing feature halfedge after h1 going round the vertex.
        HH h = m.next_halfedge_handle(h1);
        // Turns around the vertex from one outgoing halfedge to the next. The counter only bounds
        // the walk in case no feature edge is met.
        for (std::size_t guard = 0; guard < m.n_halfedges(); ++guard) {
            if (m.status(m.edge_handle(h)).feature()) {
                h2 = h;
                break;
            }
            h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
        }
        double turn = 0.0;
        // Bends of less than 60 degrees are not sharp. A turn of 90 degrees leaves an opening of
        // 90, which is under the limit of 120, and goes on to the index tests.
        if (!h2.is_valid() || !curves->turning_angle(h1.idx(), h2.idx(), turn) || PI - turn > 2.0 * PI / 3.0)
            continue;
        if (k == -1) {
            sharp_vertices.insert(v.idx());
            continue;
        }
        // At index 0 the field may still pass straight through, with two steps on either side. An
        // odd count, such as one and three, shows that it turns a corner here.
        for (const auto& s : field_->feature_sectors(v)) {
            if (s.steps % 2 == 1) {
                sharp_vertices.insert(v.idx());
                break;
            }
        }
    }
    Progress::checkpoint();
    record_count("CrossFieldData::reset_sharp_vertices()-sharp_vertex#", int(sharp_vertices.size()));
}

// ---------------------------------------------------------------------------------------------------------
// Singularities

int Data::index(int _vertex) const
{
    // Edits exist only as constraints until the next solve, so they take precedence over the
    // solved index. A released vertex still shows its last solved value.
    if (state == EDITED) {
        const int c = field_->index_constraint(VH(_vertex));
        if (c != FREE)
            return c;
    }
    return current_index(_vertex);
}

bool Data::is_singular(int _vertex) const { return index(_vertex) != 0; }

int Data::singularity_number() const
{
    const TriMesh& m = mesh_.mesh;
    int count = 0;
    for (VH v : m.vertices())
        if (!IGM::skipped(m, v) && is_singular(v.idx()))
            ++count;
    return count;
}

void Data::singularities(ArrayT<Singularity::Info>& _info) const
{
    // The count uses the same skip and index tests as the loop below; both must stay in step or
    // the array would be over- or underfilled.
    _info.resize(std::uint64_t(singularity_number()));
    const TriMesh& m = mesh_.mesh;
    std::uint64_t i = 0;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        const int k = index(v.idx());
        if (k == 0)
            continue;
        const bool boundary = is_boundary(v.idx());
        _info[i++] = Singularity::Info {v.idx(), (boundary ? 3 : 4) - k, boundary};
    }
}

Outcome Data::singularity_info(int _vertex, Singularity::Info& _info) const
{
    // A regular vertex yields an Outcome instead of an exception, and `_info` is left untouched.
    const int k = index(_vertex);
    if (k == 0)
        return Outcome(Outcome::SINGULARITY_VERTEX_NOT_SINGULAR);
    const bool boundary = is_boundary(_vertex);
    _info = Singularity::Info {_vertex, (boundary ? 3 : 4) - k, boundary};
    return Outcome();
}

void Data::check_singularity_move(int _from, int _to, Singularity::Info& _info) const
{
    if (state != COMPUTED && state != PREPARED && state != EDITED)
        throw Error(87);
    if (_from == _to)
        throw Error(71);
    const int c = index(_from), d = index(_to);
    const bool boundary = is_boundary(_to);
    // Moving one singularity onto another adds their indices. Index 1 onto -1 gives 0, the regular
    // interior valence 4; index 1 onto 1 gives interior valence 2, which passes only if the
    // minimum interior valence is 2.
    const Singularity::Info info {_to, (boundary ? 3 : 4) - (c + d), boundary};
    if (!(info.valence > 1 && (boundary || info.valence >= min_interior_valence)))
        throw Error(71);
    _info = info;
}

void Data::begin_edit()
{
    if (state == EDITED)
        return;
    if (state != COMPUTED && state != PREPARED)
        throw Error(87);
    // Turns the solved indices into constraints, so that an edit changes only the vertices it
    // names. The early return above keeps a second edit from overwriting the first.
    field_->fix_current_indices();
    state = EDITED;
}

void Data::move_singularity(int _from, int _to)
{
    Singularity::Info info;
    check_singularity_move(_from, _to, info);
    // Read before begin_edit() changes the state on which index() depends. The check comes earlier
    // still, so a refused move alters nothing.
    const int sum = index(_from) + index(_to);
    begin_edit();
    field_->set_index_constraint(VH(_from), 0);
    // Recorded besides the constraint so that apply_valence_constraints() can set it again in
    // later solves.
    fixed_indices[_from] = 0;
    field_->set_index_constraint(VH(_to), sum);
    fixed_indices[_to] = sum;
}

void Data::place_singularity(int _vertex, int _valence)
{
    begin_edit();
    const int k = (is_boundary(_vertex) ? 3 : 4) - _valence;
    field_->set_index_constraint(VH(_vertex), k);
    fixed_indices[_vertex] = k;
}

void Data::add_singularity_pair(int _a, int _b)
{
    begin_edit();
    const int a = field_->index_constraint(VH(_a)), b = field_->index_constraint(VH(_b));
    // A free vertex is treated as index 0, which also avoids overflowing FREE. One vertex gains 1
    // and the other loses 1, so the total stays the same.
    const int new_a = a == FREE ? 1 : a + 1;
    field_->set_index_constraint(VH(_a), new_a);
    fixed_indices[_a] = new_a;
    // If both arguments name the same vertex, the second step must start from the first one's
    // result: 0 becomes 1 and then 0 again.
    const int b_now = _b == _a ? new_a : b;
    const int new_b = b_now == FREE ? -1 : b_now - 1;
    field_->set_index_constraint(VH(_b), new_b);
    fixed_indices[_b] = new_b;
}

void Data::erase_singularity(int _vertex)
{
    begin_edit();
    // Released rather than set to 0, so the next solve may choose any index here.
    field_->set_index_constraint(VH(_vertex), FREE);
    fixed_indices.erase(_vertex);
}

void Data::clear_regularity_constraints()
{
    // Frees the solver to put singularities at vertices held regular so far. Zeros recorded in
    // fixed_indices return with the next apply_valence_constraints().
    for (VH v : mesh_.mesh.vertices())
        if (field_->index_constraint(v) == 0)
            field_->set_index_constraint(v, FREE);
}

// Tries one way after another to loosen or change the constraints and stops at the first that
// applies. The result tells which: 4 for released constraints, 32 for a relocated pair, 64 for
// removing all singularities, 128 for regular pair vertices and 0 for none. A nonzero result
// leaves the state EDITED, so the next compute() solves with the new constraints; 0 leaves NONE
// and leads to a full set-up.
int Data::update_constraints(const std::vector<std::pair<int, int>>* _pairs)
{
    Progress::checkpoint();
    if (state != COMPUTED && state != PREPARED && state != EDITED)
        throw Error(87);
    state = NONE;
    field_->clear_sector_constraints();
    TriMesh& m = mesh_.mesh;

    bool freed = false;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        // Constraints that stem from the valence rules stay; the ones frozen or set by edits are
        // dropped.
        if (field_->index_constraint(v) != FREE && valence_constrained.count(v.idx()) == 0) {
            field_->set_index_constraint(v, FREE);
            freed = true;
        }
    }
    if (freed) {
        Progress::checkpoint();
        state = EDITED;
        return 4;
    }
    if (relocate_singularity_pair()) {
        state = EDITED;
        return 32;
    }
    if (remove_all_singularities()) {
        Progress::checkpoint();
        state = EDITED;
        return 64;
    }
    if (_pairs != nullptr) {
        int fixed = 0;
        for (const auto& pair : *_pairs) {
            for (int f : {pair.first, pair.second}) {
                if (f < 0)
                    continue;
                // Quarter turns available at index 0. With more feature sectors than that, not
                // every sector could get its step, so such a vertex is not forced to be regular.
                const std::size_t h = is_boundary(f) ? 2 : 4;
                if (field_->feature_sectors(VH(f)).size() <= h && fixed_indices.count(f) == 0) {
                    Progress::checkpoint();
                    field_->set_index_constraint(VH(f), 0);
                    fixed_indices[f] = 0;
                    ++fixed;
                }
            }
        }
        Progress::checkpoint();
        if (fixed > 0) {
            state = EDITED;
            return 128;
        }
    }
    Progress::checkpoint();
    return 0;
}

bool Data::relocate_singularity_pair()
{
    struct Singular
    {
        int vertex, index;
        bool boundary;
    };
    TriMesh& m = mesh_.mesh;
    std::vector<Singular> found;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v))
            continue;
        const int k = current_index(v.idx());
        if (k == 0)
            continue;
        // A third singularity rules this method out, which works on exactly two.
        if (found.size() == 2)
            return false;
        found.push_back({v.idx(), k, is_boundary(v.idx())});
    }
    if (found.size() < 2)
        return false;
    const Singular& e0 = found[0];
    const Singular& e1 = found[1];
    if (!e0.boundary && !e1.boundary) {
        // Indices of 0 everywhere are possible only if the Euler characteristic is zero, as for a
        // torus or a ring; a sphere has 2 and is refused.
        if (long(m.n_vertices()) - long(m.n_edges()) + long(m.n_faces()) != 0)
            return false;
        Progress::checkpoint();
        for (VH v : m.vertices())
            field_->set_index_constraint(v, 0);
        return true;
    }
    // Picks the boundary singularity to work from. If both lie on the boundary, the lower index
    // wins and a tie goes to the second.
    const Singular* s;
    if (!e0.boundary)
        s = &e1;
    else if (!e1.boundary)
        s = &e0;
    else
        s = e1.index <= e0.index ? &e1 : &e0;
    const Singular& o = s == &e0 ? e1 : e0;
    const int middle = middle_neighbour(s->vertex);
    if (middle < 0 || !m.halfedge_handle(VH(middle)).is_valid() || is_boundary(middle))
        return false;
    // The interior neighbour takes over the index of the other singularity, not that of the vertex
    // it adjoins.
    field_->set_index_constraint(VH(middle), o.index);
    fixed_indices[middle] = o.index;
    return true;
}

int Data::middle_neighbour(int _vertex) const
{
    const TriMesh& m = mesh_.mesh;
    const HH h = m.halfedge_handle(VH(_vertex));
    if (!h.is_valid())
        return -1;
    std::vector<int> neighbours {m.to_vertex_handle(h).idx()};
    std::vector<double> accumulated {0.0};
    // The neighbour at which the walk has covered the whole fan; on the boundary this is the far
    // end of the fan.
    const HH last = m.opposite_halfedge_handle(m.prev_halfedge_handle(h));
    HH a = m.opposite_halfedge_handle(h);
    for (std::size_t guard = 0; guard < m.n_halfedges(); ++guard) {
        if (!m.face_handle(a).is_valid())
            break;
        const HH c = m.next_halfedge_handle(a);
        neighbours.push_back(m.to_vertex_handle(c).idx());
        accumulated.push_back(accumulated.back() + IGM::FrameField::corner_angle(m, a));
        if (c == last)
            break;
        a = m.opposite_halfedge_handle(c);
    }
    if (neighbours.size() < 3)
        return -1;
    const double half = accumulated.back() / 2.0;
    int best = 0;
    double best_distance = half;
    // The first and last neighbours are not candidates. Corner angles of 60, 30 and 90 degrees
    // accumulate to 0, 60, 90 and 180, so the third neighbour matches the half of 90 exactly.
    for (std::size_t i = 1; i + 1 < accumulated.size(); ++i) {
        const double distance = std::fabs(accumulated[i] - half);
        if (distance < best_distance) {
            best_distance = distance;
            best = int(i);
        }
    }
    return neighbours[std::size_t(best)];
}

bool Data::remove_all_singularities()
{
    // Indices chosen by an edit or an earlier step take priority, so nothing is overridden here.
    if (!fixed_indices.empty())
        return false;
    TriMesh& m = mesh_.mesh;
    // Two minus the Euler characteristic. A ring has characteristic 0 and gives 2, which passes
    // below; a disc gives 1 and is refused.
    const long euler_term = 2 - long(m.n_vertices()) + long(m.n_edges()) - long(m.n_faces());
    bool has_boundary = false;
    for (HH h : m.halfedges())
        if (m.is_boundary(h)) {
            has_boundary = true;
            break;
        }
    if (has_boundary) {
        std::vector<char> visited(m.n_halfedges(), 0);
        int loops = 0;
        for (HH h : m.halfedges()) {
            if (!m.is_boundary(h) || visited[h.idx()])
                continue;
            // Exactly two boundary loops are needed, so counting can stop at the third.
            if (++loops > 2)
                break;
            HH k = h;
            do {
                visited[k.idx()] = 1;
                k = m.next_halfedge_handle(k);
            } while (k != h && !visited[k.idx()]);
        }
        if (loops != 2)
            return false;
    }
    if (euler_term != 2 && euler_term != 3)
        return false;
    bool any = false;
    for (VH v : m.vertices())
        if (!IGM::skipped(m, v) && current_index(v.idx()) != 0)
            any = true;
    // Without a singularity there is nothing to gain, and false lets update_constraints() go on to
    // the vertex pairs.
    if (!any)
        return false;
    for (VH v : m.vertices()) {
        if (IGM::skipped(m, v) || is_boundary(v.idx()))
            continue;
        field_->set_index_constraint(v, 0);
        fixed_indices[v.idx()] = 0;
    }
    for (HH k : m.halfedges()) {
        if (!m.is_boundary(k))
            continue;
        // Two steps across the inner side of each boundary corner make the field follow the
        // boundary without turning, which matches index 0 there.
        field_->set_sector_constraint(
            sector(m.next_halfedge_handle(k).idx(), m.opposite_halfedge_handle(k).idx(), 2));
    }
    return true;
}

} // namespace Verrix::CrossField
