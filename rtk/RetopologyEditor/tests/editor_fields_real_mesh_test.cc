// The field services on real meshes with real engines: the quad preview on Verrix15 fields of fandisk,
// sphere966 and eight, the empty preview of an engine without crosses, and hard edges and guide curves
// constraining the Verrix15 field.
#include "RetopologyEditor/constrained_cross_field.hh"
#include "RetopologyEditor/cross_field.hh"
#include "RetopologyEditor/curve_paths.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using RTK::CrossFieldTracer;
using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::Outcome;
using RTK::RetopologyEngineBase;
using rtk_test::MessageRecorder;
using Vec = GePoint3<double>;

constexpr double kPi = 3.14159265358979323846;

// Returns a mesh that is ready for the field and closest-point queries: the neighbour lists and
// the BVH are built here, once, before a test keeps the mesh const.
MeshTopology load_mesh(const std::string& name)
{
    std::ifstream in(testdata::mesh_path(name));
    std::string text, line;
    // A line is dropped only when '#' is its very first character; blank lines and a '#' further
    // along stay in the text. getline removes the newline, so it is put back for the reader.
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#')
            text += line + "\n";
    std::istringstream off(text);
    MeshTopology mesh = rtk_test::read_off(off, name);
    mesh.update_vertex_neighbours();
    mesh.build_bvh(5);
    return mesh;
}

// Length of the bounding box diagonal. The tolerances below are fractions of it, so they do not
// depend on the units a mesh is stored in.
double diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return double((hi - lo).length());
}

struct Field
{
    Outcome outcome;
    std::vector<RetopologyEngineBase::FaceCross> crosses;
    std::vector<RetopologyEngineBase::Singularity> singularities;
};

// Runs the constrained service with hard edges and curves optional, so the same call also gives
// the unconstrained field. The face map is dropped here; the guide curve test needs it and
// therefore calls the service itself.
Field compute_field(RetopologyEngineBase& engine, const RetopologyEngineBase::Parameters& parameters,
                    const MeshTopology& mesh, bool hard_edges = false, const std::vector<RTK::MeshPath>& curves = {},
                    const std::vector<bool>& closed = {})
{
    Field field;
    std::vector<int> face_map;
    field.outcome = RTK::compute_constrained_cross_field(engine, parameters, mesh, curves, closed, {}, false, false,
                                                         hard_edges, {}, {}, nullptr, face_map, field.crosses,
                                                         field.singularities);
    return field;
}

struct Preview
{
    std::vector<CrossFieldTracer::Polyline> first, second;
    std::vector<CrossFieldTracer::Node> nodes;
};

// Each call builds its own tracer, so nothing carries over between two previews of the same field.
// The nodes are kept in the result because the tracer is gone when the caller walks their paths.
Preview preview(const MeshTopology& mesh, const Field& field, double spacing)
{
    CrossFieldTracer tracer(mesh);
    tracer.set_singularities(field.singularities);
    tracer.set_cross_field(field.crosses);
    tracer.set_singularity_radius(0.0);
    Preview p;
    tracer.trace_quad_lines(spacing, nullptr, p.first, p.second);
    p.nodes = tracer.layout_nodes();
    return p;
}

class QuadPreviewOnVerrixFields : public ::testing::TestWithParam<const char*>
{
};

TEST_P(QuadPreviewOnVerrixFields, LinesFollowTheFieldOnTheSurfaceAtAboutOneSpacing)
{
    const MeshTopology mesh = load_mesh(GetParam());
    RTK::VerrixEngine engine;
    const Field field = compute_field(engine, RTK::VerrixEngine::Parameters(), mesh);
    ASSERT_EQ(field.outcome.code, 0) << field.outcome.message;
    // One cross per face is a precondition for the rest: the tracer looks directions up by face
    // number.
    ASSERT_EQ(int(field.crosses.size()), mesh.num_faces());

    // A square of this side covers 1/3000 of the surface, so the preview aims at about 3000 quads.
    // An area of 12 gives sqrt(0.004), about 0.063.
    const double spacing = std::sqrt(mesh.total_area() / 3000.0);
    // The recorder has to exist before the tracing starts, or the assert messages raised during it
    // would be missed.
    MessageRecorder recorder;
    const Preview p = preview(mesh, field, spacing);
    EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    ASSERT_FALSE(p.first.empty());
    ASSERT_FALSE(p.second.empty());

    // Every point on the surface.
    const double tolerance = 1e-5 * diagonal(mesh);
    for (const auto* list : {&p.first, &p.second})
        for (const auto& line : *list)
            for (const auto& point : line) {
                int face = -1, sub = -1;
                GePoint3<float> closest, normal;
                float uv[2];
                // ASSERT rather than EXPECT ends the test at the first point off the surface
                // instead of reporting thousands of them.
                ASSERT_LE(mesh.find_closest_point(point, 1e30, face, sub, closest, normal, uv), tolerance);
            }

    // Segments along a direction of the cross of the face they lie in.
    CrossFieldTracer tracer(mesh);
    // The preview's own tracer no longer exists. This one gets the same mesh and crosses, so
    // positions and directions read from it belong to the recorded paths.
    tracer.set_cross_field(field.crosses);
    int segments = 0, aligned = 0;
    for (const auto& node : p.nodes)
        for (int k = 0; k < 4; ++k) {
            const auto& path = node.path(k);
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                const Vec s = tracer.position_point(path[i + 1]) - tracer.position_point(path[i]);
                // Segments of practically no length have no usable direction, and their length is
                // a divisor in the cosine below.
                if (s.length() < 1e-9 * spacing)
                    continue;
                // Largest cosine between the segment and the four directions of the face where it
                // starts. A face without a direction adds nothing, so its segments stay at 0 and
                // count as not aligned.
                double best = 0.0;
                for (int d = 0; d < 4; ++d) {
                    Vec dir = tracer.field_direction(path[i].face(), d);
                    if (dir.length() > 0.0)
                        best = std::max(best, s.dot(dir) / (s.length() * dir.length()));
                }
                ++segments;
                // cos(10 degrees) is about 0.985: a segment 8 degrees off has 0.990 and counts,
                // one 12 degrees off has 0.978 and does not.
                if (best >= std::cos(10.0 * kPi / 180.0))
                    ++aligned;
            }
        }
    // Without this the share below would pass with 0 of 0, and the printed percentage would divide
    // by zero.
    ASSERT_GT(segments, 0);
    EXPECT_GE(double(aligned), 0.95 * segments) << aligned << " of " << segments;

    // The median line is about one spacing long.
    std::vector<double> lengths;
    for (const auto* list : {&p.first, &p.second})
        for (const auto& line : *list) {
            double length = 0.0;
            for (size_t i = 0; i + 1 < line.size(); ++i)
                length += double((line[i + 1] - line[i]).length());
            lengths.push_back(length);
        }
    std::sort(lengths.begin(), lengths.end());
    // The upper middle element for an even count: of 10 sorted lengths it takes index 5. The list
    // cannot be empty, since both line families were asserted to have lines.
    const double median = lengths[lengths.size() / 2];
    EXPECT_GE(median, 0.5 * spacing);
    EXPECT_LE(median, 1.5 * spacing);

    // A second run gives the same lines.
    const Preview again = preview(mesh, field, spacing);
    // Compared exactly, without a tolerance: the tracing has to be deterministic down to the last
    // bit of each point.
    EXPECT_EQ(again.first, p.first);
    EXPECT_EQ(again.second, p.second);
    std::printf("[ preview  ] %s: %zu + %zu lines, %d segments (%.1f%% within 10 degrees), median %.2f spacings\n",
                GetParam(), p.first.size(), p.second.size(), segments, 100.0 * aligned / segments, median / spacing);
}

INSTANTIATE_TEST_SUITE_P(Meshes, QuadPreviewOnVerrixFields, ::testing::Values("fandisk", "sphere966", "eight"));

TEST(QuadPreview, EnginesWithoutCrossesGiveAnEmptyPreview)
{
    const MeshTopology mesh = load_mesh("sphere966");
    for (int type : {int(RetopologyEngineBase::Ostara), int(RetopologyEngineBase::Velund)}) {
        SCOPED_TRACE(type);
        const auto engine = RetopologyEngineBase::create_retopology_engine(type);
        ASSERT_NE(engine, nullptr);
        // The parameters must be of the class that belongs to the engine, so they are chosen by
        // the same type number as the engine.
        std::unique_ptr<RetopologyEngineBase::Parameters> parameters;
        if (type == RetopologyEngineBase::Ostara)
            parameters = std::make_unique<RTK::OstaraEngine::Parameters>();
        else
            parameters = std::make_unique<RTK::VelundEngine::Parameters>();
        const Field field = compute_field(*engine, *parameters, mesh);
        ASSERT_EQ(field.outcome.code, 0) << field.outcome.message;
        // These engines still deliver one entry per face, so the empty preview below does not come
        // from a list that is too short.
        ASSERT_EQ(int(field.crosses.size()), mesh.num_faces());
        MessageRecorder recorder;
        const Preview p = preview(mesh, field, std::sqrt(mesh.total_area() / 3000.0));
        EXPECT_TRUE(p.first.empty());
        EXPECT_TRUE(p.second.empty());
        EXPECT_FALSE(recorder.has_assert()) << recorder.text(RTK::Message::Assert);
    }
}

// Marks every edge whose faces' normals differ by more than `degrees` as hard.
void mark_hard_edges(MeshTopology& mesh, double degrees)
{
    // The cosine falls as the angle grows, so a dot product below the limit means a sharper turn.
    // For 60 degrees the limit is 0.5: normals 90 degrees apart give 0 and are marked, 45 degrees
    // apart give 0.71 and are not.
    const double limit = std::cos(degrees * kPi / 180.0);
    for (const auto& [a, b] : mesh.edges()) {
        int faces[4];
        // Only an edge between exactly two faces has an angle to measure; border edges and edges
        // shared by more faces are left alone.
        if (mesh.edge_faces(a, b, faces, 4) != 2)
            continue;
        const auto n0 = GeomUtils::triangle_normal(mesh.vertex(mesh.face(faces[0])[0]),
                                                        mesh.vertex(mesh.face(faces[0])[1]),
                                                        mesh.vertex(mesh.face(faces[0])[2]));
        const auto n1 = GeomUtils::triangle_normal(mesh.vertex(mesh.face(faces[1])[0]),
                                                        mesh.vertex(mesh.face(faces[1])[1]),
                                                        mesh.vertex(mesh.face(faces[1])[2]));
        if (double(n0.dot(n1)) < limit)
            mesh.add_hard_edge({a, b});
    }
}

// The largest angle, in degrees, between a direction and the nearest direction of a face's cross.
double angle_to_cross(const RetopologyEngineBase::FaceCross& cross, const Vec& direction)
{
    const Vec first(cross.first[0], cross.first[1], cross.first[2]);
    const Vec second(cross.second[0], cross.second[1], cross.second[2]);
    // The absolute values make opposite directions equal, and the larger cosine belongs to the
    // nearer arm. Only `direction` is divided by its length, so the arms must be unit vectors and
    // `direction` must not be zero. For arms along x and y, (1,1,0) gives 0.707 and thus 45
    // degrees.
    const double c = std::max(std::abs(first.dot(direction)), std::abs(second.dot(direction))) / direction.length();
    // Rounding can lift the cosine slightly above 1, where acos would return NaN and upset the
    // sorting of the angles.
    return std::acos(std::min(1.0, c)) * 180.0 / kPi;
}

TEST(ConstrainedVerrixField, HardEdgesAlignTheField)
{
    MeshTopology fandisk = load_mesh("fandisk");
    mark_hard_edges(fandisk, 60.0);
    // Makes sure that the marking found enough edges; with none the alignment check would have
    // nothing to measure.
    ASSERT_GT(fandisk.hard_edges().size(), 100u);
    RTK::VerrixEngine engine;
    const Field field = compute_field(engine, RTK::VerrixEngine::Parameters(), fandisk, true);
    ASSERT_EQ(field.outcome.code, 0) << field.outcome.message;
    ASSERT_EQ(int(field.crosses.size()), fandisk.num_faces());
    // Every face along a hard edge has a cross direction along it.
    std::vector<double> angles;
    for (const auto& [a, b] : fandisk.hard_edges()) {
        int faces[4];
        // Each face at the edge contributes its own angle, so an edge between two faces is counted
        // twice.
        const int n = fandisk.edge_faces(a, b, faces, 4);
        for (int i = 0; i < n; ++i)
            angles.push_back(angle_to_cross(field.crosses[faces[i]], Vec(fandisk.vertex(b) - fandisk.vertex(a))));
    }
    std::sort(angles.begin(), angles.end());
    std::printf("[ aligned  ] hard edges: median %.3f, 95%% %.3f, largest %.3f degrees\n", angles[angles.size() / 2],
                angles[angles.size() * 95 / 100], angles.back());
    // Only the 95% value is bounded, the largest is just printed: of 200 sorted angles index 190
    // is tested, and the 9 behind it may be worse.
    EXPECT_LT(angles[angles.size() * 95 / 100], 1.0);
}

TEST(ConstrainedVerrixField, ASmoothedGuideCurveAlignsTheFieldAlongIt)
{
    const MeshTopology fandisk = load_mesh("fandisk");
    std::vector<GePoint3<float>> polyline;
    RTK::MeshPath path;
    RTK::compute_curve_path(fandisk, {fandisk.vertex(100), fandisk.vertex(900), fandisk.vertex(2500)}, false, false,
                            30.0, fandisk.average_edge_length(), polyline, path);
    ASSERT_GT(polyline.size(), 3u);
    RTK::VerrixEngine engine;
    std::vector<int> face_map;
    Field field;
    // Called directly instead of through compute_field because the face map is checked below.
    field.outcome = RTK::compute_constrained_cross_field(engine, RTK::VerrixEngine::Parameters(), fandisk, {path},
                                                         {false}, {}, false, false, false, {}, {}, nullptr, face_map,
                                                         field.crosses, field.singularities);
    ASSERT_EQ(field.outcome.code, 0) << field.outcome.message;
    // More entries than the mesh has faces show that the curve split faces for the engine. The
    // crosses and singularities must nevertheless come back in the numbering of the unsplit mesh,
    // which the next checks test.
    EXPECT_GT(int(face_map.size()), fandisk.num_faces());
    ASSERT_EQ(int(field.crosses.size()), fandisk.num_faces());
    for (const auto& s : field.singularities)
        EXPECT_LT(s.vertex, fandisk.num_vertices());
    // The faces the curve's segments run in have a cross direction along the segment.
    std::vector<double> angles;
    // Walks the path and the polyline with one index, which requires that point i of the polyline
    // belongs to position i of the path.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Vec segment = Vec(polyline[i + 1] - polyline[i]);
        if (segment.length() < 1e-6 * diagonal(fandisk))
            continue;
        // The middle of a segment identifies the face it runs in, whereas its ends can lie on an
        // edge that several faces share.
        const GePoint3<float> middle = (polyline[i] + polyline[i + 1]) * 0.5f;
        int face = -1, sub = -1;
        GePoint3<float> closest, normal;
        float uv[2];
        fandisk.find_closest_point(middle, 1e30, face, sub, closest, normal, uv);
        ASSERT_GE(face, 0);
        angles.push_back(angle_to_cross(field.crosses[face], segment));
    }
    ASSERT_FALSE(angles.empty());
    std::sort(angles.begin(), angles.end());
    std::printf("[ aligned  ] guide curve: median %.3f, 95%% %.3f, largest %.3f degrees over %zu segments\n",
                angles[angles.size() / 2], angles[angles.size() * 95 / 100], angles.back(), angles.size());
    // The bound is on the median only, so single segments may deviate; the 95% and largest values
    // are printed for information.
    EXPECT_LT(angles[angles.size() / 2], 5.0);
}

} // namespace
