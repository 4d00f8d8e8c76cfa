// Attributes of an element's source mesh carried onto its retopologized mesh, and the level copies.
#include "RetopologyComponentData.h"
#include "RetopologyHelpers.h"

#include "RemeshParallel.h"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Util.h>

#include <memory>

using RetopologyHelpers::FaceCornerMapping;

namespace {

// Fills the retopologized mesh's face data, normals, colours and UVs by looking up where each of
// its faces and corners lies on a source mesh. The update method builds one mapping per mesh pair
// and passes it to the per-attribute methods, which read the source through it and write the
// target. Map channels share one routine that respects the source's seams. Element meshes are held
// by level: 0 is the input, 1 the remeshed mesh and 2 the retopologized one, and the two copy
// methods replace level 2 by level 1 or the reverse.
bool Inside(int i, int n) { return i >= 0 && i < n; }

// True when the source channel exists, is alive and holds both faces and values. Only the upper
// bound is checked, so channels -2 and -1 pass on to the map itself; callers pass nothing lower.
bool UsableMap(const MNMesh& source, int channel)
{
    if (channel >= source.MNum())
        return false;
    const MNMap* map = source.M(channel);
    return map && !map->GetFlag(MN_DEAD) && map->f && map->v && map->numf > 0 && map->numv > 0;
}

// Rewrites target channel `channel` from the source's: faces sized to the target, values clipped to the
// source island under each target face.
void TransferChannel(MNMesh& target, const MNMesh& source, const RTK::MeshTopology& topology,
                     const std::vector<FaceCornerMapping>& mapping, int channel)
{
    // Channels from 0 up are initialised here; the negative ones are reached through M() directly
    // and made live by clearing the dead flag at the end.
    if (channel >= 0)
        target.InitMap(channel);
    MNMap& out = *target.M(channel);
    out.setNumFaces(target.FNum());
    RetopologyHelpers::SeamEdges seams;
    RetopologyHelpers::SeamNeighbours neighbours;
    // The seams come from the source channel and must exist before the clipping is initialised,
    // because its predicate is made from them.
    RetopologyHelpers::BuildMapSeams(seams, neighbours, channel, source);
    RTK::MeshGeodesicClipping clipping;
    clipping.initialize(topology, false, RetopologyHelpers::MakeSeamPredicate(neighbours));
    std::vector<RTK::GePoint3<float>> values;
    RetopologyHelpers::ComputeMapVertices(values, target, out, *source.M(channel), clipping, mapping);
    if (channel == -2)
        for (RTK::GePoint3<float>& v : values) {
            // Channel -2 carries one value, so the three components are levelled to their mean:
            // (0.2, 0.4, 0.9) becomes 0.5 in each.
            const float grey = (v.x + v.y + v.z) / 3.0f;
            v = {grey, grey, grey};
        }
    // The number of values is known only after the interpolation, so the vertex array is sized
    // here, before it is written.
    out.setNumVerts(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        out.v[i] = UVVert(values[i].x, values[i].y, values[i].z);
    out.ClearFlag(MN_DEAD);
}

} // namespace

// Does nothing without `transfer` or a retopologized mesh. Face data and normals are then carried
// over regardless of the other flags, while colours and the UV channel each depend on their own.
void RetopologyComponentData::UpdateRetopologizedMeshAttributes(int element, bool transfer, bool remeshFlag,
                                                                bool uvSeamFlag, int mapChannel, bool colourFlag)
{
    CheckElement(element);
    MNMesh* target = mElementMeshes[2][element];
    if (!transfer || !target)
        return;
    MNMesh* input = mElementMeshes[0][element];
    MNMesh* remeshed = mElementMeshes[1][element];
    // The remeshed mesh gets the input's colours first, so that they are already there if it
    // serves as the source for the retopologized mesh below.
    if (remeshFlag && colourFlag && input && remeshed) {
        RTK::MeshTopology topology;
        std::vector<FaceCornerMapping> mapping;
        RetopologyHelpers::GetMeshMappingInfo(topology, mapping, *remeshed, *input);
        UpdateMeshVertexColors(*remeshed, *input, topology, mapping);
    }
    MNMesh* source = GetElementMesh(1, element, true);
    if (!source)
        return;
    RTK::MeshTopology topology;
    std::vector<FaceCornerMapping> mapping;
    // The mapping is indexed by target face and holds positions on the source, so it is valid only
    // while neither mesh changes its faces or vertices.
    RetopologyHelpers::GetMeshMappingInfo(topology, mapping, *target, *source);
    UpdateRetopologizedFaceMaterialIDandSMGroup(*target, *source, mapping);
    UpdateRetopologizedNormals(*target, *source, mapping);
    if (colourFlag)
        UpdateMeshVertexColors(*target, *source, topology, mapping);
    if (uvSeamFlag)
        UpdateRetopologizedUVWData(*target, *source, topology, mapping, mapChannel);
}

// Takes both values whole from the source face under the target face's centroid, since ids and
// group bits cannot be blended. A face without a valid source face keeps what it had.
void RetopologyComponentData::UpdateRetopologizedFaceMaterialIDandSMGroup(MNMesh& target, const MNMesh& source,
                                                                          const std::vector<FaceCornerMapping>& mapping)
{
    const int faces = std::min(target.FNum(), static_cast<int>(mapping.size()));
    // Each pass writes only its own target face, so the chunks need no lock.
    RemeshHelpers::ParallelFor(faces, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int from = mapping[static_cast<std::size_t>(i)].centroidPosition.position.face();
            if (!Inside(from, source.FNum()))
                continue;
            target.f[i].material = source.f[from].material;
            target.f[i].smGroup = source.f[from].smGroup;
        }
    });
}

// Copies explicit normals corner by corner from the nearest source corner. If the source has no
// specified normals, the target is left untouched.
void RetopologyComponentData::UpdateRetopologizedNormals(MNMesh& target, MNMesh& source,
                                                         const std::vector<FaceCornerMapping>& mapping)
{
    MNNormalSpec* in = source.GetSpecifiedNormals();
    if (!in)
        return;
    // The spec works on its parent mesh, so the parent is set before the check; this is why the
    // source is not const.
    in->SetParent(&source);
    in->CheckNormals();
    target.SpecifyNormals();
    MNNormalSpec* out = target.GetSpecifiedNormals();
    if (!out || target.FNum() == 0)
        return;
    out->SetParent(&target);
    out->CheckNormals();
    const int sourceNormals = in->GetNumNormals();
    // The shortest of the three counts bounds the loop, so a mapping or normal table smaller than
    // the mesh is not overrun.
    const int faces = std::min({target.FNum(), static_cast<int>(mapping.size()), out->GetNumFaces()});
    for (int i = 0; i < faces; ++i) {
        const MNFace& face = target.f[i];
        const int deg = std::min(face.deg, face.vtx.Count());
        MNNormalFace& outFace = out->Face(i);
        outFace.SetDegree(deg);
        const FaceCornerMapping& entry = mapping[static_cast<std::size_t>(i)];
        for (int j = 0; j < deg && j < static_cast<int>(entry.cornerPositions.size()); ++j) {
            const RTK::PolygonInterpolant& at = entry.cornerPositions[static_cast<std::size_t>(j)].position;
            const int from = at.face();
            if (!Inside(from, source.FNum()) || !Inside(from, in->GetNumFaces()))
                continue;
            const MNFace& sourceFace = source.f[from];
            const RTK::GePoint3<float>& p = entry.cornerPositions[static_cast<std::size_t>(j)].point;
            int c = -1;
            float best = 0.0f;
            // Picks the source corner closest to the mapped point instead of blending, which keeps
            // a crease between differing normals crisp. Squared distances order the same as true
            // ones.
            for (int corner : at._corners) {
                if (!Inside(corner, std::min(sourceFace.deg, sourceFace.vtx.Count())) ||
                    !Inside(sourceFace.vtx[corner], source.VNum()))
                    continue;
                const Point3 q = source.P(sourceFace.vtx[corner]);
                const float d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z);
                if (c < 0 || d < best)
                    c = corner, best = d;
            }
            const MNNormalFace& inFace = in->Face(from);
            // Stays -1 when no usable corner was found or the face has no normal there; the check
            // below then reports it and leaves the target corner alone.
            const int L = Inside(c, inFace.NormalIDs().Count()) && c < inFace.GetDegree() ? inFace.GetNormalID(c) : -1;
            const int O = j < outFace.NormalIDs().Count() ? outFace.GetNormalID(j) : -1;
            if (!Inside(L, sourceNormals)) {
                DebugPrint("srcFaceNormalID invalid for face: %d\n", from);
                continue;
            }
            // Only an explicit normal has its vector copied. Otherwise just the flags follow the
            // source, and no source vector is imposed on the target's different geometry.
            if (in->GetNormalExplicit(L)) {
                out->SetNormal(i, j, in->Normal(L));
                out->SetNormalExplicit(O, true);
            } else {
                out->SetNormalExplicit(O, false);
                if (j < outFace.GetDegree())
                    outFace.SetSpecified(j, inFace.GetSpecified(c));
            }
        }
    }
}

// Covers channels -2, -1 and 0; one the source cannot supply is skipped and not cleared on the
// target.
void RetopologyComponentData::UpdateMeshVertexColors(MNMesh& target, const MNMesh& source,
                                                     const RTK::MeshTopology& topology,
                                                     const std::vector<FaceCornerMapping>& mapping)
{
    target.SetMapNum(source.MNum());
    for (int channel = -2; channel <= 0; ++channel)
        if (UsableMap(source, channel))
            TransferChannel(target, source, topology, mapping, channel);
}

// Carries a single channel. A negative channel, or one at or beyond the source's count, transfers
// nothing.
void RetopologyComponentData::UpdateRetopologizedUVWData(MNMesh& target, const MNMesh& source,
                                                         const RTK::MeshTopology& topology,
                                                         const std::vector<FaceCornerMapping>& mapping, int channel)
{
    // Matching the source's channel count first gives the target a slot for any channel that
    // UsableMap accepts.
    target.SetMapNum(source.MNum());
    if (channel >= 0 && UsableMap(source, channel))
        TransferChannel(target, source, topology, mapping, channel);
}

// Level 2 receives a new mesh object, so later edits to it do not go through the level 1 pointer.
// Without a remeshed mesh, level 2 is set to null and the result is still true.
bool RetopologyComponentData::CopyRemeshedToRetopologized(int element)
{
    CheckElement(element);
    const MNMesh* remeshed = mElementMeshes[1][element];
    SetElementMesh(2, element, remeshed ? new MNMesh(*remeshed) : nullptr);
    return true;
}

// The reverse copy, with the same handling of null: a missing retopologized mesh also replaces the
// remeshed one with null.
bool RetopologyComponentData::CopyRetopologizedToRemeshed(int element)
{
    CheckElement(element);
    const MNMesh* retopologized = mElementMeshes[2][element];
    SetElementMesh(1, element, retopologized ? new MNMesh(*retopologized) : nullptr);
    return true;
}
