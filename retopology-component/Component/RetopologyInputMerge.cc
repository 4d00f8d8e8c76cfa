// Taking a node's mesh as the input: cleaning, element split, centring, areas, cosines and seam shapes.
#include "RetopologyComponentData.h"
#include "RetopologyElementExtract.h"

#include "RemeshInterface.h"
#include "RetopologyParallel.h"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Shape.h>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <memory>
#include <mutex>

namespace {

// Edge flag with which the remesh stage marks the input's sharp edges.
constexpr DWORD kSharpEdgeFlag = 0x10000;

// Labels edge-connected face components breadth first, in order of their first face. Returns the count.
int LabelElements(const MNMesh& mesh, std::vector<int>& label)
{
    // Walks across shared edges only, so faces that touch in a single vertex land in different
    // elements; two separate cubes give labels 0 and 1 and a count of 2. Dead faces would be
    // labelled as well, so the caller collapses the mesh first.
    const int nf = mesh.FNum(), ne = mesh.ENum();
    label.assign(static_cast<std::size_t>(nf), -1);
    std::vector<int> queue;
    queue.reserve(static_cast<std::size_t>(nf));
    int count = 0;
    for (int seed = 0; seed < nf; ++seed) {
        if (label[static_cast<std::size_t>(seed)] != -1)
            continue;
        label[static_cast<std::size_t>(seed)] = count;
        queue.clear();
        queue.push_back(seed);
        // The vector serves as the queue, with head as its read position. A face is labelled when
        // it is pushed, not when it is read, so it cannot enter twice and the reserved size is
        // enough.
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const MNFace& face = mesh.f[queue[head]];
            for (int k = 0; k < face.edg.Count(); ++k) {
                const int ei = face.edg[k];
                if (ei < 0 || ei >= ne)
                    continue;
                const MNEdge& edge = mesh.e[ei];
                // An open edge has no second face to step to.
                if (edge.f2 < 0)
                    continue;
                const int other = edge.OtherFace(queue[head]);
                if (other < 0 || other >= nf || label[static_cast<std::size_t>(other)] != -1)
                    continue;
                label[static_cast<std::size_t>(other)] = count;
                queue.push_back(other);
            }
        }
        ++count;
    }
    return count;
}

// Box of the vertices some face uses.
Box3 UsedVertexBox(const MNMesh& mesh)
{
    // Vertices that no live face uses are left out, since a stray one far away would shift the
    // element's centre.
    const int nv = mesh.VNum();
    std::vector<unsigned char> used(static_cast<std::size_t>(nv), 0);
    for (int fi = 0; fi < mesh.FNum(); ++fi) {
        const MNFace& face = mesh.f[fi];
        if (face.GetFlag(MN_DEAD))
            continue;
        for (int k = 0; k < face.vtx.Count(); ++k)
            if (face.vtx[k] >= 0 && face.vtx[k] < nv)
                used[static_cast<std::size_t>(face.vtx[k])] = 1;
    }
    Box3 box;
    RemeshHelpers::SpinLock lock;
    RetopologyParallel::For(nv, [&](int begin, int end) {
        // Each thread grows a box of its own and joins it to the result once, under the lock.
        Box3 part;
        for (int i = begin; i < end; ++i)
            if (used[static_cast<std::size_t>(i)])
                part += mesh.P(i);
        std::lock_guard<RemeshHelpers::SpinLock> guard(lock);
        box += part;
    });
    return box;
}

} // namespace

// The order of steps matters: clean the mesh, label its faces, reset the old state, store the
// element meshes, centre them, and only then derive areas, cosines and shifted shapes from them.
void RetopologyComponentData::SetInputMergedMesh(const MNMesh& mesh, LinearShape* shape, const Matrix3& nodeTransform,
                                                 bool splitElements, bool centreElements, bool resetAllLevels)
{
    // Takes over the shape, which is thus freed on every way out; the elements receive copies.
    std::unique_ptr<LinearShape> ownedShape(shape);
    auto cleaned = std::make_unique<MNMesh>(mesh);
    cleaned->MakePolyMesh(0, true);
    cleaned->OrderVerts();
    // After this the face indices have no dead gaps, which the labelling and the sorting below
    // build on.
    cleaned->CollapseDeadStructs();
    if (MNNormalSpec* normals = cleaned->GetSpecifiedNormals())
        normals->CheckNormals();

    std::vector<int> label;
    int count = 1;
    if (splitElements && cleaned->FNum() > 0)
        count = LabelElements(*cleaned, label);

    // Must run before SetElementCount, because it compares the new count with the old one. Fewer
    // elements than before force a reset of all levels, whatever the caller asked for.
    ResetMeshes(0, count < mElementCount ? true : resetAllLevels, 3);
    SetElementCount(count);
    MNMesh* whole = cleaned.release();
    mWholeMeshes[0] = whole;

    if (count > 1) {
        // Faces of each element in face-index order.
        std::vector<int> start(static_cast<std::size_t>(count) + 1, 0);
        // A counting sort: sizes go in one slot late, so the running sum turns them into start
        // positions. Labels 0, 1, 0, 1, 1 give starts 0, 2, 5 and the face order 0, 2, 1, 3, 4.
        for (int l : label)
            ++start[static_cast<std::size_t>(l) + 1];
        for (int e = 0; e < count; ++e)
            start[static_cast<std::size_t>(e) + 1] += start[static_cast<std::size_t>(e)];
        std::vector<int> order(label.size());
        // A moving copy of the starts, so that `start` itself still gives each element's range
        // afterwards.
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int fi = 0; fi < whole->FNum(); ++fi) {
            // Done before any extractor exists, because the source must not change while
            // extractors use it.
            whole->f[fi].ClearFlag(MN_SEL);
            order[static_cast<std::size_t>(fill[static_cast<std::size_t>(label[static_cast<std::size_t>(fi)])]++)] = fi;
        }
        // Elements are independent: many of them are extracted on several threads, each thread with its
        // own scratch maps; every element mesh is the same whichever thread makes it.
        tbb::enumerable_thread_specific<std::unique_ptr<RetopologyElementExtractor>> extractors(
            [&] { return std::make_unique<RetopologyElementExtractor>(*whole); });
        std::vector<MNMesh*> made(static_cast<std::size_t>(count), nullptr);
        RetopologyParallel::For(count, [&](int begin, int end) {
            RetopologyElementExtractor& extractor = *extractors.local();
            std::vector<int> faces;
            for (int e = begin; e < end; ++e) {
                faces.assign(order.begin() + start[static_cast<std::size_t>(e)],
                             order.begin() + start[static_cast<std::size_t>(e) + 1]);
                auto element = std::make_unique<MNMesh>();
                extractor.Extract(faces, MN_SEL, *element);
                // The whole mesh was ordered above and extraction keeps that order, so the flag is
                // set by hand and BuildHardEdgeLists need not order the element again.
                element->SetFlag(MN_MESH_VERTS_ORDERED, true);
                element->CollapseDeadStructs();
                if (MNNormalSpec* normals = element->GetSpecifiedNormals())
                    normals->CheckNormals();
                made[static_cast<std::size_t>(e)] = element.release();
            }
        });
        for (int e = 0; e < count; ++e)
            mElementMeshes[0][e] = made[static_cast<std::size_t>(e)];
    } else {
        // A separate copy even for a single element, so that centring moves the element and leaves
        // the whole mesh in place.
        mElementMeshes[0][0] = new MNMesh(*whole);
    }

    if (centreElements)
        RetopologyParallel::For(count, [&](int elementBegin, int elementEnd) {
            for (int e = elementBegin; e < elementEnd; ++e) {
                MNMesh& element = *mElementMeshes[0][e];
                const Box3 box = UsedVertexBox(element);
                // The offset is the negated box centre: corners (2, 0, 0) and (6, 4, 2) give (-4,
                // -2, -1). It is stored so that a position can be taken back by subtracting it. An
                // element without used vertices gets a zero offset.
                const Point3 offset = box.IsEmpty() ? Point3(0.0f, 0.0f, 0.0f) : -((box.pmin + box.pmax) / 2.0f);
                mElementOffsets[e] = offset;
                RetopologyParallel::For(element.VNum(), [&](int begin, int end) {
                    for (int i = begin; i < end; ++i)
                        element.P(i) = element.P(i) + offset;
                });
            }
        });

    // Needs the element meshes in place; centring does not affect the areas, since it moves all
    // corners by the same amount.
    ComputeSurfaceArea(nodeTransform);

    // Without a mesh at level 1 the hard-edge lists can rest on the input mesh, which has just
    // been replaced. Elements with a level 1 mesh of their own are not marked.
    for (int e = 0; e < count; ++e)
        if (!mElementMeshes[1][e])
            MarkHardEdgeMeshChanged(e);
    // The next retopology makes new editors (which take the element's topology afresh).
    DeleteEditors();

    RetopologyParallel::For(count, [&](int begin, int end) {
        for (int e = begin; e < end; ++e) {
            MNMesh& element = *mElementMeshes[0][e];
            // Taken once here so that BuildHardEdgeLists can reuse the values as long as it works
            // on this same input mesh.
            ComputeMeshEdgeAngleCosines(mInputEdgeCosines[static_cast<std::size_t>(e)], element);
            // Marks brought in with the mesh are cleared, or they would pass for those of the
            // remesh stage.
            for (int ei = 0; ei < element.ENum(); ++ei)
                element.e[ei].ClearFlag(kSharpEdgeFlag);
        }
    });

    if (ownedShape)
        for (int e = 0; e < count; ++e) {
            // Every element needs its own copy, because the points are shifted by that element's
            // offset to stay aligned with its centred mesh.
            auto* copy = new LinearShape();
            *copy = *ownedShape;
            const Point3 offset = mElementOffsets[e];
            PolyShape& lines = copy->shape;
            RetopologyParallel::For(lines.numLines(), [&](int begin, int end) {
                for (int l = begin; l < end; ++l) {
                    PolyLine& line = lines[l];
                    for (int p = 0; p < line.numPts(); ++p)
                        line[p].p = line[p].p + offset;
                }
            });
            delete mSeamShapes[e];
            mSeamShapes[e] = copy;
        }
}

void RetopologyComponentData::ComputeSurfaceArea(const Matrix3& nodeTransform)
{
    Matrix3 transform = nodeTransform;
    // Brings the identity flags up to date before they are read in the next step.
    transform.ValidateFlags();
    // Rotation and translation leave areas unchanged, so without scaling the world area equals the
    // local one and no vertex has to be transformed.
    const bool scaleIdentity = (transform.GetIdentFlags() & SCL_IDENT) != 0;
    RetopologyParallel::For(mElementCount, [&](int elementBegin, int elementEnd) {
    for (int e = elementBegin; e < elementEnd; ++e) {
        const MNMesh* mesh = mElementMeshes[0][e];
        if (!mesh) {
            mLocalSurfaceArea[e] = 0.0f;
            mWorldSurfaceArea[e] = 0.0f;
            continue;
        }
        const int nv = mesh->VNum();
        std::vector<Point3> world;
        // Vertices are transformed once up front, as several triangles share each of them.
        if (!scaleIdentity) {
            world.resize(static_cast<std::size_t>(nv));
            RetopologyParallel::For(nv, [&](int begin, int end) {
                for (int i = begin; i < end; ++i)
                    world[static_cast<std::size_t>(i)] = transform.PointTransform(mesh->P(i));
            });
        }
        double localSum = 0.0, worldSum = 0.0;
        RemeshHelpers::SpinLock lock;
        RetopologyParallel::For(mesh->FNum(), [&](int begin, int end) {
            double local = 0.0, transformed = 0.0;
            Tab<int> tri;
            // Half the length of the cross product of two sides, in double precision: (0, 0, 0),
            // (2, 0, 0), (0, 3, 0) gives 0.5 * 6 = 3.
            auto area = [](const Point3& a, const Point3& b, const Point3& c) {
                const double ux = double(c.x) - a.x, uy = double(c.y) - a.y, uz = double(c.z) - a.z;
                const double vx = double(b.x) - a.x, vy = double(b.y) - a.y, vz = double(b.z) - a.z;
                const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
                return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
            };
            for (int fi = begin; fi < end; ++fi) {
                const MNFace& face = mesh->f[fi];
                if (face.GetFlag(MN_DEAD))
                    continue;
                face.GetTriangles(tri);
                // The list holds corner positions within the face, three per triangle, so a quad
                // gives six entries. They still have to be turned into mesh vertices through
                // face.vtx.
                for (int t = 0; t + 2 < tri.Count(); t += 3) {
                    int idx[3];
                    bool ok = true;
                    for (int k = 0; k < 3 && ok; ++k) {
                        const int corner = tri[t + k];
                        ok = corner >= 0 && corner < face.vtx.Count() && face.vtx[corner] >= 0 && face.vtx[corner] < nv;
                        if (ok)
                            idx[k] = face.vtx[corner];
                    }
                    // Only the triangle with the invalid corner is dropped; the rest of the face
                    // still counts.
                    if (!ok)
                        continue;
                    local += area(mesh->P(idx[0]), mesh->P(idx[1]), mesh->P(idx[2]));
                    if (!scaleIdentity)
                        transformed += area(world[static_cast<std::size_t>(idx[0])], world[static_cast<std::size_t>(idx[1])],
                                            world[static_cast<std::size_t>(idx[2])]);
                }
            }
            // Each block sums on its own and takes the lock once to add its totals.
            std::lock_guard<RemeshHelpers::SpinLock> guard(lock);
            localSum += local;
            worldSum += transformed;
        });
        mLocalSurfaceArea[e] = static_cast<float>(localSum);
        // With an identity scale worldSum has stayed 0, so the local sum is stored in its place.
        mWorldSurfaceArea[e] = static_cast<float>(scaleIdentity ? localSum : worldSum);
    }
    });
}
