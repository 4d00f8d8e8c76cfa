// RTK::SingularityEditor: the singularities of the editor's last cross field, the target vertices some of
// them are to be moved to, and the engine's answers to such moves. Lives on the editor's thread.
#pragma once

#include "RetopologyEngines/retopology_engine_base.hh"

#include <vector>

namespace RTK {

class SingularityEditor
{
public:
    struct Record
    {
        RetopologyEngineBase::Singularity info; // its vertex identifies the singularity
        unsigned char flags = 0;
        int target = -1;             // vertex to move to, or negative for none
        bool moved = true;           // the engine's answer to the move
        int valence_after_move = -1;
        bool conflict = false;       // another singularity ends on the same vertex
    };

    // Empties the records; the pending targets stay.
    void clear() { _singularities.clear(); }
    // Replaces the records by the engine's (targets -1) and gives each pending target to the first record
    // with that identifier. True when any target was set (the conflicts are then marked).
    bool load(const std::vector<RetopologyEngineBase::Singularity>& records);
    // For each record with a target other than itself: its identifier into from, the target into to.
    void collect_moves(std::vector<int>& from, std::vector<int>& to) const;
    // The engine's answers, one per move collect_moves listed, in the same order (assertions otherwise);
    // then marks the conflicts.
    void apply_move_results(const std::vector<RetopologyEngineBase::SingularityMoveResult>& results);

    // pending[i]: the vertex singularity i is to be moved to, negative for none. Outlives the records.
    void set_pending_targets(std::vector<int> pending) { _pending_targets = std::move(pending); }
    const std::vector<int>& pending_targets() const { return _pending_targets; }

    int size() const { return int(_singularities.size()); }
    const Record& record(int index) const { return _singularities[std::size_t(index)]; }
    int type(int index) const { return _singularities[std::size_t(index)].info.valence; }
    std::vector<RetopologyEngineBase::Singularity> singularities() const;

private:
    void mark_conflicts();

    std::vector<Record> _singularities;
    std::vector<int> _pending_targets;
};

} // namespace RTK
