// What the specified normals of both meshes share: the normal array with its explicit flags, a normal face
// per face, a flag word and the parent mesh.
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Tab.h"

template <class FaceT, class ParentT>
class NormalSpecBase {
public:
    ParentT* GetParent() const { return mpParent; }
    void SetParent(ParentT* parent) { mpParent = parent; }
    DWORD GetFlags() const { return mFlags; }
    bool GetFlag(DWORD fl) const { return (mFlags & fl) != 0; }
    void SetFlag(DWORD fl, bool val = true) { mFlags = val ? (mFlags | fl) : (mFlags & ~fl); }
    void ClearFlag(DWORD fl) { mFlags &= ~fl; }

    int GetNumFaces() const { return mFaces.Count(); }
    void SetNumFaces(int n) { mFaces.SetCount(n); }
    int GetNumNormals() const { return mNormals.Count(); }
    // Resizes the normal array (new normals zero, not explicit).
    void SetNumNormals(int n)
    {
        mNormals.SetCount(n);
        mExplicit.SetSize(n, true);
    }
    FaceT& Face(int i) { return mFaces[i]; }
    const FaceT& Face(int i) const { return mFaces[i]; }
    Point3& Normal(int i) { return mNormals[i]; }
    const Point3& Normal(int i) const { return mNormals[i]; }
    Tab<Point3>& Normals() { return mNormals; }
    Tab<FaceT>& Faces() { return mFaces; }
    const Tab<Point3>& Normals() const { return mNormals; }
    const Tab<FaceT>& Faces() const { return mFaces; }

    bool GetNormalExplicit(int id) const { return id >= 0 && id < mExplicit.GetSize() && mExplicit[id]; }
    // Sets the explicit flag; an id outside the normal array is ignored.
    void SetNormalExplicit(int id, bool value)
    {
        if (id < 0 || id >= mNormals.Count())
            return;
        if (mExplicit.GetSize() != mNormals.Count())
            mExplicit.SetSize(mNormals.Count(), true);
        mExplicit.Set(id, value);
    }
    BitArray& ExplicitBits() { return mExplicit; }
    const BitArray& ExplicitBits() const { return mExplicit; }

    // Appends a normal (explicit or not) and returns its id.
    int NewNormal(const Point3& normal, bool isExplicit = true)
    {
        int id = mNormals.Append(1, &normal, mNormals.Count() / 2 + 8);
        mExplicit.SetSize(mNormals.Count(), true);
        mExplicit.Set(id, isExplicit);
        return id;
    }
    // Frees faces and normals and clears the flags (the parent stays).
    void ClearAndFree()
    {
        mFaces.Free();
        mNormals.Free();
        mExplicit.SetSize(0);
        mFlags = 0;
    }
    bool operator==(const NormalSpecBase& o) const
    {
        return mFlags == o.mFlags && mFaces == o.mFaces && mNormals == o.mNormals && mExplicit == o.mExplicit;
    }

protected:
    ParentT* mpParent = nullptr;
    DWORD mFlags = 0;
    Tab<FaceT> mFaces;
    Tab<Point3> mNormals;
    BitArray mExplicit;
};
