// Verrix::Singularity::Move::Single: moves one singularity of the cross field to another vertex; the next
// cross-field commit solves again with the moved index fixed. Vertex arguments are imported vertex indices.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Records.hh"

namespace Verrix::Singularity::Move {

class VERRIX_API Single : public IModify
{
public:
    explicit Single(IWorkMesh& _work_mesh);
    ~Single() override;
    Single(const Single&) = delete;
    Single& operator=(const Single&) = delete;

    // 87 without a cross field, 50 when the mesh is locked.
    Outcome prepare() override;
    bool active() const override;
    // 55 when inactive, 71 when the move has no target yet (the operation stays active). Drops the map.
    Outcome commit() override;
    void cancel() override;
    // 55, 51 for a bad index, 74 after the to-vertex, 72 for a vertex that is not singular.
    Outcome set_from_vertex(int _from_vrt_idx);
    // 55, 51, 73 before the from-vertex, 71 for a move that is not permitted (to-vertex then stays unset),
    // 87 without a computed field. On success `_to_snglr` describes the target after the move.
    Outcome set_to_vertex(int _to_vrt_idx, Info& _to_snglr);

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::Singularity::Move
