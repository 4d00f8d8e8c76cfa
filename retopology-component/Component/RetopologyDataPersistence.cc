// Scene chunks of the per-node data: the remeshed and retopologized levels, per element or whole.
#include "RetopologyComponentData.h"
#include "RetopologyMeshCheck.h"

#include <ZendaSDK/MNMesh.h>

#include <memory>
#include <string>

namespace {

// The largest id that fits the 16-bit chunk id Save casts to. Element 65536 would be cast to 0 and
// read back as element 0.
constexpr int kMaxChunkElement = 65535;

const char* LevelName(int level) { return level == 1 ? "remeshed" : "retopologized"; }

} // namespace

IOResult RetopologyComponentData::Save(ISave* isave) const
{
    if (!isave)
        return IO_ERROR;
    for (int level = 1; level <= 2; ++level) {
        // The scan starts at 65536, so a smaller element count never enters it, and null entries
        // up there do not force the whole-mesh form.
        bool wide = false;
        for (int e = kMaxChunkElement + 1; e < mElementCount && !wide; ++e)
            wide = mElementMeshes[level][e] != nullptr;

        IOResult result = IO_OK;
        bool storedElement = false;
        isave->BeginChunk(static_cast<std::uint16_t>(level));
        for (int e = 0; e < mElementCount && !wide && result == IO_OK; ++e) {
            const MNMesh* mesh = mElementMeshes[level][e];
            if (!mesh)
                continue;
            isave->BeginChunk(static_cast<std::uint16_t>(e));
            result = mesh->Save(isave);
            isave->EndChunk();
            storedElement = true;
        }
        // The level chunk is closed before a failed result is returned, so begin and end calls
        // stay paired even when a mesh save fails.
        isave->EndChunk();
        if (result != IO_OK)
            return result;

        // True when the level has no element meshes and also when it is wide, because a wide level
        // skips the loop above. A level stored per element leaves its whole mesh out, and Load
        // does not rebuild it.
        if (!storedElement) {
            const MNMesh* whole = mWholeMeshes[level];
            // Declared outside the branch because whole may point to it until the save below is
            // done.
            MNMesh merged;
            if (wide && !whole) {
                BuildMergedMesh(level, true, merged);
                whole = &merged;
            }
            if (whole) {
                // Level 1 gives id 4 and level 2 gives id 5; Load subtracts the 3 again.
                isave->BeginChunk(static_cast<std::uint16_t>(level + 3));
                result = whole->Save(isave);
                isave->EndChunk();
                if (result != IO_OK)
                    return result;
            }
        }
    }
    return IO_OK;
}

IOResult RetopologyComponentData::Load(ILoad* iload)
{
    ResetMeshes(0, true, 3);
    mHardEdgeAngle = 3.1415927f;
    mNode = nullptr;
    if (!iload)
        return IO_ERROR;

    // Reads one mesh of the open chunk, checks it and hands it over; null (with the reason recorded) when
    // it cannot be kept.
    auto readMesh = [&](int level, int element, IOResult& result) -> std::unique_ptr<MNMesh> {
        auto mesh = std::make_unique<MNMesh>();
        result = mesh->Load(iload);
        const std::string where = std::string("the ") + LevelName(level) +
                                  (element >= 0 ? " mesh of element " + std::to_string(element) : " whole mesh");
        // A result that is neither IO_OK nor IO_ERROR drops the mesh without recording a reason,
        // and Load then goes on with the next outer chunk.
        if (result != IO_OK) {
            if (result == IO_ERROR)
                iload->SetError("cannot read " + where);
            return nullptr;
        }
        std::string why;
        if (!CheckMeshTables(*mesh, why)) {
            iload->SetError("rejected " + where + ": " + why);
            result = IO_ERROR;
            return nullptr;
        }
        return mesh;
    };

    for (;;) {
        IOResult opened = iload->OpenChunk();
        // Anything but IO_OK ends the loop; only IO_ERROR counts as failure, the rest means no
        // chunks are left.
        if (opened != IO_OK)
            return opened == IO_ERROR ? IO_ERROR : IO_OK;
        const int id = iload->CurChunkID();
        IOResult result = IO_OK;
        if (id == 1 || id == 2) {
            const int level = id;
            for (;;) {
                const IOResult sub = iload->OpenChunk();
                if (sub != IO_OK) {
                    if (sub == IO_ERROR)
                        result = IO_ERROR;
                    break;
                }
                const int element = iload->CurChunkID();
                std::unique_ptr<MNMesh> mesh = readMesh(level, element, result);
                if (mesh) {
                    // Ids may have gaps: a lone id 5 grows the tables to 6 entries, with 0 to 4
                    // left without a mesh. A repeated id replaces the mesh read earlier, hence the
                    // delete.
                    SetElementCount(element + 1);
                    delete mElementMeshes[level][element];
                    mElementMeshes[level][element] = mesh.release();
                }
                // Closed even after a failed mesh so the nesting stays intact; a close error never
                // overwrites an earlier result.
                const IOResult closed = iload->CloseChunk();
                if (result == IO_OK && closed == IO_ERROR)
                    result = IO_ERROR;
                if (result != IO_OK)
                    break;
            }
        } else if (id == 4 || id == 5) {
            const int level = id - 3;
            if (std::unique_ptr<MNMesh> mesh = readMesh(level, -1, result)) {
                delete mWholeMeshes[level];
                mWholeMeshes[level] = mesh.release();
            }
        }
        const IOResult closed = iload->CloseChunk();
        if (result == IO_ERROR || closed == IO_ERROR)
            return IO_ERROR;
    }
}
