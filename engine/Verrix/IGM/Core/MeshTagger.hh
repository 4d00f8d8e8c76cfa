// Generation-based marks on mesh elements: every element keeps an unsigned counter on its own unnamed
// property, and a mark counts only when it lies above a moving base, so starting a new set of marks
// (next_generation) costs nothing. One tagger per element kind (VH, HH or FH). Range errors and the
// 32-bit overflow are only reported on standard error.
// Also the region operations on closed halfedge loops that use it.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cstdint>
#include <iostream>
#include <vector>

namespace IGM {

class Splitter;

template <typename Handle> class MeshTagger
{
public:
    explicit MeshTagger(TriMesh& _mesh, std::uint32_t _range = 1) : mesh_(_mesh), range_(_range)
    {
        mesh_.add_property(tags_);
        for (auto& t : storage())
            t = 0;
    }
    ~MeshTagger() { mesh_.remove_property(tags_); }
    MeshTagger(const MeshTagger&) = delete;
    MeshTagger& operator=(const MeshTagger&) = delete;

    void next_generation()
    {
        if (base_ < std::uint32_t(0xffffffffu) - 2u * range_) {
            base_ += range_;
            return;
        }
        std::cerr << "Tagging Overflow occured...\n";
        base_ = 0;
        for (auto& t : storage())
            t = 0;
    }
    void set_tag(Handle _h, std::uint32_t _t = 1)
    {
        if (_t > range_)
            std::cerr << "ERROR in set_tag tag range!!!\n";
        mesh_.property(tags_, _h) = base_ + _t;
    }
    std::uint32_t get_tag(Handle _h) const
    {
        const std::uint32_t v = mesh_.property(tags_, _h);
        if (v > base_ + range_)
            std::cerr << "ERROR in get_tag tag range!!!\n";
        return v > base_ ? v - base_ : 0u;
    }
    std::uint32_t base() const { return base_; }
    void set_base(std::uint32_t _base) { base_ = _base; } // for tests of the overflow path

private:
    using PropHandle = std::conditional_t<std::is_same_v<Handle, VH>, OpenMesh::VPropHandleT<std::uint32_t>,
                       std::conditional_t<std::is_same_v<Handle, HH>, OpenMesh::HPropHandleT<std::uint32_t>,
                                          OpenMesh::FPropHandleT<std::uint32_t>>>;
    std::vector<std::uint32_t>& storage() { return mesh_.property(tags_).data_vector(); }

    TriMesh& mesh_;
    PropHandle tags_;
    std::uint32_t base_ = 0;
    std::uint32_t range_;
};

using VertexTagger = MeshTagger<VH>;
using HalfedgeTagger = MeshTagger<HH>;
using FaceTagger = MeshTagger<FH>;

// Every face reachable from the faces of the loop halfedges without crossing a loop halfedge (walls seen
// from their own side), in depth-first order.
void faces_inside_halfedge_loop(TriMesh& _mesh, const std::vector<int>& _loop, HalfedgeTagger& _htagger,
                                FaceTagger& _ftagger, std::vector<int>& _faces);
// Every vertex on the left of the loop reachable without passing a loop vertex, in breadth-first order.
// IGM::Error 1 when consecutive loop halfedges do not meet.
void vertices_inside_halfedge_loop(TriMesh& _mesh, const std::vector<int>& _loop, VertexTagger& _tagger,
                                   std::vector<int>& _vertices);
// Splits, at their midpoints, the edges inside the loop that join two loop vertices (a loop around one
// triangle splits the triangle at its barycentre instead), so the region has an interior vertex.
void split_loop_chords(const std::vector<int>& _loop, VertexTagger& _tagger, Splitter& _splitter);

} // namespace IGM
