// Approximate geodesic distances by fast marching from seed vertices, edges and faces, up to a stop
// distance. Distances go to the vertex property "DB_GDIST" (meaningful only for frozen vertices: the
// tagger's get_tag is set), cached edge lengths to "GEODESICSFM:EdgeLength"; both stay on the mesh until
// remove_properties. update_mode: bit 1 the virtual-source triangle update, bit 2 the quadratic update,
// bit 4 the larger of both (lowest set bit decides); none: edge updates only (Dijkstra).
// Warnings go to standard error; only a progress abort (Base::Error 2) is thrown.
#pragma once

#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace IGM {

class GeodesicsFM
{
public:
    GeodesicsFM(TriMesh& _mesh, int _update_mode);
    ~GeodesicsFM();
    GeodesicsFM(const GeodesicsFM&) = delete;
    GeodesicsFM& operator=(const GeodesicsFM&) = delete;

    void update_edge_lengths();
    void compute(double _stop_distance);
    static void remove_properties(TriMesh& _mesh);

    bool is_frozen(VH _v) const { return tagger_.get_tag(_v) != 0; }
    double distance(VH _v) const { return mesh_.property(dist_, _v); }
    const VertexTagger& tagger() const { return tagger_; }

    // Triangle updates of v from its frozen neighbours f and h.
    double distance_CR(VH _f, VH _h, VH _v) const;
    double distance_CR_quadratic(VH _f, VH _h, VH _v) const;

    std::vector<int> seed_vertices;
    std::vector<int> seed_edges;
    std::vector<int> seed_faces;

private:
    struct Less
    {
        const GeodesicsFM* fm;
        bool operator()(int _a, int _b) const;
    };

    double edge_length(VH _a, VH _b, bool& _found) const;
    // Cached lengths of v-f, v-h and f-h; false (with a warning) when one of the edges does not exist.
    bool triangle_lengths(VH _f, VH _h, VH _v, double& _vf, double& _vh, double& _fh) const;
    void freeze_with(VH _v, double _d);
    void update_vertex(VH _v);
    double triangle_update(VH _f, VH _h, VH _v) const;

    int update_mode_;
    TriMesh& mesh_;
    VertexTagger tagger_;
    OpenMesh::VPropHandleT<double> dist_;
    OpenMesh::EPropHandleT<double> length_;
    std::unique_ptr<std::set<int, Less>> front_;
};

} // namespace IGM
