// Coarsening interface of the toolkit's triangle meshes. A collapser moves the source of a halfedge into
// its target; decorating collapsers keep attached data valid and delegate. BasicCollapser works on a bare
// mesh (with status) and keeps one undo record per collapse: undo restores collapses in reverse order, and
// is valid only while no other connectivity change happened since. Built without undo it keeps no records
// and undo answers false. Deleted elements stay in the mesh,
// marked DELETED, until the owner collects garbage.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cstddef>
#include <deque>
#include <vector>

namespace IGM {

// OpenMesh's topological collapse test, without its side effect: the test marks the vertices around both
// ends TAGGED; their status bits are put back as they were.
bool topological_collapse_ok(const TriMesh& _mesh, HH _h);

class Collapser
{
public:
    virtual ~Collapser();
    virtual void collapse(HH _h) = 0;
    virtual bool is_collapse_ok(HH _h) = 0;
    // Reverts the newest collapse not yet reverted; false when there is none (the base keeps no undo).
    virtual bool undo();
};

class BasicCollapser : public Collapser
{
public:
    explicit BasicCollapser(TriMesh& _mesh, bool _undo = true) : mesh_(&_mesh), keep_undo_(_undo) {}
    ~BasicCollapser() override;
    // No test: callers ask is_collapse_ok first.
    void collapse(HH _h) override;
    // OpenMesh's topological collapse test (topological_collapse_ok); true without it when
    // `topology_tested_outside` is set.
    bool is_collapse_ok(HH _h) override;

    // Set by an owner whose outermost collapser runs topological_collapse_ok itself before asking the
    // chain, with nothing in between that changes the mesh: the same test here could only repeat its answer.
    bool topology_tested_outside = false;
    bool undo() override;

private:
    struct HalfedgeRecord
    {
        int idx, face, to, next, prev;
    };
    struct LinkRecord
    {
        int idx, halfedge;
    };
    // The connectivity of everything that the collapse of one halfedge changes: every halfedge of the
    // faces around both end vertices and their opposites, the vertices and faces there, and the edges.
    struct UndoRecord
    {
        std::vector<HalfedgeRecord> halfedges;
        std::vector<LinkRecord> vertices;
        std::vector<LinkRecord> faces;
        std::vector<int> edges;
    };

    // The element indices already recorded for the collapse at hand: a small open-addressing set, emptied
    // per collapse and kept (with its slots) between collapses.
    class Marks
    {
    public:
        void clear();
        // True the first time `_i` (>= 0) is met since clear().
        bool first(int _i);

    private:
        std::vector<int> slots_; // -1: free; the size is a power of two, at least twice the count
        std::size_t count_ = 0;
    };

    TriMesh* mesh_;
    bool keep_undo_;
    std::deque<UndoRecord> undo_;
    Marks halfedge_marks_, vertex_marks_, face_marks_, edge_marks_;
};

} // namespace IGM
