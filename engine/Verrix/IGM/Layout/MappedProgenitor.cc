/*
 * Each factory starts from the empty default and fills only the members its kind uses, so the
 * accessors test the kind before handing out a coordinate. position() dispatches the same way: a
 * vertex is looked up in the mesh at each call, while edge and face points delegate to their
 * coordinate.
 */
#include "Verrix/IGM/Layout/MappedProgenitor.hh"

#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"

namespace IGM {

MappedProgenitor::MappedProgenitor() : face_(-1.0, -2.0, -3.0, -1, nullptr) {}

MappedProgenitor MappedProgenitor::from_vertex(int _v, const TriMesh* _mesh)
{
    MappedProgenitor p;
    p.kind = 1;
    p.idx_ = _v;
    p.mesh_ = _mesh;
    return p;
}

MappedProgenitor MappedProgenitor::from_edge(int _e, const ExactNumber& _t, int _h, const TriMesh* _mesh)
{
    MappedProgenitor p;
    p.kind = 2;
    p.idx_ = _e;
    p.edge_ = BarycentricEdgeCoordinate(_t, _h, _mesh);
    p.mesh_ = _mesh;
    return p;
}

MappedProgenitor MappedProgenitor::from_face(int _f, const std::array<double, 3>& _b, int _h, const TriMesh* _mesh)
{
    MappedProgenitor p;
    p.kind = 3;
    p.idx_ = _f;
    p.face_ = BarycentricFaceCoordinate(_b[0], _b[1], _b[2], _h, _mesh, true);
    p.mesh_ = _mesh;
    return p;
}

const BarycentricEdgeCoordinate& MappedProgenitor::edge_coordinate() const
{
    if (kind != 2)
        throw Error(1);
    return edge_;
}

const BarycentricFaceCoordinate& MappedProgenitor::face_coordinate() const
{
    if (kind != 3)
        throw Error(1);
    return face_;
}

Vec3 MappedProgenitor::position() const
{
    switch (kind) {
    case 1:
        // set_vertex changes the kind without setting a mesh, so an empty point turned into a
        // vertex arrives here with none.
        if (!mesh_)
            throw Error(1);
        return mesh_->point(VH(idx_));
    case 2: return edge_.position();
    case 3: return face_.position();
    default: throw Error(1);
    }
}

} // namespace IGM
