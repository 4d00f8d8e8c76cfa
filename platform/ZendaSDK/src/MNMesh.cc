// MNMesh storage: faces, map channels, vertex data, copies and resizing.
#include "ZendaSDK/MNMesh.h"

#include "ArrayAlloc.h"

#include <algorithm>
#include <utility>

// ---- MNFace -----------------------------------------------------------------------------------------------

void MNFace::ResetTriangulation()
{
    // The smaller of the two counts is used, so a deg larger than the corner table cannot produce
    // diagonals to missing corners.
    const int d = std::min(deg, vtx.Count());
    // A polygon with d corners needs d - 3 diagonals, stored as pairs of corner numbers. Here they
    // all fan out from corner 0: five corners give 0,2 and 0,3. Triangles and smaller faces store
    // none.
    diag.SetCount(d > 3 ? 2 * (d - 3) : 0);
    for (int k = 0; k + 3 < d; ++k) {
        diag[2 * k] = 0;
        diag[2 * k + 1] = k + 2;
    }
}

// Rebuilds the face from scratch and brings a dead one back to life. A null vv leaves the corners
// at -1, and edges start at -1 because no edge is known yet.
void MNFace::MakePoly(int fdeg, const int* vv)
{
    deg = fdeg < 0 ? 0 : fdeg;
    vtx.SetCount(deg);
    edg.SetCount(deg);
    for (int k = 0; k < deg; ++k) {
        vtx[k] = vv ? vv[k] : -1;
        edg[k] = -1;
    }
    flags &= ~DWORD(MN_DEAD);
    ResetTriangulation();
    mTriPending = deg > 3;
}

// Keeps the corners that still fit and sets added ones to -1. The diagonals are replaced by a
// plain fan, since old ones could name corners that are gone.
void MNFace::SetDeg(int d)
{
    d = d < 0 ? 0 : d;
    int old = vtx.Count();
    vtx.SetCount(d);
    edg.SetCount(d);
    for (int k = old; k < d; ++k)
        vtx[k] = edg[k] = -1;
    deg = d;
    ResetTriangulation();
    mTriPending = deg > 3;
}

// The result holds corner numbers from 0 to d - 1, not vertex indices; look them up in vtx to get
// vertices. A face with fewer than three corners gives an empty table.
void MNFace::GetTriangles(Tab<int>& tri) const
{
    tri.ZeroCount();
    int d = std::min({deg, vtx.Count()});
    if (d < 3)
        return;
    tri.SetCount(3 * (d - 2));
    if (d == 3) {
        tri[0] = 0, tri[1] = 1, tri[2] = 2;
        return;
    }
    // Split the corner cycle along each diagonal in turn; a diagonal that fits no piece (a bad stored
    // triangulation) is skipped, and the pieces left at the end are fanned, so the result always has
    // d - 2 triangles.
    std::vector<std::vector<int>> pieces;
    pieces.emplace_back();
    for (int k = 0; k < d; ++k)
        pieces[0].push_back(k);
    // With five corners and diagonals 0,2 and 0,3, the first cut makes {0,1,2} and {2,3,4,0}. The
    // second cut finds both its ends in the latter and makes {3,4,0} and {0,2,3}.
    for (int i = 0; i + 1 < diag.Count(); i += 2) {
        int a = diag[i], b = diag[i + 1];
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            auto& poly = pieces[p];
            auto ia = std::find(poly.begin(), poly.end(), a);
            auto ib = std::find(poly.begin(), poly.end(), b);
            if (ia == poly.end() || ib == poly.end() || a == b)
                continue;
            std::size_t pa = static_cast<std::size_t>(ia - poly.begin());
            std::size_t pb = static_cast<std::size_t>(ib - poly.begin());
            if (pa > pb)
                std::swap(pa, pb);
            // Both ways round the piece are measured, so the closing side from the last corner to
            // the first is caught too. In a four-corner piece, positions 0 and 3 give 0 + 4 - 3 =
            // 1.
            if (pb - pa < 2 || pa + poly.size() - pb < 2)
                break; // a polygon side, not a diagonal
            std::vector<int> first(poly.begin() + static_cast<long>(pa), poly.begin() + static_cast<long>(pb) + 1);
            // The second part takes the corners from pb round to pa. It must be built before poly
            // is overwritten, and both parts keep the two corners of the cut.
            std::vector<int> second(poly.begin() + static_cast<long>(pb), poly.end());
            second.insert(second.end(), poly.begin(), poly.begin() + static_cast<long>(pa) + 1);
            poly = std::move(first);
            // Growing pieces may move its elements and leave poly dangling, so the loop must stop
            // right after this.
            pieces.push_back(std::move(second));
            break;
        }
    }
    int t = 0;
    // A piece of n corners fans into n - 2 triangles, and a cut does not change the total. The 3 *
    // (d - 2) slots set up earlier are therefore filled exactly.
    for (const auto& poly : pieces)
        for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
            tri[t++] = poly[0];
            tri[t++] = poly[k];
            tri[t++] = poly[k + 1];
        }
}

// Finds the third corner of the triangle in which b directly follows a, or -1. Direction matters:
// across a diagonal, swapping a and b finds the triangle on the other side.
int MNFace::FindTriPoint(int a, int b) const
{
    Tab<int> tri;
    GetTriangles(tri);
    for (int t = 0; t + 2 < tri.Count(); t += 3)
        for (int k = 0; k < 3; ++k)
            if (tri[t + k] == a && tri[t + (k + 1) % 3] == b)
                return tri[t + (k + 2) % 3];
    return -1;
}

int MNFace::VertIndex(int vv) const
{
    for (int k = 0; k < std::min(deg, vtx.Count()); ++k)
        if (vtx[k] == vv)
            return k;
    return -1;
}

int MNFace::EdgeIndex(int ee) const
{
    for (int k = 0; k < std::min(deg, edg.Count()); ++k)
        if (edg[k] == ee)
            return k;
    return -1;
}

// Opens num new corners before corner pos, with vertex and edge at -1 for the caller to fill in.
// The existing triangulation is kept and extended rather than rebuilt, unless the face had fewer
// than three corners.
void MNFace::Insert(int pos, int num)
{
    if (num <= 0)
        return;
    if (pos < 0 || pos > deg || deg != vtx.Count())
        ZendaSDK::Util::ThrowTabOutOfRange();
    // The triangle on the polygon side that ends at corner pos (from corner pos - 1).
    int third = -1;
    // Looked up before anything shifts. Both pos 0 and pos equal to deg mean the side from the
    // last corner to corner 0, which the modulo takes care of.
    if (deg >= 3)
        third = FindTriPoint((pos + deg - 1) % deg, pos % deg);
    std::vector<int> fill(static_cast<std::size_t>(num), -1);
    int at = pos;
    vtx.Insert(at, num, fill.data());
    edg.Insert(at, num, fill.data());
    // Diagonals name corners by number, so ends at or after the insertion point move along with
    // their corners.
    for (int i = 0; i < diag.Count(); ++i)
        if (diag[i] >= at)
            diag[i] += num;
    int oldDeg = deg;
    deg += num;
    if (oldDeg < 3) {
        ResetTriangulation();
        return;
    }
    if (third >= at)
        third += num; // the third corner shifts like every corner from pos on
    // One diagonal per new corner keeps the count at deg - 3. Take a quad with diagonal 0,2 and
    // insert one corner at 1: the third corner is 2, the old diagonal becomes 0,3, the third
    // corner becomes 3, and the pair 3,1 is added.
    for (int k = 0; k < num; ++k) {
        int corner = at + k;
        int pair[2] = {third, corner};
        diag.Append(2, pair);
    }
}

// ---- MNMapFace --------------------------------------------------------------------------------------------

void MNMapFace::SetSize(int d)
{
    d = d < 0 ? 0 : d;
    tv.SetCount(d);
    deg = d;
}

void MNMapFace::SetAlloc(int d)
{
    // Only makes room; deg and the number of corners stay as they are.
    if (d > tv.Count())
        tv.Resize(d);
}

void MNMapFace::Insert(int pos, int num)
{
    if (num <= 0)
        return;
    if (pos < 0 || pos > deg || deg != tv.Count())
        ZendaSDK::Util::ThrowTabOutOfRange();
    // New corners point at map vertex 0, unlike MNFace::Insert, which marks them with -1.
    std::vector<int> zero(static_cast<std::size_t>(num), 0);
    tv.Insert(pos, num, zero.data());
    deg += num;
}

void MNMapFace::MakePoly(int d, const int* vv)
{
    // vv must hold d entries. A null pointer is not accepted here for a positive d, in contrast to
    // MNFace::MakePoly.
    SetSize(d);
    for (int k = 0; k < deg; ++k)
        tv[k] = vv[k];
}

// ---- MNMap ------------------------------------------------------------------------------------------------

MNMap::MNMap(const MNMap& o) { *this = o; }

MNMap& MNMap::operator=(const MNMap& o)
{
    if (this == &o)
        return *this;
    ClearAndFree();
    flags = o.flags;
    // The whole allocation is copied, not just the counted elements, so the copy has the same
    // spare room.
    AllocArrays(o.v ? o.mVAlloc : 0, o.f ? o.mFAlloc : 0);
    for (int i = 0; i < mVAlloc; ++i)
        v[i] = o.v[i];
    for (int i = 0; i < mFAlloc; ++i)
        f[i] = o.f[i];
    numv = o.numv;
    numf = o.numf;
    return *this;
}

MNMap::~MNMap() { ClearAndFree(); }

UVVert& MNMap::V(int i)
{
    // Checked against both the count and the allocation, so a count larger than the array cannot
    // lead past its end.
    if (!v || i < 0 || i >= std::min(numv, mVAlloc))
        ZendaSDK::Util::ThrowTabOutOfRange();
    return v[i];
}

MNMapFace* MNMap::F(int i)
{
    if (!f || i < 0 || i >= std::min(numf, mFAlloc))
        ZendaSDK::Util::ThrowTabOutOfRange();
    return &f[i];
}

void MNMap::AllocArrays(int nv, int nf)
{
    // Old contents are dropped. numv and numf are not touched, so the caller has to set them.
    v = ZendaSDK::detail::ReplaceArray(v, 0, nv);
    f = ZendaSDK::detail::ReplaceArray(f, 0, nf);
    mVAlloc = std::max(nv, 0);
    mFAlloc = std::max(nf, 0);
}

// Counts grow into spare allocation when there is some; elements between the old count and the new one
// are reset.
void MNMap::setNumVerts(int n)
{
    n = std::max(n, 0);
    const int have = v ? std::min(numv, mVAlloc) : 0;
    // A count of zero with an array present comes here too, so mVAlloc drops to 0 instead of
    // staying as spare room.
    if (n > mVAlloc || (n == 0 && v)) {
        v = ZendaSDK::detail::ReplaceArray(v, have, n);
        mVAlloc = n;
    } else {
        // With room for 10, a count of 4 and n = 7, elements 4 to 6 are reset so that stale values
        // do not reappear. When shrinking, the range is empty.
        std::fill(v + std::min(have, n), v + n, UVVert());
    }
    numv = n;
}

void MNMap::setNumFaces(int n)
{
    n = std::max(n, 0);
    const int have = f ? std::min(numf, mFAlloc) : 0;
    if (n > mFAlloc || (n == 0 && f)) {
        f = ZendaSDK::detail::ReplaceArray(f, have, n);
        mFAlloc = n;
    } else {
        std::fill(f + std::min(have, n), f + n, MNMapFace());
    }
    numf = n;
}

void MNMap::ClearAndFree()
{
    delete[] v;
    delete[] f;
    v = nullptr;
    f = nullptr;
    numv = numf = 0;
    mVAlloc = mFAlloc = 0;
}

bool MNMap::operator==(const MNMap& o) const
{
    // Spare room does not count towards equality, but having an array where the other has none
    // does.
    if (flags != o.flags || numv != o.numv || numf != o.numf || (v == nullptr) != (o.v == nullptr) ||
        (f == nullptr) != (o.f == nullptr))
        return false;
    using ZendaSDK::detail::SameElements;
    return SameElements(v, std::min(numv, mVAlloc), o.v, std::min(o.numv, o.mVAlloc)) &&
           SameElements(f, std::min(numf, mFAlloc), o.f, std::min(o.numf, o.mFAlloc));
}

// ---- MNNormalFace -----------------------------------------------------------------------------------------

void MNNormalFace::SetDegree(int d)
{
    d = d < 0 ? 0 : d;
    int old = mNormalID.Count();
    mNormalID.SetCount(d);
    // Added corners have no normal yet, which -1 stands for.
    for (int k = old; k < d; ++k)
        mNormalID[k] = -1;
    mSpecified.SetSize(d, true);
    mDegree = d;
}

void MNNormalFace::SetSpecified(int corner, bool value)
{
    if (corner < 0 || corner >= mSpecified.GetSize())
        ZendaSDK::Util::ThrowTabOutOfRange();
    mSpecified.Set(corner, value);
}

void MNNormalFace::SpecifyNormalID(int corner, int id)
{
    mNormalID[corner] = id;
    SetSpecified(corner, true);
}

void MNNormalFace::SpecifyAll(bool value)
{
    if (value)
        mSpecified.SetAll();
    else
        mSpecified.ClearAll();
}

void MNNormalFace::Insert(int pos, int num)
{
    if (num <= 0)
        return;
    if (pos < 0 || pos > mDegree || mDegree != mNormalID.Count())
        ZendaSDK::Util::ThrowTabOutOfRange();
    std::vector<int> fill(static_cast<std::size_t>(num), -1);
    mNormalID.Insert(pos, num, fill.data());
    // The flags are rebuilt so that they move with their corners. With corners 0 and 1 specified,
    // inserting one at 1 leaves 0 and 2 specified and the new corner unspecified.
    BitArray bits;
    bits.SetSize(mDegree + num);
    for (int k = 0; k < mDegree && k < mSpecified.GetSize(); ++k)
        if (mSpecified[k])
            bits.Set(k < pos ? k : k + num);
    mSpecified = bits;
    mDegree += num;
}

void MNNormalFace::Clear()
{
    mDegree = 0;
    mNormalID.ZeroCount();
    mSpecified.SetSize(0);
}

// ---- MNMesh -----------------------------------------------------------------------------------------------

MNMesh::MNMesh()
{
    // The two hidden channels always exist as objects; the dead flag marks them as unused until
    // InitMap fills them.
    mHidden[0].SetFlag(MN_DEAD);
    mHidden[1].SetFlag(MN_DEAD);
}

MNMesh::MNMesh(const MNMesh& o) { copyFrom(o); }

MNMesh& MNMesh::operator=(const MNMesh& o)
{
    if (this != &o)
        copyFrom(o);
    return *this;
}

// Delegates to the default constructor first, so this is a valid empty mesh before anything is
// moved in.
MNMesh::MNMesh(MNMesh&& o) : MNMesh() { moveFrom(o); }

MNMesh& MNMesh::operator=(MNMesh&& o)
{
    if (this != &o)
        moveFrom(o);
    return *this;
}

MNMesh::~MNMesh() = default;

void MNMesh::moveFrom(MNMesh& o)
{
    v = std::move(o.v);
    e = std::move(o.e);
    f = std::move(o.f);
    vedg = std::move(o.vedg);
    vfac = std::move(o.vfac);
    mFlags = o.mFlags;
    mHidden[0] = o.mHidden[0];
    mHidden[1] = o.mHidden[1];
    mMaps = std::move(o.mMaps);
    mNormals = std::move(o.mNormals);
    // The normals keep a pointer to their mesh, which would otherwise still name the mesh they
    // were moved from.
    if (mNormals)
        mNormals->SetParent(this);
    mVData = std::move(o.mVData);
    mVDataSupport = std::move(o.mVDataSupport);
    // What the moves left behind is emptied as well, so that the other is a plain empty mesh.
    o.mMaps.clear();
    o.Clear();
    // The hidden channels were copied rather than moved, and Clear keeps their flags, so a live
    // one must be put back to dead by hand.
    for (MNMap& m : o.mHidden) {
        m = MNMap();
        m.SetFlag(MN_DEAD);
    }
}

void MNMesh::copyFrom(const MNMesh& o)
{
    v = o.v;
    e = o.e;
    f = o.f;
    vedg = o.vedg;
    vfac = o.vfac;
    mFlags = o.mFlags;
    mHidden[0] = o.mHidden[0];
    mHidden[1] = o.mHidden[1];
    mMaps.clear();
    // Each mesh owns its channels, so they are copied by content; sharing the pointers would let
    // one mesh change the other.
    for (const auto& m : o.mMaps)
        mMaps.push_back(std::make_unique<MNMap>(*m));
    mNormals.reset();
    if (o.mNormals) {
        mNormals = std::make_unique<MNNormalSpec>(*o.mNormals);
        mNormals->SetParent(this);
    }
    mVData = o.mVData;
    mVDataSupport = o.mVDataSupport;
}

// Empties the mesh but leaves the map channels in place with their flags. Normals, vertex data and
// mesh flags go entirely. ClearAndFree goes further and drops the channels too.
void MNMesh::Clear()
{
    v.ZeroCount();
    e.ZeroCount();
    f.ZeroCount();
    vedg.ZeroCount();
    vfac.ZeroCount();
    for (MNMap* m : {&mHidden[0], &mHidden[1]}) {
        DWORD fl = m->flags;
        m->ClearAndFree();
        m->flags = fl;
    }
    for (auto& m : mMaps) {
        DWORD fl = m->flags;
        m->ClearAndFree();
        m->flags = fl;
    }
    mNormals.reset();
    mVData.ZeroCount();
    mVDataSupport.SetSize(0);
    mFlags = 0;
}

void MNMesh::ClearAndFree()
{
    Clear();
    v.Free();
    e.Free();
    f.Free();
    vedg.Free();
    vfac.Free();
    mMaps.clear();
    mHidden[0] = MNMap();
    mHidden[1] = MNMap();
    mHidden[0].SetFlag(MN_DEAD);
    mHidden[1].SetFlag(MN_DEAD);
}

void MNMesh::setNumVerts(int n)
{
    v.SetCount(n);
    // An empty list table means the lists have not been built, so it stays empty when vertices are
    // added. Only a table in use follows the vertex count.
    if (vedg.Count() > 0 || n == 0)
        vedg.SetCount(n);
    if (vfac.Count() > 0 || n == 0)
        vfac.SetCount(n);
    // Supported vertex data has one value per vertex, so it is resized together with the vertices.
    for (int ch = 0; ch < mVData.Count(); ++ch)
        if (vDataSupport(ch))
            mVData[ch].data.SetCount(n);
}

void MNMesh::setNumFaces(int n)
{
    f.SetCount(n);
    // A mesh without faces has no non-triangles. For other counts the flag is left alone, as the
    // faces that remain are not examined.
    if (n == 0)
        mFlags &= ~DWORD(MN_MESH_NONTRI);
}

void MNMesh::setNumEdges(int n) { e.SetCount(n); }
void MNMesh::EAlloc(int n) { e.Resize(n); }

void MNMesh::freeEdges()
{
    e.Free();
    // Faces refer to edges by index, and those indices mean nothing once the table is gone.
    for (int i = 0; i < f.Count(); ++i)
        for (int k = 0; k < f[i].edg.Count(); ++k)
            f[i].edg[k] = -1;
    mFlags &= ~DWORD(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
}

void MNMesh::freeVEdge()
{
    vedg.Free();
    mFlags &= ~DWORD(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
}

void MNMesh::VEdgeAlloc()
{
    // Emptied first, so that all entries are added anew and none is kept from the old table.
    vedg.ZeroCount();
    vedg.SetCount(v.Count());
}

void MNMesh::freeVFace()
{
    vfac.Free();
    mFlags &= ~DWORD(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
}

void MNMesh::VFaceAlloc()
{
    vfac.ZeroCount();
    vfac.SetCount(v.Count());
}

int MNMesh::NewVert(const Point3& p)
{
    // A copy first: p may be a vertex of this mesh, which growing the table moves.
    const Point3 at = p;
    int i = v.Count();
    // Goes through setNumVerts rather than v.SetCount so that vertex data, and the per-vertex
    // lists if present, grow as well.
    setNumVerts(i + 1);
    v[i].p = at;
    return i;
}

// Appends a face without touching edges, map channels or normals: its edge entries are -1, and
// live channels still have their old face count.
int MNMesh::NewFace(int deg, const int* vv, DWORD smGroup, MtlID material)
{
    int i = f.Count();
    f.SetCount(i + 1);
    MNFace& face = f[i];
    face.MakePoly(deg, vv);
    face.smGroup = smGroup;
    face.material = material;
    if (deg != 3)
        mFlags |= MN_MESH_NONTRI;
    return i;
}

void MNMesh::FaceSelect(const BitArray& sel)
{
    // Replaces the whole face selection; faces beyond the end of sel are deselected.
    for (int i = 0; i < f.Count(); ++i)
        f[i].SetFlag(MN_SEL, i < sel.GetSize() && sel[i]);
}

bool MNMesh::getFacesByFlag(BitArray& out, DWORD flag) const
{
    out.SetSize(f.Count());
    bool any = false;
    for (int i = 0; i < f.Count(); ++i)
        if (f[i].flags & flag) {
            out.Set(i);
            any = true;
        }
    return any;
}

// Channels -2 and -1 are the hidden ones, at mHidden[0] and mHidden[1]. Numbers outside the range
// give null, so callers must test the result.
MNMap* MNMesh::M(int mp)
{
    if (mp == -2 || mp == -1)
        return &mHidden[mp + 2];
    if (mp < 0 || mp >= MNum())
        return nullptr;
    return mMaps[static_cast<std::size_t>(mp)].get();
}

// The cast is sound because the other overload changes nothing.
const MNMap* MNMesh::M(int mp) const { return const_cast<MNMesh*>(this)->M(mp); }

void MNMesh::SetMapNum(int n)
{
    n = n < 0 ? 0 : n;
    while (MNum() > n)
        mMaps.pop_back();
    while (MNum() < n) {
        // New channels are dead until InitMap gives them content, and shrinking removes channels
        // from the end only.
        mMaps.push_back(std::make_unique<MNMap>());
        mMaps.back()->SetFlag(MN_DEAD);
    }
}

// Gives the channel one map vertex per mesh vertex, so each map face can use the same corner
// indices as its mesh face. Earlier contents and flags are discarded, and missing channels up to
// mp are created dead.
void MNMesh::InitMap(int mp)
{
    if (mp < -2)
        return;
    if (mp >= MNum())
        SetMapNum(mp + 1);
    MNMap* m = M(mp);
    m->ClearAndFree();
    m->flags = 0;
    m->setNumVerts(v.Count());
    // From channel 1 on, vertex positions serve as the starting map coordinates. Channel 0 and the
    // hidden ones start with all components at 1.
    for (int i = 0; i < v.Count(); ++i)
        m->v[i] = mp >= 1 ? v[i].p : UVVert(1.0f, 1.0f, 1.0f);
    m->setNumFaces(f.Count());
    for (int i = 0; i < f.Count(); ++i) {
        const MNFace& face = f[i];
        int d = std::min(face.deg, face.vtx.Count());
        m->f[i].SetSize(d);
        for (int k = 0; k < d; ++k)
            m->f[i].tv[k] = face.vtx[k];
    }
}

void MNMesh::SpecifyNormals()
{
    // Normals that already exist are kept, so this can be called again at no cost.
    if (!mNormals) {
        mNormals = std::make_unique<MNNormalSpec>();
        mNormals->SetParent(this);
    }
}

void MNMesh::ClearSpecifiedNormals() { mNormals.reset(); }

bool MNMesh::vDataSupport(int ch) const
{
    return ch >= 0 && ch < mVDataSupport.GetSize() && mVDataSupport[ch];
}

void MNMesh::setNumVData(int n)
{
    n = n < 0 ? 0 : n;
    mVData.SetCount(n);
    mVDataSupport.SetSize(n, true);
}

void MNMesh::setVDataSupport(int ch, bool support)
{
    if (ch < 0)
        return;
    if (ch >= VDNum()) {
        // A channel beyond the table is unsupported already, so switching it off must not enlarge
        // the table.
        if (!support)
            return;
        setNumVData(ch + 1);
    }
    mVDataSupport.Set(ch, support);
    if (support) {
        // The channel must have one value per vertex, since GetVD users and operator+= index it by
        // vertex.
        if (mVData[ch].data.Count() != v.Count())
            mVData[ch].data.SetCount(v.Count());
        mVData[ch].type = 0;
    } else {
        mVData[ch].data.Free();
    }
}

// Null means the channel is not supported. The pointer leads into mVData, so fetch it again after
// the number of channels changes.
PerData* MNMesh::GetVD(int ch) { return vDataSupport(ch) ? &mVData[ch] : nullptr; }
const PerData* MNMesh::GetVD(int ch) const { return vDataSupport(ch) ? &mVData[ch] : nullptr; }

bool MNMesh::operator==(const MNMesh& o) const
{
    if (!(v == o.v && e == o.e && f == o.f && vedg == o.vedg && vfac == o.vfac && mFlags == o.mFlags))
        return false;
    if (!(mHidden[0] == o.mHidden[0] && mHidden[1] == o.mHidden[1]) || MNum() != o.MNum())
        return false;
    for (int i = 0; i < MNum(); ++i)
        if (!(*mMaps[static_cast<std::size_t>(i)] == *o.mMaps[static_cast<std::size_t>(i)]))
            return false;
    if ((mNormals == nullptr) != (o.mNormals == nullptr))
        return false;
    if (mNormals && !(*mNormals == *o.mNormals))
        return false;
    return mVData == o.mVData && mVDataSupport == o.mVDataSupport;
}

// Appends o behind this mesh and shifts its indices by this mesh's old counts. Optional data that
// one side lacks gets neutral values, so every table still matches the joined vertices and faces.
MNMesh& MNMesh::operator+=(const MNMesh& o)
{
    // Appending a mesh to itself would read the tables while they grow, so the work is done from a
    // copy.
    if (&o == this) {
        MNMesh copy(o);
        return *this += copy;
    }
    // Taken before anything is appended, because they are the offsets for o's indices. With 8
    // vertices here, corner vertex 3 of o becomes 11, while negative values, meaning none, stay as
    // they are.
    const int nv0 = v.Count(), ne0 = e.Count(), nf0 = f.Count();
    auto shift = [](int idx, int by) { return idx < 0 ? idx : idx + by; };
    // Vertex data first: channels of either mesh, zero where a mesh lacks one.
    int vdn = std::max(VDNum(), o.VDNum());
    // This must come before the vertices are appended. setVDataSupport sizes a channel to the
    // current vertex count, so o's values then start at the right place.
    for (int ch = 0; ch < vdn; ++ch)
        if (o.vDataSupport(ch) && !vDataSupport(ch))
            setVDataSupport(ch, true);
    bool hadLists = vedg.Count() == nv0 && vfac.Count() == nv0 && nv0 > 0;
    v.Append(o.v.Count(), o.v.begin());
    for (int ch = 0; ch < VDNum(); ++ch)
        if (vDataSupport(ch)) {
            auto& data = mVData[ch].data;
            const PerData* od = o.GetVD(ch);
            int n0 = data.Count();
            data.SetCount(v.Count());
            if (od)
                for (int i = 0; i < o.v.Count() && i < od->data.Count(); ++i)
                    data[n0 + i] = od->data[i];
        }
    for (int i = 0; i < o.e.Count(); ++i) {
        MNEdge ed = o.e[i];
        ed.v1 = shift(ed.v1, nv0), ed.v2 = shift(ed.v2, nv0);
        ed.f1 = shift(ed.f1, nf0), ed.f2 = shift(ed.f2, nf0);
        e.Append(1, &ed);
    }
    for (int i = 0; i < o.f.Count(); ++i) {
        MNFace face = o.f[i];
        for (int k = 0; k < face.vtx.Count(); ++k)
            face.vtx[k] = shift(face.vtx[k], nv0);
        for (int k = 0; k < face.edg.Count(); ++k)
            face.edg[k] = shift(face.edg[k], ne0);
        f.Append(1, &face);
    }
    // Per-vertex lists: kept only when both meshes have them.
    bool otherLists = o.vedg.Count() == o.v.Count() && o.vfac.Count() == o.v.Count();
    // An empty mesh has no lists to lose, so o's lists alone are enough in that case.
    if ((hadLists || nv0 == 0) && otherLists) {
        vedg.SetCount(nv0);
        vfac.SetCount(nv0);
        for (int i = 0; i < o.v.Count(); ++i) {
            MNVertList le = o.vedg[i], lf = o.vfac[i];
            for (int& x : le)
                x = shift(x, ne0);
            for (int& x : lf)
                x = shift(x, nf0);
            vedg.Append(1, &le);
            vfac.Append(1, &lf);
        }
    } else {
        vedg.ZeroCount();
        vfac.ZeroCount();
    }
    // These two flags hold for the joined mesh only if both parts have them, or if o has them and
    // this mesh had no faces. The other flags are simply combined.
    DWORD keep = (nf0 == 0 ? o.mFlags : (mFlags & o.mFlags)) & (MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
    mFlags = (mFlags | o.mFlags) & ~DWORD(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
    mFlags |= keep;
    // Without the per-vertex lists neither flag can stand.
    if (vedg.Count() != v.Count())
        mFlags &= ~DWORD(MN_MESH_FILLED_IN | MN_MESH_VERTS_ORDERED);
    // Map channels: a channel live on either side stays live; the side without it maps every corner to
    // one added map vertex at the origin.
    if (o.MNum() > MNum())
        SetMapNum(o.MNum());
    for (int mp = -2; mp < MNum(); ++mp) {
        MNMap* m = M(mp);
        const MNMap* om = o.M(mp);
        // A channel counts as present only if it is live and has a map face for every mesh face; a
        // shorter one is treated as missing.
        bool mine = !m->GetFlag(MN_DEAD) && m->numf >= nf0 && m->FAlloc() >= nf0;
        bool theirs = om && !om->GetFlag(MN_DEAD) && om->numf >= o.f.Count() && om->FAlloc() >= o.f.Count();
        if (!mine && !theirs)
            continue;
        if (!mine) {
            m->ClearAndFree();
            // One map vertex is enough, since all corners of the old faces point at index 0.
            // Without old faces none is needed.
            m->setNumVerts(nf0 > 0 ? 1 : 0);
            m->setNumFaces(nf0);
            for (int i = 0; i < nf0; ++i) {
                m->f[i].SetSize(f[i].deg);
                for (int k = 0; k < f[i].deg; ++k)
                    m->f[i].tv[k] = 0;
            }
            m->ClearFlag(MN_DEAD);
        }
        // The offset for o's map vertices. If o lacks the channel, it is also the index of the
        // single vertex added for o's faces.
        int mv0 = m->numv;
        if (theirs) {
            m->setNumVerts(mv0 + om->numv);
            for (int i = 0; i < std::min(om->numv, om->VAlloc()); ++i)
                m->v[mv0 + i] = om->v[i];
        } else if (o.f.Count() > 0) {
            m->setNumVerts(mv0 + 1);
        }
        // f already holds both sets of faces here, so o's map faces start at nf0.
        m->setNumFaces(f.Count());
        for (int i = 0; i < o.f.Count(); ++i) {
            MNMapFace& mf = m->f[nf0 + i];
            if (theirs) {
                mf = om->f[i];
                for (int& x : mf.tv)
                    x = shift(x, mv0);
            } else {
                mf.SetSize(o.f[i].deg);
                for (int k = 0; k < mf.deg; ++k)
                    mf.tv[k] = mv0;
            }
        }
    }
    // Specified normals: kept when either side has them; faces of the side without get unspecified
    // corners.
    if (mNormals || o.mNormals) {
        SpecifyNormals();
        MNNormalSpec& ns = *mNormals;
        ns.SetNumFaces(nf0);
        // Faces that never had normals still need one entry per corner; those entries stay
        // unspecified.
        for (int i = 0; i < nf0; ++i)
            if (ns.Face(i).GetDegree() == 0 && f[i].deg > 0)
                ns.Face(i).SetDegree(f[i].deg);
        // o's normals go behind the existing ones, so its IDs shift by this count while -1 stays
        // -1.
        int n0 = ns.GetNumNormals();
        if (o.mNormals) {
            const MNNormalSpec& on = *o.mNormals;
            ns.SetNumNormals(n0 + on.GetNumNormals());
            for (int i = 0; i < on.GetNumNormals(); ++i) {
                ns.Normal(n0 + i) = on.Normal(i);
                ns.SetNormalExplicit(n0 + i, on.GetNormalExplicit(i));
            }
        }
        ns.SetNumFaces(f.Count());
        for (int i = 0; i < o.f.Count(); ++i) {
            MNNormalFace& nf = ns.Face(nf0 + i);
            if (o.mNormals && i < o.mNormals->GetNumFaces()) {
                nf = o.mNormals->Face(i);
                for (int& x : nf.NormalIDs())
                    x = shift(x, n0);
            } else {
                nf.SetDegree(o.f[i].deg);
            }
        }
    }
    return *this;
}
