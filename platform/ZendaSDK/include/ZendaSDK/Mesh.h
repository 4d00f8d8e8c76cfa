// Mesh: the host's triangle mesh with face flags, selections, map channels and specified normals.
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/NormalSpecBase.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Tab.h"

#include <memory>
#include <vector>

// Face flags: edge visibility per side, the checkers' work flag, hidden. The material id lives in the
// upper 16 bits of the flag word.
enum : DWORD {
    EDGE_A = 1,
    EDGE_B = 2,
    EDGE_C = 4,
    EDGE_ALL = 7,
    FACE_WORK = 0x20,
    FACE_HIDDEN = 0x80,
    FACE_MATID_SHIFT = 16,
    FACE_MATID_MASK = 0xFFFF0000u,
};

class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;

    void setVerts(DWORD a, DWORD b, DWORD c) { v[0] = a, v[1] = b, v[2] = c; }
    DWORD getVert(int k) const { return v[k]; }
    MtlID getMatID() const { return static_cast<MtlID>(flags >> FACE_MATID_SHIFT); }
    void setMatID(MtlID id) { flags = (flags & ~FACE_MATID_MASK) | (DWORD(id) << FACE_MATID_SHIFT); }
    DWORD getSmGroup() const { return smGroup; }
    void setSmGroup(DWORD g) { smGroup = g; }
    bool getEdgeVis(int k) const { return (flags & (EDGE_A << k)) != 0; }
    void setEdgeVis(int k, bool vis) { flags = vis ? (flags | (EDGE_A << k)) : (flags & ~(DWORD(EDGE_A) << k)); }
    void setEdgeVisFlags(bool a, bool b, bool c)
    {
        setEdgeVis(0, a), setEdgeVis(1, b), setEdgeVis(2, c);
    }
    bool Hidden() const { return (flags & FACE_HIDDEN) != 0; }
    void SetHide(bool h) { flags = h ? (flags | FACE_HIDDEN) : (flags & ~DWORD(FACE_HIDDEN)); }
    bool operator==(const Face& o) const
    {
        return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && smGroup == o.smGroup && flags == o.flags;
    }
};

class TVFace {
public:
    DWORD t[3] = {0, 0, 0};
    void setTVerts(DWORD a, DWORD b, DWORD c) { t[0] = a, t[1] = b, t[2] = c; }
    bool operator==(const TVFace& o) const { return t[0] == o.t[0] && t[1] == o.t[1] && t[2] == o.t[2]; }
};

enum : DWORD { MESHMAP_USED = 1 };

// One map channel of a triangle mesh. vnum / fnum are the counts; tv / tf the arrays (null when not
// allocated), kept apart from the counts so a checker can see an inconsistent channel.
class ZENDA_API MeshMap {
public:
    DWORD flags = 0;
    int vnum = 0, fnum = 0;
    UVVert* tv = nullptr;
    TVFace* tf = nullptr;

    MeshMap() = default;
    MeshMap(const MeshMap& o);
    MeshMap& operator=(const MeshMap& o);
    ~MeshMap();

    bool IsUsed() const { return (flags & MESHMAP_USED) != 0; }
    void SetFlag(DWORD fl) { flags |= fl; }
    void ClearFlag(DWORD fl) { flags &= ~fl; }
    int getNumVerts() const { return vnum; }
    int getNumFaces() const { return fnum; }
    // Resize; with keep the existing entries stay (new ones zero), else all are zero.
    void setNumVerts(int n, bool keep = false);
    void setNumFaces(int n, bool keep = false);
    // Frees both arrays and sets the counts to 0 (the flags stay).
    void Clear();
    // Allocates arrays of exactly these sizes, counts untouched (loading).
    void AllocArrays(int nv, int nf);
    int VAlloc() const { return mVAlloc; }
    int FAlloc() const { return mFAlloc; }
    bool operator==(const MeshMap& o) const;

private:
    int mVAlloc = 0, mFAlloc = 0;
};

class ZENDA_API MeshNormalFace {
public:
    int GetNormalID(int k) const { return mNormalID[k]; }
    void SetNormalID(int k, int id) { mNormalID[k] = id; }
    bool GetSpecified(int k) const { return (mSpecified >> k) & 1; }
    void SetSpecified(int k, bool value = true)
    {
        mSpecified = static_cast<unsigned char>(value ? (mSpecified | (1u << k)) : (mSpecified & ~(1u << k)));
    }
    void SpecifyNormalID(int k, int id) { mNormalID[k] = id, SetSpecified(k, true); }
    void SpecifyAll(bool value = true) { mSpecified = value ? 7 : 0; }
    unsigned char GetSpecifiedBits() const { return mSpecified; }
    void SetSpecifiedBits(unsigned char b) { mSpecified = b; }
    void Clear() { mNormalID[0] = mNormalID[1] = mNormalID[2] = -1, mSpecified = 0; }
    bool operator==(const MeshNormalFace& o) const
    {
        return mNormalID[0] == o.mNormalID[0] && mNormalID[1] == o.mNormalID[1] &&
               mNormalID[2] == o.mNormalID[2] && mSpecified == o.mSpecified;
    }

private:
    int mNormalID[3] = {-1, -1, -1};
    unsigned char mSpecified = 0;
};

enum : DWORD { MESH_NORMAL_NORMALS_BUILT = 0x1, MESH_NORMAL_NORMALS_COMPUTED = 0x2 };

class Mesh;

class ZENDA_API MeshNormalSpec : public NormalSpecBase<MeshNormalFace, Mesh> {
public:
    // As MNNormalSpec::CheckNormals, for triangles.
    void CheckNormals();
};

class ZENDA_API Mesh {
public:
    Tab<Point3> verts;
    Tab<Face> faces;
    BitArray vertSel;
    BitArray faceSel;

    Mesh();
    Mesh(const Mesh& o);
    Mesh& operator=(const Mesh& o);
    ~Mesh();

    int getNumVerts() const { return verts.Count(); }
    int getNumFaces() const { return faces.Count(); }
    // Resize. Without keep the elements are reset (positions zero, faces empty); without keepSelection the
    // selection is cleared, else kept for the surviving elements.
    void setNumVerts(int n, bool keep = false, bool keepSelection = false);
    void setNumFaces(int n, bool keep = false, bool keepSelection = false);
    Point3& getVert(int i) { return verts[i]; }
    void setVert(int i, const Point3& p) { verts[i] = p; }

    // Map channels -2 .. getNumMaps() - 1; Map throws TabOutOfRangeException outside.
    int getNumMaps() const { return static_cast<int>(mMaps.size()); }
    void setNumMaps(int n, bool keep = true);
    MeshMap& Map(int mp);
    const MeshMap& Map(int mp) const;
    bool mapSupport(int mp) const;
    // Marks a channel used (allocating map faces matching the faces when it has none) or frees it.
    void setMapSupport(int mp, bool support = true);

    MeshNormalSpec* GetSpecifiedNormals() { return mNormals.get(); }
    const MeshNormalSpec* GetSpecifiedNormals() const { return mNormals.get(); }
    void SpecifyNormals();
    void ClearSpecifiedNormals();

    // Geometry / topology changed: nothing is cached beyond the specified normals' computed state, which
    // is cleared so the next CheckNormals rebuilds.
    void InvalidateGeomCache();
    void InvalidateTopologyCache();

    // Deletes every face carrying FACE_WORK; map faces, normal faces and the face selection follow.
    void DeleteFlaggedFaces();
    // Deletes the vertices whose bit is set (bits beyond the vertex count are ignored) and every face using
    // one; the rest are renumbered in order. Faces' out-of-range corner indices stay as they are.
    void DeleteVertSet(const BitArray& set);

    IOResult Save(ISave* isave) const;
    IOResult Load(ILoad* iload);

    bool operator==(const Mesh& o) const;

private:
    void copyFrom(const Mesh& o);
    void deleteFaces(const std::vector<char>& kill);

    MeshMap mHidden[2];
    std::vector<MeshMap> mMaps;
    std::unique_ptr<MeshNormalSpec> mNormals;
};
