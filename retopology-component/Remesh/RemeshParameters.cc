// Remesh parameter sets: comparison, chunk save and load, and the record of a finished remesh.
#include "RemeshParameters.h"

#include <cfloat>
#include <cstring>
#include <functional>
#include <set>

namespace {

// Compares, saves and loads the parameter sets of a remesh, and keeps a record of a request that
// can be compared with a later one. Matches checks the common fields and then calls the virtual
// IsEqual, where each derived set first asks PFKBaseInputParameters and then compares its own
// fields. Save nests chunks through ChunkWriter, and Load finds them by id through LoadGroups and
// LoadFieldGroup, so ids must agree on both sides while their order is free. RemeshParameters
// joins mesh counts, a content hash, its own copy of the parameter set and the constrained edge
// lists.
constexpr float kFloatTolerance = 1.1920929e-6f; // 10 x FLT_EPSILON

bool FloatsEqual(float a, float b) { return RemeshHelpers::AreFloatsNearlyEqual(a, b, kFloatTolerance); }

// Writes nested chunks; the first failing write stops all later writes, open chunks are still ended.
class ChunkWriter {
public:
    explicit ChunkWriter(ISave* isave) : mSave(isave) {}
    void Chunk(std::uint16_t id, const std::function<void()>& body)
    {
        // Once a write has failed, sibling chunks are skipped whole: neither BeginChunk nor the
        // body runs for them.
        if (mResult != IO_OK)
            return;
        mSave->BeginChunk(id);
        body();
        // Runs even when the body failed, so that each BeginChunk keeps its EndChunk and the
        // enclosing chunks can still be closed.
        const IOResult ended = mSave->EndChunk();
        // The first error is kept; a later result from EndChunk must not hide the write error that
        // came before it.
        if (mResult == IO_OK && ended != IO_OK)
            mResult = ended;
    }
    void Bytes(std::uint16_t id, const void* data, ULONG size)
    {
        Chunk(id, [&] {
            ULONG written = 0;
            const IOResult r = mSave->Write(data, size, &written);
            if (mResult == IO_OK && r != IO_OK)
                mResult = r;
        });
    }
    // Takes in the result of a nested writer.
    void Note(IOResult r)
    {
        // A nested writer keeps a result of its own. Without this step its failure would be lost
        // and the outer writer would carry on with the next chunks.
        if (mResult == IO_OK && r != IO_OK)
            mResult = r;
    }
    IOResult Result() const { return mResult; }

private:
    ISave* mSave;
    IOResult mResult = IO_OK;
};

// Reads a field group the caller has opened: inner chunk i < count is read into fields[i] (sizes[i] bytes).
// IO_ERROR ends loading; any other non-zero result ends only this group.
IOResult LoadFieldGroup(ILoad* iload, void* const* fields, const ULONG* sizes, int count)
{
    for (;;) {
        IOResult r = iload->OpenChunk();
        if (r == IO_ERROR)
            return IO_ERROR;
        // A result that is neither IO_OK nor IO_ERROR means there is no further inner chunk here,
        // which is the normal way out of the loop.
        if (r != IO_OK)
            return IO_OK;
        const int id = iload->CurChunkID();
        // An id at or above count is not read, only closed, so data with additional fields still
        // loads. Fields whose chunk is absent keep what the caller put in them, which is why the
        // loaders clear their fields first.
        if (id < count) {
            ULONG read = 0;
            r = iload->Read(fields[id], sizes[id], &read);
            if (r == IO_ERROR)
                return IO_ERROR;
            if (r != IO_OK) {
                // The inner chunk is closed before leaving early, because the caller next closes
                // the group's own chunk and would otherwise close the wrong level.
                iload->CloseChunk();
                return IO_OK;
            }
        }
        if (iload->CloseChunk() == IO_ERROR)
            return IO_ERROR;
    }
}

// The chunk loop shared by both loaders: group(id) reads an opened chunk's group.
IOResult LoadGroups(ILoad* iload, const std::function<IOResult(int)>& group)
{
    for (;;) {
        IOResult r = iload->OpenChunk();
        if (r == IO_ERROR)
            return IO_ERROR;
        if (r != IO_OK)
            return IO_OK;
        // The group must come back with its own inner chunks closed, as the CloseChunk below
        // belongs to the chunk opened here. For an unknown id it returns IO_OK without reading,
        // and the chunk is skipped.
        if (group(iload->CurChunkID()) == IO_ERROR)
            return IO_ERROR;
        if (iload->CloseChunk() == IO_ERROR)
            return IO_ERROR;
    }
}

} // namespace

// ---- RemeshInputParameters

RemeshInputParameters::RemeshInputParameters(float targetLength_, bool useConstraints_, int mapChannel_,
                                             float relaxStrength_, int relaxIterations_,
                                             bool forceSmoothingAndOpenEdges_)
    : mapChannel(mapChannel_), relaxIterations(relaxIterations_), targetLength(targetLength_),
      relaxStrength(relaxStrength_), useConstraints(useConstraints_),
      forceSmoothingAndOpenEdges(forceSmoothingAndOpenEdges_)
{
}

bool RemeshInputParameters::Matches(const RemeshInputParameters& other) const
{
    // IsEqual stands last, so the derived fields are compared only when type and common fields
    // agree. Integers and flags must be identical, while the two lengths and strengths may differ
    // within kFloatTolerance.
    return GetType() == other.GetType() && mapChannel == other.mapChannel &&
           relaxIterations == other.relaxIterations && FloatsEqual(targetLength, other.targetLength) &&
           FloatsEqual(relaxStrength, other.relaxStrength) && useConstraints == other.useConstraints &&
           forceSmoothingAndOpenEdges == other.forceSmoothingAndOpenEdges && IsEqual(other);
}

// ---- PFKBaseInputParameters

PFKBaseInputParameters::PFKBaseInputParameters(float targetLength_, bool useConstraints_, int mapChannel_,
                                               float relaxStrength_, int relaxIterations_,
                                               bool forceSmoothingAndOpenEdges_, const bool* sourceFlags,
                                               bool constraintsAsEdgeAttributes_)
    : RemeshInputParameters(targetLength_, useConstraints_, mapChannel_, relaxStrength_, relaxIterations_,
                            forceSmoothingAndOpenEdges_),
      constraintsAsEdgeAttributes(constraintsAsEdgeAttributes_)
{
    // A null sourceFlags switches every source off. This differs from SetDefaultOptions, which
    // switches them all on.
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        sourceEnabled[i] = sourceFlags ? sourceFlags[i] : false;
}

bool PFKBaseInputParameters::IsEqual(const RemeshInputParameters& other) const
{
    if (GetType() != other.GetType())
        return false;
    // The cast gives null for a set that has no library options, and such a set counts as
    // different.
    const auto* o = dynamic_cast<const PFKBaseInputParameters*>(&other);
    if (!o)
        return false;
    for (int i = 0; i < 8; ++i)
        if (OptionByte(i) != o->OptionByte(i))
            return false;
    return true;
}

// The state used by both Load methods when the saved data has no options chunk at all. It is not
// the same as an options chunk with missing bytes, where LoadOptions leaves those options false.
void PFKBaseInputParameters::SetDefaultOptions()
{
    constraintsAsEdgeAttributes = false;
    for (bool& s : sourceEnabled)
        s = true;
}

IOResult PFKBaseInputParameters::SaveOptions(ISave* isave) const
{
    ChunkWriter w(isave);
    w.Chunk(0, [&] {
        // The index given to OptionByte is also the chunk id of the saved byte. Changing which
        // option an index stands for would change the meaning of data already saved.
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t byte = OptionByte(i) ? 1 : 0;
            w.Bytes(static_cast<std::uint16_t>(i), &byte, 1);
        }
    });
    return w.Result();
}

IOResult PFKBaseInputParameters::LoadOptions(ILoad* iload)
{
    // Clears the previous values first, so that a chunk without group 0 leaves all eight options
    // false instead of mixing old and loaded ones.
    for (int i = 0; i < 8; ++i)
        OptionByte(i) = false;
    for (;;) {
        IOResult r = iload->OpenChunk();
        if (r == IO_ERROR)
            return IO_ERROR;
        if (r != IO_OK)
            return IO_OK;
        if (iload->CurChunkID() == 0) {
            // The bytes are read into a buffer rather than straight into the options, since a bool
            // must not hold anything but 0 or 1. A stored 2, for example, becomes true through the
            // test against 0 below.
            std::uint8_t bytes[8] = {};
            void* fields[8];
            ULONG sizes[8];
            for (int i = 0; i < 8; ++i) {
                fields[i] = &bytes[i];
                sizes[i] = 1;
            }
            // Bytes that were not present stay false.
            if (LoadFieldGroup(iload, fields, sizes, 8) == IO_ERROR)
                return IO_ERROR;
            for (int i = 0; i < 8; ++i)
                OptionByte(i) = bytes[i] != 0;
        }
        if (iload->CloseChunk() == IO_ERROR)
            return IO_ERROR;
    }
}

// ---- PFKInputParameters

PFKInputParameters::PFKInputParameters(float targetLength_, bool useConstraints_, int mapChannel_,
                                       float relaxStrength_, int relaxIterations_, bool forceSmoothingAndOpenEdges_,
                                       const bool* sourceFlags, bool constraintsAsEdgeAttributes_, int remeshType_,
                                       float smoothing_, float normalThreshold_, bool preserveSharpEdges_,
                                       float sharpAngle_, float densityAccuracy_, int passCount_,
                                       float transitionWidth_)
    : PFKBaseInputParameters(targetLength_, useConstraints_, mapChannel_, relaxStrength_, relaxIterations_,
                             forceSmoothingAndOpenEdges_, sourceFlags, constraintsAsEdgeAttributes_),
      remeshType(remeshType_), passCount(passCount_), smoothing(smoothing_), normalThreshold(normalThreshold_),
      sharpAngle(sharpAngle_), densityAccuracy(densityAccuracy_), transitionWidth(transitionWidth_),
      preserveSharpEdges(preserveSharpEdges_)
{
}

IOResult PFKInputParameters::Save(ISave* isave) const
{
    ChunkWriter w(isave);
    // SaveOptions puts a writer of its own on the same stream, so its group 0 lies inside this
    // chunk 3 and does not clash with the group 0 written next. Note carries its error over to
    // this writer.
    w.Chunk(3, [&] { w.Note(SaveOptions(isave)); });
    w.Chunk(0, [&] {
        // The sizes are written as literals here and repeated in Load, so these fields have to
        // stay 4 bytes wide. The fields of RemeshInputParameters, such as targetLength, are not
        // written here, and Load leaves them as they are.
        w.Bytes(0, &remeshType, 4);
        w.Bytes(1, &passCount, 4);
    });
    w.Chunk(1, [&] {
        w.Bytes(0, &smoothing, 4);
        w.Bytes(1, &normalThreshold, 4);
        w.Bytes(2, &sharpAngle, 4);
        w.Bytes(3, &densityAccuracy, 4);
        w.Bytes(4, &transitionWidth, 4);
    });
    w.Chunk(2, [&] {
        const std::uint8_t byte = preserveSharpEdges ? 1 : 0;
        w.Bytes(0, &byte, 1);
    });
    return w.Result();
}

IOResult PFKInputParameters::Load(ILoad* iload)
{
    // Fields that the data does not contain end up as zero, not as the values the object had
    // before the call.
    remeshType = passCount = 0;
    smoothing = normalThreshold = sharpAngle = densityAccuracy = transitionWidth = 0.0f;
    preserveSharpEdges = false;
    // Tells an absent options chunk from one whose options are all false; only the absent one gets
    // the defaults.
    bool optionsRead = false;
    std::uint8_t preserve = 0;
    const IOResult r = LoadGroups(iload, [&](int id) -> IOResult {
        switch (id) {
        case 0: {
            void* fields[2] = {&remeshType, &passCount};
            const ULONG sizes[2] = {4, 4};
            return LoadFieldGroup(iload, fields, sizes, 2);
        }
        case 1: {
            void* fields[5] = {&smoothing, &normalThreshold, &sharpAngle, &densityAccuracy, &transitionWidth};
            const ULONG sizes[5] = {4, 4, 4, 4, 4};
            return LoadFieldGroup(iload, fields, sizes, 5);
        }
        case 2: {
            void* fields[1] = {&preserve};
            const ULONG sizes[1] = {1};
            const IOResult g = LoadFieldGroup(iload, fields, sizes, 1);
            // The byte starts at 0, so a group without it gives false. The assignment comes before
            // the result is returned and therefore also happens when the read failed.
            preserveSharpEdges = preserve != 0;
            return g;
        }
        case 3:
            optionsRead = true;
            return LoadOptions(iload);
        default:
            return IO_OK;
        }
    });
    if (!optionsRead)
        SetDefaultOptions();
    return r;
}

bool PFKInputParameters::IsEqual(const RemeshInputParameters& other) const
{
    if (!PFKBaseInputParameters::IsEqual(other))
        return false;
    // The cast relies on the base comparison above, which has already returned false for a
    // different GetType.
    const auto& o = static_cast<const PFKInputParameters&>(other);
    return remeshType == o.remeshType && passCount == o.passCount && FloatsEqual(smoothing, o.smoothing) &&
           FloatsEqual(normalThreshold, o.normalThreshold) && FloatsEqual(sharpAngle, o.sharpAngle) &&
           FloatsEqual(densityAccuracy, o.densityAccuracy) && FloatsEqual(transitionWidth, o.transitionWidth) &&
           preserveSharpEdges == o.preserveSharpEdges;
}

// ---- VerrixPreprocessInputParameters

VerrixPreprocessInputParameters::VerrixPreprocessInputParameters(bool useConstraints_, int mapChannel_,
                                                                 float relaxStrength_, int relaxIterations_,
                                                                 bool forceSmoothingAndOpenEdges_,
                                                                 const bool* sourceFlags,
                                                                 bool constraintsAsEdgeAttributes_, int faceTarget_)
    : PFKBaseInputParameters(-FLT_MAX, useConstraints_, mapChannel_, relaxStrength_, relaxIterations_,
                             forceSmoothingAndOpenEdges_, sourceFlags, constraintsAsEdgeAttributes_),
      faceTarget(faceTarget_)
{
}

IOResult VerrixPreprocessInputParameters::Save(ISave* isave) const
{
    ChunkWriter w(isave);
    // The ids differ from those of PFKInputParameters: options are chunk 1 here and chunk 3 there.
    // The two formats cannot be read by each other's Load.
    w.Chunk(1, [&] { w.Note(SaveOptions(isave)); });
    w.Chunk(0, [&] { w.Bytes(0, &faceTarget, 4); });
    return w.Result();
}

IOResult VerrixPreprocessInputParameters::Load(ILoad* iload)
{
    faceTarget = 0;
    bool optionsRead = false;
    const IOResult r = LoadGroups(iload, [&](int id) -> IOResult {
        if (id == 0) {
            void* fields[1] = {&faceTarget};
            const ULONG sizes[1] = {4};
            return LoadFieldGroup(iload, fields, sizes, 1);
        }
        if (id == 1) {
            optionsRead = true;
            return LoadOptions(iload);
        }
        return IO_OK;
    });
    // Without chunk 1 the sources are all on and constraints do not travel as edge attributes, the
    // same fallback as in PFKInputParameters::Load.
    if (!optionsRead)
        SetDefaultOptions();
    return r;
}

bool VerrixPreprocessInputParameters::IsEqual(const RemeshInputParameters& other) const
{
    if (!PFKBaseInputParameters::IsEqual(other))
        return false;
    return faceTarget == static_cast<const VerrixPreprocessInputParameters&>(other).faceTarget;
}

// ---- OpenVDBInputParameters

OpenVDBInputParameters::OpenVDBInputParameters(float voxelSize)
    : RemeshInputParameters(voxelSize, false, 0, 0.0f, 0, false)
{
}

// ---- RemeshParameters

namespace {

// FNV-1a over the bytes, 64 bits.
class Hash64 {
public:
    void Bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            // The xor comes before the multiplication, so the result depends on the order of the
            // bytes as well as on their values. The product wraps modulo 2^64, which is well
            // defined for unsigned integers.
            mValue ^= p[i];
            mValue *= 0x100000001b3ull;
        }
    }
    template <class T>
    void Value(const T& v)
    {
        // Hashes the object's memory, so T must have no padding bytes, or equal values could give
        // different results. Floats count by bit pattern: 0.0 and -0.0 compare equal but hash
        // differently.
        Bytes(&v, sizeof(T));
    }
    void Point(const Point3& p)
    {
        Value(p.x);
        Value(p.y);
        Value(p.z);
    }
    std::uint64_t Result() const { return mValue; }

private:
    std::uint64_t mValue = 0xcbf29ce484222325ull;
};

} // namespace

// Walks the mesh in a fixed order and feeds in what counts as a change of input. The vertex, edge
// and face counts of the mesh itself are left out, because IsEqual compares them separately. Lists
// inside maps, normals and vertex data are preceded by their counts, so that values cannot shift
// from one list to the next unnoticed.
std::uint64_t RemeshParameters::HashInput(const MNMesh& mesh)
{
    Hash64 h;
    for (int i = 0; i < mesh.VNum(); ++i) {
        h.Point(mesh.P(i));
        // Only the dead bit of a vertex takes part; changes of its other flags leave the hash as
        // it was. For faces the selection bit counts too, so selecting a face makes the input a
        // different one.
        h.Value(mesh.v[i].flags & DWORD(MN_DEAD));
    }
    for (int j = 0; j < mesh.FNum(); ++j) {
        const MNFace& f = mesh.f[j];
        h.Value(f.deg);
        for (int k = 0; k < f.vtx.Count(); ++k)
            h.Value(f.vtx[k]);
        h.Value(f.smGroup);
        h.Value(f.material);
        h.Value(f.flags & DWORD(MN_DEAD | MN_SEL));
    }
    for (int x = 0; x < mesh.ENum(); ++x)
        h.Value(mesh.e[x].flags);
    h.Value(mesh.MNum());
    // Starts at -2 to include the two channels with negative numbers, which lie outside the range
    // from 0 to MNum. With MNum 2 the loop visits -2, -1, 0 and 1.
    for (int mp = -2; mp < mesh.MNum(); ++mp) {
        const MNMap* map = mesh.M(mp);
        const int state = !map ? 0 : (map->GetFlag(MN_DEAD) ? 1 : 2);
        // The state is hashed even when there is no content to follow, so an absent channel (0), a
        // dead one (1) and a live one (2) give different input. The content of a dead map is
        // ignored.
        h.Value(state);
        if (state != 2)
            continue;
        // The map is only read through this reference; the hash must leave the mesh unchanged.
        MNMap& m = const_cast<MNMap&>(*map);
        h.Value(m.VNum());
        for (int i = 0; i < m.VNum(); ++i)
            h.Point(m.V(i));
        h.Value(m.FNum());
        for (int j = 0; j < m.FNum(); ++j) {
            const MNMapFace* mf = m.F(j);
            h.Value(mf->deg);
            for (int k = 0; k < mf->tv.Count(); ++k)
                h.Value(mf->tv[k]);
        }
    }
    const MNNormalSpec* normals = mesh.GetSpecifiedNormals();
    // Separates a mesh without specified normals from one that has them but holds an empty list.
    h.Value(normals ? 1 : 0);
    if (normals) {
        h.Value(normals->GetNumNormals());
        for (int i = 0; i < normals->GetNumNormals(); ++i)
            h.Point(normals->Normal(i));
        h.Value(normals->GetNumFaces());
        for (int j = 0; j < normals->GetNumFaces(); ++j) {
            const MNNormalFace& nf = normals->Face(j);
            h.Value(nf.GetDegree());
            for (int k = 0; k < nf.NormalIDs().Count(); ++k)
                h.Value(nf.NormalIDs()[k]);
        }
    }
    h.Value(mesh.VDNum());
    for (int ch = 0; ch < mesh.VDNum(); ++ch) {
        const bool supported = mesh.vDataSupport(ch);
        h.Value(supported);
        const PerData* data = supported ? mesh.GetVD(ch) : nullptr;
        if (!data)
            continue;
        h.Value(data->type);
        h.Value(data->data.Count());
        // Vertex data is hashed as one block of raw floats, so the smallest change of a value
        // counts, without the tolerance used for parameters. An empty channel adds only its type
        // and its count of 0.
        if (data->data.Count() > 0)
            h.Bytes(data->data.begin(), sizeof(float) * static_cast<std::size_t>(data->data.Count()));
    }
    return h.Result();
}

RemeshParameters::RemeshParameters(const RemeshInputParameters& parameters, const MNMesh& mesh)
    : numVerts(mesh.VNum()), numEdges(mesh.ENum()), numFaces(mesh.FNum()), inputHash(HashInput(mesh))
{
    // The record holds its own copy of the parameters and only numbers taken from the mesh, so it
    // stays valid when either is changed or destroyed afterwards.
    SetInputParameters(parameters);
}

RemeshParameters::RemeshParameters(const int* const* arrays, const int* counts,
                                   const RemeshInputParameters& parameters, const MNMesh& mesh)
    : RemeshParameters(parameters, mesh)
{
    SetConstrainedEdges(arrays, counts);
}

RemeshParameters::RemeshParameters(const RemeshParameters& other)
    : numVerts(other.numVerts), numEdges(other.numEdges), numFaces(other.numFaces), inputHash(other.inputHash)
{
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i)
        constrainedEdges[i] = other.constrainedEdges[i];
    // The parameters are cloned because each record owns its set alone. The hash is taken over as
    // it stands, since the record keeps no mesh from which to compute it again.
    if (other.inputParameters)
        SetInputParameters(*other.inputParameters);
}

// Goes from cheap to costly: counts, hash, parameters, then the edge lists. Equal content is
// concluded from the 64-bit hash, without comparing the meshes themselves.
bool RemeshParameters::IsEqual(const RemeshParameters& other) const
{
    if (numVerts != other.numVerts || numEdges != other.numEdges || numFaces != other.numFaces)
        return false;
    if (inputHash != other.inputHash)
        return false;
    if (inputParameters && other.inputParameters) {
        if (!other.inputParameters->Matches(*inputParameters))
            return false;
    } else if (inputParameters || other.inputParameters) {
        return false;
    }
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i) {
        const Tab<int>& a = constrainedEdges[i];
        const Tab<int>& b = other.constrainedEdges[i];
        if (a.Count() != b.Count())
            return false;
        // Comparing position by position is enough because SetConstrainedEdges takes its values
        // from a sorted set: edges given as 5, 2, 5 and as 2, 5 are the same request.
        if (a.Count() > 0 && !RemeshHelpers::AreArraysEqual(a.begin(), b.begin(), a.Count()))
            return false;
    }
    return true;
}

void RemeshParameters::SetInputParameters(const RemeshInputParameters& parameters)
{
    // Destroys the held set before the argument is read, so the argument must not be this record's
    // own set. It also ensures that an unknown type leaves no old parameters behind.
    inputParameters.reset();
    // GetType alone decides the cast, with no check at run time. A new parameter class needs a
    // number of its own and a case here, otherwise the record keeps no parameters for it.
    switch (parameters.GetType()) {
    case 1:
        inputParameters = std::make_unique<PFKInputParameters>(static_cast<const PFKInputParameters&>(parameters));
        break;
    case 2:
        inputParameters = std::make_unique<VerrixPreprocessInputParameters>(
            static_cast<const VerrixPreprocessInputParameters&>(parameters));
        break;
    case 3:
        inputParameters =
            std::make_unique<OpenVDBInputParameters>(static_cast<const OpenVDBInputParameters&>(parameters));
        break;
    default:
        break;
    }
}

void RemeshParameters::SetConstrainedEdges(const int* const* arrays, const int* counts)
{
    for (int i = 0; i < RemeshHelpers::NumConstraintSources; ++i) {
        std::set<int> values;
        // The set sorts the indices and drops repeats: 7, 3, 7 with count 3 becomes 3, 7. A null
        // list or a count of zero or less gives an empty set.
        if (arrays && counts && arrays[i])
            values.insert(arrays[i], arrays[i] + std::max(counts[i], 0));
        Tab<int>& list = constrainedEdges[i];
        // Emptied first, so that a second call replaces the list instead of adding to it.
        list.ZeroCount();
        for (int v : values)
            TBInsertAt(list, v);
    }
}
