// The layout simplification object on a surface-bound T-mesh and its triangle mesh. This holds the part that
// every simplification pass shares: the working parametrization "simplification uvs" (a halfedge property
// that stays on the mesh), initialised from "IGM:uv" (copy_uvs) or per triangle to (0,0), (1,0), (0,1), and
// the splitter through which every pass changes the mesh. Neither the mesh nor the T-mesh is owned.
#pragma once

#include "Verrix/IGM/MeshTagger.hh"
#include "Verrix/IGM/Splitter.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

namespace IGM {

class MappedTMesh;

class TMeshSimplification
{
public:
    // A splitter that forwards every split to the caller's splitter and keeps the halfedge UVs of `_uv` (any
    // named halfedge UV property of the same mesh) consistent on the new vertex and halfedges, by linear
    // interpolation in the chart of each split triangle. Owns a vertex tag (an unnamed vertex property, all 0,
    // removed with the splitter) for the region operations of the passes. Errors of the caller's splitter
    // pass through (IGM::Error 1 for a parameter outside (0, 1)).
    class SimplificationSplitter : public Splitter
    {
    public:
        SimplificationSplitter(Splitter& _caller, UVMeshAccessor& _uv);
        ~SimplificationSplitter() override;

        // Splits the edge of `_a` at parameter `_t` from the start of `_a`.
        void split_edge(VH& _out, HH _a, double _t) override;
        void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
        // Splits the coordinate's triangle into three at its point; the new vertex takes the weighted UV of
        // the triangle's corners in its chart.
        void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
        TriMesh& mesh() override { return caller_->mesh(); }
        const TriMesh& mesh() const override { return caller_->mesh(); }

        // Every halfedge into `_v` gets `_uv`; every halfedge g leaving `_v` the UV of prev(opposite(g)) (all
        // triangles around `_v` in one chart).
        void set_vertex_uv(VH _v, const Vec2& _uv);

        VertexTagger& vertex_tag() { return tag_; }
        UVMeshAccessor& uv() { return *uv_; }

    private:
        Splitter* caller_;
        UVMeshAccessor* uv_;
        VertexTagger tag_;
    };

    // Binds the mesh and the T-mesh, sets up "simplification uvs" (added when missing) and the splitter over
    // `_caller`. `_relaxed` is kept for the passes. IGM::Error 1 when copy_uvs is asked
    // on a mesh without "IGM:uv".
    TMeshSimplification(TriMesh& _mesh, MappedTMesh& _t_mesh, Splitter& _caller, bool _copy_uvs, bool _relaxed);
    ~TMeshSimplification();
    TMeshSimplification(const TMeshSimplification&) = delete;
    TMeshSimplification& operator=(const TMeshSimplification&) = delete;

    // The splitter for code that splits on the simplification's behalf.
    SimplificationSplitter& splitter() { return splitter_; }
    UVAccessor& simplification_uvs() { return uvs_; }
    TriMesh& mesh() { return mesh_; }
    MappedTMesh& t_mesh() { return t_mesh_; }
    bool copy_uvs() const { return copy_uvs_; }
    bool relaxed() const { return relaxed_; }

private:
    TriMesh& mesh_;
    MappedTMesh& t_mesh_;
    UVAccessor uvs_;
    SimplificationSplitter splitter_;
    bool copy_uvs_;
    bool relaxed_;
};

} // namespace IGM
