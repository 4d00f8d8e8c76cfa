/*
 * Pairs the singularities of the last cross field with the vertices they should move to and with
 * the engine's answers. load rebuilds the records and fills in targets from the pending list,
 * collect_moves turns those into two parallel lists, and apply_move_results reads the answers back
 * by position. The records must therefore stay unchanged between the last two calls.
 */
#include "RetopologyEditor/singularity_editor.hh"

#include "Foundation/message.hh"

namespace RTK {

bool SingularityEditor::load(const std::vector<RetopologyEngineBase::Singularity>& records)
{
    _singularities.clear();
    _singularities.reserve(records.size());
    for (const RetopologyEngineBase::Singularity& info : records) {
        Record record;
        record.info = info;
        _singularities.push_back(record);
    }
    bool any = false;
    // The pending list is indexed by vertex, not by record: with pending[7] = 12, the record whose
    // vertex is 7 gets target 12. An entry that matches no record stays pending for a later load.
    for (std::size_t i = 0; i < _pending_targets.size(); ++i) {
        const int target = _pending_targets[i];
        if (target < 0)
            continue;
        for (Record& record : _singularities)
            if (record.info.vertex == int(i)) {
                record.target = target;
                any = true;
                break;
            }
    }
    if (any)
        mark_conflicts();
    return any;
}

void SingularityEditor::collect_moves(std::vector<int>& from, std::vector<int>& to) const
{
    for (const Record& record : _singularities)
        if (record.target >= 0 && record.target != record.info.vertex) {
            from.push_back(record.info.vertex);
            to.push_back(record.target);
        }
}

void SingularityEditor::apply_move_results(const std::vector<RetopologyEngineBase::SingularityMoveResult>& results)
{
    std::size_t index = 0;
    for (Record& record : _singularities) {
        // This is the test of collect_moves negated. The two must agree, or answers would go to
        // the wrong records.
        if (record.target < 0 || record.target == record.info.vertex)
            continue;
        RTK_CHECK(index < results.size(), "index < size(results)");
        if (index >= results.size())
            break;
        record.moved = results[index].moved;
        record.valence_after_move = results[index].valence;
        ++index;
    }
    RTK_CHECK(index == results.size(), "index == size(results)");
    mark_conflicts();
}

std::vector<RetopologyEngineBase::Singularity> SingularityEditor::singularities() const
{
    std::vector<RetopologyEngineBase::Singularity> out;
    out.reserve(_singularities.size());
    for (const Record& record : _singularities)
        out.push_back(record.info);
    return out;
}

void SingularityEditor::mark_conflicts()
{
    for (Record& record : _singularities)
        record.conflict = false;
    for (std::size_t i = 0; i < _singularities.size(); ++i) {
        Record& a = _singularities[i];
        const int b = a.target;
        // Only moves reported with valence 4 start a conflict. If one record moves from 10 to 20
        // with valence 4 and another sits at 20 without a target (valence still -1), both are
        // marked.
        if (b < 0 || b == a.info.vertex || a.valence_after_move != 4)
            continue;
        for (std::size_t j = 0; j < _singularities.size(); ++j) {
            if (j == i)
                continue;
            Record& other = _singularities[j];
            const int position = other.target >= 0 ? other.target : other.info.vertex;
            if (position == b && (other.valence_after_move < 0 || other.valence_after_move == 4)) {
                a.conflict = true;
                other.conflict = true;
                break;
            }
        }
    }
}

} // namespace RTK
