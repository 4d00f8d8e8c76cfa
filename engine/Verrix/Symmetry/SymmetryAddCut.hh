// Verrix::Symmetry::Add::Cut: declares boundary edges of the work mesh as one symmetry cut (the open
// boundary where a mirrored part of the model was cut off). Vertex indices are the caller's input indices.
// Committing drops the cross field and the map. Codes: 50 mesh locked, 55 inactive, 51 invalid vertex,
// 52 no edge between the vertices, 54 edge not on the boundary, 68 no edges collected.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/IWorkMesh.hh"

namespace Verrix::Symmetry::Add {

class VERRIX_API Cut : public IModify
{
public:
    explicit Cut(IWorkMesh& _work_mesh);
    ~Cut() override;
    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;

    Outcome prepare() override;
    bool active() const override;
    // The edge between two input vertices (either direction).
    Outcome edge(int _from_vrtx_idx, int _to_vrtx_idx);
    // The edges between consecutive vertices of a path.
    Outcome edge_path(int _vrtx_nmbr, const int* _vrtx_indcs);
    // `_edge_nmbr` edges given as vertex pairs.
    Outcome edges(int _edge_nmbr, const int* _vrtx_indcs);
    Outcome commit() override;
    void cancel() override;
    // The index of the cut made by the last successful commit; -1 before, while active and after cancel.
    int index() const;

    class Impl;

private:
    Impl* impl_;
};

} // namespace Verrix::Symmetry::Add
