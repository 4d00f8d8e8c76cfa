// The validator's defect record and the kinds of defect it names.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

// Kinds of defect. The high byte groups them: 0x01 map channels, 0x02 vertices, 0x03 faces and edges,
// 0x04 mesh topology, 0x05 specified normals.
enum class ErrorType : int32_t {
    None = 0,
    Unknown = 1,
    MapChannelFacesUnallocated = 256,
    MapChannelFacesOverAllocated = 258,
    MapChannelFacesUnderAllocated = 259,
    MapChannelVerticesUnallocated = 260,
    MapChannelVerticesOverAllocated = 261,
    MapFaceZeroArea = 262, // written by the checks, not named to scripts
    VertexPositionInvalid = 512,
    VertexNonManifold = 513,
    FaceDegenerate = 768,
    FaceVertexIndexInvalid = 769,
    FaceVerticesCoincident = 770,
    FaceNonPlanar = 771,
    FaceEdgeIsNull = 772,
    FaceSelfIntersect = 773,
    FaceSmall = 774,
    EdgeSmall = 775,
    MeshVertexIsolated = 1024,
    MeshEdgeNonManifold = 1025,
    MeshEdgeCoincident = 1026,
    MeshHole = 1027, // written by the Mesh Cleaner's hole search, not named to scripts
    NormalFacesUnderAllocated = 1280,
    NormalFaceIndexInvalid = 1281,
    NormalValueInvalid = 1282,
};

inline constexpr int32_t kNoMapChannel = -1000;

// One defect. Fields a check does not name keep their defaults.
struct MeshValidationResult {
    ErrorType errorType = ErrorType::None;
    int32_t vertexIndex = -1;
    int32_t faceIndex = -1;
    int32_t secondFaceIndex = -1;
    int32_t spareIndex = -1;
    int32_t mapChannel = kNoMapChannel;
    bool flag = false;

    static MeshValidationResult Make(ErrorType type) { MeshValidationResult r; r.errorType = type; return r; }
    static MeshValidationResult Vertex(ErrorType type, int v) { MeshValidationResult r = Make(type); r.vertexIndex = v; return r; }
    static MeshValidationResult Face(ErrorType type, int f, int channel = kNoMapChannel)
    {
        MeshValidationResult r = Make(type);
        r.faceIndex = f;
        r.mapChannel = channel;
        return r;
    }
    static MeshValidationResult Channel(ErrorType type, int channel) { MeshValidationResult r = Make(type); r.mapChannel = channel; return r; }

    bool operator==(const MeshValidationResult&) const = default;
};
static_assert(std::is_trivially_copyable_v<MeshValidationResult>);

using MeshValidationResultList = std::vector<MeshValidationResult>;

// The 23 kinds named to scripts, in the order the results interface publishes them.
struct ErrorTypeName {
    const wchar_t* name;
    ErrorType type;
};
inline constexpr ErrorTypeName kErrorTypeNames[] = {
    {L"None", ErrorType::None},
    {L"Unknown", ErrorType::Unknown},
    {L"MapChannelFacesUnallocated", ErrorType::MapChannelFacesUnallocated},
    {L"MapChannelFacesOverAllocated", ErrorType::MapChannelFacesOverAllocated},
    {L"MapChannelFacesUnderAllocated", ErrorType::MapChannelFacesUnderAllocated},
    {L"MapChannelVerticesUnallocated", ErrorType::MapChannelVerticesUnallocated},
    {L"MapChannelVerticesOverAllocated", ErrorType::MapChannelVerticesOverAllocated},
    {L"VertexPositionInvalid", ErrorType::VertexPositionInvalid},
    {L"VertexNonManifold", ErrorType::VertexNonManifold},
    {L"FaceDegenerate", ErrorType::FaceDegenerate},
    {L"FaceVertexIndexInvalid", ErrorType::FaceVertexIndexInvalid},
    {L"FaceVerticesCoincident", ErrorType::FaceVerticesCoincident},
    {L"FaceNonPlanar", ErrorType::FaceNonPlanar},
    {L"FaceEdgeIsNull", ErrorType::FaceEdgeIsNull},
    {L"FaceSelfIntersect", ErrorType::FaceSelfIntersect},
    {L"FaceSmall", ErrorType::FaceSmall},
    {L"EdgeSmall", ErrorType::EdgeSmall},
    {L"MeshVertexIsolated", ErrorType::MeshVertexIsolated},
    {L"MeshEdgeNonManifold", ErrorType::MeshEdgeNonManifold},
    {L"MeshEdgeCoincident", ErrorType::MeshEdgeCoincident},
    {L"NormalFacesUnderAllocated", ErrorType::NormalFacesUnderAllocated},
    {L"NormalFaceIndexInvalid", ErrorType::NormalFaceIndexInvalid},
    {L"NormalValueInvalid", ErrorType::NormalValueInvalid},
};
