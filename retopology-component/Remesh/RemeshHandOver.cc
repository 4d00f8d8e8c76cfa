// RemeshInterface: hand-over of the processed input to the mesh-repair library, with the attributes the
// result must keep.
#include "PFKInputMeshInterface.h"
#include "RemeshInterface.h"
#include "RemeshParallel.h"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"

#include <mutex>
#include <string>

namespace {

// Converts the stored input into a mesh of the repair library and attaches the data that the
// result must carry. BuildPFKRemeshContext makes the mesh, collects the triangles the library
// kept, then passes one attribute modifier through the edge, face and vertex steps before a single
// commit. All of them use the input's own numbering: triangle t and vertex v serve directly as
// library ids, so the input must already be processed and must not change before the commit. Each
// step reports a failed attribute creation, and a single failure makes the whole hand-over return
// null.
constexpr const char* kFaceAttributeNames[] = {"SmoothingGroups", "MaterialIDs", "IsFaceSelected",
                                               "IsFirstFaceAtFlaggedEdge"};
enum FaceAttributeType : int { FaceSmoothingGroups = 0, FaceMaterialIDs = 1, FaceSelected = 2, FaceAtFlaggedEdge = 3 };
enum FaceVertexAttibuteType : int { MapVertices = 0, VertexNormals = 1 };

bool ValidEdge(const MNMesh& mesh, int x) { return x >= 0 && x < mesh.ENum(); }

} // namespace

// Returns null without an input, and also when the conversion, an attribute or the commit fails.
// keptTriangles may already be filled by then, so callers must test the returned mesh and not the
// list. Without constraintsAsEdgeAttributes, the flagged edges are carried by a face attribute
// instead.
PFG::MESH* RemeshInterface::BuildPFKRemeshContext(PFG::CONTEXT& context, Tab<int>& keptTriangles,
                                                  const bool* sourceFlags, int mapChannel, bool carryVertexData,
                                                  bool carryFaceSelection, bool constraintsAsEdgeAttributes)
{
    keptTriangles.ZeroCount();
    if (!inputMesh)
        return nullptr;
    const int* arrays[RemeshHelpers::NumConstraintSources];
    int counts[RemeshHelpers::NumConstraintSources];
    RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, constrainedEdgeLists, mapOffsets, sourceFlags, *inputMesh,
                                            mapChannel);
    PFG::MESH* mesh = nullptr;
    {
        PFKInputMeshInterface view(&triangleFaces, &triangleCorners, inputMesh);
        view.SetConstrainedEdges(arrays, counts, RemeshHelpers::NumConstraintSources);
        if (!PFG::MODIFY::make_mesh(&context, view, mesh).ok() || !mesh)
            return nullptr;
    }
    PFG::PFO_ADD_ATTRIBUTE add(&context);
    if (!add.set_mesh(mesh).ok())
        return nullptr;

    RemeshHelpers::SpinLock lock;
    // Each chunk gathers its triangles in its own Tab and takes the lock once to append them.
    // Chunks can finish in any order, so keptTriangles is not sorted; the attribute steps treat
    // its entries independently.
    RemeshHelpers::ParallelFor(triangleFaces.Count(), [&](int begin, int end) {
        Tab<int> local;
        for (int t = begin; t < end; ++t)
            if (mesh->is_triangle(static_cast<PFG::TRIANGLE_ID>(t)))
                local.Append(1, &t);
        std::lock_guard<RemeshHelpers::SpinLock> guard(lock);
        keptTriangles.Append(local.Count(), local.Addr(0));
    });

    bool created = true;
    if (constraintsAsEdgeAttributes)
        created = SetPFKEdgeAttributes(add, sourceFlags, mapChannel, keptTriangles) && created;
    created = SetPFKFaceAttributes(add, sourceFlags, !constraintsAsEdgeAttributes, carryFaceSelection, keptTriangles) &&
              created;
    created = SetPFKVertexAttributes(add, sourceFlags, mapChannel, carryVertexData) && created;
    // A result silently missing the user's groups, UVs or normals would be data lost and reported as done.
    if (!created || !add.commit().ok())
        return nullptr;
    return mesh;
}

// Marks the input edges that are a side of a kept triangle, then sets 1 on the constrained edges
// among them. The filter is needed because an edge is addressed by its two vertices and is only
// sure to exist in the library mesh when a kept triangle uses it.
bool RemeshInterface::SetPFKEdgeAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags, int mapChannel,
                                           const Tab<int>& keptTriangles)
{
    const MNMesh& mesh = *inputMesh;
    BitArray marked(mesh.ENum());
    for (int i = 0; i < keptTriangles.Count(); ++i) {
        const int t = keptTriangles[i];
        const MNFace& face = mesh.f[triangleFaces[t]];
        for (int k = 0; k < 3; ++k) {
            // A side holds the number of the face edge it lies on, or -1 for a diagonal of the
            // triangulation, which has no input edge to mark.
            const int side = triangleSides[3 * t + k];
            if (side == -1)
                continue;
            const int x = face.edg[side];
            if (ValidEdge(mesh, x))
                marked.Set(x);
        }
    }
    const int* arrays[RemeshHelpers::NumConstraintSources];
    int counts[RemeshHelpers::NumConstraintSources];
    RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, constrainedEdgeLists, mapOffsets, sourceFlags, mesh,
                                            mapChannel);
    bool created = true;
    for (int i = 0; i < RemeshHelpers::FlaggedEdges; ++i) {
        if (counts[i] == 0)
            continue;
        PFG::EDGE_ATTRIBUTE_UNSIGNED* attribute = nullptr;
        add.create_new_edge_attribute_unsigned(("IsEdgeConstrained_" + std::to_string(i)).c_str(), attribute);
        if (!attribute) {
            created = false;
            continue;
        }
        for (int j = 0; j < counts[i]; ++j) {
            const int x = arrays[i][j];
            if (ValidEdge(mesh, x) && marked[x])
                attribute->set(static_cast<PFG::VERTEX_ID>(mesh.e[x].v1), static_cast<PFG::VERTEX_ID>(mesh.e[x].v2), 1);
        }
    }
    const int six = RemeshHelpers::FlaggedEdges;
    if (counts[six] == 0)
        return created;
    // Flagged edges get one attribute per bit so that the flags can be told apart later. With
    // edgeFlags 0x5, only bits 0 and 2 pass, giving IsEdgeConstrained_6_0 and
    // IsEdgeConstrained_6_2; an edge carrying both bits is set in both.
    for (int b = 0; b < 32; ++b) {
        const DWORD bit = DWORD(1) << b;
        if (!(edgeFlags & bit))
            continue;
        PFG::EDGE_ATTRIBUTE_UNSIGNED* attribute = nullptr;
        add.create_new_edge_attribute_unsigned(("IsEdgeConstrained_6_" + std::to_string(b)).c_str(), attribute);
        if (!attribute) {
            created = false;
            continue;
        }
        for (int j = 0; j < counts[six]; ++j) {
            const int x = arrays[six][j];
            if (ValidEdge(mesh, x) && marked[x] && (mesh.e[x].flags & bit))
                attribute->set(static_cast<PFG::VERTEX_ID>(mesh.e[x].v1), static_cast<PFG::VERTEX_ID>(mesh.e[x].v2), 1);
        }
    }
    return created;
}

// Creates the wanted attributes first, then fills them per kept triangle from the face it was cut
// from. An unwanted attribute stays null and is no failure, while a wanted one that comes back
// null makes the result false.
bool RemeshInterface::SetPFKFaceAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags,
                                           bool markFlaggedFaces, bool carryFaceSelection,
                                           const Tab<int>& keptTriangles)
{
    const MNMesh& mesh = *inputMesh;
    // The entries follow the order of FaceAttributeType, as do the names, creation flags and
    // attribute pointers, so all four must change together.
    const bool wanted[4] = {sourceFlags[RemeshHelpers::SmoothingGroupEdges], sourceFlags[RemeshHelpers::MaterialIdEdges],
                            carryFaceSelection, sourceFlags[RemeshHelpers::FlaggedEdges] && markFlaggedFaces};
    const bool creationFlag[4] = {true, true, false, true};
    PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* attributes[4] = {nullptr, nullptr, nullptr, nullptr};
    bool created = true;
    for (int type = 0; type < 4; ++type) {
        if (!wanted[type])
            continue;
        add.create_new_triangle_attribute_unsigned(kFaceAttributeNames[type], creationFlag[type], attributes[type]);
        created = created && attributes[type] != nullptr;
    }
    if (attributes[FaceSmoothingGroups] || attributes[FaceMaterialIDs])
        for (int i = 0; i < keptTriangles.Count(); ++i) {
            const int t = keptTriangles[i];
            const MNFace& face = mesh.f[triangleFaces[t]];
            if (attributes[FaceSmoothingGroups])
                attributes[FaceSmoothingGroups]->set(static_cast<PFG::TRIANGLE_ID>(t), face.smGroup);
            if (attributes[FaceMaterialIDs])
                attributes[FaceMaterialIDs]->set(static_cast<PFG::TRIANGLE_ID>(t), face.material);
        }
    BitArray selected, flaggedFirst;
    if (attributes[FaceSelected])
        mesh.getFacesByFlag(selected, MN_SEL);
    if (attributes[FaceAtFlaggedEdge]) {
        flaggedFirst.SetSize(mesh.FNum());
        const Tab<int>& flagged = constrainedEdgeLists[RemeshHelpers::FlaggedEdges];
        for (int i = 0; i < flagged.Count(); ++i) {
            const int x = flagged[i];
            // Only the first face of the edge is marked. A flagged edge with f1 = 4 and f2 = 9
            // puts 1 on the triangles of face 4, while those of face 9 get 0 unless another
            // flagged edge has 9 as its first face.
            if (ValidEdge(mesh, x) && mesh.e[x].f1 >= 0 && mesh.e[x].f1 < mesh.FNum())
                flaggedFirst.Set(mesh.e[x].f1);
        }
    }
    if (attributes[FaceSelected] || attributes[FaceAtFlaggedEdge])
        for (int i = 0; i < keptTriangles.Count(); ++i) {
            const int t = keptTriangles[i];
            const int face = triangleFaces[t];
            if (attributes[FaceSelected])
                attributes[FaceSelected]->set(static_cast<PFG::TRIANGLE_ID>(t), selected[face] ? 1u : 0u);
            if (attributes[FaceAtFlaggedEdge])
                attributes[FaceAtFlaggedEdge]->set(static_cast<PFG::TRIANGLE_ID>(t), flaggedFirst[face] ? 1u : 0u);
        }
    return created;
}

// Carries float data per vertex, and UVs and specified normals per corner. For corner data the
// faces around each vertex are cut into wedges, runs of neighbouring faces between seam edges.
// Each wedge gets its value at one representative triangle and, where it begins at a seam, a hard
// edge. A failed attribute makes the result false, but the others are still filled.
bool RemeshInterface::SetPFKVertexAttributes(PFG::PFO_ADD_ATTRIBUTE& add, const bool* sourceFlags, int mapChannel,
                                             bool carryVertexData)
{
    MNMesh& mesh = *inputMesh;
    PFG::MESH& library = *add.get_mesh();
    bool created = true;
    if (carryVertexData)
        for (int c = 0; c < mesh.VDNum(); ++c) {
            const PerData* data = mesh.GetVD(c);
            // The channel number c is part of the attribute name, so skipping a channel does not
            // shift the names of later ones.
            if (!data || data->type != 0)
                continue;
            PFG::VERTEX_ATTRIBUTE_F* attribute = nullptr;
            add.create_new_vertex_attribute_f(("VertexFloatData_" + std::to_string(c)).c_str(), attribute);
            if (!attribute) {
                created = false;
                continue;
            }
            for (int v = 0; v < mesh.VNum() && v < data->data.Count(); ++v)
                attribute->set(static_cast<PFG::VERTEX_ID>(v), data->data[v]);
        }

    // Per type: the attribute, the values, and per face its per-corner index list.
    struct CornerType {
        PFG::VERTEX_ATTRIBUTE_3F* attribute = nullptr;
        int source = 0;
        const Point3* values = nullptr;
        int numValues = 0;
        std::vector<const Tab<int>*> faceIndices;
        BitArray seams;
    };
    std::vector<CornerType> types;
    MNMap* map = mesh.M(mapChannel);
    if (sourceFlags[RemeshHelpers::UVSeamEdges] && mapChannel >= 0 && map && !map->GetFlag(MN_DEAD)) {
        CornerType type;
        add.create_new_vertex_attribute_3f("MapVertices", type.attribute);
        type.source = RemeshHelpers::UVSeamEdges;
        type.values = map->v;
        type.numValues = std::min(map->numv, map->VAlloc());
        // Faces beyond the end of the map's face list keep the null and get no value below. The
        // other entries point into the map itself, which must stay in place until the walk over
        // the vertices ends.
        type.faceIndices.assign(static_cast<std::size_t>(mesh.FNum()), nullptr);
        const int numMapFaces = std::min(map->numf, map->FAlloc());
        RemeshHelpers::ParallelFor(mesh.FNum(), [&](int begin, int end) {
            for (int j = begin; j < end; ++j)
                if (j < numMapFaces)
                    type.faceIndices[static_cast<std::size_t>(j)] = &map->f[j].tv;
        });
        created = created && type.attribute != nullptr;
        types.push_back(std::move(type));
    }
    MNNormalSpec* normals = mesh.GetSpecifiedNormals();
    if (sourceFlags[RemeshHelpers::SpecifiedNormalEdges] && normals) {
        CornerType type;
        add.create_new_vertex_attribute_3f("VertexNormals", type.attribute);
        type.source = RemeshHelpers::SpecifiedNormalEdges;
        type.values = normals->Normals().Addr(0);
        type.numValues = normals->GetNumNormals();
        type.faceIndices.assign(static_cast<std::size_t>(mesh.FNum()), nullptr);
        const int numNormalFaces = normals->GetNumFaces();
        RemeshHelpers::ParallelFor(mesh.FNum(), [&](int begin, int end) {
            for (int j = begin; j < end; ++j)
                if (j < numNormalFaces)
                    type.faceIndices[static_cast<std::size_t>(j)] = &normals->Face(j).NormalIDs();
        });
        created = created && type.attribute != nullptr;
        types.push_back(std::move(type));
    }
    if (types.empty())
        return created;

    const int* arrays[RemeshHelpers::NumConstraintSources];
    int counts[RemeshHelpers::NumConstraintSources];
    RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, constrainedEdgeLists, mapOffsets, sourceFlags, mesh,
                                            mapChannel);
    for (CornerType& type : types) {
        type.seams.SetSize(mesh.ENum());
        for (int j = 0; j < counts[type.source]; ++j)
            if (ValidEdge(mesh, arrays[type.source][j]))
                type.seams.Set(arrays[type.source][j]);
    }

    std::vector<int> starts;
    for (int v = 0; v < mesh.VNum(); ++v) {
        // v only grows, so once an adjacency table has no entry for it, no later vertex has one
        // either.
        if (v >= mesh.vfac.Count() || v >= mesh.vedg.Count())
            break;
        const MNVertList& E = mesh.vedg[v];
        const MNVertList& F = mesh.vfac[v];
        // The walk relies on fan order, with face F[p] lying between edges E[p] and E[p + 1].
        // Around a closed vertex the two counts match; an open one has an extra edge, for instance
        // 4 edges around 3 faces.
        const int k = E.Count(), m = F.Count();
        if (m == 0)
            continue;
        const bool open = k != m;
        for (CornerType& type : types) {
            if (!type.attribute)
                continue;
            starts.clear();
            if (open)
                starts.push_back(0);
            // In an open fan, edge 0 is already a start and edge k - 1 is the end, so only the
            // edges between them can split it. A closed fan tests all k edges.
            for (int p = open ? 1 : 0; p <= (open ? k - 2 : k - 1); ++p)
                if (ValidEdge(mesh, E[p]) && type.seams[E[p]])
                    starts.push_back(p);
            // A closed fan without a seam is one wedge around the whole vertex, and edge 0 is
            // merely a place to begin.
            if (!open && starts.empty())
                starts.push_back(0);
            const int numWedges = static_cast<int>(starts.size());
            for (int w = 0; w < numWedges; ++w) {
                const int start = starts[static_cast<std::size_t>(w)];
                const int stop = w + 1 < numWedges ? starts[static_cast<std::size_t>(w) + 1]
                                                   : (open ? k - 1 : starts[0]);
                // The last wedge of a closed fan wraps around. With 6 faces and seams at 1 and 4,
                // the first wedge has length 3 (faces 1, 2, 3) and the second 1 - 4 + 6 = 3 (faces
                // 4, 5, 0). A single seam at 2 gives 0 + 6, the full circle.
                int length = stop - start;
                if (length <= 0)
                    length += m;
                // Representative: the first kept triangle in fan order of the wedge's faces.
                int repTriangle = -1, repFace = -1, repCorner = -1;
                for (int i = 0; i < length && repTriangle < 0; ++i) {
                    const int p = (start + i) % m;
                    const int face = F[p];
                    const int c = vertexCorners[vertexCornerOffsets[v] + p];
                    if (c < 0)
                        continue;
                    const std::span<const int> fan = GetCornerTriangles(face, c);
                    for (int t : fan)
                        if (library.is_triangle(static_cast<PFG::TRIANGLE_ID>(t))) {
                            repTriangle = t;
                            repFace = face;
                            repCorner = c;
                            break;
                        }
                }
                if (repTriangle < 0)
                    continue;
                // The first wedge of an open fan begins at the mesh border and needs no hard edge;
                // its later wedges begin at seams by construction. A closed fan may have started
                // at the default edge 0, so the seam bit must be tested.
                const bool startsAtSeam = open ? w > 0 : (ValidEdge(mesh, E[start]) && type.seams[E[start]]);
                if (startsAtSeam) {
                    // The side of the representative triangle that leaves v.
                    int position = 0;
                    for (int q = 0; q < 3; ++q)
                        if (triangleCorners[3 * repTriangle + q] == repCorner)
                            position = q;
                    // The edge comes from the representative triangle and not from E[start], so it
                    // exists in the library mesh even when the triangles next to the seam were
                    // dropped. With v at position 2, the next corner is read at (2 + 1) % 3 = 0.
                    const int nextCorner = triangleCorners[3 * repTriangle + (position + 1) % 3];
                    const int other = mesh.f[repFace].vtx[nextCorner];
                    type.attribute->set_hard_edge(static_cast<PFG::VERTEX_ID>(v), static_cast<PFG::VERTEX_ID>(other),
                                                  true);
                }
                const Tab<int>* indices = type.faceIndices[static_cast<std::size_t>(repFace)];
                // The hard edge is already set at this point, so a corner without a usable index
                // still separates the wedges and only lacks a value.
                if (!indices || repCorner >= indices->Count())
                    continue;
                const int id = (*indices)[repCorner];
                if (id < 0 || id >= type.numValues)
                    continue;
                const Point3& value = type.values[id];
                type.attribute->set(static_cast<PFG::TRIANGLE_ID>(repTriangle), static_cast<PFG::VERTEX_ID>(v), value.x,
                                    value.y, value.z);
            }
        }
    }
    return created;
}
