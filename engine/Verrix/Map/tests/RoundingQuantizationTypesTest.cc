// Quantization types 1, 3 and 4 on the layouts that the rounding builds inside the map computation (import,
// curvature estimate, cross field, map with target 1000 and tolerance 100, the rounding's quantization type
// set before the commit): the quantized layout keeps opposite sides equal, nothing negative and singular
// nodes apart (every edge chain positive under 3 and 4); the commit leaves an integer-grid map, and the
// exported quad mesh is one closed manifold piece with the input's Euler characteristic and irregular
// vertices at the map's cones. Types 5 to 10 end the commit with code 1; their problems, built on the
// rounding's layout, have the variables of their kind and patch rows that type 0's lengths satisfy, and
// type 10's start point satisfies its rows.
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Rounding/QuantizationProblem.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"

#include "../../IGM/tests/LoopLayouts.hh"

#include "MapTestSetup.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using LayoutHook = std::function<void(IGM::MappedTMesh&, IGM::DifferentialRounding&)>;

// One map computation with the rounding's quantization type set before the commit.
struct TypedMap
{
    Verrix::WorkMeshPtr owner;
    Verrix::Outcome outcome;
    int chi = 0;
};

::testing::AssertionResult compute_typed_map(const char* _mesh, int _type, const LayoutHook& _hook, TypedMap& _run)
{
    Verrix::Import::TriangleMesh imp;
    if (!imp.setup(testdata::mesh_path(_mesh).c_str()).ok())
        return ::testing::AssertionFailure() << "import failed";
    _run.owner.reset(imp.release());
    Verrix::WorkMesh& w = Verrix::work_mesh_of(_run.owner.modify());
    _run.chi = int(w.mesh.n_vertices()) - int(w.mesh.n_edges()) + int(w.mesh.n_faces());
    const ::testing::AssertionResult field = Verrix::test::compute_cross_field(_run.owner.modify());
    if (!field)
        return field;
    // The map data is put into the work mesh's slot before the operation checks it out, so that the
    // rounding inside the computation takes the type and reports its layout.
    Verrix::Map::Data* data = new Verrix::Map::Data(w);
    w.map_data = data;
    IGM::DifferentialRounding& rounding = data->parametrization().rounding();
    rounding.quantization_type = _type;
    rounding.layout_quantized = [&](IGM::MappedTMesh& _t) { _hook(_t, rounding); };
    {
        Verrix::Map::Compute map(_run.owner.modify());
        if (!map.prepare().ok() || !map.set_target_face_number(1000).ok() || !map.set_target_face_number_tolerance(100).ok())
            return ::testing::AssertionFailure() << "map set-up failed";
        _run.outcome = map.commit();
    }
    if (w.map_data)
        w.map_data->parametrization().rounding().layout_quantized = nullptr;
    return ::testing::AssertionSuccess();
}

double off_integer(double _x) { return std::abs(_x - std::round(_x)); }

// The integer-grid map checks of the committed map, and the exported quad mesh.
void expect_integer_grid_map_and_quads(TypedMap& _run)
{
    const Verrix::WorkMesh& w = Verrix::work_mesh_of(_run.owner.query());
    ASSERT_NE(w.map_data, nullptr);
    const IGM::DifferentialRounding& r = w.map_data->parametrization().rounding();
    const IGM::TriMesh& d = r.decimated_mesh();
    double worst_translation = 0.0;
    for (IGM::EH e : d.edges())
        if (!d.is_boundary(e)) {
            const IGM::TransitionFunction t = IGM::edge_uv_transition(d, r.uv, e);
            worst_translation = std::max({worst_translation, off_integer(t.tu), off_integer(t.tv)});
        }
    EXPECT_LE(worst_translation, 1e-4);
    std::unique_ptr<IGM::Map> map(w.map_data->make_map(1));
    ASSERT_NE(map, nullptr);
    int defect_sum = 0;
    double worst_quarter = 0.0, worst_corner = 0.0;
    std::map<int, int> cones;
    for (IGM::VH v : map->mesh().vertices()) {
        const double quarters = map->uv_angle_sum(v) / (M_PI / 2.0);
        const int q = int(std::lround(quarters));
        worst_quarter = std::max(worst_quarter, std::abs(quarters - q));
        defect_sum += 4 - q;
        if (q == 4)
            continue;
        ++cones[q];
        for (IGM::HH h : map->mesh().vih_range(v))
            if (map->mesh().face_handle(h).is_valid()) {
                IGM::Vec2 p;
                map->uv(p, h);
                worst_corner = std::max({worst_corner, off_integer(p[0]), off_integer(p[1])});
            }
    }
    EXPECT_LE(worst_quarter, 1e-6);
    EXPECT_EQ(defect_sum, 4 * _run.chi);
    EXPECT_LE(worst_corner, 1e-9);

    Verrix::Export::QuadMesh quads(_run.owner.query());
    const Verrix::Outcome extracted = quads.extract();
    ASSERT_TRUE(extracted.ok()) << extracted.error_message();
    Verrix::ArrayT<double> coords;
    Verrix::ArrayT<int> indices;
    ASSERT_TRUE(quads.vertex_positions(coords).ok());
    ASSERT_TRUE(quads.quad_indices(indices).ok());
    using Out = OpenMesh::PolyMesh_ArrayKernelT<>;
    Out out;
    for (std::size_t v = 0; v < coords.size() / 3; ++v)
        out.add_vertex(Out::Point(coords[3 * v], coords[3 * v + 1], coords[3 * v + 2]));
    for (std::size_t q = 0; q < indices.size() / 4; ++q) {
        std::vector<Out::VertexHandle> corners;
        for (int j = 0; j < 4; ++j)
            corners.push_back(Out::VertexHandle(indices[4 * q + std::size_t(j)]));
        ASSERT_TRUE(out.add_face(corners).is_valid()) << "quad " << q << " is not manifold";
    }
    for (auto e : out.edges())
        ASSERT_FALSE(out.is_boundary(e));
    std::vector<int> seen(out.n_vertices(), 0);
    std::vector<Out::VertexHandle> front {Out::VertexHandle(0)};
    seen[0] = 1;
    std::size_t reached = 1;
    while (!front.empty()) {
        const auto v = front.back();
        front.pop_back();
        for (auto u : out.vv_range(v))
            if (!seen[std::size_t(u.idx())]) {
                seen[std::size_t(u.idx())] = 1;
                ++reached;
                front.push_back(u);
            }
    }
    EXPECT_EQ(reached, out.n_vertices()) << "more than one piece";
    EXPECT_EQ(int(out.n_vertices()) - int(out.n_edges()) + int(out.n_faces()), _run.chi);
    std::map<int, int> irregular;
    for (auto v : out.vertices())
        if (out.valence(v) != 4)
            ++irregular[int(out.valence(v))];
    EXPECT_EQ(irregular, cones);
    std::printf("    map: %zu quads, %d cone vertices\n", indices.size() / 4, [&] {
        int n = 0;
        for (const auto& [q, k] : cones)
            n += k;
        return n;
    }());
}

// The runs of types 1, 3 and 4 kept in the suite (sphere966's type 3, which commits after 15 s, and the slow
// refusals are measured outside the suite). Type 1 divides the real lengths by the stop angle (45) and
// collapses the zero-length edges of that coarse layout, which needs the mesh paths the patch mesh writes.
// On oblong the plain wide-loop searches of type 3 outgrow their piece budget; the insertion runs again with
// searches that drop dominated pieces and commits.
struct TypeRow
{
    const char* mesh;
    int type;
    bool commits;
};

class RoundingQuantizationType : public ::testing::TestWithParam<TypeRow>
{
};

TEST_P(RoundingQuantizationType, CommitsAnIntegerGridMapOrRefusesWithCodeOne)
{
    const TypeRow row = GetParam();
    int seen = 0;
    TypedMap run;
    const LayoutHook hook = [&](IGM::MappedTMesh& _t, IGM::DifferentialRounding&) {
        ++seen;
        EXPECT_EQ(IGM::test::unequal_patches(_t), 0);
        int negative = 0, live = 0;
        for (int e = 0; e < _t.n_edges(); ++e)
            if (!_t.deleted(e)) {
                ++live;
                negative += _t.integer_length(e) < 0;
            }
        EXPECT_EQ(negative, 0);
        EXPECT_GT(live, 0);
        EXPECT_TRUE(_t.nodes_separated());
        if (row.type != 1) {
            EXPECT_TRUE(_t.edge_chains_positive());
        }
        std::printf("%s type %d: %d patches, %d live edges, %d quads\n", row.mesh, row.type, _t.n_faces(), live,
                    int(_t.integer_area()));
    };
    ASSERT_TRUE(compute_typed_map(row.mesh, row.type, hook, run));
    std::printf("%s type %d: commit %s\n", row.mesh, row.type, run.outcome.ok() ? "ok" : run.outcome.error_message());
    if (!row.commits) {
        EXPECT_FALSE(run.outcome.ok());
        EXPECT_EQ(run.outcome.error_index(), 1);
        EXPECT_EQ(seen, 0); // the quantization itself refused
        return;
    }
    ASSERT_TRUE(run.outcome.ok()) << run.outcome.error_message();
    EXPECT_EQ(seen, 1);
    expect_integer_grid_map_and_quads(run);
}

std::string type_row_name(const ::testing::TestParamInfo<TypeRow>& _info)
{
    return std::string(_info.param.mesh) + "_type" + std::to_string(_info.param.type);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundingQuantizationType,
                         ::testing::Values(TypeRow {"pipe", 1, true}, TypeRow {"eight", 1, true}, TypeRow {"pipe", 3, true},
                                           TypeRow {"pipe", 4, true}, TypeRow {"eight", 3, true}, TypeRow {"eight", 4, true},
                                           TypeRow {"fandisk", 1, true}, TypeRow {"fandisk", 3, true},
                                           TypeRow {"oblong", 3, true}),
                         type_row_name);

class RoundingQuantizationTypes : public ::testing::TestWithParam<const char*>
{
};

// What the problem of one type showed on the rounding's layout.
struct ProblemSeen
{
    int variables = -1, expected = -2;
    bool patch_rows_hold = false, one_sided_breaks = true, start_holds = true;
};

TEST_P(RoundingQuantizationTypes, ProblemTypesBuildTheirProblemsAndFail)
{
    // The commits with the problem types (each type on one mesh) fail with code 1.
    const std::map<std::string, std::vector<int>> own = {
        {"sphere966", {5}}, {"pipe", {6, 10}}, {"eight", {7}}, {"elephant", {8}}, {"fandisk", {9}}};
    for (int type : own.at(GetParam())) {
        TypedMap run;
        int seen = 0;
        ASSERT_TRUE(compute_typed_map(GetParam(), type, [&](IGM::MappedTMesh&, IGM::DifferentialRounding&) { ++seen; }, run));
        EXPECT_FALSE(run.outcome.ok()) << "type " << type;
        EXPECT_EQ(run.outcome.error_index(), 1) << run.outcome.error_message();
        EXPECT_EQ(seen, 0);
    }
    // On the layout that type 0 quantized: types 5 to 9, each from those lengths (put back afterwards),
    // then type 10, which refines the layout; the commit's later stages are not looked at.
    std::map<int, ProblemSeen> seen;
    const LayoutHook hook = [&](IGM::MappedTMesh& _t, IGM::DifferentialRounding& _rounding) {
        std::vector<int> type0;
        for (int e = 0; e < _t.n_edges(); ++e)
            type0.push_back(_t.integer_length(e));
        const int mode = _t.check_mode();
        for (int type = 5; type <= 10; ++type) {
            ProblemSeen& s = seen[type];
            IGM::Quantization q(_t, false);
            q.stop_angle = _rounding.stop_angle;
            q.chain_length = _rounding.chain_length;
            q.length_offset = _rounding.length_offset;
            q.problem_set_up = [&](IGM::QuantizationProblem& _p, const std::vector<int>& _map) {
                s.variables = _p.variable_count();
                const int n = int(_p.targets.size()), P = int(_p.patches.size()), L = int(_p.chains.size());
                int G = 0, m = 0;
                std::vector<IGM::MergeGroup>* groups = nullptr;
                if (auto* a = dynamic_cast<IGM::MinimalLayoutProblem*>(&_p))
                    groups = &a->merge_groups;
                if (auto* b = dynamic_cast<IGM::MinimalLayoutSoftProblem*>(&_p))
                    groups = &b->merge_groups;
                if (groups) {
                    G = int(groups->size());
                    for (const IGM::MergeGroup& g : *groups)
                        m += int(g.paths.size());
                }
                s.expected = type <= 6 ? n + 3 * G + m : type <= 8 ? n : type == 9 ? n + L + m : n + 9 * P;
                if (type == 10) {
                    for (size_t k = 0; k < _p.constraints.size(); ++k) {
                        TAVIS::LinearConstraint& r = _p.constraints[k];
                        if (r.type() != TAVIS::NConstraintInterface::GREATER_EQUAL && !r.is_satisfied(_p.start_point.data())) {
                            s.start_holds = false;
                        }
                    }
                    return;
                }
                std::vector<double> x(std::size_t(_p.variable_count()), 0.0);
                for (int e = 0; e < _t.n_edges(); ++e)
                    if (_map[std::size_t(e)] >= 0)
                        x[std::size_t(_map[std::size_t(e)])] = type0[std::size_t(e)];
                s.patch_rows_hold = true;
                for (TAVIS::LinearConstraint& r : _p.constraints)
                    if (r.type() == TAVIS::NConstraintInterface::EQUAL)
                        s.patch_rows_hold &= r.is_satisfied(x.data());
                for (const auto& patch : _p.patches)
                    for (int k = 0; k < 2; ++k) {
                        const std::int64_t v = patch[std::size_t(k)].front();
                        if (std::count(patch[std::size_t(k + 2)].begin(), patch[std::size_t(k + 2)].end(), v) ||
                            std::count(patch[std::size_t(k)].begin(), patch[std::size_t(k)].end(), v) > 1)
                            continue;
                        std::vector<double> y = x;
                        y[std::size_t(v)] += 1.0;
                        bool all = true;
                        for (TAVIS::LinearConstraint& r : _p.constraints)
                            if (r.type() == TAVIS::NConstraintInterface::EQUAL)
                                all &= r.is_satisfied(y.data());
                        s.one_sided_breaks &= !all;
                    }
            };
            // Type 10 refines the sides and starts its greedy lengths from the lengths it finds, which the
            // refinement splits without keeping opposite sides equal: it starts from 0, as on a fresh layout.
            if (type == 10)
                for (int e = 0; e < _t.n_edges(); ++e)
                    _t.set_integer_length(e, 0);
            IGM::DifferentialRounding::Splitter splitter(_rounding);
            testing::internal::CaptureStderr();
            try {
                q.quantize(type, _rounding.scale, FLT_MAX, &splitter);
                ADD_FAILURE() << "type " << type << ": no error";
            } catch (const IGM::Error& e) {
                EXPECT_EQ(e.code, 1) << "type " << type;
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "IGM::Quantization: quantization type " + std::to_string(type) + " is not available\n");
            // (Type 10 adds the edges of its refinement; the lengths of the others go back.)
            for (int e = 0; e < int(type0.size()); ++e)
                _t.set_integer_length(e, type0[std::size_t(e)]);
            _t.set_check_mode(mode);
        }
    };
    TypedMap run;
    ASSERT_TRUE(compute_typed_map(GetParam(), 0, hook, run));
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [type, s] : seen) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::printf("%s type %d: %d variables\n", GetParam(), type, s.variables);
        EXPECT_EQ(s.variables, s.expected);
        if (type < 10) {
            EXPECT_TRUE(s.patch_rows_hold);
            EXPECT_TRUE(s.one_sided_breaks);
        } else {
            EXPECT_TRUE(s.start_holds);
        }
    }
}

// bunny00's layout takes minutes here (its type-10 greedy start alone); the map runner measures it.
INSTANTIATE_TEST_SUITE_P(Meshes, RoundingQuantizationTypes,
                         ::testing::Values("sphere966", "pipe", "eight", "elephant", "fandisk"));

} // namespace
