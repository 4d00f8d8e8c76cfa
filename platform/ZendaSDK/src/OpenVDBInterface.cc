// The volume remesher on OpenVDB: mesh to narrow-band level set, level set back to a triangle mesh. Built
// into its own library, which registers the interface when loaded and withdraws it when unloaded.
#include "ZendaSDK/Mesh.h"
#include "ZendaSDK/ZendaOpenVDBInterface.h"

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Largest grid (voxels over the mesh's bounds plus the band) a remesh may start on.
constexpr double kVoxelBudget = 1024.0 * 1024.0 * 256.0;

// Session handles and their bands are kept under a mutex. The conversion itself runs unlocked on
// local data, so remeshes on several threads do not wait for each other.
class OpenVDBRemesher final : public ZendaOpenVDBInterface {
public:
    bool Setup(int& handle, float voxelSize, float bandWidth) override
    {
        // A refused band width (NaN, infinite, zero or negative) leaves the caller with -1, which
        // no session has, since handles count up from 1.
        handle = -1;
        if (!std::isfinite(bandWidth) || !(bandWidth > 0))
            return false;
        std::lock_guard<std::mutex> lock(mMutex);
        handle = mNext++;
        mSessions[handle] = Session{voxelSize, bandWidth};
        return true;
    }

    void Release(int handle) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSessions.erase(handle);
    }

    bool Remesh(const Mesh& in, float voxelSize, Mesh& out, float isoValue, bool /*relax*/) override
    {
        // Half width of the band in voxels. It stays 3 with no session open; otherwise the highest
        // handle in the ordered map supplies it, which is the latest session not yet released.
        float band = 3.0f;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mSessions.empty())
                band = mSessions.rbegin()->second.band;
        }
        if (!std::isfinite(voxelSize) || !(voxelSize > 0) || !std::isfinite(isoValue))
            return false;
        const int nv = in.getNumVerts(), nf = in.getNumFaces();
        if (nf == 0 || nv == 0)
            return false;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int i = 0; i < nv; ++i) {
            const Point3& p = in.verts[i];
            const float c[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                // std::min and std::max would pass over a NaN here without a trace, so each
                // coordinate is tested before it reaches the bounds.
                if (!std::isfinite(c[k]))
                    return false;
                lo[k] = std::min(lo[k], double(c[k]));
                hi[k] = std::max(hi[k], double(c[k]));
            }
        }
        // DWORD is unsigned, so a negative index shows up as a huge one and this single comparison
        // catches both ends.
        for (const Face& f : in.faces)
            for (DWORD x : f.v)
                if (x >= static_cast<DWORD>(nv))
                    return false;
        // Counted in double, so a large product cannot wrap as an integer would. A mesh 10 units
        // wide on each axis with voxel size 0.5 and band 3 gives 20 + 6 + 2 = 28 per axis, or
        // 21952 voxels.
        double voxels = 1.0;
        for (int k = 0; k < 3; ++k)
            voxels *= (hi[k] - lo[k]) / voxelSize + 2.0 * band + 2.0;
        // The negated comparison also turns away a NaN, which would pass a plain "greater than"
        // test.
        if (!(voxels <= kVoxelBudget))
            return false;

        static std::once_flag init;
        std::call_once(init, [] { openvdb::initialize(); });
        // Failed allocations and OpenVDB's own exceptions end as false. Since build is the last
        // step, a failure in the conversion leaves out as it was.
        try {
            auto xform = openvdb::math::Transform::createLinearTransform(double(voxelSize));
            std::vector<openvdb::Vec3s> points(static_cast<std::size_t>(nv));
            for (int i = 0; i < nv; ++i) // world positions: the conversion applies the transform
                points[static_cast<std::size_t>(i)] = openvdb::Vec3s(in.verts[i].x, in.verts[i].y, in.verts[i].z);
            std::vector<openvdb::Vec3I> tris(static_cast<std::size_t>(nf));
            for (int i = 0; i < nf; ++i)
                tris[static_cast<std::size_t>(i)] = openvdb::Vec3I(in.faces[i].v[0], in.faces[i].v[1], in.faces[i].v[2]);
            std::vector<openvdb::Vec4I> quads;
            openvdb::FloatGrid::Ptr grid =
                openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xform, points, tris, quads, band);
            std::vector<openvdb::Vec3s> outPoints;
            std::vector<openvdb::Vec3I> outTris;
            std::vector<openvdb::Vec4I> outQuads;
            // The level set is negative inside, so an isoValue of 0 gives the surface itself and a
            // positive one a surface further out. Adaptivity 0 keeps the polygons uniform instead
            // of merging flat regions.
            openvdb::tools::volumeToMesh(*grid, outPoints, outTris, outQuads, double(isoValue), 0.0, false);
            build(outPoints, outTris, outQuads, out);
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    struct Session {
        float voxel, band;
    };

    // OpenVDB winds its polygons clockwise seen from outside: each is reversed, so the normals point out.
    static void build(const std::vector<openvdb::Vec3s>& pts, const std::vector<openvdb::Vec3I>& tris,
                      const std::vector<openvdb::Vec4I>& quads, Mesh& out)
    {
        out.setNumVerts(static_cast<int>(pts.size()));
        for (std::size_t i = 0; i < pts.size(); ++i)
            out.verts[static_cast<int>(i)] = Point3(pts[i].x(), pts[i].y(), pts[i].z());
        // Each quad becomes two triangles: 10 triangles and 20 quads need 50 faces. add fills them
        // through w, so this count must match the calls below.
        out.setNumFaces(static_cast<int>(tris.size() + 2 * quads.size()));
        int w = 0;
        auto add = [&](unsigned a, unsigned b, unsigned c) {
            Face& f = out.faces[w++];
            f.setVerts(c, b, a);
            f.setEdgeVisFlags(true, true, true);
            f.setSmGroup(1);
        };
        for (const auto& t : tris)
            add(t[0], t[1], t[2]);
        auto dist2 = [&](unsigned a, unsigned b) { return (pts[a] - pts[b]).lengthSqr(); };
        for (const auto& q : quads) {
            // Cuts along the shorter diagonal, with ties going to corners 0 and 2. Both branches
            // keep the quad's cyclic order, so add can reverse them alike.
            if (dist2(q[0], q[2]) <= dist2(q[1], q[3])) {
                add(q[0], q[1], q[2]);
                add(q[0], q[2], q[3]);
            } else {
                add(q[1], q[2], q[3]);
                add(q[1], q[3], q[0]);
            }
        }
        // Map channels and specified normals that out had before belong to its old faces, so they
        // are dropped once the new ones are in. Channel numbers start at -2.
        for (int mp = -2; mp < out.getNumMaps(); ++mp)
            out.setMapSupport(mp, false);
        out.ClearSpecifiedNormals();
        out.InvalidateTopologyCache();
    }

    std::mutex mMutex;
    std::map<int, Session> mSessions;
    int mNext = 1;
};

// Registered for the library's lifetime.
struct Registration {
    // Destroyed only after the destructor body has run, so the interface is withdrawn while the
    // object is still alive.
    OpenVDBRemesher remesher;
    Registration() { RegisterCOREInterface(&remesher); }
    ~Registration() { UnRegisterCOREInterface(&remesher); }
};

Registration gRegistration;

} // namespace
