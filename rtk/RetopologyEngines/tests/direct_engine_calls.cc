/*
 * Runs the three libraries by hand and gathers what they return in one Result. Ostara and Velund
 * follow one pattern: feed copies the mesh in, preprocess, cross field and quads come in that
 * order, and fill converts the output. Verrix instead works in stages on one Basic object: the
 * import fills it, the curvature setup, cross field and map change it, and the export reads the
 * quads from it. There the first failing call ends the sequence, with its name and text in the
 * Result's error.
 */
#include "direct_engine_calls.hh"

#include "Ostara/retopologizer.hh"
#include "Velund/retopologizer.hh"

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Basic.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include <algorithm>
#include <cmath>

namespace direct_engines {

namespace {

// Sends a count before the elements it covers, and the vertices before the faces. `ok` carries the
// first refusal through both loops, so nothing more is sent after it.
template <typename Remesher>
bool feed(Remesher& remesher, const RTK::MeshTopology& mesh)
{
    bool ok = remesher.set_vertex_count(mesh.num_vertices());
    for (int v = 0; ok && v < mesh.num_vertices(); ++v)
        ok = remesher.set_vertex(v, double(mesh.vertex(v).x), double(mesh.vertex(v).y), double(mesh.vertex(v).z));
    ok = ok && remesher.set_face_count(mesh.num_faces());
    for (int f = 0; ok && f < mesh.num_faces(); ++f)
        ok = remesher.set_face(f, mesh.face(f)[0], mesh.face(f)[1], mesh.face(f)[2]);
    return ok;
}

// Converts either library's vertex and index types. Positions are appended, so `r` has to arrive
// without any, or the quad indices would point at the wrong entries.
template <typename Vertex, typename Index>
void fill(Result& r, const std::vector<Vertex>& positions, const std::vector<Index>& quads)
{
    for (const Vertex& v : positions)
        r.positions.push_back({v.x, v.y, v.z});
    r.quads.assign(quads.begin(), quads.end());
}

} // namespace

Result ostara(const RTK::MeshTopology& mesh, const RTK::OstaraEngine::Parameters& p)
{
    Result r;
    Ostara::Retopologizer remesher;
    if (!feed(remesher, mesh)) {
        r.error = "input refused";
        return r;
    }
    std::vector<Ostara::Retopologizer::Vertex> used, positions;
    std::vector<std::int32_t> triangles, quads;
    try {
        // A pure quad run splits each cell into four, so the library gets a quarter of the target:
        // 1000 faces ask for 250 cells, and so do 1003, by integer division.
        remesher.preprocess(p.scale, p.pure_quad ? p.target_face_number / 4 : p.target_face_number, p.target_vertex_number, p.crease_angle, p.extrinsic,
                            p.align_to_boundaries, p.smoothing_iterations, p.deterministic, nullptr, used, triangles);
        remesher.compute_cross_field({});
        if (!remesher.compute_quads(p.pure_quad, nullptr, positions, quads))
            r.error = "no quads";
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    // Runs after a failure too, so the arrays may hold what the library wrote before it; `error`
    // decides whether they count.
    fill(r, positions, quads);
    return r;
}

Result velund(const RTK::MeshTopology& mesh, const RTK::VelundEngine::Parameters& p)
{
    Result r;
    Velund::Retopologizer remesher;
    if (!feed(remesher, mesh)) {
        r.error = "input refused";
        return r;
    }
    std::vector<Velund::Retopologizer::Vertex> used, positions;
    std::vector<int> triangles, quads;
    try {
        bool ok = remesher.preprocess(p.target_face_number, p.preserve_sharp_edges, p.align_to_boundaries,
                                      p.adaptive_scale, p.minimum_cost_flow, p.sat_flip_removal, nullptr, used, triangles);
        // A step runs only if the one before it succeeded. A false from preprocess, field or quads
        // ends as the same "no quads", while an exception keeps its own text.
        ok = ok && remesher.compute_cross_field({});
        ok = ok && remesher.compute_quads(nullptr, positions, quads);
        if (!ok)
            r.error = "no quads";
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    fill(r, positions, quads);
    return r;
}

Result verrix(const RTK::MeshTopology& mesh, const RTK::VerrixEngine::Parameters& p, int field_target)
{
    Result r;
    // Returns true on failure, so calls joined with || stop at the first one that fails.
    const auto failed = [&r](const Verrix::Outcome& o, const char* call) {
        if (o.ok())
            return false;
        r.error = std::string(call) + ": " + o.error_message();
        return true;
    };
    std::vector<float> positions;
    std::vector<int> triangles;
    for (int v = 0; v < mesh.num_vertices(); ++v)
        positions.insert(positions.end(), {mesh.vertex(v).x, mesh.vertex(v).y, mesh.vertex(v).z});
    for (int f = 0; f < mesh.num_faces(); ++f)
        triangles.insert(triangles.end(), mesh.face(f).begin(), mesh.face(f).begin() + 3);
    Verrix::Basic basic;
    {
        Verrix::Import::TriangleMesh import;
        import.set_stitch_boundary_on(false);
        if (failed(import.setup(mesh.num_vertices(), 12, positions.data(), mesh.num_faces(), triangles.data()), "import"))
            return r;
        // Hands the imported mesh over to `basic`, which the stages below modify in place.
        basic.reset(import.release());
    }
    {
        Verrix::DirectionField::Curvature::Setup setup(basic.modify());
        if (failed(setup.prepare(), "setup") || failed(setup.set_regularity(p.regularity), "regularity") ||
            failed(setup.commit(), "setup commit"))
            return r;
    }
    // At least 1, which also keeps the division below from dividing by zero.
    const int level = p.use_target_face_number ? std::max(1, p.refinement_level) : 1;
    // The map counts quads before refinement, and each becomes level x level in the export: 400
    // faces at level 2 ask the map for 100.
    const int faces = p.use_target_face_number ? p.target_face_number / (level * level) : 0;
    if (failed(basic.cross_field_compute(0.0, field_target), "cross field"))
        return r;
    {
        Verrix::Map::Compute map(basic.modify());
        // A share of the unrefined count, rounded and at least one face: 10 percent of 250 is 25,
        // while 10 percent of 4 rounds to 0 and becomes 1.
        const int tolerance = p.use_target_face_number && p.use_target_face_number_tolerance
                                  ? std::max(1, int(std::lround(double(faces) * p.target_face_number_tolerance_percent / 100.0)))
                                  : -1;
        // The settings go between prepare and commit, and the commit is reached only when all were
        // accepted. The cap of 0.999 keeps the edge deviation below 1.
        if (failed(map.prepare(), "map") || failed(map.set_adaptivity(p.adaptivity), "adaptivity") ||
            failed(map.set_anisotropy(p.anisotropy), "anisotropy") ||
            failed(map.set_target_edge_deviation(std::min(p.target_edge_deviation, 0.999)), "deviation") ||
            failed(map.set_target_face_number(faces), "faces") ||
            failed(map.set_target_face_number_tolerance(tolerance), "tolerance") || failed(map.commit(), "map commit"))
            return r;
    }
    Verrix::Export::QuadMesh quads(basic.query());
    Verrix::ArrayT<Verrix::Vector3T<double>> points;
    Verrix::ArrayT<int> indices;
    // The level has to be set before the extraction, and positions and indices are read after it.
    if (failed(quads.set_refinement_level(level), "level") || failed(quads.extract(), "extract") ||
        failed(quads.vertex_positions(points), "positions") || failed(quads.quad_indices(indices), "indices"))
        return r;
    for (const auto& q : points)
        r.positions.push_back({float(q.x), float(q.y), float(q.z)});
    r.quads.assign(indices.begin(), indices.end());
    return r;
}

} // namespace direct_engines
