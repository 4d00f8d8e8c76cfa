// The map operation through the exported interface (the shared library alone): defaults, the transaction
// rules and every setter's checks.
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

using Verrix::Outcome;

// Does two jobs in these tests: an argument that every real-valued setter must refuse, and, in the
// stored column of SetterChecks, the marker for "value unchanged".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Loads a test mesh and hands its ownership to a heap-held WorkMeshPtr, so a test can keep it in a
// local or, like the fixture, move it into a static. The checks are EXPECT because gtest's ASSERT
// macros need a function returning void; a failed load is therefore reported here, but the
// function still runs on to release().
std::unique_ptr<Verrix::WorkMeshPtr> import(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    return std::make_unique<Verrix::WorkMeshPtr>(imp.release());
}

// Checks the getters alone, so it serves before prepare, right after it and after cancel. The
// three edge measures describe one setting: with n = 4 edges, 1 - cos(pi/4) = 0.2929 is the
// deviation and sin(pi/4) = 0.7071 the length. Length and number are compared with a tolerance,
// the other values exactly.
void expect_defaults(const Verrix::Map::Compute& _c)
{
    EXPECT_EQ(_c.adaptivity(), 1.0);
    EXPECT_EQ(_c.anisotropy(), 0.75);
    EXPECT_EQ(_c.target_edge_deviation(), 0.2928932188134524);
    EXPECT_NEAR(_c.target_edge_length(), 0.7071067811865476, 1e-15);
    EXPECT_NEAR(_c.target_edge_number(), 4.0, 1e-12);
    EXPECT_EQ(_c.target_edge_length_across_curve_edges(), -1.0);
    EXPECT_EQ(_c.target_face_number(), 0);
    EXPECT_EQ(_c.target_face_number_tolerance(), -1);
    EXPECT_FALSE(_c.mesh_changed());
    EXPECT_FALSE(_c.cross_field_changed());
}

// fandisk with its cross field, shared by the tests of this file (the cross field takes a while).
class MapOperation : public ::testing::Test
{
protected:
    // gtest runs this once, before the first test of the fixture. The mesh goes into a raw static
    // pointer, so TearDownTestSuite has to delete it.
    static void SetUpTestSuite()
    {
        mesh_ = import("fandisk").release();
        Verrix::CrossField::Compute cf(mesh_->modify());
        ASSERT_TRUE(cf.prepare().ok());
        ASSERT_TRUE(cf.commit().ok());
    }
    static void TearDownTestSuite()
    {
        delete mesh_;
        mesh_ = nullptr;
    }
    // All fixture tests work on this one mesh, so a test that prepares must cancel before it ends,
    // or the next prepare finds the mesh locked. None of them may commit a map either: a committed
    // map stays on the mesh, and a later prepare would take over its settings instead of the
    // defaults.
    Verrix::IWorkMesh& mesh() { return mesh_->modify(); }

    static Verrix::WorkMeshPtr* mesh_;
};

Verrix::WorkMeshPtr* MapOperation::mesh_ = nullptr;

// Uses a suite name of its own because gtest does not allow TEST and TEST_F under one name, and a
// mesh of its own because the fixture's already has a cross field.
TEST(MapOperationBare, PrepareNeedsACrossFieldAndAnUnlockedMesh)
{
    auto owner = import("fandisk");
    Verrix::WorkMeshPtr& mesh = *owner;
    Verrix::Map::Compute c(mesh.modify());
    expect_defaults(c);
    EXPECT_EQ(c.prepare(), Outcome::CROSS_FIELD_MISSING);
    // The second call must give the same code again: had the failed first prepare kept the lock,
    // this one would report WORK_MESH_LOCK_FAILED instead.
    EXPECT_EQ(c.prepare().error_message(), std::string("Cross field is missing"));
    EXPECT_FALSE(c.active());
    EXPECT_FALSE(mesh.query().locked());

    // A locked mesh (held by another operation) with a cross field: 50.
    Verrix::CrossField::Compute cf(mesh.modify());
    ASSERT_TRUE(cf.prepare().ok());
    ASSERT_TRUE(cf.commit().ok());
    // This prepare also shows that the cross field's commit released its lock. From here on,
    // holder owns the lock and c is the operation that gets turned away.
    Verrix::Map::Compute holder(mesh.modify());
    ASSERT_TRUE(holder.prepare().ok());
    EXPECT_EQ(c.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_FALSE(c.active());
    // An operation that did not lock the mesh never unlocks it, not even by cancel or destruction.
    c.cancel();
    EXPECT_TRUE(mesh.query().locked());
    { Verrix::Map::Compute idle(mesh.modify()); }
    EXPECT_TRUE(mesh.query().locked());
    // The lock goes only now, with the cancel of the operation that took it.
    holder.cancel();
    EXPECT_FALSE(mesh.query().locked());
}

TEST_F(MapOperation, SettersNeedAnActiveOperation)
{
    Verrix::Map::Compute c(mesh());
    // Wraps each call without arguments so that one loop can check code and message for all of
    // them. Commit is in the list too, since it needs an active operation just as the setters do.
    // The index printed on failure is the position in this list.
    const std::function<Outcome()> setters[] = {
        [&] { return c.set_adaptivity(0.5); },
        [&] { return c.set_anisotropy(0.5); },
        [&] { return c.set_target_edge_deviation(0.5); },
        [&] { return c.set_target_edge_length(0.5); },
        [&] { return c.set_target_edge_number(5.0); },
        [&] { return c.set_target_edge_length_across_curve_edges(0.5); },
        [&] { return c.set_face_target_edge_length_scales(0, 2.0, 2.0); },
        [&] { return c.set_target_face_number(100); },
        [&] { return c.set_target_face_number_tolerance(5); },
        [&] { return c.set_vertex_fixed(0, true); },
        [&] { return c.set_adaptivity(kNaN); }, // 55 before the argument is looked at
        [&] { return c.commit(); },
    };
    for (std::size_t i = 0; i < std::size(setters); ++i) {
        const Outcome o = setters[i]();
        EXPECT_EQ(o, Outcome::OPERATION_INACTIVE) << i;
        EXPECT_EQ(o.error_message(), std::string("Acccessing an inactive operation, call preprare() first")) << i;
    }
    // The refused calls carried values other than the defaults, such as adaptivity 0.5, so a
    // setter that stored its value before checking the state would show up here.
    expect_defaults(c);
    EXPECT_FALSE(c.vertex_fixed(0));
}

TEST_F(MapOperation, PrepareTwiceFailsAndCancelRestoresDefaults)
{
    Verrix::Map::Compute c(mesh());
    ASSERT_TRUE(c.prepare().ok());
    EXPECT_TRUE(c.active());
    EXPECT_TRUE(mesh().locked());
    // The operation's own lock counts as well: a second prepare is refused like one from a
    // stranger, and the refusal must not end the running operation.
    EXPECT_EQ(c.prepare(), Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_TRUE(c.active());
    expect_defaults(c);
    // 0.25 differs from the default of 1, so the last check can tell whether cancel really dropped
    // the setting.
    ASSERT_TRUE(c.set_adaptivity(0.25).ok());
    c.cancel();
    EXPECT_FALSE(c.active());
    EXPECT_FALSE(mesh().locked());
    expect_defaults(c);
}

// Each setter's accepted and refused values: the code, and whether the stored value changed.
TEST_F(MapOperation, SetterChecks)
{
    Verrix::Map::Compute c(mesh());
    ASSERT_TRUE(c.prepare().ok());
    // The mesh's lower bound for lengths. The edge length setters refuse the ratio itself, while
    // the face scales accept it.
    const double ratio = mesh().ratio();
    ASSERT_GT(ratio, 0.0);

    // One setter call and the getter to read afterwards. The getter may belong to another measure:
    // setting length 1 is checked through the number, which must then read 2.
    struct RealCase
    {
        const char* name;
        std::function<Outcome(double)> set;
        std::function<double()> get;
        double value;
        Outcome::ErrorIndex code;
        double stored; // the getter afterwards (NaN: unchanged)
    };
    // The cases share one operation and run in order, each starting from what the last accepted
    // one left. Adaptivity goes to 0 before it is set to 1, and length 0.6 (deviation 1 - 0.8 =
    // 0.2) comes before number 2, so that the expected deviation of 1 is a real change.
    const RealCase cases[] = {
        {"adaptivity 0", [&](double x) { return c.set_adaptivity(x); }, [&] { return c.adaptivity(); }, 0.0,
         Outcome::SUCCESS, 0.0},
        {"adaptivity 1", [&](double x) { return c.set_adaptivity(x); }, [&] { return c.adaptivity(); }, 1.0,
         Outcome::SUCCESS, 1.0},
        {"adaptivity -0.1", [&](double x) { return c.set_adaptivity(x); }, [&] { return c.adaptivity(); }, -0.1,
         Outcome::MAP_ADAPTIVITY_INVALID, kNaN},
        {"adaptivity 1.1", [&](double x) { return c.set_adaptivity(x); }, [&] { return c.adaptivity(); }, 1.1,
         Outcome::MAP_ADAPTIVITY_INVALID, kNaN},
        {"anisotropy 0", [&](double x) { return c.set_anisotropy(x); }, [&] { return c.anisotropy(); }, 0.0,
         Outcome::SUCCESS, 0.0},
        {"anisotropy 2", [&](double x) { return c.set_anisotropy(x); }, [&] { return c.anisotropy(); }, 2.0,
         Outcome::MAP_ANISOTROPY_INVALID, kNaN},
        {"deviation 1", [&](double x) { return c.set_target_edge_deviation(x); },
         [&] { return c.target_edge_deviation(); }, 1.0, Outcome::SUCCESS, 1.0},
        {"deviation 0", [&](double x) { return c.set_target_edge_deviation(x); },
         [&] { return c.target_edge_deviation(); }, 0.0, Outcome::MAP_TARGET_EDGE_DEVIATION_INVALID, kNaN},
        {"deviation 1.01", [&](double x) { return c.set_target_edge_deviation(x); },
         [&] { return c.target_edge_deviation(); }, 1.01, Outcome::MAP_TARGET_EDGE_DEVIATION_INVALID, kNaN},
        // A length of 1 stores d = 1: the number reads 2 and the deviation 1.
        {"length 1", [&](double x) { return c.set_target_edge_length(x); }, [&] { return c.target_edge_number(); },
         1.0, Outcome::SUCCESS, 2.0},
        {"length ratio", [&](double x) { return c.set_target_edge_length(x); },
         [&] { return c.target_edge_length(); }, ratio, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID, kNaN},
        {"length 1.5", [&](double x) { return c.set_target_edge_length(x); },
         [&] { return c.target_edge_length(); }, 1.5, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID, kNaN},
        {"length 0.6", [&](double x) { return c.set_target_edge_length(x); },
         [&] { return c.target_edge_length(); }, 0.6, Outcome::SUCCESS, 0.6},
        {"number 2", [&](double x) { return c.set_target_edge_number(x); },
         [&] { return c.target_edge_deviation(); }, 2.0, Outcome::SUCCESS, 1.0},
        {"number 1.999", [&](double x) { return c.set_target_edge_number(x); },
         [&] { return c.target_edge_number(); }, 1.999, Outcome::MAP_TARGET_EDGE_NUMBER_INVALID, kNaN},
        {"number 6", [&](double x) { return c.set_target_edge_number(x); }, [&] { return c.target_edge_number(); },
         6.0, Outcome::SUCCESS, 6.0},
        {"across -1", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         [&] { return c.target_edge_length_across_curve_edges(); }, -1.0, Outcome::SUCCESS, -1.0},
        {"across -0.5", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         [&] { return c.target_edge_length_across_curve_edges(); }, -0.5, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID,
         kNaN},
        {"across ratio", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         [&] { return c.target_edge_length_across_curve_edges(); }, ratio, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID,
         kNaN},
        {"across 0.3", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         [&] { return c.target_edge_length_across_curve_edges(); }, 0.3, Outcome::SUCCESS, 0.3},
        {"across 1.2", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         [&] { return c.target_edge_length_across_curve_edges(); }, 1.2, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID,
         kNaN},
    };
    for (const RealCase& k : cases) {
        // Read before the call, as a refused value is compared with whatever the earlier cases
        // left, not with the default.
        const double before = k.get();
        const Outcome o = k.set(k.value);
        EXPECT_EQ(o, k.code) << k.name;
        // The marker has to be tested with isnan, because NaN compares unequal even to itself.
        if (std::isnan(k.stored))
            EXPECT_EQ(k.get(), before) << k.name << ": a refused value changes nothing";
        else
            EXPECT_NEAR(k.get(), k.stored, 1e-12) << k.name;
    }

    // NaN and infinities are refused with each setter's range code and change nothing.
    struct NanCase
    {
        const char* name;
        std::function<Outcome(double)> set;
        Outcome::ErrorIndex code;
    };
    // The scale cases use the valid face 0 and a good 1.0 for the other direction, so the refusal
    // can only come from x. NaN needs its own cases because any ordered comparison with it is
    // false, so a check written as "refuse if below or above" would let it pass.
    const NanCase nan_cases[] = {
        {"adaptivity", [&](double x) { return c.set_adaptivity(x); }, Outcome::MAP_ADAPTIVITY_INVALID},
        {"anisotropy", [&](double x) { return c.set_anisotropy(x); }, Outcome::MAP_ANISOTROPY_INVALID},
        {"deviation", [&](double x) { return c.set_target_edge_deviation(x); },
         Outcome::MAP_TARGET_EDGE_DEVIATION_INVALID},
        {"length", [&](double x) { return c.set_target_edge_length(x); }, Outcome::MAP_TARGET_EDGE_LENGTH_INVALID},
        {"number", [&](double x) { return c.set_target_edge_number(x); }, Outcome::MAP_TARGET_EDGE_NUMBER_INVALID},
        {"across", [&](double x) { return c.set_target_edge_length_across_curve_edges(x); },
         Outcome::MAP_TARGET_EDGE_LENGTH_INVALID},
        {"scale u", [&](double x) { return c.set_face_target_edge_length_scales(0, x, 1.0); },
         Outcome::MAP_TARGET_EDGE_LENGTH_INVALID},
        {"scale v", [&](double x) { return c.set_face_target_edge_length_scales(0, 1.0, x); },
         Outcome::MAP_TARGET_EDGE_LENGTH_INVALID},
    };
    // Length and number are left out because they follow from the deviation. By now the values are
    // 1, 0, about 0.134 (from number 6: 1 - cos(pi/6)) and 0.3.
    const double snapshot[] = {c.adaptivity(), c.anisotropy(), c.target_edge_deviation(),
                               c.target_edge_length_across_curve_edges()};
    for (const NanCase& k : nan_cases)
        for (double x : {kNaN, kInf, -kInf})
            EXPECT_EQ(k.set(x), k.code) << k.name << " " << x;
    EXPECT_EQ(c.adaptivity(), snapshot[0]);
    EXPECT_EQ(c.anisotropy(), snapshot[1]);
    EXPECT_EQ(c.target_edge_deviation(), snapshot[2]);
    EXPECT_EQ(c.target_edge_length_across_curve_edges(), snapshot[3]);

    // Face scales: the face index first (51), then the smaller scale against the ratio (non-strict).
    const int faces = int(mesh().face_number());
    EXPECT_EQ(c.set_face_target_edge_length_scales(-1, 1.0, 1.0), Outcome::WORK_MESH_VERTEX_INDEX_INVALID);
    // Both arguments are bad here, and the index code must win. Valid faces run from 0 to faces -
    // 1, and a bad face shares the code of a bad vertex index.
    EXPECT_EQ(c.set_face_target_edge_length_scales(faces, kNaN, 1.0), Outcome::WORK_MESH_VERTEX_INDEX_INVALID);
    // Passes at both ends: the smaller scale equals the ratio exactly, and 5.0 shows that scales,
    // unlike the edge lengths, may exceed 1.
    EXPECT_EQ(c.set_face_target_edge_length_scales(faces - 1, ratio, 5.0), Outcome::SUCCESS);
    EXPECT_EQ(c.set_face_target_edge_length_scales(0, 5.0, ratio * 0.99), Outcome::MAP_TARGET_EDGE_LENGTH_INVALID);

    // Integers.
    EXPECT_EQ(c.set_target_face_number(0), Outcome::SUCCESS);
    // Zero, the default, is the smallest face number accepted; for the tolerance below it is -1.
    EXPECT_EQ(c.set_target_face_number(-1), Outcome::MAP_TARGET_FACE_NUMBER_INVALID);
    EXPECT_EQ(c.set_target_face_number(700), Outcome::SUCCESS);
    EXPECT_EQ(c.target_face_number(), 700);
    EXPECT_EQ(c.set_target_face_number_tolerance(-1), Outcome::SUCCESS);
    EXPECT_EQ(c.set_target_face_number_tolerance(-2), Outcome::MAP_TARGET_FACE_NUMBER_TOLERANCE_INVALID);
    // The refused -2 must leave the -1 set just before it.
    EXPECT_EQ(c.target_face_number_tolerance(), -1);
    c.cancel();
}

TEST_F(MapOperation, FixedVertices)
{
    Verrix::Map::Compute c(mesh());
    // A vertex that is not there reads as not fixed: no error leaves the exported getter.
    EXPECT_FALSE(c.vertex_fixed(-1));
    ASSERT_TRUE(c.prepare().ok());
    const int n = int(mesh().vertex_number());
    // n is one past the last vertex, the nearest index that must be refused.
    for (int bad : {-1, n, n + 100})
        EXPECT_EQ(c.set_vertex_fixed(bad, true), Outcome::WORK_MESH_VERTEX_INDEX_INVALID) << bad;
    // Asks again with data present; the -1 above was read before prepare, when there was none.
    EXPECT_FALSE(c.vertex_fixed(n));

    // A plain vertex follows the flag (fandisk has no feature corners without curves).
    const int plain = 7;
    // A precondition for the steps below: a vertex fixed from the start could not show that the
    // flag is followed.
    ASSERT_FALSE(c.vertex_fixed(plain));
    EXPECT_TRUE(c.set_vertex_fixed(plain, true).ok());
    EXPECT_TRUE(c.vertex_fixed(plain));
    EXPECT_TRUE(c.set_vertex_fixed(plain, false).ok());
    EXPECT_FALSE(c.vertex_fixed(plain));
    // Fixed once more on purpose, so that the false read after cancel comes from the dropped data
    // and not from the unfixing above.
    EXPECT_TRUE(c.set_vertex_fixed(plain, true).ok());
    c.cancel();
    EXPECT_FALSE(c.vertex_fixed(plain)) << "without data the answer is false";
}

} // namespace
