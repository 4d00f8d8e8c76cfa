// Specified normals of MNMesh.
#include "NormalBuild.h"
#include "ZendaSDK/MNMesh.h"

// Overwrites the entry the corner already refers to, so corners that share its id change with it.
// A corner whose id lies outside mNormals gets a new entry instead. A face or corner out of range
// returns false before anything is written.
bool MNNormalSpec::SetNormal(int face, int corner, const Point3& normal)
{
    if (face < 0 || face >= mFaces.Count())
        return false;
    MNNormalFace& nf = mFaces[face];
    if (corner < 0 || corner >= nf.GetDegree() || corner >= nf.NormalIDs().Count())
        return false;
    int id = nf.GetNormalID(corner);
    if (id >= 0 && id < mNormals.Count())
        mNormals[id] = normal;
    else
        id = NewNormal(normal, false);
    // The bits must cover the corner before it is marked; those already set are kept.
    if (nf.SpecifiedBits().GetSize() < nf.GetDegree())
        nf.SpecifiedBits().SetSize(nf.GetDegree(), true);
    nf.SpecifyNormalID(corner, id);
    return true;
}

namespace {

// The view of mesh and spec that RebuildNormals works through; corner ids are read from and
// written to the spec, geometry comes from the mesh.
struct MNAccess {
    MNMesh& mesh;
    MNNormalSpec& spec;
    int faces() const { return mesh.FNum(); }
    int vertices() const { return mesh.VNum(); }
    bool live(int fi) const { return !mesh.f[fi].GetFlag(MN_DEAD); }
    int degree(int fi) const
    {
        const MNFace& face = mesh.f[fi];
        return std::min(face.deg, face.vtx.Count());
    }
    int vertex(int fi, int k) const { return mesh.f[fi].vtx[k]; }
    DWORD group(int fi) const { return mesh.f[fi].smGroup; }
    Point3 faceNormal(int fi) const { return mesh.GetFaceNormal(fi); }
    bool specified(int fi, int k) const
    {
        const MNNormalFace& nf = spec.Face(fi);
        // Corners past the end of the id list count as unspecified.
        return k < nf.NormalIDs().Count() && nf.GetSpecified(k);
    }
    int normalId(int fi, int k) const { return spec.Face(fi).GetNormalID(k); }
    void setNormalId(int fi, int k, int id) { spec.Face(fi).SetNormalID(k, id); }
};

} // namespace

void MNNormalSpec::CheckNormals()
{
    if (!mpParent)
        return;
    MNMesh& mesh = *mpParent;
    // Only grows: normal faces beyond the mesh's last face stay.
    if (mFaces.Count() < mesh.FNum())
        mFaces.SetCount(mesh.FNum());
    for (int fi = 0; fi < mesh.FNum(); ++fi) {
        const MNFace& face = mesh.f[fi];
        int d = std::min(face.deg, face.vtx.Count());
        MNNormalFace& nf = mFaces[fi];
        // Each normal face must match its mesh face's readable corner count before the rebuild:
        // deg 5 with four vtx entries gives 4. If only the bit count is off, the ids stay
        // untouched.
        if (nf.GetDegree() != d || nf.NormalIDs().Count() != d)
            nf.SetDegree(d);
        else if (nf.SpecifiedBits().GetSize() != d)
            nf.SpecifiedBits().SetSize(d, true);
    }
    MNAccess acc{mesh, *this};
    ZendaSDK::detail::RebuildNormals(acc, mNormals, mExplicit);
    mFlags |= MNNORMAL_NORMALS_BUILT | MNNORMAL_NORMALS_COMPUTED;
}
