// The "Mesh Cleaner" modifier's per-node data: the private copy of the mesh that entered the modifier, the
// mark that a repair changed it, the records of the last detection or repair, and a temporary polygon
// version of a triangle copy. Also the modifier's option record and defect counters.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/Objects.h>

#include <array>
#include <cstdint>
#include <memory>

// The modifier's switches, read from its parameter block by MeshCleaner::ReadCleanerOptions.
struct CleanerOptions {
    bool repairNonManifold = false;
    bool repairIsolatedVertices = false;
    bool repairNonPlanarFaces = false;
    bool repairZeroAreaUVs = false;
    bool repairSmallFaces = false;
    bool repairHoles = false;
    float smallFaceAreaRatio = 0.0f;
};

// Eleven counters of records per defect category, summed over the mod contexts of one driver run.
struct IssueCounts {
    enum Counter {
        kHoles, kNonManifoldVertices, kNonManifoldEdges, kDegenerateEdges, kDegenerateFaces,
        kSelfIntersections, kSmallFaces, kUnnamed, kZeroAreaUVs, kNonPlanarFaces, kIsolatedVertices, kCount
    };
    std::array<std::uint64_t, kCount> n{};
    // Adds the records of one data; triangleData selects the triangle rules (coincident vertices are
    // degenerate faces there, coincident edges are degenerate edges only for polygon data).
    void Add(const MeshValidationResultList& records, bool triangleData);
};

class MeshCleanerData final : public LocalModData {
public:
    // Scene chunk ids inside the host's local-data section.
    enum : std::uint16_t { kChunkResults = 1, kChunkPolyMesh = 2, kChunkTriMesh = 3 };
    // Bytes of one stored record and of chunk 1's head (repaired flag and record count).
    static constexpr std::size_t kRecordBytes = 28, kHeadBytes = 5;

    MeshCleanerData() = default;
    ~MeshCleanerData() override;
    MeshCleanerData(const MeshCleanerData&) = delete;
    MeshCleanerData& operator=(const MeshCleanerData&) = delete;

    // A copy with the same mark, records and mesh copy; the polygon version of a triangle copy is not copied.
    LocalModData* Clone() override;

    void CachePolyMesh(const MNMesh& mesh);
    void CacheTriMesh(const Mesh& mesh);
    void RestorePolyMesh(MNMesh& mesh) const { mesh = *polyMesh; }
    void RestoreTriMesh(Mesh& mesh) const { mesh = *triMesh; }
    // Releases every mesh, clears the mark and the records (and their storage).
    void Reset();

    // Chunk 1 (mark, count, records), then chunk 2 (polygon copy) or chunk 3 (triangle copy). The first
    // failed write ends the save with its result.
    IOResult Save(ISave* isave) const;
    // Reads the chunks back; unknown ids are skipped. Chunk 1 is checked before anything is allocated: a
    // mark other than 0 or 1, or a count whose records do not fit in the chunk, refuses the load (IO_ERROR,
    // with the reason recorded on the reader).
    IOResult Load(ILoad* iload);

    // Detection into the data's records (the previous records are discarded); returns them.
    const MeshValidationResultList& Detect(const CleanerOptions& options);
    // Repair passes until the findings settle (at most 100); the records of the passes are the result.
    const MeshValidationResultList& Repair(const CleanerOptions& options);

    bool HasCopy() const { return polyMesh || triMesh; }
    bool IsTriangleData() const { return !polyMesh && triMesh; }

    bool repaired = false;
    std::unique_ptr<MNMesh> polyMesh;
    std::unique_ptr<Mesh> triMesh;
    std::unique_ptr<MNMesh> polyFromTri;
    MeshValidationResultList results;
};
