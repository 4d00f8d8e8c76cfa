// The cross field of the task's mesh under guide-curve, hard-edge, UV-seam and smoothing-group
// constraints, through any engine adapter.
#include "RetopologyEditor/constrained_cross_field.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_utils.hh"
#include "Foundation/message.hh"

#include <cmath>

namespace RTK {

namespace {

// The first curve stands for the whole list. insert_curves_into_mesh and
// compute_constrained_cross_field both go by this test, so they agree on whether the engine gets
// the subdivided mesh or the used one.
bool curves_present(const std::vector<MeshPath>& curves) { return !curves.empty() && !curves.front().empty(); }

// The engine calls in order; the first outcome that is not a success ends the run.
Outcome run_cross_field_engine(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                               const MeshTopology& prepped_mesh,
                               const std::vector<std::vector<int>>& curve_vertex_indices,
                               const RetopologyEngineBase::Polylines& symmetry_curves,
                               const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices)
{
    // The mesh goes in first because the curve chains, symmetry curves and singularity moves that
    // follow are given as indices of its vertices.
    Outcome outcome = engine.set_input_mesh(prepped_mesh);
    if (outcome.code != 0)
        return outcome;
    // An empty list skips its call, so an adapter receives set_curves with at least one chain or
    // not at all. The symmetry curves and the moves follow the same rule.
    if (!curve_vertex_indices.empty()) {
        outcome = engine.set_curves(curve_vertex_indices);
        if (outcome.code != 0)
            return outcome;
    }
    if (!symmetry_curves.empty()) {
        outcome = engine.set_symmetry_curves(symmetry_curves);
        if (outcome.code != 0)
            return outcome;
    }
    // The source list alone decides whether moves are sent. The two lists are paired by index, so
    // dst_vertices has to be as long as src_vertices.
    if (!src_vertices.empty()) {
        outcome = engine.set_singularity_moves(src_vertices, dst_vertices);
        if (outcome.code != 0)
            return outcome;
    }
    return engine.compute_cross_field(parameters);
}

} // namespace

void insert_curves_into_mesh(const MeshTopology& used_mesh, const std::vector<MeshPath>& curves,
                             const std::vector<bool>& curves_closed, MeshTopology& curve_subdivided_mesh,
                             std::vector<std::vector<int>>& curve_vertex_indices,
                             std::vector<int>& subdivided_face_map)
{
    // The outputs are emptied before the early return, because compute_constrained_cross_field
    // reads an empty subdivided_face_map as "the field was computed on the used mesh itself".
    curve_subdivided_mesh.clear();
    curve_vertex_indices.clear();
    subdivided_face_map.clear();
    if (!curves_present(curves))
        return;
    std::vector<bool> closed = curves_closed;
    // Curves without a flag count as open, and surplus flags are cut off: three curves with the
    // flags {true} become {true, false, false}.
    closed.resize(curves.size(), false);
    std::vector<std::vector<GePoint3<float>>> curve_points;
    // The embedding yields both the new mesh and the points of the curves on it. The next call
    // turns those points into vertex indices of that mesh, so the two calls cannot change places.
    MeshPathTools::embed_curves(used_mesh, curves, closed, curve_points, subdivided_face_map, curve_subdivided_mesh);
    curve_vertex_indices = MeshPathTools::curve_points_to_vertex_paths(curve_subdivided_mesh, curve_points, closed);
}

std::vector<RetopologyEngineBase::FaceCross> carry_cross_field_back(
    const std::vector<RetopologyEngineBase::FaceCross>& subdivided_field, const std::vector<int>& subdivided_face_map,
    int num_faces)
{
    using Vec = GePoint3<double>;
    std::vector<Vec> first(static_cast<size_t>(num_faces)), second(static_cast<size_t>(num_faces));
    const bool sizes = subdivided_field.size() >= subdivided_face_map.size();
    RTK_CHECK(sizes, "cross_field_size >= prepped_mesh.num_faces()");
    // Both arrays are indexed by i below, so the loop stops at the shorter one. With 10 crosses
    // and 12 map entries the check above fails, 10 pieces are summed, and the last two add nothing
    // to their faces.
    const size_t pieces = std::min(subdivided_field.size(), subdivided_face_map.size());
    for (size_t i = 0; i < pieces; ++i) {
        const int face = subdivided_face_map[i];
        const bool in_range = face >= 0 && face < num_faces;
        RTK_CHECK(in_range, "subdivided_face_map[i] < used_mesh.num_faces()");
        if (!in_range)
            continue;
        const RetopologyEngineBase::FaceCross& cross = subdivided_field[i];
        // No area weight is applied, so a sliver counts as much as a large piece. Two pieces with
        // first vectors (1, 0, 0) and (0, 1, 0) give the sum (1, 1, 0), which is later normalised
        // to about (0.71, 0.71, 0).
        first[size_t(face)] += Vec(cross.first[0], cross.first[1], cross.first[2]);
        second[size_t(face)] += Vec(cross.second[0], cross.second[1], cross.second[2]);
    }
    std::vector<RetopologyEngineBase::FaceCross> result(static_cast<size_t>(num_faces));
    for (int f = 0; f < num_faces; ++f) {
        Vec a = first[size_t(f)];
        GeomUtils::normalize(a);
        Vec b = second[size_t(f)];
        // Taking out the part of b along a works only with a of unit length, which is why a is
        // normalised first. For a = (1, 0, 0) and b = (0.6, 0.8, 0) the dot product is 0.6,
        // leaving (0, 0.8, 0), which becomes (0, 1, 0).
        b = b - a * b.dot(a);
        GeomUtils::normalize(b);
        for (int c = 0; c < 3; ++c) {
            result[size_t(f)].first[c] = float(a[c]);
            result[size_t(f)].second[c] = float(b[c]);
        }
    }
    return result;
}

Outcome compute_constrained_cross_field(RetopologyEngineBase& engine,
                                        const RetopologyEngineBase::Parameters& parameters,
                                        const MeshTopology& used_mesh, const std::vector<MeshPath>& curves,
                                        const std::vector<bool>& curves_closed,
                                        const RetopologyEngineBase::Polylines& symmetry_curves,
                                        bool use_smoothing_group_curves, bool use_uv_seam_curves, bool use_hard_edges,
                                        const std::vector<int>& src_vertices, const std::vector<int>& dst_vertices,
                                        Interrupter* interrupter, std::vector<int>& subdivided_face_map,
                                        std::vector<RetopologyEngineBase::FaceCross>& cross_field,
                                        std::vector<RetopologyEngineBase::Singularity>& singularities)
{
    const bool with_curves = curves_present(curves);
    MeshTopology curve_subdivided_mesh;
    std::vector<std::vector<int>> curve_vertex_indices;
    insert_curves_into_mesh(used_mesh, curves, curves_closed, curve_subdivided_mesh, curve_vertex_indices,
                            subdivided_face_map);
    if (with_curves) {
        RTK_CHECK(curve_subdivided_mesh.num_vertices() > 0, "curve_subdivided_mesh.num_vertices() > 0");
        // The engine gets this mesh in place of the used one, so its vertex normals are computed
        // once the curves are in it.
        curve_subdivided_mesh.compute_vertex_normals();
    } else {
        RTK_CHECK(curve_subdivided_mesh.num_vertices() == 0, "curve_subdivided_mesh.num_vertices() == 0");
        RTK_CHECK(curve_vertex_indices.empty(), "curve_vertex_indices.empty()");
    }
    // The used mesh's vertices keep their indices in the subdivided mesh, so these chains name the same
    // vertices in either.
    if (use_hard_edges)
        for (const auto& edge : used_mesh.hard_edges())
            curve_vertex_indices.push_back({edge.first, edge.second});
    // Seams, hard edges and smoothing-group borders join the guide curves in one list, so the
    // engine cannot tell from it which kind of constraint a chain came from.
    if (use_uv_seam_curves)
        add_uv_seams_as_constraints(used_mesh, curve_vertex_indices);
    // Each border edge becomes a chain of two vertices, as with the hard edges. Nothing compares
    // the lists, so an edge reported by both sources is passed twice.
    if (use_smoothing_group_curves)
        for (const auto& edge : MeshUtils::smoothing_group_boundaries(used_mesh))
            curve_vertex_indices.push_back({edge[0], edge[1]});

    engine.set_interrupter(interrupter);
    // Symmetry curves and singularity moves are passed on unchanged for either mesh. That works
    // because inserted vertices are numbered after those of the used mesh.
    const MeshTopology& prepped_mesh = with_curves ? curve_subdivided_mesh : used_mesh;
    Outcome outcome = run_cross_field_engine(engine, parameters, prepped_mesh, curve_vertex_indices, symmetry_curves,
                                             src_vertices, dst_vertices);
    // On this return cross_field and singularities still hold what the caller passed in, while
    // subdivided_face_map has already been rewritten.
    if (outcome.code != 0)
        return outcome;

    std::vector<RetopologyEngineBase::FaceCross> field;
    outcome = engine.get_cross_field(field);
    if (outcome.code != 0)
        return outcome;
    const int cross_field_size = int(field.size());
    if (subdivided_face_map.empty()) {
        RTK_CHECK(cross_field_size == used_mesh.num_faces(), "cross_field_size == used_mesh.num_faces()");
        // The caller is promised one cross per face. Should the sizes differ, resize cuts the
        // surplus or fills up with default crosses before the field is handed over.
        field.resize(size_t(used_mesh.num_faces()));
        cross_field = std::move(field);
    } else {
        RTK_CHECK(cross_field_size >= prepped_mesh.num_faces(), "cross_field_size >= prepped_mesh.num_faces()");
        cross_field = carry_cross_field_back(field, subdivided_face_map, used_mesh.num_faces());
    }

    // cross_field is already written at this point. If the singularity query fails, the caller has
    // the new field together with its old singularities list.
    std::vector<RetopologyEngineBase::Singularity> found;
    outcome = engine.get_singularities(found);
    if (outcome.code != 0)
        return outcome;
    singularities.clear();
    // Indices from num_vertices() upwards belong to vertices added by the curve insertion. With
    // 100 used vertices and 20 inserted ones, a singularity at vertex 99 is kept and one at vertex
    // 105 is dropped.
    for (const RetopologyEngineBase::Singularity& s : found)
        if (s.vertex < used_mesh.num_vertices())
            singularities.push_back(s);
    outcome.code = 0;
    return outcome;
}

} // namespace RTK
