/*
 * Keeps one node's mesh copy and runs the checks and repairs on it. The copy is either a polygon
 * or a triangle mesh, and each operation tests for the polygon one first. Detect replaces the
 * records and, for triangles, may leave a polygon version behind in polyFromTri. Repair uses that
 * version for small and non-planar faces, changes the copy in place and then drops the version, so
 * these two repairs need a Detect before them. Save and Load carry the mark, the records and the
 * copy, but not the polygon version.
 */
#include "Sanitar/MeshCleanerData.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/PolyMeshHoles.h"
#include "Sanitar/RepairPasses.h"
#include "Sanitar/TriMeshChecks.h"

#include <cstring>
#include <string>

namespace {

// 20 degrees in radians, as the small-face and planarity steps take it.
constexpr float kPlanarAngle = 0.34906584f;

// Writes the low byte first whatever the machine's byte order, so scene files stay portable: 258
// becomes 2, 1, 0, 0. Going through an unsigned copy keeps the shifts well defined for negative
// values such as an index of -1.
void PutInt(unsigned char* at, std::int32_t v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t GetInt(const unsigned char* at)
{
    std::uint32_t u = 0;
    // The byte is widened to unsigned before the shift. As a plain int, a top byte of 128 or more
    // would be shifted into the sign bit.
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Marks a check or repair that returned failure. IssueCounts::Add has no case for this type, so it
// shows up among the records but in no counter.
void AddUnknownRecord(MeshValidationResultList& records)
{
    records.push_back(MeshValidationResult::Make(ErrorType::Unknown));
}

// The polygon version of a triangle mesh that the small-face and planarity steps work on.
std::unique_ptr<MNMesh> PolyVersionOf(const Mesh& tri)
{
    auto poly = std::make_unique<MNMesh>();
    poly->AddTri(tri);
    // Builds the edges of the added triangles, which the two steps below need: one cleans up bad
    // vertices, the other joins triangles into polygons.
    poly->FillInMesh();
    poly->EliminateBadVerts(0, true);
    poly->MakePolyMesh(0, false);
    return poly;
}

// A repair pass's options: coincident vertices always, the rest as the cleaner's switches say.
ValidationOptions RepairOptions(const CleanerOptions& options, ValidationOptions::MeshKind kind)
{
    ValidationOptions o(kind);
    o.checkCoincidentFaceVertices = true;
    o.checkIsolatedVertices = options.repairIsolatedVertices;
    o.checkIfManifold = options.repairNonManifold;
    // The planarity check stays at its default here. Repair sets it for polygon copies only, since
    // triangle copies get their planarity step on the polygon version.
    o.repairZeroAreaUVs = options.repairZeroAreaUVs;
    return o;
}

} // namespace

void IssueCounts::Add(const MeshValidationResultList& records, bool triangleData)
{
    for (const MeshValidationResult& r : records) {
        switch (r.errorType) {
        case ErrorType::VertexNonManifold: ++n[kNonManifoldVertices]; break;
        case ErrorType::MeshEdgeNonManifold: ++n[kNonManifoldEdges]; break;
        case ErrorType::FaceEdgeIsNull: ++n[kDegenerateEdges]; break;
        // Three such records add 3 to the degenerate edges of a polygon copy and nothing for a
        // triangle copy. Coincident face vertices below work the other way round.
        case ErrorType::MeshEdgeCoincident:
            if (!triangleData)
                ++n[kDegenerateEdges];
            break;
        case ErrorType::FaceDegenerate:
        case ErrorType::FaceVertexIndexInvalid: ++n[kDegenerateFaces]; break;
        case ErrorType::FaceVerticesCoincident:
            if (triangleData)
                ++n[kDegenerateFaces];
            break;
        case ErrorType::FaceSmall: ++n[kSmallFaces]; break;
        case ErrorType::MapFaceZeroArea: ++n[kZeroAreaUVs]; break;
        case ErrorType::FaceNonPlanar: ++n[kNonPlanarFaces]; break;
        case ErrorType::MeshVertexIsolated: ++n[kIsolatedVertices]; break;
        case ErrorType::MeshHole: ++n[kHoles]; break;
        default: break;
        }
    }
}

MeshCleanerData::~MeshCleanerData()
{
    polyFromTri.reset();
    MeshValidationResultList().swap(results);
    triMesh.reset();
    polyMesh.reset();
}

LocalModData* MeshCleanerData::Clone()
{
    auto* copy = new MeshCleanerData;
    copy->repaired = repaired;
    copy->results = results;
    // Copies one mesh at most, the polygon one first. The clone has no polygon version, so it
    // needs its own Detect before small or non-planar faces of a triangle copy can be repaired.
    if (polyMesh)
        copy->polyMesh = std::make_unique<MNMesh>(*polyMesh);
    else if (triMesh)
        copy->triMesh = std::make_unique<Mesh>(*triMesh);
    return copy;
}

void MeshCleanerData::CachePolyMesh(const MNMesh& mesh)
{
    // The first copy wins: a later call changes nothing until Reset, so a repaired copy is not
    // overwritten by the input.
    if (!polyMesh)
        polyMesh = std::make_unique<MNMesh>(mesh);
}

void MeshCleanerData::CacheTriMesh(const Mesh& mesh)
{
    if (!triMesh)
        triMesh = std::make_unique<Mesh>(mesh);
}

void MeshCleanerData::Reset()
{
    polyMesh.reset();
    triMesh.reset();
    polyFromTri.reset();
    repaired = false;
    // Swapping with an empty list also frees the storage, which clear() would keep.
    MeshValidationResultList().swap(results);
}

IOResult MeshCleanerData::Save(ISave* isave) const
{
    // The chunk takes 5 bytes plus 28 per record, so two records give 61 bytes. The mark and count
    // are written even when there are no records.
    isave->BeginChunk(kChunkResults);
    const unsigned char mark = repaired ? 1 : 0;
    if (IOResult r = isave->WriteBytes(&mark, 1); r != IO_OK)
        return r;
    const std::uint32_t count = static_cast<std::uint32_t>(results.size());
    unsigned char head[4];
    PutInt(head, static_cast<std::int32_t>(count));
    if (IOResult r = isave->WriteBytes(head, sizeof head); r != IO_OK)
        return r;
    if (count != 0) {
        // The block starts zeroed and a record fills 25 of its 28 bytes, so the last three are
        // stored as zeros and not as stray memory.
        std::vector<unsigned char> block(results.size() * kRecordBytes, 0);
        unsigned char* at = block.data();
        for (const MeshValidationResult& rec : results) {
            PutInt(at + 0, static_cast<std::int32_t>(rec.errorType));
            PutInt(at + 4, rec.vertexIndex);
            PutInt(at + 8, rec.faceIndex);
            PutInt(at + 12, rec.secondFaceIndex);
            PutInt(at + 16, rec.spareIndex);
            PutInt(at + 20, rec.mapChannel);
            at[24] = rec.flag ? 1 : 0;
            at += kRecordBytes;
        }
        if (IOResult r = isave->WriteBytes(block.data(), block.size()); r != IO_OK)
            return r;
    }
    if (IOResult r = isave->EndChunk(); r != IO_OK)
        return r;
    if (polyMesh) {
        isave->BeginChunk(kChunkPolyMesh);
        if (IOResult r = polyMesh->Save(isave); r != IO_OK)
            return r;
        return isave->EndChunk();
    }
    if (triMesh) {
        isave->BeginChunk(kChunkTriMesh);
        if (IOResult r = triMesh->Save(isave); r != IO_OK)
            return r;
        return isave->EndChunk();
    }
    return IO_OK;
}

IOResult MeshCleanerData::Load(ILoad* iload)
{
    for (;;) {
        IOResult opened = iload->OpenChunk();
        // The end of the chunks is the normal way out. Data without any chunk therefore loads
        // successfully and stays empty.
        if (opened == IO_END)
            return IO_OK;
        if (opened != IO_OK)
            return opened;
        IOResult meshResult = IO_OK;
        switch (iload->CurChunkID()) {
        case kChunkResults: {
            // Everything is checked against the chunk before the record list grows.
            const std::uint64_t size = iload->BytesLeft();
            unsigned char head[kHeadBytes];
            // This test also keeps the subtraction of the head size below from wrapping around.
            if (size < kHeadBytes) {
                iload->SetError("Mesh Cleaner results: the chunk is shorter than its head");
                return IO_ERROR;
            }
            if (IOResult r = iload->ReadBytes(head, sizeof head); r != IO_OK)
                return r;
            if (head[0] > 1) {
                iload->SetError("Mesh Cleaner results: repaired mark " + std::to_string(head[0]) + " is neither 0 nor 1");
                return IO_ERROR;
            }
            const std::uint32_t count = static_cast<std::uint32_t>(GetInt(head + 1));
            // The product is formed in 64 bits, so a huge count cannot wrap to a small size. In a
            // chunk of 61 bytes, 56 remain after the head: 2 records fit, while 3 would need 84
            // and are refused.
            if (static_cast<std::uint64_t>(count) * kRecordBytes > size - kHeadBytes) {
                iload->SetError("Mesh Cleaner results: " + std::to_string(count) + " records do not fit in the chunk");
                return IO_ERROR;
            }
            // Assigned only after the mark and count have passed their checks, so a refused head
            // leaves the data as it was.
            repaired = head[0] == 1;
            if (count != 0) {
                std::vector<unsigned char> block(static_cast<std::size_t>(count) * kRecordBytes);
                if (IOResult r = iload->ReadBytes(block.data(), block.size()); r != IO_OK)
                    return r;
                results.resize(count);
                const unsigned char* at = block.data();
                for (MeshValidationResult& rec : results) {
                    rec.errorType = static_cast<ErrorType>(GetInt(at + 0));
                    rec.vertexIndex = GetInt(at + 4);
                    rec.faceIndex = GetInt(at + 8);
                    rec.secondFaceIndex = GetInt(at + 12);
                    rec.spareIndex = GetInt(at + 16);
                    rec.mapChannel = GetInt(at + 20);
                    rec.flag = at[24] != 0;
                    at += kRecordBytes;
                }
            }
            break;
        }
        case kChunkPolyMesh:
            polyMesh = std::make_unique<MNMesh>();
            // The result is held back so that the chunk is closed even when the mesh fails to
            // load. If closing fails as well, that failure is the one returned.
            meshResult = polyMesh->Load(iload);
            break;
        case kChunkTriMesh:
            triMesh = std::make_unique<Mesh>();
            meshResult = triMesh->Load(iload);
            break;
        default: break;
        }
        if (IOResult r = iload->CloseChunk(); r != IO_OK)
            return r;
        if (meshResult != IO_OK)
            return meshResult;
    }
}

const MeshValidationResultList& MeshCleanerData::Detect(const CleanerOptions& options)
{
    // Findings gather in a local list and replace the old records at the end, so the previous
    // results stay in place while the checks run.
    MeshValidationResultList list;
    if (polyMesh) {
        ValidationOptions o(ValidationOptions::MeshKind::Poly);
        // All checks run whatever the repair switches say, so defects are reported even when their
        // repair is off. The one option that detection uses is the small-face ratio.
        o.checkIsolatedVertices = o.checkCoincidentFaceVertices = o.checkIfManifold = o.checkNonPlanarFaces = true;
        // A failed validation adds a record and does not stop the run: findings made so far are
        // kept and holes are still searched.
        if (!ValidatePolyMesh(o, *polyMesh, list))
            AddUnknownRecord(list);
        FindPolyMeshHoles(*polyMesh, list);
    } else if (triMesh) {
        ValidationOptions o(ValidationOptions::MeshKind::Tri);
        o.checkIsolatedVertices = o.checkCoincidentFaceVertices = o.checkIfManifold = true;
        if (!ValidateTriMesh(o, *triMesh, list))
            AddUnknownRecord(list);
        const std::size_t before = list.size();
        polyFromTri.reset();
        std::unique_ptr<MNMesh> poly = PolyVersionOf(*triMesh);
        // Passing true reports small faces; Repair passes false to the same function to treat
        // them.
        FindAndFlagSmallFaces(*poly, true, options.smallFaceAreaRatio, kPlanarAngle, list);
        CheckPolyMeshNonPlanarFaces(*poly, kPlanarAngle, list);
        const std::size_t beforeHoles = list.size();
        FindPolyMeshHoles(*poly, list);
        // Kept only when the small-face or planarity check found something. With 3 records before
        // and 5 after those checks it is kept; with holes as the only new findings, the polygon
        // version is released on return.
        if (beforeHoles > before)
            polyFromTri = std::move(poly);
    }
    results = std::move(list);
    return results;
}

const MeshValidationResultList& MeshCleanerData::Repair(const CleanerOptions& options)
{
    auto pass = [&](MeshValidationResultList& list) {
        if (polyMesh) {
            ValidationOptions o = RepairOptions(options, ValidationOptions::MeshKind::Poly);
            o.checkNonPlanarFaces = options.repairNonPlanarFaces;
            // The mark follows the success of the repair step, whether or not there was anything
            // to fix. From then on, ModifyObject outputs the copy in place of its input.
            if (RepairPolyMesh(o, *polyMesh, list))
                repaired = true;
            else
                AddUnknownRecord(list);
            if (options.repairHoles)
                FillPolyMeshHoles(*polyMesh, list);
        } else if (triMesh) {
            // Null unless the last detection found small or non-planar faces; both steps are then
            // skipped.
            if (polyFromTri) {
                if (options.repairSmallFaces)
                    FindAndFlagSmallFaces(*polyFromTri, false, options.smallFaceAreaRatio, kPlanarAngle, list);
                if (options.repairNonPlanarFaces)
                    MakePolyMeshFacesPlanar(*polyFromTri, kPlanarAngle, list);
                if (options.repairSmallFaces || options.repairNonPlanarFaces) {
                    // The steps above can leave dead elements and outdated caches. Dropping them
                    // and clearing the filled-in flag makes FillInMesh rebuild the topology before
                    // the result overwrites the triangle copy.
                    polyFromTri->CollapseDeadStructs();
                    polyFromTri->InvalidateGeomCache();
                    polyFromTri->InvalidateTopoCache(false);
                    polyFromTri->ClearFlag(MN_MESH_FILLED_IN);
                    polyFromTri->FillInMesh();
                    polyFromTri->OutToTri(*triMesh);
                }
            }
            // Runs after the polygon version has been written back, so the triangle repairs see
            // its changes. In the other order, the write would replace their work.
            if (RepairTriMesh(RepairOptions(options, ValidationOptions::MeshKind::Tri), *triMesh, list))
                repaired = true;
            else
                AddUnknownRecord(list);
            if (options.repairHoles) {
                // Hole filling needs polygon topology, so a fresh version is built from the
                // triangles as repaired so far. It is written back only when a hole was filled,
                // which spares the mesh a needless conversion.
                MNMesh poly;
                poly.AddTri(*triMesh);
                poly.FillInMesh();
                if (FillPolyMeshHoles(poly, list) > 0)
                    poly.OutToTri(*triMesh);
            }
        }
    };
    RunRepairPasses(pass, results);
    // The triangle copy may have changed since this version was made, so it is dropped, and the
    // next Detect builds a new one.
    polyFromTri.reset();
    return results;
}
