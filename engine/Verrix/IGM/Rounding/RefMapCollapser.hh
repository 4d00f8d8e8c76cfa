// The collapsers of the differential rounding's decimated mesh.
// RefMapCollapser keeps the "IGM:uv2" corners (the chart that the reference links read) through collapses
// and undos and keeps every face's reference link valid: a collapse moves the link of each face whose
// corner it moves; an undo puts the corners and links of every face around the two vertices back as they
// were before the collapse (the reference chart is the relaxed map: a vertex placed anywhere else would no
// longer stand for its input vertex), so that undoing every collapse in reverse order restores the
// reference chart and the links bit for bit. A face that no record covers takes the link of a neighbour
// whose link holds and is re-anchored.
// RoundingCollapserChain is the full chain of the rounding's decimations, innermost first: a basic
// collapser, in modes 2 and 3 a frame-field collapser, a map collapser over "IGM:uv" (integer transitions
// as the rounding has them), a RefMapCollapser over "IGM:uv2" and the rounding's collapser. A chain built
// without undo (for decimations that never undo) has its basic and reference collapsers keep no records,
// which changes nothing else they do; its undo answers false.
// Failures: IGM::Error 1 when an undo leaves a changed face without a neighbour to take its link from;
// errors of the delegates and of the traces pass through.
#pragma once

#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace IGM {

class RefMapCollapser : public MapCollapser
{
public:
    // `_uv2` is an accessor on the rounding's "IGM:uv2"; both outlive the collapser.
    // Without `_undo` no records are kept and undo answers false.
    RefMapCollapser(DifferentialRounding& _rounding, UVMeshAccessor& _uv2, Collapser& _delegate, bool _undo = true);
    ~RefMapCollapser() override;

    void collapse(HH _h) override;
    bool undo() override;
    // Moves the reference link of the corner's face before the corner moves to `_uv`.
    void corner_changed(HH _h, const Vec2& _uv) override;

    // A face as a collapse or an undo found it: its vertices, "IGM:uv2" corners and reference link.
    struct FaceRecord
    {
        int face = -1;
        std::array<int, 3> vertices {};
        std::array<Vec2, 3> corners;
        int ref_face = -1;
        TransitionFunction ref_transition;
    };

private:
    struct Record
    {
        int removed, kept;
        std::vector<FaceRecord> around_removed; // every face around the removed vertex before the collapse
    };
    FaceRecord record(FH _f) const;
    // Writes the recorded corners and link back; false (nothing written) when the face's vertices are not
    // the recorded ones.
    bool restore(const FaceRecord& _r);
    // Gives a face the link of its neighbour across `_h` and re-anchors it.
    void relink_from_neighbour(HH _h);

    DifferentialRounding* rounding_;
    bool keep_undo_;
    std::vector<Record> collapsed_; // per collapse not undone
};

struct RoundingCollapserChain
{
    explicit RoundingCollapserChain(DifferentialRounding& _rounding, bool _undo = true);
    RoundingCollapserChain(const RoundingCollapserChain&) = delete;
    RoundingCollapserChain& operator=(const RoundingCollapserChain&) = delete;

    BasicCollapser basic;
    std::unique_ptr<FrameField::Collapser> field; // modes 2 and 3
    UVAccessor uv;
    MapCollapser map;
    UVAccessor uv2;
    RefMapCollapser reference;
    DifferentialRounding::Collapser rounding;
};

} // namespace IGM
