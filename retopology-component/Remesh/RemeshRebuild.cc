// RemeshInterface: rebuild of a host triangle mesh from a mesh of the mesh-repair library, with the
// attributes of the hand-over (one map vertex or normal per wedge).
#include "RemeshInterface.h"
#include "RemeshParallel.h"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/index_mesh_output.h"
#include "sdk/pf_base/mesh.h"

#include <climits>
#include <string>
#include <vector>

namespace {

// Copies a library triangle mesh into a host mesh and carries its attributes over.
// BuildMeshFromPFK sets geometry and per-face values first, then orders the faces and edges around
// each vertex, because the corner lists, the wedges and vertexMap are all read by position in that
// order. vertexMap links an output vertex to its library vertex, and libraryTriangle links an
// output face to its library triangle. PropagatePFKVertexData uses both to give each wedge, a run
// of faces between hard edges, one map vertex or normal. Indices must stay put until the last
// step, which removes dead elements.
bool HasValue(const PFG::TRIANGLE_ATTRIBUTE_UNSIGNED& attribute, unsigned int value)
{
    return value != attribute.invalid_value() && value != attribute.failure_value();
}

} // namespace

// Returns false only when a count does not fit an int, and output is still untouched then.
// Attributes the library mesh lacks are skipped without failing the rebuild.
bool RemeshInterface::BuildMeshFromPFK(MNMesh& output, const PFG::MESH& mesh, int mapChannel, int vertexDataChannels)
{
    const PFG::INDEX_MESH_OUTPUT view(&mesh, 1);
    const unsigned int numViewVerts = view.get_vertex_count();
    const unsigned int numViewTris = view.get_triangle_count();
    if (numViewVerts > static_cast<unsigned int>(INT_MAX) || numViewTris > static_cast<unsigned int>(INT_MAX))
        return false;
    const int numVerts = static_cast<int>(numViewVerts);
    const int numFaces = static_cast<int>(numViewTris);

    output.Clear();
    // The hidden channels -2 and -1 are included. Every existing map is marked dead, so only the
    // channel rebuilt from MapVertices is brought back to life below.
    for (int mp = -2; mp < output.MNum(); ++mp)
        if (MNMap* map = output.M(mp))
            map->SetFlag(MN_DEAD);

    output.setNumVerts(numVerts);
    // Each range writes only its own vertices, so no lock is needed. setNumVerts must come first,
    // since it provides the elements written here.
    RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
        float p[3];
        for (int i = begin; i < end; ++i)
            if (view.get_vertex(static_cast<unsigned int>(i), p))
                output.v[i].p = Point3(p[0], p[1], p[2]);
    });
    output.setNumFaces(numFaces);
    RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
        unsigned int tri[3];
        for (int t = begin; t < end; ++t) {
            view.get_triangle(static_cast<unsigned int>(t), tri);
            const int vv[3] = {static_cast<int>(tri[0]), static_cast<int>(tri[1]), static_cast<int>(tri[2])};
            output.f[t].MakePoly(3, vv);
        }
    });

    // Attributes are stored under library triangle ids, while output faces follow the numbering of
    // the view, so each per-face lookup has to go through this translation.
    auto libraryTriangle = [&](int face) { return view.get_original_triangle_id(static_cast<unsigned int>(face)); };

    if (const PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* groups = mesh.get_triangle_attribute("SmoothingGroups"))
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                const unsigned int value = groups->get(libraryTriangle(t));
                output.f[t].smGroup = HasValue(*groups, value) ? DWORD(value) : 0u;
            }
        });
    if (const PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* materials = mesh.get_triangle_attribute("MaterialIDs"))
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                const unsigned int value = materials->get(libraryTriangle(t));
                // Only the low 16 bits are kept, so a stored 65537 becomes material 1. A triangle
                // without a value gets material 0.
                output.f[t].material = HasValue(*materials, value) ? MtlID(value & 0xFFFFu) : MtlID(0);
            }
        });
    if (const PFG::TRIANGLE_ATTRIBUTE_UNSIGNED* selected = mesh.get_triangle_attribute("IsFaceSelected")) {
        // Whole bytes are collected first because neighbouring bits of a BitArray share a word,
        // and setting them from several threads could lose updates. The bits are then set in a
        // single thread.
        std::vector<unsigned char> bits(static_cast<std::size_t>(numFaces), 0);
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                const unsigned int value = selected->get(libraryTriangle(t));
                bits[static_cast<std::size_t>(t)] = HasValue(*selected, value) && value != 0 ? 1 : 0;
            }
        });
        BitArray selection(numFaces);
        for (int t = 0; t < numFaces; ++t)
            if (bits[static_cast<std::size_t>(t)])
                selection.Set(t);
        output.FaceSelect(selection);
    }

    // Faces must be complete before this call. Everything below that reads vfac and vedg counts on
    // their order around the vertex, above all the wedge search, which pairs edge p with face p.
    output.OrderVerts();

    std::vector<std::pair<int, const PFG::EDGE_ATTRIBUTE_UNSIGNED*>> flagged;
    // One attribute is looked up per bit set in edgeFlags; bit 3, for example, reads
    // IsEdgeConstrained_6_3. A bit without an attribute does not enter the list, so the edge pass
    // at the end leaves it alone.
    for (int b = 0; b < 32; ++b)
        if (edgeFlags & (DWORD(1) << b))
            if (const PFG::EDGE_ATTRIBUTE_UNSIGNED* attribute =
                    mesh.get_edge_attribute(("IsEdgeConstrained_6_" + std::to_string(b)).c_str()))
                flagged.emplace_back(b, attribute);

    const PFG::VERTEX_ATTRIBUTE_3F* mapAttribute = mesh.get_vertex_attribute_3f("MapVertices");
    const PFG::VERTEX_ATTRIBUTE_3F* normalAttribute = mesh.get_vertex_attribute_3f("VertexNormals");
    Tab<int> corners, cornerOffsets, vertexMap;
    // The corner lists and vertexMap stay empty when nothing needs them. A new reader of either
    // one further down must be added to this condition.
    if (mapAttribute || normalAttribute || vertexDataChannels > 0 || !flagged.empty()) {
        RemeshHelpers::BuildVertexFaceCornersLists(corners, cornerOffsets, output);
        vertexMap.SetCount(numVerts);
        RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                // -1 means that no library vertex is known. Dead vertices and vertices without
                // faces keep it, and later passes test for it before using the id.
                vertexMap[i] = -1;
                if (output.v[i].GetFlag(MN_DEAD) || i >= output.vfac.Count() || output.vfac[i].Count() == 0)
                    continue;
                const int face = output.vfac[i][0];
                // The library vertex is found through the first face: if the vertex is corner 2 of
                // that face, its id is ids[2] of the matching library triangle. This relies on
                // both triangles listing their corners in the same order.
                const int corner = output.f[face].VertIndex(i);
                PFG::VERTEX_ID ids[3];
                if (corner >= 0 && mesh.get_triangle(libraryTriangle(face), ids))
                    vertexMap[i] = static_cast<int>(ids[corner]);
            }
        });
    }

    if (mapAttribute) {
        if (output.MNum() < mapChannel + 1)
            output.SetMapNum(mapChannel + 1);
        MNMap* map = output.M(mapChannel);
        map->ClearFlag(MN_DEAD);
        map->setNumFaces(numFaces);
        // Three per face is the upper bound, reached when every corner is a wedge of its own. The
        // surplus is cut once the real number of wedges is known.
        map->setNumVerts(3 * numFaces);
        Tab<int*> slots;
        slots.SetCount(numFaces);
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                map->f[t].SetSize(3);
                // The address is taken after SetSize, which may allocate the array. The face must
                // not be resized again while slots is in use.
                slots[t] = map->f[t].tv.Addr(0);
            }
        });
        const int n = PropagatePFKVertexData(map->v, slots, *mapAttribute, vertexMap, corners, cornerOffsets, view,
                                             output);
        map->setNumVerts(n);
    }

    if (normalAttribute) {
        output.SpecifyNormals();
        MNNormalSpec* normals = output.GetSpecifiedNormals();
        normals->SetNumFaces(numFaces);
        normals->SetNumNormals(3 * numFaces);
        Tab<int*> slots;
        slots.SetCount(numFaces);
        RemeshHelpers::ParallelFor(numFaces, [&](int begin, int end) {
            for (int t = begin; t < end; ++t) {
                normals->Face(t).SetDegree(3);
                slots[t] = normals->Face(t).NormalIDs().Addr(0);
            }
        });
        const int n = PropagatePFKVertexData(normals->Normals().Addr(0), slots, *normalAttribute, vertexMap, corners,
                                             cornerOffsets, view, output);
        RemeshHelpers::ParallelFor(n, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                Point3& normal = normals->Normal(i);
                // The tiny addend, the smallest normal float, keeps the division finite for a zero
                // vector, which stays zero. For normals of ordinary length it is lost in rounding.
                normal = normal * (1.0f / (normal.Length() + 1.1754944e-38f));
            }
        });
        normals->SetNumNormals(n);
        // Marking the normals explicit and the corners specified makes the host keep these vectors
        // instead of deriving its own from smoothing groups.
        for (int i = 0; i < n; ++i)
            normals->SetNormalExplicit(i, true);
        for (int t = 0; t < numFaces; ++t)
            normals->Face(t).SpecifyAll(true);
        // Ids and vectors were filled in by hand, so the flags declare them built and computed;
        // otherwise the host would treat them as still to be worked out.
        normals->SetFlag(MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED);
    }

    if (vertexDataChannels > 0) {
        output.setNumVData(vertexDataChannels);
        for (int c = 0; c < vertexDataChannels; ++c) {
            const PFG::VERTEX_ATTRIBUTE_F* attribute =
                mesh.get_vertex_attribute_f(("VertexFloatData_" + std::to_string(c)).c_str());
            // A missing channel is skipped but keeps its number, so channel 2 stays channel 2 even
            // when channel 1 has no attribute.
            if (!attribute)
                continue;
            output.setVDataSupport(c, true);
            PerData* data = output.GetVD(c);
            RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    float value = 0.0f;
                    // A vertex without a library id or without a stored value keeps what the new
                    // channel held.
                    if (vertexMap[i] >= 0 && attribute->get(static_cast<PFG::VERTEX_ID>(vertexMap[i]), value))
                        data->data[i] = value;
                }
            });
        }
    }

    for (const auto& [b, attribute] : flagged) {
        const DWORD bit = DWORD(1) << b;
        RemeshHelpers::ParallelFor(output.ENum(), [&](int begin, int end) {
            for (int x = begin; x < end; ++x) {
                MNEdge& edge = output.e[x];
                const int a = edge.v1 >= 0 && edge.v1 < numVerts ? vertexMap[edge.v1] : -1;
                const int c = edge.v2 >= 0 && edge.v2 < numVerts ? vertexMap[edge.v2] : -1;
                // Only the value 1 marks the edge. SetFlag gets the result either way, so an edge
                // that is not marked has the bit cleared.
                const bool marked = a >= 0 && c >= 0 &&
                                    attribute->get(static_cast<PFG::VERTEX_ID>(a), static_cast<PFG::VERTEX_ID>(c)) == 1;
                edge.SetFlag(bit, marked);
            }
        });
    }

    // This renumbers elements, so it has to follow every step that uses vertexMap, the corner
    // lists or a face index as a library lookup.
    output.CollapseDeadStructs();
    return true;
}

// Works in two parallel passes with a running sum between them: find where wedges start at each
// vertex, give each vertex a range of indices, then write one value per wedge and its index into
// the corners. Returns the number of wedges. The caller must provide room for that many values and
// three slots per face.
int RemeshInterface::PropagatePFKVertexData(Point3* values, const Tab<int*>& cornerSlots,
                                            const PFG::VERTEX_ATTRIBUTE_3F& attribute, const Tab<int>& vertexMap,
                                            const Tab<int>& vertexCorners, const Tab<int>& vertexCornerOffsets,
                                            const PFG::INDEX_MESH_OUTPUT& view, const MNMesh& mesh)
{
    const int numVerts = mesh.VNum();
    // Wedge starts per vertex; a vertex without faces has none.
    std::vector<std::vector<int>> starts(static_cast<std::size_t>(numVerts));
    auto isHard = [&](int x) {
        if (x < 0 || x >= mesh.ENum())
            return false;
        const MNEdge& edge = mesh.e[x];
        const int a = vertexMap[edge.v1], b = vertexMap[edge.v2];
        return a >= 0 && b >= 0 &&
               attribute.is_hard_edge(static_cast<PFG::VERTEX_ID>(a), static_cast<PFG::VERTEX_ID>(b));
    };
    RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
        for (int v = begin; v < end; ++v) {
            if (mesh.v[v].GetFlag(MN_DEAD) || v >= mesh.vfac.Count() || mesh.vfac[v].Count() == 0)
                continue;
            const MNVertList& E = mesh.vedg[v];
            const int k = E.Count(), m = mesh.vfac[v].Count();
            // A closed fan has as many edges as faces; an open one has one edge more, for example
            // 5 edges around 4 faces.
            const bool open = k != m;
            std::vector<int>& s = starts[static_cast<std::size_t>(v)];
            if (open)
                s.push_back(0);
            // A hard edge p starts a wedge at face p. In an open fan the first and last edges are
            // borders, so only 1 to k - 2 can split it; face 0 has already been entered as a
            // start.
            for (int p = open ? 1 : 0; p <= (open ? k - 2 : k - 1); ++p)
                if (isHard(E[p]))
                    s.push_back(p);
            // A closed fan without hard edges still needs one wedge, and any face could start it.
            if (!open && s.empty())
                s.push_back(0);
        }
    });
    // Wedge counts 1, 3 and 0 give offsets 0, 1, 4 and 4. The ranges do not overlap, so the next
    // pass can write values in parallel.
    std::vector<int> offsets(static_cast<std::size_t>(numVerts) + 1, 0);
    for (int v = 0; v < numVerts; ++v)
        offsets[static_cast<std::size_t>(v) + 1] =
            offsets[static_cast<std::size_t>(v)] + static_cast<int>(starts[static_cast<std::size_t>(v)].size());
    const int total = offsets[static_cast<std::size_t>(numVerts)];

    RemeshHelpers::ParallelFor(numVerts, [&](int begin, int end) {
        for (int v = begin; v < end; ++v) {
            const std::vector<int>& s = starts[static_cast<std::size_t>(v)];
            if (s.empty())
                continue;
            const MNVertList& F = mesh.vfac[v];
            const int k = mesh.vedg[v].Count(), m = F.Count();
            const bool open = k != m;
            const int numWedges = static_cast<int>(s.size());
            for (int w = 0; w < numWedges; ++w) {
                const int start = s[static_cast<std::size_t>(w)];
                // The last wedge of an open fan ends at its last face; in a closed fan it runs
                // round to the first start.
                const int stop = w + 1 < numWedges ? s[static_cast<std::size_t>(w) + 1] : (open ? k - 1 : s[0]);
                const int index = offsets[static_cast<std::size_t>(v)] + w;
                float value[3] = {0.0f, 0.0f, 0.0f};
                // The value is read at the first face of the wedge and stands for all its faces,
                // as no hard edge lies between them. Without a library vertex it is zero.
                if (vertexMap[v] >= 0)
                    attribute.get(view.get_original_triangle_id(static_cast<unsigned int>(F[start])),
                                  static_cast<PFG::VERTEX_ID>(vertexMap[v]), value);
                values[index] = Point3(value[0], value[1], value[2]);
                int length = stop - start;
                // With 6 faces and starts 2 and 5, the second wedge has length 2 - 5 = -3,
                // corrected to 3, and covers faces 5, 0 and 1. A single start gives 0, corrected
                // to the full circle, so one lone hard edge does not split the vertex.
                if (length <= 0)
                    length += m;
                for (int i = 0; i < length; ++i) {
                    const int p = (start + i) % m;
                    const int corner = vertexCorners[vertexCornerOffsets[v] + p];
                    // Each corner of a face belongs to one vertex, so threads never write the same
                    // slot. The range test guards the three-entry slot arrays.
                    if (corner >= 0 && corner < 3)
                        cornerSlots[F[p]][corner] = index;
                }
            }
        }
    });
    return total;
}
