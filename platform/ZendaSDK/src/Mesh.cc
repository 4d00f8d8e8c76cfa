// The triangle mesh: storage, map channels and specified normals.
#include "ZendaSDK/Mesh.h"

#include "ArrayAlloc.h"
#include "NormalBuild.h"

#include <algorithm>
#include <cstring>

// ---- MeshMap ----------------------------------------------------------------------------------------------

MeshMap::MeshMap(const MeshMap& o) { *this = o; }

MeshMap& MeshMap::operator=(const MeshMap& o)
{
    // Without this test, Clear() would empty the source before it is copied.
    if (this == &o)
        return *this;
    Clear();
    flags = o.flags;
    // A null source array asks for size 0, so its copy loop below runs zero times. Whole
    // allocations are copied, including elements past vnum and fnum.
    AllocArrays(o.tv ? o.mVAlloc : 0, o.tf ? o.mFAlloc : 0);
    for (int i = 0; i < mVAlloc; ++i)
        tv[i] = o.tv[i];
    for (int i = 0; i < mFAlloc; ++i)
        tf[i] = o.tf[i];
    vnum = o.vnum;
    fnum = o.fnum;
    return *this;
}

MeshMap::~MeshMap() { Clear(); }

// Drops the old contents and sets only the allocated sizes; the caller has to set vnum and fnum,
// as operator= does.
void MeshMap::AllocArrays(int nv, int nf)
{
    tv = ZendaSDK::detail::ReplaceArray(tv, 0, nv);
    tf = ZendaSDK::detail::ReplaceArray(tf, 0, nf);
    mVAlloc = std::max(nv, 0);
    mFAlloc = std::max(nf, 0);
}

void MeshMap::setNumVerts(int n, bool keep)
{
    n = std::max(n, 0);
    // The number kept is limited by the allocation as well as the count: vnum 8 with room for 5
    // keeps at most 5. Afterwards count and allocation are equal.
    tv = ZendaSDK::detail::ReplaceArray(tv, keep ? std::min(vnum, mVAlloc) : 0, n);
    mVAlloc = vnum = n;
}

void MeshMap::setNumFaces(int n, bool keep)
{
    n = std::max(n, 0);
    tf = ZendaSDK::detail::ReplaceArray(tf, keep ? std::min(fnum, mFAlloc) : 0, n);
    mFAlloc = fnum = n;
}

// Leaves flags alone, so setMapSupport clears MESHMAP_USED itself.
void MeshMap::Clear()
{
    delete[] tv;
    delete[] tf;
    tv = nullptr;
    tf = nullptr;
    vnum = fnum = 0;
    mVAlloc = mFAlloc = 0;
}

// Compares elements only up to the count, so spare room does not make two maps differ, but a null
// array against an allocated one does.
bool MeshMap::operator==(const MeshMap& o) const
{
    if (flags != o.flags || vnum != o.vnum || fnum != o.fnum || (tv == nullptr) != (o.tv == nullptr) ||
        (tf == nullptr) != (o.tf == nullptr))
        return false;
    using ZendaSDK::detail::SameElements;
    return SameElements(tv, std::min(vnum, mVAlloc), o.tv, std::min(o.vnum, o.mVAlloc)) &&
           SameElements(tf, std::min(fnum, mFAlloc), o.tf, std::min(o.fnum, o.mFAlloc));
}

// ---- MeshNormalSpec ---------------------------------------------------------------------------------------

namespace {

// The triangle counterpart of MNAccess, with the same members, so one RebuildNormals serves both
// mesh kinds. Here every face is live and has three corners.
struct TriAccess {
    Mesh& mesh;
    MeshNormalSpec& spec;
    int faces() const { return mesh.getNumFaces(); }
    int vertices() const { return mesh.getNumVerts(); }
    bool live(int) const { return true; }
    int degree(int) const { return 3; }
    int vertex(int fi, int k) const
    {
        DWORD x = mesh.faces[fi].v[k];
        // Indices too large for int become -1 rather than wrapping: 0xffffffff gives -1.
        return x > 0x7fffffffu ? -1 : static_cast<int>(x);
    }
    DWORD group(int fi) const { return mesh.faces[fi].smGroup; }
    Point3 faceNormal(int fi) const
    {
        const Face& fc = mesh.faces[fi];
        const Point3& a = mesh.verts[static_cast<int>(fc.v[0])];
        // Not normalized: the length is twice the triangle's area, so edges (1,0,0) and (0,1,0)
        // give length 1, and a degenerate triangle gives zero.
        return (mesh.verts[static_cast<int>(fc.v[1])] - a) ^ (mesh.verts[static_cast<int>(fc.v[2])] - a);
    }
    bool specified(int fi, int k) const { return spec.Face(fi).GetSpecified(k); }
    int normalId(int fi, int k) const { return spec.Face(fi).GetNormalID(k); }
    void setNormalId(int fi, int k, int id) { spec.Face(fi).SetNormalID(k, id); }
};

} // namespace

// Needs a parent mesh, and does nothing without one. Runs the full rebuild at each call without
// looking at the flags it sets at the end.
void MeshNormalSpec::CheckNormals()
{
    if (!mpParent)
        return;
    if (mFaces.Count() < mpParent->getNumFaces())
        mFaces.SetCount(mpParent->getNumFaces());
    TriAccess acc{*mpParent, *this};
    ZendaSDK::detail::RebuildNormals(acc, mNormals, mExplicit);
    mFlags |= MESH_NORMAL_NORMALS_BUILT | MESH_NORMAL_NORMALS_COMPUTED;
}

// ---- Mesh -------------------------------------------------------------------------------------------------

Mesh::Mesh() { setNumMaps(2); }

Mesh::Mesh(const Mesh& o) { copyFrom(o); }

Mesh& Mesh::operator=(const Mesh& o)
{
    if (this != &o)
        copyFrom(o);
    return *this;
}

Mesh::~Mesh() = default;

// The normals are duplicated rather than shared, and the duplicate is given this mesh as parent
// because CheckNormals reads faces and vertices through it. A source without normals leaves this
// mesh without them too.
void Mesh::copyFrom(const Mesh& o)
{
    verts = o.verts;
    faces = o.faces;
    vertSel = o.vertSel;
    faceSel = o.faceSel;
    mHidden[0] = o.mHidden[0];
    mHidden[1] = o.mHidden[1];
    mMaps = o.mMaps;
    mNormals.reset();
    if (o.mNormals) {
        mNormals = std::make_unique<MeshNormalSpec>(*o.mNormals);
        mNormals->SetParent(this);
    }
}

// Vertex data and selection are kept or dropped independently, each by its own argument.
void Mesh::setNumVerts(int n, bool keep, bool keepSelection)
{
    if (!keep)
        verts.ZeroCount();
    verts.SetCount(n);
    vertSel.SetSize(n, keepSelection);
}

// Map channels are not resized along with the faces; their face counts have to be set separately.
void Mesh::setNumFaces(int n, bool keep, bool keepSelection)
{
    if (!keep)
        faces.ZeroCount();
    faces.SetCount(n);
    faceSel.SetSize(n, keepSelection);
}

// Affects the numbered channels only; the two hidden maps stay as they are.
void Mesh::setNumMaps(int n, bool keep)
{
    n = n < 0 ? 0 : n;
    if (!keep)
        mMaps.clear();
    mMaps.resize(static_cast<std::size_t>(n));
}

MeshMap& Mesh::Map(int mp)
{
    // Channel -2 is mHidden[0] and -1 is mHidden[1]; other channels out of range throw.
    if (mp == -2 || mp == -1)
        return mHidden[mp + 2];
    if (mp < 0 || mp >= getNumMaps())
        ZendaSDK::Util::ThrowTabOutOfRange();
    return mMaps[static_cast<std::size_t>(mp)];
}

const MeshMap& Mesh::Map(int mp) const { return const_cast<Mesh*>(this)->Map(mp); }

bool Mesh::mapSupport(int mp) const
{
    // Tested first because Map() throws for these channels.
    if (mp < -2 || mp >= getNumMaps())
        return false;
    return Map(mp).IsUsed();
}

// Turning on a channel past the end also creates those before it: with 2 maps, channel 5 makes 6.
// A channel already in use keeps its data.
void Mesh::setMapSupport(int mp, bool support)
{
    if (mp < -2)
        return;
    if (mp >= getNumMaps()) {
        if (!support)
            return;
        setNumMaps(mp + 1, true);
    }
    MeshMap& m = Map(mp);
    if (support) {
        if (!m.IsUsed()) {
            // Gives the map one face per mesh face; map vertices are left for the caller to set.
            m.setNumFaces(getNumFaces());
            m.SetFlag(MESHMAP_USED);
        }
    } else {
        m.Clear();
        m.ClearFlag(MESHMAP_USED);
    }
}

void Mesh::SpecifyNormals()
{
    if (!mNormals) {
        mNormals = std::make_unique<MeshNormalSpec>();
        mNormals->SetParent(this);
    }
}

void Mesh::ClearSpecifiedNormals() { mNormals.reset(); }

// Moved vertices leave the BUILT flag standing; InvalidateTopologyCache clears both flags.
void Mesh::InvalidateGeomCache()
{
    if (mNormals)
        mNormals->ClearFlag(MESH_NORMAL_NORMALS_COMPUTED);
}

void Mesh::InvalidateTopologyCache()
{
    if (mNormals)
        mNormals->ClearFlag(MESH_NORMAL_NORMALS_BUILT | MESH_NORMAL_NORMALS_COMPUTED);
}

bool Mesh::operator==(const Mesh& o) const
{
    if (!(verts == o.verts && faces == o.faces && vertSel == o.vertSel && faceSel == o.faceSel))
        return false;
    // Equal channel counts are required here, so the loop below can index both lists.
    if (!(mHidden[0] == o.mHidden[0] && mHidden[1] == o.mHidden[1] && mMaps.size() == o.mMaps.size()))
        return false;
    for (std::size_t i = 0; i < mMaps.size(); ++i)
        if (!(mMaps[i] == o.mMaps[i]))
            return false;
    if ((mNormals == nullptr) != (o.mNormals == nullptr))
        return false;
    // Both sides have normals or neither does by now, so the right-hand dereference never meets
    // null.
    return !mNormals || *mNormals == *o.mNormals;
}
