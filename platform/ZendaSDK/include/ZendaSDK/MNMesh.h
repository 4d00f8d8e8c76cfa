// MNMesh: the host's polygon mesh with its edges, per-vertex ordered edge and face fans, map channels,
// specified normals and per-vertex data.
//
// Indices stored in the mesh (corner vertices, edge ends, map and normal ids) are data: every operation here
// checks a stored index before it follows it and skips an element whose index is bad, so a mesh loaded from
// an untrusted file can be checked and repaired, never crashes an operation.
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/SmallTab.h"
#include "ZendaSDK/Tab.h"
#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/NormalSpecBase.h"

#include <memory>
#include <utility>
#include <vector>

class Mesh;

// Element flags.
enum : DWORD {
    MN_SEL = 1,     // selected vertex, edge or face
    MN_DEAD = 2,    // deleted element, removed by CollapseDeadStructs
    MN_HIDDEN = 16, // hidden face
    MN_EDGE_INVIS = 0x100, // edge not shown (a diagonal of a face made from triangles)
    // Face flag: the edge at corner k (k < 3) of a triangle appended by AddTri was invisible there
    // (MN_FACE_EDGE_INVIS << k); FillInMesh marks an edge MN_EDGE_INVIS when every face on it says so.
    MN_FACE_EDGE_INVIS = 0x10000,
};

// Mesh flags.
enum : DWORD {
    MN_MESH_NONTRI = 1,         // some face is not a triangle
    MN_MESH_FILLED_IN = 2,      // edges and per-vertex edge and face lists are complete
    MN_MESH_VERTS_ORDERED = 16, // per-vertex lists are ordered fans
};

class MNVert {
public:
    Point3 p;
    DWORD flags = 0;
    bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { flags = val ? (flags | fl) : (flags & ~fl); }
    void ClearFlag(DWORD fl) { flags &= ~fl; }
    bool operator==(const MNVert& o) const { return p == o.p && flags == o.flags; }
};

// An edge: ends v1, v2; face f1 runs v1 -> v2; face f2 (or -1 on an open edge) runs v2 -> v1, or v1 -> v2 too
// where the two faces disagree on orientation.
class MNEdge {
public:
    int v1 = -1, v2 = -1;
    int f1 = -1, f2 = -1;
    DWORD flags = 0;
    bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { flags = val ? (flags | fl) : (flags & ~fl); }
    void ClearFlag(DWORD fl) { flags &= ~fl; }
    int OtherVert(int vv) const { return vv == v1 ? v2 : v1; }
    int OtherFace(int ff) const { return ff == f1 ? f2 : f1; }
    bool operator==(const MNEdge& o) const
    {
        return v1 == o.v1 && v2 == o.v2 && f1 == o.f1 && f2 == o.f2 && flags == o.flags;
    }
};

// A polygon. Corner k has vertex vtx[k] and edge edg[k], joining corners k and k + 1 (mod deg). Its
// triangulation is diag: deg - 3 pairs of corner numbers, always a valid triangulation.
// Corner lists of a face: up to four entries live inside the face.
using MNFaceList = SmallTab<int, 4>;
// A vertex's edge or face list: a fan of up to six entries lives inside the list.
using MNVertList = SmallTab<int, 6>;

class ZENDA_API MNFace {
public:
    int deg = 0;
    DWORD smGroup = 0;
    DWORD flags = 0;
    MtlID material = 0;

private:
    bool mTriPending = false; // beside the material id, where it takes no room of its own

public:
    MNFaceList vtx;
    MNFaceList edg;
    MNFaceList diag;

    bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { flags = val ? (flags | fl) : (flags & ~fl); }
    void ClearFlag(DWORD fl) { flags &= ~fl; }

    // Makes this a live polygon with the given corners: edges unknown (-1), a fan triangulation (the mesh
    // replaces it by an ear-clipped one when it next has positions at hand: FillInMesh,
    // InvalidateGeomCache, RetriangulateFace).
    void MakePoly(int fdeg, const int* vv);
    // Sets the degree: kept corners keep their data, new ones get -1; the triangulation becomes a fan.
    void SetDeg(int d);
    // Inserts num corners before corner pos (0..deg), vertex and edge -1. The new corners lie on the
    // polygon edge into corner pos; the triangle on that edge becomes a fan from its third corner.
    void Insert(int pos, int num = 1);
    // Corner triples of the deg - 2 triangles (none below degree 3), from the diagonals.
    void GetTriangles(Tab<int>& tri) const;
    // The third corner of the triangle that holds the directed corner pair a -> b; -1 when none does.
    int FindTriPoint(int a, int b) const;
    // The corner that holds vertex vv, or -1.
    int VertIndex(int vv) const;
    // The corner whose edge is ee, or -1.
    int EdgeIndex(int ee) const;
    // Sets a fan triangulation from corner 0.
    void ResetTriangulation();
    // True when the triangulation is still the default fan, to be replaced by ear clipping.
    bool TriangulationPending() const { return mTriPending; }
    void SetTriangulationPending(bool p) { mTriPending = p; }

    bool operator==(const MNFace& o) const
    {
        return deg == o.deg && vtx == o.vtx && edg == o.edg && diag == o.diag && smGroup == o.smGroup &&
               material == o.material && flags == o.flags;
    }

};

// One map face: a map vertex per corner of its face.
class ZENDA_API MNMapFace {
public:
    int deg = 0;
    Tab<int> tv;
    // Sets the degree keeping existing entries (new ones 0).
    void SetSize(int d);
    // Makes room for d corners without changing the degree.
    void SetAlloc(int d);
    void Clear() { deg = 0, tv.ZeroCount(); }
    // Inserts num entries (0) before position pos (0..deg).
    void Insert(int pos, int num = 1);
    void MakePoly(int d, const int* v);
    bool operator==(const MNMapFace& o) const { return deg == o.deg && tv == o.tv; }
};

// One map channel. numv / numf are the counts; v / f the arrays (null when not allocated). The arrays are
// kept apart from the counts so a checker can see an inconsistent channel; every operation here reads only
// min(count, allocation) elements.
class ZENDA_API MNMap {
public:
    DWORD flags = 0;
    int numv = 0, numf = 0;
    UVVert* v = nullptr;
    MNMapFace* f = nullptr;

    MNMap() = default;
    MNMap(const MNMap& o);
    MNMap& operator=(const MNMap& o);
    ~MNMap();

    bool GetFlag(DWORD fl) const { return (flags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { flags = val ? (flags | fl) : (flags & ~fl); }
    void ClearFlag(DWORD fl) { flags &= ~fl; }
    int VNum() const { return numv; }
    int FNum() const { return numf; }
    // Checked element access (TabOutOfRangeException outside the allocated count).
    UVVert& V(int i);
    MNMapFace* F(int i);
    // Resize keeping existing entries; new map vertices are (0,0,0), new faces empty.
    void setNumVerts(int n);
    void setNumFaces(int n);
    // Number of elements really allocated (the arrays may disagree with the counts).
    int VAlloc() const { return mVAlloc; }
    int FAlloc() const { return mFAlloc; }
    void ClearAndFree();
    // Allocates arrays exactly of the given sizes without touching the counts (for loading and checks).
    void AllocArrays(int nv, int nf);
    bool operator==(const MNMap& o) const;

private:
    int mVAlloc = 0, mFAlloc = 0;
};

class MNMesh;

// A normal face: a normal id per corner and a "specified" bit per corner.
class ZENDA_API MNNormalFace {
public:
    int GetDegree() const { return mDegree; }
    void SetDegree(int d);
    int GetNormalID(int corner) const { return mNormalID[corner]; }
    void SetNormalID(int corner, int id) { mNormalID[corner] = id; }
    bool GetSpecified(int corner) const { return corner < mSpecified.GetSize() && mSpecified[corner]; }
    void SetSpecified(int corner, bool value = true);
    // Sets the id and marks the corner specified.
    void SpecifyNormalID(int corner, int id);
    void SpecifyAll(bool value = true);
    // Inserts num corners before pos (id -1, not specified).
    void Insert(int pos, int num = 1);
    void Clear();
    Tab<int>& NormalIDs() { return mNormalID; }
    const Tab<int>& NormalIDs() const { return mNormalID; }
    BitArray& SpecifiedBits() { return mSpecified; }
    const BitArray& SpecifiedBits() const { return mSpecified; }
    bool operator==(const MNNormalFace& o) const
    {
        return mDegree == o.mDegree && mNormalID == o.mNormalID && mSpecified == o.mSpecified;
    }
    // Sets the degree field alone (loading); the arrays keep their sizes.
    void SetDegreeField(int d) { mDegree = d; }

private:
    int mDegree = 0;
    Tab<int> mNormalID;
    BitArray mSpecified;
};

// Normal-spec flags.
enum : DWORD { MNNORMAL_NORMALS_BUILT = 0x1, MNNORMAL_NORMALS_COMPUTED = 0x2 };

// Specified normals of an MNMesh: a normal array with explicit flags and a normal face per face.
class ZENDA_API MNNormalSpec : public NormalSpecBase<MNNormalFace, MNMesh> {
public:
    // Gives corner `corner` of face `face` the normal: its present normal is overwritten when its id is
    // valid, else a new normal is made; the corner becomes specified. False for a bad face or corner.
    bool SetNormal(int face, int corner, const Point3& normal);

    // Rebuilds every normal that is neither explicit nor used by a specified corner from the parent's
    // smoothing groups (faces sharing a smoothing bit at a vertex share a normal, area-weighted; group 0
    // faces get their own), and sizes the normal faces to the parent's faces. Specified corners and
    // explicit normals are never changed. Sets MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED.
    void CheckNormals();
};

// Per-vertex data channel (type 0: one float per vertex).
class PerData {
public:
    int type = 0;
    Tab<float> data;
    int Count() const { return data.Count(); }
    float* FloatData() { return data.Addr(0); }
    bool operator==(const PerData& o) const { return type == o.type && data == o.data; }
};

class ZENDA_API MNMesh {
public:
    Tab<MNVert> v;
    Tab<MNEdge> e;
    Tab<MNFace> f;
    // Per-vertex edge and face lists (Count() 0 when not allocated). After OrderVerts every vertex's lists
    // are fans: face p lies between edge p (its edge leaving the vertex) and edge p + 1, counter-clockwise
    // about the face normals; an open fan starts and ends at border edges and has one edge more than faces.
    // A fan goes on across faces that disagree on orientation: such a face lies between the same two edges,
    // edge p being its entering one.
    Tab<MNVertList> vedg;
    Tab<MNVertList> vfac;

    MNMesh();
    MNMesh(const MNMesh& o);
    MNMesh& operator=(const MNMesh& o);
    // Takes the other mesh's arrays without copying them; the other is left an empty mesh.
    MNMesh(MNMesh&& o);
    MNMesh& operator=(MNMesh&& o);
    ~MNMesh();
    // Appends the other mesh (vertices, faces, edges, lists, maps, normals and vertex data renumbered).
    MNMesh& operator+=(const MNMesh& o);

    // Counts and checked element access.
    int VNum() const { return v.Count(); }
    int ENum() const { return e.Count(); }
    int FNum() const { return f.Count(); }
    MNVert* V(int i) { return &v[i]; }
    MNEdge* E(int i) { return &e[i]; }
    MNFace* F(int i) { return &f[i]; }
    Point3& P(int i) { return v[i].p; }
    const Point3& P(int i) const { return v[i].p; }

    DWORD GetFlags() const { return mFlags; }
    bool GetFlag(DWORD fl) const { return (mFlags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { mFlags = val ? (mFlags | fl) : (mFlags & ~fl); }
    void ClearFlag(DWORD fl) { mFlags &= ~fl; }

    // Empties the mesh: vertices, edges, faces, lists, specified normals and vertex data go; the map table
    // keeps its channels (emptied) and their flags.
    void Clear();
    // Clear, and frees the map channels too.
    void ClearAndFree();

    // Resize keeping existing elements; new vertices are at the origin, new faces and edges empty.
    void setNumVerts(int n);
    void setNumFaces(int n);
    void setNumEdges(int n);
    // Reserve room for n edges (keeping the present ones).
    void EAlloc(int n);
    void freeEdges();
    void freeVEdge();
    void VEdgeAlloc();
    void freeVFace();
    void VFaceAlloc();

    // Appends a vertex / a polygon; return the new index.
    int NewVert(const Point3& p);
    int NewFace(int deg, const int* vv, DWORD smGroup = 0, MtlID material = 0);

    // Builds the edges and the per-vertex edge and face lists from the faces, and triangulates faces still
    // holding the default fan; sets MN_MESH_FILLED_IN. No edge gets more than two faces: sides running an
    // edge in opposite directions pair first, in face order; sides left over then pair whatever their
    // directions, so faces that disagree on orientation share their edge; a third side gets an edge of its
    // own. Faces with a vertex index outside the vertex array get edge -1 there.
    void FillInMesh();
    // Orders every vertex's edge and face lists into fans (FillInMesh first when not filled in); sets
    // MN_MESH_VERTS_ORDERED. A non-manifold vertex gets its fans one after another.
    void OrderVerts();
    // Removes dead vertices, edges and faces and renumbers everything, keeping the order of the rest. A
    // live face using a dead vertex dies too; with the mesh filled in, edges left without live faces die and
    // the per-vertex lists are rebuilt (and reordered when they were ordered). Map faces, normal faces and
    // vertex data follow their faces and vertices.
    void CollapseDeadStructs();

    // Geometry changed: face triangulations still holding the default fan are ear-clipped.
    void InvalidateGeomCache();
    // Topology changed: the fans' order is no longer known (MN_MESH_VERTS_ORDERED cleared); with
    // clearCacheFlags the edges and per-vertex lists are marked stale too (MN_MESH_FILLED_IN cleared), so
    // the next OrderVerts rebuilds them.
    void InvalidateTopoCache(bool clearCacheFlags = true);

    // Triangulates face ff by ear clipping in its plane (the plane of its area-weighted normal).
    void RetriangulateFace(int ff);
    // The face's normal: the sum of its triangles' cross products (length twice the area); unit length
    // with nrmlz. A face with a bad corner index gives (0,0,0).
    Point3 GetFaceNormal(int ff, bool nrmlz = false) const;

    // Face selection: sets MN_SEL on the faces whose bit is set, clears it elsewhere (bits beyond the face
    // count are ignored, faces beyond the bits are deselected).
    void FaceSelect(const BitArray& sel);
    // Bit i set for every face with any of the bits of `flag`; sized to the face count. True when any.
    bool getFacesByFlag(BitArray& out, DWORD flag) const;

    // Map channels -2 .. MNum() - 1. M returns null outside that range.
    int MNum() const { return static_cast<int>(mMaps.size()); }
    MNMap* M(int mp);
    const MNMap* M(int mp) const;
    // Sets the number of (non-hidden) channels: new ones are dead, extra ones are freed.
    void SetMapNum(int n);
    // Makes channel mp live with one map vertex per vertex (the position for mp >= 1, white otherwise)
    // and map faces equal to the faces. Channels up to mp are added as needed.
    void InitMap(int mp);

    // Specified normals (null when none).
    MNNormalSpec* GetSpecifiedNormals() { return mNormals.get(); }
    const MNNormalSpec* GetSpecifiedNormals() const { return mNormals.get(); }
    // Creates the specified normals (empty) when absent; parent set to this mesh.
    void SpecifyNormals();
    void ClearSpecifiedNormals();

    // Vertex data channels.
    int VDNum() const { return mVData.Count(); }
    bool vDataSupport(int ch) const;
    // Supports (one float per vertex, 0) or drops channel ch, adding channels as needed.
    void setVDataSupport(int ch, bool support = true);
    void setNumVData(int n);
    // The channel's data (null when the channel is not supported).
    PerData* GetVD(int ch);
    const PerData* GetVD(int ch) const;

    // Triangle mesh out: one triangle per triangulation triangle of every live face (Σ(d - 2)), positions
    // (all vertex slots, same indices), material, smoothing group, selection, hidden flag, live map channels
    // whose face count matches and specified normals; polygon edges visible, diagonals invisible. Faces with
    // a bad corner index are left out.
    void OutToTri(Mesh& tri) const;
    // Appends a triangle mesh as triangles with the same data (maps into channels of the same number).
    void AddTri(const Mesh& tri);

    // ---- edits ----
    // Edits mark what they remove dead (CollapseDeadStructs removes it) and keep the edges, the per-vertex
    // lists (fans when ordered), map faces and normal faces of the live faces consistent. Those that need
    // edges build them first (FillInMesh) when the mesh is not filled in.

    // Merges the edge's second end into its first, which keeps its position. The faces on the edge lose
    // the merged corner; a face left with two corners dies and its two edges become one. False, with
    // nothing changed, when an edge would get more than two faces, a vertex a second fan, or a face a
    // vertex twice. Faces that disagree on orientation weld like the rest.
    bool WeldEdge(int ee);
    // Removes an edge that one face walks out along and back (the spur), with the dangling corner: the
    // face loses both corners at the tip, the edge dies and so does the tip vertex when nothing else uses
    // it. False when the edge is not such a spur.
    bool RemoveSpur(int spur);
    // Kills the vertex, every face using it, edges left without faces and the vertex's wire edges.
    void RemoveVertex(int vv);
    // As RetriangulateFace(ff); the mode changes nothing. Writes only face ff, so tasks may run it on
    // distinct faces at once.
    void RetriangulateFace(int ff, int mode);
    // Kills every vertex no live face uses (with its wire edges). The arguments change nothing. True when
    // any vertex died.
    bool EliminateBadVerts(DWORD flag = 0, bool unused = true);
    // Drops repeated consecutive corners of every face (the corner before takes the edge after); a face
    // left with fewer than three corners dies; the null edges die.
    void EliminateNullEdges();
    // Faces whose triangles fold across a diagonal with a normal cosine below planarThresh get their corners
    // moved onto their best-fit plane (centroid, area-weighted normal), in at most 64 sweeps over the
    // faces. The bool changes nothing.
    void MakePlanar(float planarThresh, bool unused = false);
    // Smoothing groups from angles (radians): faces joined across edges whose normals differ by less than
    // the angle form a region; each region, in order of its first face, gets the lowest bit no region
    // meeting it at a vertex has (bit 0 again when all 32 are taken). The two bools change nothing.
    void AutoSmooth(float angle, bool useSel = false, bool preventIndirectSmoothing = false);
    // Replaces nmesh by a copy of the live faces carrying face flag fl with their vertices (renumbered in
    // index order), map vertices and normals they use (same order), and vertex data; filled in (and
    // ordered) when this mesh is. With delDetached the faces die here, and vertices left unused.
    void DetachElementToObject(MNMesh& nmesh, DWORD fl, bool delDetached);
    // Merges the two faces on each invisible edge (MN_EDGE_INVIS) into one polygon, unless the faces run the
    // edge the same way, or that polygon would hold a vertex twice or, with maxdeg > 0, exceed maxdeg
    // corners. The bool changes nothing.
    void MakePolyMesh(int maxdeg = 0, bool elimCollinear = true);

    // Writes / reads the whole mesh in one chunk stream level (the caller may wrap it in a chunk). Load
    // replaces this mesh; on IO_ERROR the mesh is left empty and the loader holds the reason.
    IOResult Save(ISave* isave) const;
    IOResult Load(ILoad* iload);

    // Equal in every array and flag (triangulation-pending marks excluded).
    bool operator==(const MNMesh& o) const;

private:
    struct OrderScratch {
        struct Corner {
            int face, leave, enter;
        };
        std::vector<Corner> corners;
        std::vector<int> link, edges, faces;
        std::vector<char> used;
    };
    void orderVert(int vv, OrderScratch& scratch);
    void orderAllVerts();
    void buildVertexLists();
    void pairLeftoverSides();
    // Sets the edge's ends in the order its first face runs them (nothing when that face does not hold it).
    void orientEdge(int x);
    void triangulatePending();
    void copyFrom(const MNMesh& o);
    void moveFrom(MNMesh& o);
    // Edit helpers (MNMeshEdits.cc).
    using CornerList = std::vector<std::pair<int, int>>; // (face, corner)
    void rebuildFace(int target, const CornerList& src, const std::vector<int>& edges);
    void killFace(int ff);
    void reorderVerts(const std::vector<int>& verts);
    bool ensureFilledIn();
    double worstFold(int ff) const;

    DWORD mFlags = 0;
    MNMap mHidden[2]; // channels -2 and -1
    std::vector<std::unique_ptr<MNMap>> mMaps;
    std::unique_ptr<MNNormalSpec> mNormals;
    Tab<PerData> mVData;
    BitArray mVDataSupport;
};
