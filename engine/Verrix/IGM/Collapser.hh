// Coarsening interface of the toolkit's triangle meshes. A collapser moves the source of a halfedge into
// its target; decorating collapsers keep attached data valid and delegate. BasicCollapser works on a bare
// mesh (with status) and keeps one undo record per collapse: undo restores collapses in reverse order, and
// is valid only while no other connectivity change happened since. Deleted elements stay in the mesh,
// marked DELETED, until the owner collects garbage.
#pragma once

#include "Verrix/IGM/TriMesh.hh"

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
    explicit BasicCollapser(TriMesh& _mesh) : mesh_(&_mesh) {}
    ~BasicCollapser() override;
    // No test: callers ask is_collapse_ok first.
    void collapse(HH _h) override;
    // OpenMesh's topological collapse test (topological_collapse_ok).
    bool is_collapse_ok(HH _h) override;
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
    std::deque<UndoRecord> undo_;
    Marks halfedge_marks_, vertex_marks_, face_marks_, edge_marks_;
};

} // namespace IGM
