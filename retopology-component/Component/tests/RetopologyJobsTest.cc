// The element side of the retopology editors: what happens without an editor, the settings as the editor
// receives them, the editor table through clone and new input, and whole runs on the real editor (three
// engines on fandisk and bunny00, polled every 25 ms) against the engines called directly, with the hard
// edges of the angle source and the double flag call that a changed hard-edge set needs.
#include "ElementFixtures.h"
#include "RetopologyAnalytics.h"
#include "RetopologyComponentData.h"
#include "RetopologyHelpers.h"
#include "RouteCgalSurface.h"
#include "RouteMeshSummary.h"

#include "direct_engine_calls.hh"
#include "test_data.hh"

#include "Foundation/message.hh"
#include "cgal_ref.hh"

#include <ZendaSDK/Exceptions.h>
#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Job = RTK::TaskManager::Task::Job;
using RTK::RetopologyEditor;

const bool kNoSources[7] = {false, false, false, false, false, false, false};

MNMesh Load(const char* name) { return remesh_fixtures::load(testdata::mesh_path(name).string()); }

std::unique_ptr<RetopologyComponentData> DataOf(const MNMesh& mesh)
{
    auto data = std::make_unique<RetopologyComponentData>();
    data->SetInputMergedMesh(mesh, nullptr, Matrix3(), true, true, false);
    return data;
}

// Largest distance from a vertex of `from` to the surface of `to` (faces fanned from corner 0).
double OneSided(const MNMesh& from, const MNMesh& to)
{
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    for (int j = 0; j < to.FNum(); ++j) {
        const MNFace& f = to.f[j];
        if (f.GetFlag(MN_DEAD))
            continue;
        for (int k = 1; k + 1 < f.deg; ++k) {
            const Point3 &a = to.P(f.vtx[0]), &b = to.P(f.vtx[k]), &c = to.P(f.vtx[k + 1]);
            triangles.push_back({cgal_ref::Point{a.x, a.y, a.z}, cgal_ref::Point{b.x, b.y, b.z},
                                 cgal_ref::Point{c.x, c.y, c.z}});
        }
    }
    const cgal_ref::TriangleTree tree(triangles);
    double d = 0.0;
    for (int v = 0; v < from.VNum(); ++v) {
        if (from.v[v].GetFlag(MN_DEAD))
            continue;
        const Point3& p = from.P(v);
        d = std::max(d, std::sqrt(tree.squared_distance({p.x, p.y, p.z})));
    }
    return d;
}

double Hausdorff(const MNMesh& a, const MNMesh& b) { return std::max(OneSided(a, b), OneSided(b, a)); }

MNMesh FromDirect(const direct_engines::Result& r)
{
    std::vector<Point3> points;
    for (const auto& p : r.positions)
        points.emplace_back(p[0], p[1], p[2]);
    std::vector<std::vector<int>> faces;
    for (std::size_t q = 0; q + 3 < r.quads.size(); q += 4)
        faces.push_back({r.quads[q], r.quads[q + 1], r.quads[q + 2], r.quads[q + 3]});
    return element_fixtures::make(points, faces);
}

// The job records an element's editor delivered.
struct Records {
    std::mutex mutex;
    std::vector<RetopologyEditor::JobInfo> all;

    RetopologyComponentData::JobInfoCallback Callback()
    {
        return [this](RetopologyEditor::JobInfo info) {
            std::lock_guard<std::mutex> lock(mutex);
            all.push_back(info);
        };
    }
    std::vector<RetopologyEditor::JobInfo> Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<RetopologyEditor::JobInfo> out;
        for (const auto& r : all)
            if (r.report_type != 0)
                out.push_back(r);
        return out;
    }
    int FinishedOf(int job)
    {
        int n = 0;
        for (const auto& r : Finished())
            n += r.job == job ? 1 : 0;
        return n;
    }
};

// Starts the element and polls it every 25 ms as the retopology stage does, until its editor stops.
// True when no job failed.
bool RunJobs(RetopologyComponentData& data, int element, const bool* sources, int mapChannel, Records& records)
{
    if (!data.StartRetopology(records.Callback(), sources, mapChannel, element))
        return false;
    bool done = false, failed = false;
    while (!done) {
        data.UpdateRetopologyJobs(element);
        for (const auto& r : records.Finished()) {
            if (r.report_type == 2 && !failed)
                std::printf("job %d failed: error %d, %s\n", r.job, r.outcome.error, r.outcome.message.c_str());
            failed = failed || r.report_type == 2;
            done = done || r.report_type == 2 || r.job == Job::Retopology;
        }
        if (!done && !data.IsRetopologyJobRunning(element))
            done = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return !failed;
}

TEST(RetopologyJobs, WithoutAnEditorNothingRunsAndNothingChanges)
{
    auto data = DataOf(element_fixtures::bowTie());
    ASSERT_EQ(data->GetElementCount(), 2);
    data->SetElementMesh(2, 1, new MNMesh(*data->GetElementMesh(0, 1, false)));
    const MNMesh* level2 = data->GetElementMesh(2, 1, false);
    const int faces = level2->FNum();

    Records records;
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(data->GetRetopologyEditor(e), nullptr);
        EXPECT_FALSE(data->StartRetopology(records.Callback(), kNoSources, -1, e));
        EXPECT_FALSE(data->IsRetopologyJobRunning(e));
        EXPECT_FALSE(data->CopyRetopologyResult(e));
        EXPECT_FALSE(data->UsesHardEdges(e));
        EXPECT_EQ(data->GetEditorInputTriangleCount(e), 0);
        data->UpdateRetopologyJobs(e);
        data->AbortRetopology(e);
        EXPECT_TRUE(data->IsEditorInputStale(e));
    }
    EXPECT_EQ(data->GetElementMesh(2, 0, false), nullptr);
    EXPECT_EQ(data->GetElementMesh(2, 1, false), level2);
    EXPECT_EQ(level2->FNum(), faces);
    EXPECT_TRUE(records.all.empty());

    // Every operation refuses an element outside the table.
    for (int bad : {-1, 2}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(data->CreateRetopologyEditor(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetVerrixParameters(10, 10, 1, 0.5f, 0.5f, 0.5f, false, "", bad),
                     ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetOstaraParameters(10, true, true, true, false, 30, 2, true, bad),
                     ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetVelundParameters(10, false, true, false, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetPreprocessOnlyParameters(10, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->StartRetopology({}, kNoSources, -1, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->IsRetopologyJobRunning(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->UpdateRetopologyJobs(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->AbortRetopology(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->CopyRetopologyResult(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->UsesHardEdges(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->GetEditorInputTriangleCount(bad), ZendaSDK::Util::TabOutOfRangeException);
    }
}

TEST(RetopologyJobs, SettingsReachTheEditorClampedAndEngineFourKeepsTheEngine)
{
    auto data = DataOf(element_fixtures::bowTie());
    data->CreateRetopologyEditor(0);
    const RetopologyEditor* editor = data->GetRetopologyEditor(0);
    ASSERT_NE(editor, nullptr);
    for (int job = 0; job < RetopologyEditor::JobTable::count; ++job)
        EXPECT_FALSE(editor->jobs().state(job).auto_compute) << job;

    // Engine 4 on a new editor: the target and face-target switch, engine 0 kept.
    data->SetPreprocessOnlyParameters(-5, 0);
    EXPECT_EQ(data->GetRetopologyEditor(0), editor); // an existing editor stays
    EXPECT_EQ(editor->retopology_engine_type(), 0);
    EXPECT_EQ(editor->verrix_parameters().target_face_number, 1);
    EXPECT_TRUE(editor->verrix_parameters().use_target_face_number);

    data->SetVerrixParameters(700, -3.0f, 0, 1.5f, -0.5f, 0.25f, false, "", 0);
    EXPECT_EQ(editor->retopology_engine_type(), 0);
    EXPECT_EQ(editor->verrix_parameters().target_face_number, 700);
    EXPECT_TRUE(editor->verrix_parameters().use_target_face_number_tolerance);
    EXPECT_EQ(editor->verrix_parameters().target_face_number_tolerance_percent, 0.0);
    EXPECT_EQ(editor->verrix_parameters().refinement_level, 1);

    // A crease angle of 200 degrees reaches the engine as pi (while sharp creases are on).
    data->SetOstaraParameters(400, false, false, true, true, 200.0f, -2, true, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 1);
    const auto& ostara = editor->ostara_parameters();
    EXPECT_EQ(ostara.target_face_number, 400);
    EXPECT_FALSE(ostara.pure_quad);
    EXPECT_FALSE(ostara.extrinsic);
    EXPECT_TRUE(ostara.align_to_boundaries);
    EXPECT_DOUBLE_EQ(ostara.crease_angle, double(3.1415927f));
    EXPECT_EQ(ostara.smoothing_iterations, 0);
    EXPECT_TRUE(ostara.deterministic);
    data->SetOstaraParameters(400, false, false, true, true, 90.0f, 2, true, 0);
    EXPECT_NEAR(editor->ostara_parameters().crease_angle, 3.1415927 / 2, 1e-6);

    // Engine 4 after Ostara keeps Ostara.
    data->SetPreprocessOnlyParameters(300, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 1);
    EXPECT_EQ(editor->ostara_parameters().target_face_number, 300);

    data->SetVelundParameters(250, true, false, true, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 2);
    EXPECT_EQ(editor->velund_parameters().target_face_number, 250);

    // A new editor replaces the old one with nothing carried over.
    data->CreateRetopologyEditor(0);
    EXPECT_EQ(data->GetRetopologyEditor(0)->retopology_engine_type(), 0);
}

TEST(RetopologyJobs, StartHandsTheTopologyOnceAndTheHardEdgesEveryTime)
{
    // Two elements: element 1 gets an editor, element 0 none. Element 1's edges are selected.
    auto data = DataOf(element_fixtures::bowTie());
    MNMesh* input = data->GetElementMesh(0, 1, false);
    for (int x = 0; x < input->ENum(); ++x)
        input->e[x].SetFlag(MN_SEL);
    data->SetVelundParameters(10, false, true, false, 1);
    RetopologyEditor* editor = data->GetRetopologyEditor(1);
    ASSERT_TRUE(data->IsEditorInputStale(1));
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 1));
    data->AbortRetopology(1);
    EXPECT_FALSE(data->IsEditorInputStale(1));
    EXPECT_EQ(editor->input_mesh().num_faces(), 1);
    EXPECT_EQ(editor->input_mesh().num_vertices(), data->GetElementMesh(0, 1, false)->VNum());
    EXPECT_EQ(data->GetEditorInputTriangleCount(1), 1);
    EXPECT_TRUE(editor->input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(1));

    // The selection source: the selected edges become the editor's hard edges; with the source off again,
    // none.
    bool selection[7] = {false, false, false, false, false, true, false};
    ASSERT_TRUE(data->StartRetopology({}, selection, -1, 1));
    data->AbortRetopology(1);
    EXPECT_EQ(editor->input_mesh().hard_edges().size(), 3u);
    EXPECT_TRUE(data->UsesHardEdges(1));
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 1));
    data->AbortRetopology(1);
    EXPECT_TRUE(editor->input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(1));

    // A clone has no editors and hands every element's topology to its new ones.
    std::unique_ptr<RetopologyComponentData> clone(static_cast<RetopologyComponentData*>(data->Clone()));
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(clone->GetRetopologyEditor(e), nullptr);
        EXPECT_TRUE(clone->IsEditorInputStale(e));
    }
    EXPECT_EQ(data->GetRetopologyEditor(1), editor);

    // A new input deletes every editor; so does a full reset.
    data->SetInputMergedMesh(element_fixtures::bowTie(), nullptr, Matrix3(), true, true, false);
    EXPECT_EQ(data->GetRetopologyEditor(1), nullptr);
    data->CreateRetopologyEditor(0);
    data->ResetAll();
    EXPECT_EQ(data->GetElementCount(), 0);
}

// An element that keeps its remeshed mesh through a new input keeps its lists and flags, but loses its
// editor: the new editor still receives the remeshed topology at its first start.
TEST(RetopologyJobs, ANewEditorAfterANewInputGetsTheKeptRemeshedTopology)
{
    const MNMesh sphere = Load("sphere");
    auto data = DataOf(sphere);
    MNMesh* remeshed = new MNMesh(sphere);
    remeshed->f[0].SetFlag(MN_DEAD); // one face fewer than the input
    remeshed->CollapseDeadStructs();
    data->SetElementMesh(1, 0, remeshed);
    data->SetVelundParameters(100, false, true, false, 0);
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 0));
    data->AbortRetopology(0);
    ASSERT_FALSE(data->IsEditorInputStale(0));

    data->SetInputMergedMesh(sphere, nullptr, Matrix3(), true, true, false);
    ASSERT_EQ(data->GetElementMesh(1, 0, false), remeshed);
    EXPECT_EQ(data->GetRetopologyEditor(0), nullptr);
    data->SetVelundParameters(100, false, true, false, 0);
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 0));
    data->AbortRetopology(0);
    EXPECT_EQ(data->GetRetopologyEditor(0)->input_mesh().num_faces(), remeshed->FNum());
    EXPECT_EQ(data->GetEditorInputTriangleCount(0), sphere.FNum() - 1);
}

// The usage figures come from the editors: element 0 (no editor) counts 0 triangles, element 1 its
// editor's triangle and its hard edges; a second node without elements adds nothing.
TEST(RetopologyJobs, UsagePayloadTakesTheEditorsFigures)
{
    auto data = DataOf(element_fixtures::bowTie());
    MNMesh* input = data->GetElementMesh(0, 1, false);
    for (int x = 0; x < input->ENum(); ++x)
        input->e[x].SetFlag(MN_SEL);
    data->SetVerrixParameters(10, 10, 1, 0.5f, 0.5f, 0.5f, false, "", 1);
    const bool selection[7] = {false, false, false, false, false, true, false};
    ASSERT_TRUE(data->StartRetopology({}, selection, -1, 1));
    data->AbortRetopology(1);

    RetopologyComponentData empty;
    Tab<RetopologyComponentData*> list;
    RetopologyComponentData* entries[2] = {data.get(), &empty};
    list.Append(2, entries);
    const RetopologyRunFigures f = CollectRetopologyRunFigures(list, 0, 10, 1, false, L"last", 3, 7);
    EXPECT_EQ(f.elementTriangles, (std::vector<int>{0, 1}));
    EXPECT_TRUE(f.anyElementUsesHardEdges);
    EXPECT_EQ(f.succeeded, 1);
    EXPECT_EQ(f.statusMessage, L"last");

    std::vector<std::string> lines;
    GetCOREInterface()->SetLineSink([&](const std::string& kind, const std::string& text) {
        if (kind == "payload")
            lines.push_back(text);
    });
    Analytics::SetDataCollectionActive(true);
    EXPECT_TRUE(SendRetopologyAnalytics(list, 0, 10, 1, false, L"last", 3, 7));
    Tab<RetopologyComponentData*> none;
    none.Append(1, &entries[1]);
    EXPECT_FALSE(SendRetopologyAnalytics(none, 0, 10, 0, false, L"", 3, 7));
    Analytics::SetDataCollectionActive(false);
    GetCOREInterface()->SetLineSink({});
    ASSERT_EQ(lines.size(), 1u);
    for (const char* part : {" STATUS=Partial ", " OBJECT_TRIANGLE_AVG=0 OBJECT_TRIANGLE_MIN=0 OBJECT_TRIANGLE_MAX=1 ",
                             " OBJECT_COUNT=2 OBJECT_COUNT_SUCCESS=1 ERROR_LAST=last ALGORITHM=Verrix QUAD_TARGET=10 "
                             "AUTO_EDGE=True TIME_SECONDS=3"})
        EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
}

// The input's attributes for the transfer check: materials and groups by the side of x = 0 its centroid
// lies on, colours and a planar UV map (channel 1) linear in position, one explicit normal per vertex.
Point3 Colour(const Point3& p) { return Point3(0.5f + 2.0f * p.x, 0.5f - 1.5f * p.y, 0.3f + 3.0f * p.z); }
Point3 Planar(const Point3& p) { return Point3(4.0f * p.x + 0.5f, 4.0f * p.z + 0.5f, 0.0f); }
Point3 VertexNormal(const MNMesh& m, int v) { return (m.P(v) + Point3(0.01f * float(v % 3), 0.0f, 0.02f)).Normalize(); }
int Side(const MNMesh& m, int face)
{
    float x = 0.0f;
    for (int k = 0; k < m.f[face].deg; ++k)
        x += m.P(m.f[face].vtx[k]).x;
    return x > 0.0f ? 1 : 2;
}

void DecorateInput(MNMesh& input)
{
    for (int j = 0; j < input.FNum(); ++j) {
        input.f[j].material = MtlID(Side(input, j));
        input.f[j].smGroup = DWORD(Side(input, j));
    }
    for (int channel : {0, 1}) {
        input.InitMap(channel); // one map vertex per vertex, map faces as the faces
        MNMap& map = *input.M(channel);
        for (int v = 0; v < input.VNum(); ++v)
            map.v[v] = channel == 0 ? Colour(input.P(v)) : Planar(input.P(v));
    }
    input.SpecifyNormals();
    MNNormalSpec& spec = *input.GetSpecifiedNormals();
    spec.CheckNormals();
    for (int j = 0; j < input.FNum(); ++j)
        for (int k = 0; k < 3; ++k) {
            spec.SetNormal(j, k, VertexNormal(input, input.f[j].vtx[k]));
            spec.SetNormalExplicit(spec.Face(j).GetNormalID(k), true);
        }
}

std::array<cgal_ref::Point, 3> Triangle(const MNMesh& m, int face)
{
    std::array<cgal_ref::Point, 3> t;
    for (int k = 0; k < 3; ++k) {
        const Point3& p = m.P(m.f[face].vtx[k]);
        t[std::size_t(k)] = cgal_ref::Point{p.x, p.y, p.z};
    }
    return t;
}

// The transfer onto the engine's quads against oracles on the (triangle) input: every face's material and
// group those of the input face nearest its centroid (either side when both are equally near), every
// corner's colour and UV the linear values at its nearest input point (within 1e-5 of their range), its
// normal the explicit normal of the nearest corner of the input triangle under it.
void CheckTransfer(RetopologyComponentData& data, double diagonal)
{
    MNMesh& input = *data.GetElementMesh(0, 0, false);
    DecorateInput(input);
    data.UpdateRetopologizedMeshAttributes(0, true, false, true, 1, true);
    const MNMesh& out = *data.GetElementMesh(2, 0, false);

    std::vector<std::array<cgal_ref::Point, 3>> all, sides[2];
    for (int j = 0; j < input.FNum(); ++j) {
        all.push_back(Triangle(input, j));
        sides[Side(input, j) - 1].push_back(Triangle(input, j));
    }
    const cgal_ref::TriangleTree tree(all), side1(sides[0]), side2(sides[1]);
    int sideFaces[2] = {0, 0};
    for (int f = 0; f < out.FNum(); ++f) {
        Point3 c(0.0f, 0.0f, 0.0f);
        for (int k = 0; k < out.f[f].deg; ++k)
            c += out.P(out.f[f].vtx[k]);
        c /= float(out.f[f].deg);
        const double d1 = std::sqrt(side1.squared_distance({c.x, c.y, c.z}));
        const double d2 = std::sqrt(side2.squared_distance({c.x, c.y, c.z}));
        const bool tie = std::fabs(d1 - d2) <= 1e-6 * diagonal;
        const int expected = d1 < d2 ? 1 : 2;
        ++sideFaces[expected - 1];
        if (!tie) {
            ASSERT_EQ(int(out.f[f].material), expected) << f;
            ASSERT_EQ(int(out.f[f].smGroup), expected) << f;
        } else {
            ASSERT_TRUE(out.f[f].material == 1 || out.f[f].material == 2) << f;
        }
    }
    EXPECT_GT(sideFaces[0], 100);
    EXPECT_GT(sideFaces[1], 100);

    float range = 0.0f;
    for (int channel : {0, 1}) {
        Point3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        const MNMap& map = *input.M(channel);
        for (int v = 0; v < map.numv; ++v)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], map.v[v][a]);
                hi[a] = std::max(hi[a], map.v[v][a]);
            }
        for (int a = 0; a < 3; ++a)
            range = std::max(range, hi[a] - lo[a]);
    }
    const MNMap* colours = out.M(0);
    const MNMap* uvs = out.MNum() > 1 ? out.M(1) : nullptr;
    const MNNormalSpec* normals = out.GetSpecifiedNormals();
    ASSERT_TRUE(colours && !colours->GetFlag(MN_DEAD));
    ASSERT_TRUE(uvs && !uvs->GetFlag(MN_DEAD));
    ASSERT_NE(normals, nullptr);
    for (int f = 0; f < out.FNum(); ++f)
        for (int k = 0; k < out.f[f].deg; ++k) {
            const Point3& p = out.P(out.f[f].vtx[k]);
            const cgal_ref::Nearest near = tree.nearest({p.x, p.y, p.z});
            const Point3 q(float(near.point[0]), float(near.point[1]), float(near.point[2]));
            ASSERT_LT((colours->v[colours->f[f].tv[k]] - Colour(q)).Length(), 1e-5f * range) << f << " " << k;
            ASSERT_LT((uvs->v[uvs->f[f].tv[k]] - Planar(q)).Length(), 1e-5f * range) << f << " " << k;
            // The nearest corner of the triangle under the corner: its vertex's normal (either of two
            // equally near corners).
            const int tri = int(near.primitive);
            float best = 1e30f;
            for (int c = 0; c < 3; ++c)
                best = std::min(best, (input.P(input.f[tri].vtx[c]) - q).Length());
            const int id = normals->Face(f).GetNormalID(k);
            ASSERT_GE(id, 0);
            bool matches = false;
            for (int c = 0; c < 3; ++c) {
                const int v = input.f[tri].vtx[c];
                if ((input.P(v) - q).Length() <= best + 1e-6f * float(diagonal))
                    matches = matches || (normals->Normal(id) - VertexNormal(input, v)).Length() < 1e-5f;
            }
            ASSERT_TRUE(matches) << f << " " << k;
        }
}

// Channel `channel` as a cylindrical map about the z axis, cut where the angle wraps: faces across the cut
// use second map vertices (u + 1) at their corners below one half.
void CutCylindricalMap(MNMesh& m, int channel)
{
    constexpr float kPi = 3.14159265f;
    m.SetMapNum(std::max(m.MNum(), channel + 1));
    m.InitMap(channel);
    MNMap& map = *m.M(channel);
    const int nv = m.VNum();
    map.setNumVerts(2 * nv);
    for (int i = 0; i < nv; ++i) {
        const float u = (std::atan2(m.P(i).y, m.P(i).x) + kPi) / (2.f * kPi);
        map.v[i] = UVVert(u, m.P(i).z, 0.f);
        map.v[nv + i] = UVVert(u + 1.f, m.P(i).z, 0.f);
    }
    for (int fi = 0; fi < m.FNum(); ++fi) {
        float lo = 2.f, hi = -1.f;
        for (int k = 0; k < m.f[fi].deg; ++k) {
            lo = std::min(lo, map.v[m.f[fi].vtx[k]].x);
            hi = std::max(hi, map.v[m.f[fi].vtx[k]].x);
        }
        for (int k = 0; k < m.f[fi].deg; ++k) {
            const int v = m.f[fi].vtx[k];
            map.f[fi].tv[k] = (hi - lo > 0.5f && map.v[v].x < 0.5f) ? nv + v : v;
        }
    }
}

// The cylindrical map (channel 2) carried onto the quads: no quad away from the axis takes values from
// both ends of the map, and the corners at one vertex share a map vertex exactly where their values agree.
void CheckCylindricalTransfer(const MNMesh& input, MNMesh out)
{
    MNMesh source(input);
    CutCylindricalMap(source, 2);
    RTK::MeshTopology topology;
    std::vector<RetopologyHelpers::FaceCornerMapping> mapping;
    RetopologyHelpers::GetMeshMappingInfo(topology, mapping, out, source);
    RetopologyComponentData::UpdateRetopologizedUVWData(out, source, topology, mapping, 2);
    ASSERT_GT(out.MNum(), 2);
    const MNMap& map = *out.M(2);
    ASSERT_FALSE(map.GetFlag(MN_DEAD));
    float radius = 0.f;
    for (int i = 0; i < source.VNum(); ++i)
        radius = std::max(radius, std::hypot(source.P(i).x, source.P(i).y));
    int straddling = 0;
    for (int f = 0; f < out.FNum(); ++f) {
        bool nearAxis = false;
        float plainLo = 3.f, plainHi = -1.f, lo = 3.f, hi = -1.f;
        for (int k = 0; k < out.f[f].deg; ++k) {
            const Point3 p = out.P(out.f[f].vtx[k]);
            nearAxis |= std::hypot(p.x, p.y) < 0.3f * radius;
            const float plain = (std::atan2(p.y, p.x) + 3.14159265f) / (2.f * 3.14159265f);
            plainLo = std::min(plainLo, plain), plainHi = std::max(plainHi, plain);
            const float u = map.v[map.f[f].tv[k]].x;
            lo = std::min(lo, u), hi = std::max(hi, u);
        }
        if (nearAxis)
            continue;
        straddling += plainHi - plainLo > 0.5f ? 1 : 0;
        // Values from one side of the cut lie within a small span; from both, across most of the map.
        ASSERT_LT(hi - lo, 0.5f) << "face " << f;
    }
    EXPECT_GT(straddling, 0); // the cut runs through the quads
    auto same = [](const UVVert& a, const UVVert& b) { return (a - b).Length() <= 1e-6f; };
    std::map<int, std::set<int>> used;
    for (int f = 0; f < out.FNum(); ++f)
        for (int k = 0; k < out.f[f].deg; ++k)
            used[out.f[f].vtx[k]].insert(map.f[f].tv[k]);
    for (const auto& [vertex, ids] : used)
        for (int a : ids)
            for (int b : ids)
                if (a < b) {
                    ASSERT_FALSE(same(map.v[a], map.v[b])) << "vertex " << vertex;
                }
}

// A copy of bunny00 as the target takes the source's cylindrical UVs corner for corner, across the cut too.
TEST(RetopologyJobs, ACopyOfBunny00TakesTheSourcesCylindricalUVs)
{
    MNMesh source = Load("bunny00");
    CutCylindricalMap(source, 2);
    MNMesh target(Load("bunny00"));
    RTK::MeshTopology topology;
    std::vector<RetopologyHelpers::FaceCornerMapping> mapping;
    RetopologyHelpers::GetMeshMappingInfo(topology, mapping, target, source);
    RetopologyComponentData::UpdateRetopologizedUVWData(target, source, topology, mapping, 2);
    const MNMap& in = *source.M(2);
    const MNMap& out = *target.M(2);
    ASSERT_FALSE(out.GetFlag(MN_DEAD));
    for (int f = 0; f < target.FNum(); ++f)
        for (int k = 0; k < 3; ++k) {
            const UVVert& expected = in.v[in.f[f].tv[k]];
            const UVVert& got = out.v[out.f[f].tv[k]];
            ASSERT_NEAR(got.x, expected.x, 1e-5f) << "face " << f << " corner " << k;
            ASSERT_NEAR(got.y, expected.y, 1e-5f) << "face " << f << " corner " << k;
        }
}

struct EngineCase {
    const char* mesh;
    int engine;
    int target;
    // The engine called directly on the same topology with the same settings, measured as below; 0: call it
    // here. Stored for Verrix on bunny00, whose direct run alone takes most of a minute (the editor's own
    // tests hold it equal to the direct calls).
    double directDistance;
    bool transfer = false; // check the attribute transfer onto the quads afterwards
};

std::string CaseName(const ::testing::TestParamInfo<EngineCase>& info)
{
    static const char* const names[] = {"verrix", "ostara", "velund"};
    return std::string(info.param.mesh) + "_" + names[info.param.engine];
}

class RetopologyJobsOnTheEditor : public ::testing::TestWithParam<EngineCase> {
};

// One element through the settings of its engine (the parameter block's defaults), a start and the 25 ms polling, and the result copied into level 2:
// quads as the engine makes them, one closed shell, and as close to the input as the engine called
// directly on the same topology with the same settings (1.25x).
TEST_P(RetopologyJobsOnTheEditor, QuadsAsCloseAsTheEngineCalledDirectly)
{
    const EngineCase c = GetParam();
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh mesh = Load(c.mesh);
    auto data = DataOf(mesh);
    ASSERT_EQ(data->GetElementCount(), 1);
    const bool* sources = kNoSources;
    switch (c.engine) {
    case 0:
        data->SetVerrixParameters(c.target, 10.0f, 1, 0.5f, 0.5f, 0.5f, false, "", 0);
        break;
    case 1:
        data->SetOstaraParameters(c.target, true, true, true, false, 30.0f, 2, true, 0);
        break;
    default:
        data->SetVelundParameters(c.target, false, true, false, 0);
        break;
    }
    Records records;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, records));
    ASSERT_EQ(records.FinishedOf(Job::Retopology), 1);
    const RetopologyEditor& editor = *data->GetRetopologyEditor(0);

    EXPECT_TRUE(editor.input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(0));
    EXPECT_EQ(data->GetEditorInputTriangleCount(0), data->GetElementMesh(0, 0, false)->FNum());

    ASSERT_TRUE(data->CopyRetopologyResult(0));
    const MNMesh& quads = *data->GetElementMesh(2, 0, false);
    const auto summary = route_summary::Summarise(quads);
    EXPECT_TRUE(summary.ClosedManifold());
    EXPECT_EQ(summary.shells, 1);
    int nonQuads = 0;
    for (int j = 0; j < quads.FNum(); ++j)
        nonQuads += quads.f[j].deg == 4 ? 0 : 1;
    if (c.engine == 1) {
        EXPECT_EQ(nonQuads, 0); // Ostara's pure-quad mode
    }

    const MNMesh& input = *data->GetElementMesh(0, 0, false);
    const double ours = Hausdorff(quads, input);
    double theirs = c.directDistance;
    if (theirs <= 0.0) {
        direct_engines::Result direct;
        switch (c.engine) {
        case 0:
            direct = direct_engines::verrix(editor.input_mesh(), editor.verrix_parameters());
            break;
        case 1:
            direct = direct_engines::ostara(editor.input_mesh(), editor.ostara_parameters());
            break;
        default:
            direct = direct_engines::velund(editor.input_mesh(), editor.velund_parameters());
            break;
        }
        ASSERT_TRUE(direct.error.empty()) << direct.error;
        theirs = Hausdorff(FromDirect(direct), input);
    }
    EXPECT_LE(ours, 1.25 * theirs + 1e-6);
    std::printf("%s engine %d: %d faces (%d not quads), distance %.5f against %.5f called directly\n", c.mesh,
                c.engine, quads.FNum(), nonQuads, ours, theirs);

    // The same sources again: nothing to recompute, no new cross field.
    const int crossFields = records.FinishedOf(Job::CrossField);
    EXPECT_EQ(crossFields, 1);
    Records again;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, again));
    EXPECT_EQ(again.FinishedOf(Job::CrossField), 0);
    EXPECT_EQ(again.FinishedOf(Job::Retopology), 0);

    if (c.transfer) {
        const cgal_ref::Surface surface = route_cgal::ToSurface(input);
        CheckTransfer(*data, surface.diagonal());
        CheckCylindricalTransfer(input, *data->GetElementMesh(2, 0, false));
    } else {
        // Engines 1 and 2 keep no input attributes: the driver passes transfer false.
        const MNMesh before = quads;
        data->UpdateRetopologizedMeshAttributes(0, false, true, true, 1, true);
        EXPECT_TRUE(*data->GetElementMesh(2, 0, false) == before);
    }
    RTK::Message::set_print_callback({});
}

INSTANTIATE_TEST_SUITE_P(Meshes, RetopologyJobsOnTheEditor,
                         ::testing::Values(EngineCase{"fandisk", 0, 1000, 0.0}, EngineCase{"fandisk", 1, 1000, 0.0},
                                           EngineCase{"fandisk", 2, 1000, 0.0}, EngineCase{"bunny00", 0, 2000, 0.01997, true},
                                           EngineCase{"bunny00", 1, 2000, 0.0}, EngineCase{"bunny00", 2, 2000, 0.0}),
                         CaseName);

// Fandisk with the angle source and the smoothing groups of 32 face classes: switching the groups off
// leaves a smaller, still non-empty hard-edge set. The flag call alone would not change (true both times):
// only the double call makes the editor compute a new cross field (Verrix, whose map takes the hard edges
// as feature curves).
TEST(RetopologyJobs, AChangedHardEdgeSetGivesANewCrossFieldAnUnchangedOneNone)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    MNMesh mesh = Load("fandisk");
    for (int j = 0; j < mesh.FNum(); ++j)
        mesh.f[j].smGroup = 1u << (j % 32);
    auto data = DataOf(mesh);
    data->SetVerrixParameters(1000, 10.0f, 1, 0.5f, 0.5f, 0.5f, false, "", 0);
    data->SetHardEdgeAngle(30.0f);
    bool sources[7] = {false, false, false, false, false, false, true};

    Records first;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, first));
    EXPECT_EQ(first.FinishedOf(Job::CrossField), 1);
    EXPECT_EQ(first.FinishedOf(Job::Retopology), 1);
    // The editor's hard edges are exactly the angle list's pairs.
    const std::pair<int, int>* lists[7];
    unsigned counts[7];
    data->GetHardEdgeVertexPairLists(lists, counts, -1, 0);
    const RTK::MeshTopology::EdgeSet angleEdges(lists[6], lists[6] + counts[6]);
    EXPECT_EQ(data->GetRetopologyEditor(0)->input_mesh().hard_edges(), angleEdges);
    const std::size_t angleOnly = angleEdges.size();
    ASSERT_GT(angleOnly, 0u);
    EXPECT_TRUE(data->UsesHardEdges(0));

    // The angle edges and the group borders: a different, larger set.
    sources[0] = true;
    ASSERT_TRUE(data->StartRetopology({}, sources, -1, 0));
    EXPECT_GT(data->GetRetopologyEditor(0)->input_mesh().hard_edges().size(), angleOnly);
    EXPECT_TRUE(data->GetRetopologyEditor(0)->jobs().state(Job::CrossField).dirty);
    data->AbortRetopology(0);

    // Back to the angle source alone: a different set again, then the same one twice.
    sources[0] = false;
    Records second;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, second));
    EXPECT_EQ(second.FinishedOf(Job::CrossField), 1);
    EXPECT_EQ(second.FinishedOf(Job::Retopology), 1);
    Records third;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, third));
    EXPECT_EQ(third.FinishedOf(Job::CrossField), 0);
    EXPECT_FALSE(data->GetRetopologyEditor(0)->jobs().state(Job::CrossField).dirty);
    RTK::Message::set_print_callback({});
}

} // namespace
