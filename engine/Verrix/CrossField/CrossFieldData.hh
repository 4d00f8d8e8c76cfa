// Verrix::CrossField::Data: the cross field of a work mesh, kept in its cross-field slot: the mixed-integer
// field with its constraints, the settings of its computation, the indices fixed by singularity edits and
// the per-vertex minimum valences. Vertex keys are work-mesh vertex indices. Index and valence: an interior
// vertex of index k (quarter turns) has valence 4 - k, a boundary vertex 3 - k.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/Records.hh"
#include "Verrix/Base/TriMesh.hh"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace IGM {
class CrossField;
}

namespace Verrix {
class WorkMesh;
}

namespace Verrix::CrossField {

// The work-mesh vertex of an imported vertex index; Verrix::Error 51 when there is none.
int input_vertex(const WorkMesh& _mesh, int _input);

class Data : public IData
{
public:
    enum State : int
    {
        NONE = 0,     // no field yet; the next compute does the full set-up
        COMPUTED = 1, // solved
        PREPARED = 2, // solved and made ready for the parametrization
        EDITED = 3    // index constraints edited; the next compute solves again keeping them
    };

    static constexpr double DEFAULT_SEPARATION = 0.0;
    static constexpr int DEFAULT_TARGET_FACE_NUMBER = 0;
    // Triangles per target quad whose alignment weights count in full (see target_face_number).
    static constexpr int FULL_WEIGHT_FACES_PER_QUAD = 10;
    static constexpr double DEFAULT_INFLUENCE = 0.01;
    static constexpr bool DEFAULT_FORCE_REGULARITY = false;
    static constexpr double DEFAULT_SMOOTH_ANGLE = 0.017453292519943295;
    static constexpr int DEFAULT_MIN_INTERIOR_VALENCE = 3;

    explicit Data(WorkMesh& _mesh);
    ~Data() override;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // The faces whose curvature alignment weights count in full for a target of `_target` quads (0: no
    // target): FULL_WEIGHT_FACES_PER_QUAD per quad, never above the field's own limit.
    static int full_weight_faces_for(int _target);
    // Whether a target of `_target` quads weighs the curvature alignment of `_mesh` otherwise than no
    // target does: only where the mesh has curvature data and more live faces than full_weight_faces_for
    // gives, and that number is below the field's own limit.
    static bool target_changes_weights(const WorkMesh& _mesh, int _target);

    // Solves the field in state NONE (full set-up) or EDITED; nothing in COMPUTED or PREPARED. `_kind`
    // is an IGM::CrossField::SystemKind. Error 86 when the solve does not settle.
    void compute(int _kind);
    // The field ready for the parametrization (cut graph, period jumps, directions); error 87 unless the
    // state is COMPUTED or PREPARED.
    IGM::CrossField& cross_field();
    IGM::CrossField& field() { return *field_; }
    const IGM::CrossField& field() const { return *field_; }

    // Settings. Error 88 unless 2 or 3; error 85 for a valence below 2.
    void set_min_interior_valence(int _valence);
    void set_vertex_valence_min(int _vertex, int _valence);
    void set_default_values();
    // The vertex's minimum valence entry; 2 for a boundary vertex and the minimum interior valence
    // otherwise when it has none.
    int vertex_valence_min(int _vertex) const;

    // Rules around the solve.
    void apply_valence_constraints();
    void solve(int _kind);
    bool check_valences();
    void force_curve_regularity();
    void reset_sharp_vertices();

    // Singularities: the index as the queries see it is the constraint in state EDITED (the current index
    // for a free vertex) and the current index otherwise.
    bool is_boundary(int _vertex) const;
    int index(int _vertex) const;
    bool is_singular(int _vertex) const;
    int singularity_number() const;
    void singularities(ArrayT<Singularity::Info>& _info) const;
    Outcome singularity_info(int _vertex, Singularity::Info& _info) const;
    // Errors 87 (no computed field) and 71 (same vertex, or a result of valence 1 or less, or an interior
    // result below the minimum interior valence).
    void check_singularity_move(int _from, int _to, Singularity::Info& _info) const;
    void move_singularity(int _from, int _to);
    void place_singularity(int _vertex, int _valence);
    void add_singularity_pair(int _a, int _b);
    void erase_singularity(int _vertex);
    void clear_regularity_constraints();
    // After a failed parametrization: loosens or adjusts the index constraints; returns 0, 4, 32, 64 or
    // 128 (what changed). Error 87 in state NONE.
    int update_constraints(const std::vector<std::pair<int, int>>* _pairs);

    void release_properties() override;

    int state = NONE;
    double curve_singularity_separation = DEFAULT_SEPARATION;
    double curve_direction_influence = DEFAULT_INFLUENCE;
    bool curve_force_regularity = DEFAULT_FORCE_REGULARITY;
    double curve_smooth_angle = DEFAULT_SMOOTH_ANGLE;
    int min_interior_valence = DEFAULT_MIN_INTERIOR_VALENCE;
    // The quads the map is asked for, 0 when not known. The curvature directions are measured per
    // triangle, so their noise grows with the triangles a quad covers: on scans at 1000 and 2000 quads the
    // field kept the cones of a 5000-quad field (armadillo 1,038 whatever the target), and the map could
    // not come below about four quads per cone (4,162 and 4,049 quads for 1000 and 2000). With a target
    // the alignment weights count in full on at most FULL_WEIGHT_FACES_PER_QUAD triangles per target quad
    // and are scaled down above (IGM::CrossField::full_weight_faces, never above its own limit, which is
    // this rule's value at 5000 quads): armadillo then gives 1,085 quads at 1000 (311 irregular vertices).
    int target_face_number = DEFAULT_TARGET_FACE_NUMBER;
    std::map<int, int> fixed_indices;
    std::map<int, int> minimum_valences;
    std::set<int> sharp_vertices;
    std::set<int> valence_constrained;

private:
    void begin_edit();
    int current_index(int _vertex) const;
    // Index bound of a vertex from the minimum valences: boundary `_boundary_default`, interior 4 - m.
    int index_bound(int _vertex, bool _boundary, int _boundary_default) const;
    // Whether the edges of two halfedges belong to different symmetry cuts (-1 for an edge on none).
    bool on_different_cuts(TriMesh::HalfedgeHandle _a, TriMesh::HalfedgeHandle _b) const;
    bool relocate_singularity_pair();
    int middle_neighbour(int _vertex) const;
    bool remove_all_singularities();

    WorkMesh& mesh_;
    std::unique_ptr<IGM::CrossField> field_;
};

} // namespace Verrix::CrossField
