// A hand-made integer-grid map for tests: given corner UVs over a triangle mesh, with parameter points
// taken to the surface by barycentric interpolation of their face's corners.
#pragma once

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Map.hh"

#include <functional>
#include <utility>
#include <vector>

namespace IGM::test {

using Corners = std::vector<Vec2>; // one UV per halfedge (faceless ones unused)

// A map over given corner UVs; a parameter point goes to the surface by barycentric interpolation of its
// face's corners. The mesh must outlive the map and its clones.
class HandMap : public Map
{
public:
    HandMap(const TriMesh& _mesh, Corners _corners) : Map(_mesh), mesh_(&_mesh), corners_(std::move(_corners))
    {
        for (HH h : _mesh.halfedges())
            if (_mesh.face_handle(h).is_valid())
                set_corner(h, corners_[std::size_t(h.idx())]);
        snap_to_integer_lines();
    }
    Map* clone() const override { return new HandMap(*mesh_, corners_); }
    Vec3 map_point(FH _f, double _u, double _v) const override
    {
        const HH h0 = mesh_->halfedge_handle(_f), h1 = mesh_->next_halfedge_handle(h0), h2 = mesh_->next_halfedge_handle(h1);
        Vec2 a, b, c;
        uv(a, h0);
        uv(b, h1);
        uv(c, h2);
        double wa, wb, wc;
        if (!barycentric_2d(a, b, c, Vec2(_u, _v), wa, wb, wc))
            throw Error(1);
        return wa * mesh_->point(mesh_->to_vertex_handle(h0)) + wb * mesh_->point(mesh_->to_vertex_handle(h1)) +
               wc * mesh_->point(mesh_->to_vertex_handle(h2));
    }
    FH reference_face(FH _f, double, double) const override { return _f; }
    std::pair<FH, Vec2> reference_location(FH _f, double, double) const override { return {_f, Vec2(0, 0)}; }
    Vec3 evaluate(FH, const Vec2&) const override { throw Error(1); }
    void trace(HH, const Vec2&, const Vec2&, std::vector<int>&) const override { throw Error(1); }
    const TriMesh& source_mesh() const override { return *mesh_; }

private:
    const TriMesh* mesh_;
    Corners corners_;
};

// Corner UVs from a function of the corner's vertex and face.
inline Corners corners_of(const TriMesh& _mesh, const std::function<Vec2(VH, FH)>& _uv)
{
    Corners c(_mesh.n_halfedges(), Vec2(0, 0));
    for (HH h : _mesh.halfedges())
        if (_mesh.face_handle(h).is_valid())
            c[std::size_t(h.idx())] = _uv(_mesh.to_vertex_handle(h), _mesh.face_handle(h));
    return c;
}

} // namespace IGM::test
