// Parameter sets: comparison rules, chunk layout, damaged chunk data, and the remesh record.
#include "RemeshParameters.h"
#include "RemeshFixtures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>

namespace {

// On and off alternate, so a flag stored one slot too far shows up in every comparison.
const bool kSources[7] = {true, false, true, false, true, false, true};

// The base set of these tests: a test takes a fresh one and changes a single field, so a failed
// match points to that field.
PFKInputParameters MakePFK()
{
    return PFKInputParameters(0.5f, true, 1, 0.25f, 3, false, kSources, true, 3, 0.7f, 0.2f, true, 30.0f, 0.5f, 2,
                              1.5f);
}

std::vector<char> SaveToBytes(const RemeshInputParameters& p)
{
    auto s = ISave::ToMemory();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(p.Save(s.get()), IO_OK);
    EXPECT_EQ(s->Close(), IO_OK);
    return s->Buffer();
}

IOResult LoadFromBytes(RemeshInputParameters& p, std::vector<char> bytes)
{
    // The stream takes over the bytes, and the raw result is returned unchecked, since the damage
    // test accepts an error as well as success.
    auto l = ILoad::FromMemory(std::move(bytes));
    return p.Load(l.get());
}

// A chunk of raw payload: id, 64-bit length, bytes (the stand-in's layout).
void PutChunk(std::vector<char>& out, std::uint16_t id, const std::vector<char>& payload)
{
    out.push_back(char(id & 0xff));
    out.push_back(char(id >> 8));
    // The length counts the payload alone, not the ten bytes of id and length before it. A
    // finished buffer of inner chunks can therefore be passed as the payload of an outer one.
    std::uint64_t n = payload.size();
    // The lowest byte goes first: a payload of 4 bytes is written as 4 followed by seven zeros.
    for (int i = 0; i < 8; ++i)
        out.push_back(char((n >> (8 * i)) & 0xff));
    out.insert(out.end(), payload.begin(), payload.end());
}

} // namespace

TEST(RemeshParameters, ConstructorsTakeTheirArgumentsInOrder)
{
    PFKInputParameters p = MakePFK();
    EXPECT_EQ(p.GetType(), 1);
    EXPECT_FLOAT_EQ(p.targetLength, 0.5f);
    EXPECT_TRUE(p.useConstraints);
    EXPECT_EQ(p.mapChannel, 1);
    EXPECT_FLOAT_EQ(p.relaxStrength, 0.25f);
    EXPECT_EQ(p.relaxIterations, 3);
    EXPECT_FALSE(p.forceSmoothingAndOpenEdges);
    EXPECT_TRUE(p.constraintsAsEdgeAttributes);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p.sourceEnabled[i], kSources[i]);
    EXPECT_EQ(p.remeshType, 3);
    EXPECT_FLOAT_EQ(p.smoothing, 0.7f);
    EXPECT_FLOAT_EQ(p.normalThreshold, 0.2f);
    EXPECT_TRUE(p.preserveSharpEdges);
    EXPECT_FLOAT_EQ(p.sharpAngle, 30.0f);
    EXPECT_FLOAT_EQ(p.densityAccuracy, 0.5f);
    EXPECT_EQ(p.passCount, 2);
    EXPECT_FLOAT_EQ(p.transitionWidth, 1.5f);

    VerrixPreprocessInputParameters v(true, 2, 0.5f, 4, true, kSources, false, 5000);
    EXPECT_EQ(v.GetType(), 2);
    // This set takes no target length, so the common field holds -FLT_MAX in its place. Code that
    // reads targetLength must look at the type first.
    EXPECT_EQ(v.targetLength, -FLT_MAX);
    EXPECT_EQ(v.faceTarget, 5000);
    EXPECT_EQ(v.mapChannel, 2);
    OpenVDBInputParameters o(0.1f);
    EXPECT_EQ(o.GetType(), 3);
    EXPECT_FLOAT_EQ(o.targetLength, 0.1f);
    EXPECT_FALSE(o.useConstraints);
}

TEST(RemeshParameters, FloatComparisonRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b;
        bool equal;
    };
    // The 1e-5 case is off by about 7e-6 and must differ, while 1e-39 is below the smallest normal
    // float and counts as zero. A NaN matches nothing, so two sets with the same NaN differ as
    // well.
    const Case cases[] = {
        {0.7f, 0.7f * (1.0f + 1e-7f), true}, {0.7f, 0.7f * (1.0f + 1e-5f), false}, {0.0f, 1e-39f, true},
        {nan, nan, false},                   {nan, 0.7f, false},
    };
    for (const Case& c : cases) {
        PFKInputParameters a = MakePFK(), b = MakePFK();
        a.smoothing = c.a;
        b.smoothing = c.b;
        EXPECT_EQ(a.Matches(b), c.equal) << c.a << " " << c.b;
    }
}

TEST(RemeshParameters, MatchesComparesTypeCommonFieldsAndOwnFields)
{
    PFKInputParameters a = MakePFK();
    EXPECT_TRUE(a.Matches(MakePFK()));
    // The common arguments repeat those of MakePFK, and the next line copies the target length,
    // which this constructor does not take. What remains different is the type and the fields that
    // belong to it.
    VerrixPreprocessInputParameters v(true, 1, 0.25f, 3, false, kSources, true, 10);
    v.targetLength = a.targetLength;
    EXPECT_FALSE(a.Matches(v));
    // The check runs both ways because each call starts from a different class's Matches.
    EXPECT_FALSE(v.Matches(a));

    // Returns true when the change was noticed. Each call starts from a new base set, so changes
    // do not add up.
    auto changed = [&](auto change) {
        PFKInputParameters b = MakePFK();
        change(b);
        return !a.Matches(b);
    };
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.mapChannel = 2; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.relaxIterations = 4; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.targetLength = 0.6f; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.useConstraints = false; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.forceSmoothingAndOpenEdges = true; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.sourceEnabled[6] = false; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.constraintsAsEdgeAttributes = false; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.passCount = 1; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.transitionWidth = 2.0f; }));
    EXPECT_TRUE(changed([](PFKInputParameters& b) { b.preserveSharpEdges = false; }));

    // The length is compared with the same float tolerance: a relative change of 1e-7 still
    // matches, 0.1 against 0.11 does not.
    EXPECT_TRUE(OpenVDBInputParameters(0.1f).Matches(OpenVDBInputParameters(0.1f * (1.0f + 1e-7f))));
    EXPECT_FALSE(OpenVDBInputParameters(0.1f).Matches(OpenVDBInputParameters(0.11f)));
    VerrixPreprocessInputParameters w = v;
    // The face target is a whole number, so 10 against 11 is a difference with no tolerance.
    w.faceTarget = 11;
    EXPECT_FALSE(v.Matches(w));
}

TEST(RemeshParameters, SaveLayoutAndRoundTrip)
{
    PFKInputParameters a = MakePFK();
    std::vector<char> bytes = SaveToBytes(a);
    // Walk the top-level chunks: ids 3, 0, 1, 2 in order.
    {
        auto l = ILoad::FromMemory(bytes);
        std::vector<int> ids;
        std::vector<int> innerCounts;
        // OpenChunk works on the level of the chunk that is open. The inner loop ends when no
        // further chunk opens there, and the outer chunk then still needs its own CloseChunk.
        while (l->OpenChunk() == IO_OK) {
            ids.push_back(l->CurChunkID());
            int n = 0;
            while (l->OpenChunk() == IO_OK) {
                ++n;
                l->CloseChunk();
            }
            innerCounts.push_back(n);
            l->CloseChunk();
        }
        // Id 3 is written ahead of 0, 1 and 2. The order is part of the saved layout, so changing
        // it in Save breaks this check.
        EXPECT_EQ(ids, (std::vector<int>{3, 0, 1, 2}));
        EXPECT_EQ(innerCounts, (std::vector<int>{1, 2, 5, 1}));
    }
    // Everything starts as zero, false or null, so the values that match after loading must come
    // from the stream.
    PFKInputParameters b(0, false, 0, 0, 0, false, nullptr, false, 0, 0, 0, false, 0, 0, 0, 0);
    ASSERT_EQ(LoadFromBytes(b, bytes), IO_OK);
    // These five fields are set by hand because loading is not expected to bring them back.
    // Without this, Matches would fail on the common fields even after a good load.
    b.targetLength = a.targetLength;
    b.useConstraints = a.useConstraints;
    b.mapChannel = a.mapChannel;
    b.relaxStrength = a.relaxStrength;
    b.relaxIterations = a.relaxIterations;
    EXPECT_TRUE(a.Matches(b));

    VerrixPreprocessInputParameters v(true, 2, 0.5f, 4, true, kSources, true, 5000);
    // The first five arguments equal those of v for the same reason. The sources, the attribute
    // flag and the face target differ and have to be loaded.
    VerrixPreprocessInputParameters w(true, 2, 0.5f, 4, true, nullptr, false, 0);
    ASSERT_EQ(LoadFromBytes(w, SaveToBytes(v)), IO_OK);
    EXPECT_TRUE(v.Matches(w));
    OpenVDBInputParameters o(1.0f);
    auto s = ISave::ToMemory();
    // This set writes no chunks of its own, yet saving it still succeeds.
    EXPECT_EQ(o.Save(s.get()), IO_OK);
    s->Close();
    EXPECT_EQ(s->Buffer().size(), 12u); // the stream header alone
}

TEST(RemeshParameters, MissingGroupsLoadAsZeroAndDefaultOptions)
{
    // Header, then chunk 1 holding only inner chunk 0 (smoothing = 0.75): no chunk 3.
    PFKInputParameters a = MakePFK();
    std::vector<char> bytes = SaveToBytes(a);
    // The first 12 bytes of a real save are the stream header, reused here so that only the chunks
    // are built by hand.
    std::vector<char> file(bytes.begin(), bytes.begin() + 12);
    float smoothing = 0.75f;
    std::vector<char> inner;
    // The four bytes of the float are stored just as they lie in memory.
    PutChunk(inner, 0, std::vector<char>(reinterpret_cast<char*>(&smoothing), reinterpret_cast<char*>(&smoothing) + 4));
    PutChunk(inner, 9, {1, 2, 3}); // unknown inner ids are skipped
    PutChunk(file, 1, inner);
    PutChunk(file, 7, {4, 5}); // unknown groups are skipped
    // The target starts with other values, such as 0.2 for normalThreshold, so the zeros below
    // prove that loading resets what the data lacks.
    PFKInputParameters b = MakePFK();
    ASSERT_EQ(LoadFromBytes(b, file), IO_OK);
    EXPECT_FLOAT_EQ(b.smoothing, 0.75f);
    EXPECT_EQ(b.normalThreshold, 0.0f);
    EXPECT_EQ(b.sharpAngle, 0.0f);
    EXPECT_EQ(b.densityAccuracy, 0.0f);
    EXPECT_EQ(b.transitionWidth, 0.0f);
    EXPECT_EQ(b.remeshType, 0);
    EXPECT_FALSE(b.preserveSharpEdges);
    EXPECT_FALSE(b.constraintsAsEdgeAttributes);
    // Sources are the exception to zero: without chunk 3 they all come back on, though three were
    // off before the load.
    for (bool s : b.sourceEnabled)
        EXPECT_TRUE(s);
}

TEST(RemeshParameters, DamagedDataLoadsWithZeroOrTwoNeverACrash)
{
    // The list holds plain pointers to sets made with new; each is deleted at the end of its own
    // pass.
    for (const RemeshInputParameters* p :
         std::initializer_list<const RemeshInputParameters*>{new PFKInputParameters(MakePFK()),
                                                             new VerrixPreprocessInputParameters(true, 2, 0.5f, 4, true, kSources, true, 5000)}) {
        const std::vector<char> bytes = SaveToBytes(*p);
        // Every shorter length is tried, from an empty stream to one byte short, so the cut falls
        // inside the header, ids, lengths and payloads in turn.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            PFKInputParameters target = MakePFK();
            VerrixPreprocessInputParameters vtarget(true, 2, 0.5f, 4, true, kSources, true, 1);
            // Data is loaded into a set of the type that wrote it. The cast gives both branches
            // the base type, so the reference binds to the object itself and not to a copy.
            RemeshInputParameters& t = p->GetType() == 1 ? static_cast<RemeshInputParameters&>(target) : vtarget;
            const IOResult r = LoadFromBytes(t, std::vector<char>(bytes.begin(), bytes.begin() + cut));
            // Either result will do, as some cuts still leave readable data. The test asks only
            // that loading returns.
            EXPECT_TRUE(r == IO_OK || r == IO_ERROR) << cut;
        }
        // Each byte in turn takes three extreme values. 0x7f in the top byte of a 64-bit length,
        // for example, claims about 9.2e18 bytes, far more than the stream holds.
        for (std::size_t at = 0; at < bytes.size(); ++at)
            for (int value : {0x00, 0xff, 0x7f}) {
                // A new copy each time keeps the damage to one byte.
                std::vector<char> changed = bytes;
                changed[at] = char(value);
                PFKInputParameters target = MakePFK();
                VerrixPreprocessInputParameters vtarget(true, 2, 0.5f, 4, true, kSources, true, 1);
                RemeshInputParameters& t = p->GetType() == 1 ? static_cast<RemeshInputParameters&>(target) : vtarget;
                const IOResult r = LoadFromBytes(t, changed);
                EXPECT_TRUE(r == IO_OK || r == IO_ERROR) << at;
            }
        delete p;
    }
}

TEST(RemeshParameters, RecordComparesCountsHashParametersAndEdgeSets)
{
    MNMesh mesh = remesh_fixtures::grid(2, 2);
    PFKInputParameters p = MakePFK();
    // Both lists name the edges 3 and 5. The record sorts them and drops the repeat, so order and
    // duplicates in the caller's list do not matter.
    const int first[3] = {5, 3, 3}, second[2] = {3, 5};
    const int* arraysA[7] = {first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int* arraysB[7] = {second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int countsA[7] = {3, 0, 0, 0, 0, 0, 0}, countsB[7] = {2, 0, 0, 0, 0, 0, 0};
    RemeshParameters a(arraysA, countsA, p, mesh), b(arraysB, countsB, p, mesh);
    ASSERT_EQ(a.constrainedEdges[0].Count(), 2);
    EXPECT_EQ(a.constrainedEdges[0][0], 3);
    EXPECT_TRUE(a.IsEqual(b));
    RemeshParameters copy(a);
    EXPECT_TRUE(copy.IsEqual(a));
    ASSERT_NE(copy.inputParameters, nullptr);
    // The copied record must keep the real type of its parameters, not just the common part.
    EXPECT_EQ(copy.inputParameters->GetType(), 1);

    // One more vertex.
    MNMesh bigger = mesh;
    // The faces stay as they were; the vertex count alone makes the difference.
    bigger.NewVert(Point3(9, 9, 9));
    EXPECT_FALSE(RemeshParameters(arraysA, countsA, p, bigger).IsEqual(a));
    // One moved vertex: same counts, different input.
    MNMesh moved = mesh;
    // The counts are equal here, so only the record's view of the positions can tell the two
    // meshes apart.
    moved.P(4).z += 0.01f;
    EXPECT_FALSE(RemeshParameters(arraysA, countsA, p, moved).IsEqual(a));
    // Other data the routes carry: smoothing group, material, selection, a map channel.
    for (int change = 0; change < 4; ++change) {
        // Each change is made on a new copy of the mesh, so each must be noticed by itself.
        MNMesh other = mesh;
        if (change == 0)
            other.f[1].smGroup = 4;
        if (change == 1)
            other.f[1].material = 7;
        if (change == 2)
            other.f[1].SetFlag(MN_SEL);
        if (change == 3)
            other.InitMap(1);
        EXPECT_FALSE(RemeshParameters(arraysA, countsA, p, other).IsEqual(a)) << change;
    }
    // Different sets, different parameters, a record without a copy.
    const int third[1] = {3};
    const int* arraysC[7] = {third, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const int countsC[7] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(RemeshParameters(arraysC, countsC, p, mesh).IsEqual(a));
    PFKInputParameters q = MakePFK();
    q.passCount = 9;
    EXPECT_FALSE(RemeshParameters(arraysA, countsA, q, mesh).IsEqual(a));
    RemeshParameters none(arraysA, countsA, p, mesh);
    // A record may lack its parameters. Comparing from both sides makes sure that the null is
    // handled whether it is in this record or in the other.
    none.inputParameters.reset();
    EXPECT_FALSE(none.IsEqual(a));
    EXPECT_FALSE(a.IsEqual(none));
    // Copying a record without parameters must work too, and two such records with the same mesh
    // and edges are equal.
    RemeshParameters none2(none);
    EXPECT_TRUE(none2.IsEqual(none));
}
