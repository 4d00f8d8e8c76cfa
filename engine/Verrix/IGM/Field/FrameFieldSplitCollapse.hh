// Refinement and coarsening of a mesh that carries a frame field. The splitter gives new vertices index 0
// and curvature 0 and sets the angles of the sub-faces and the values of the new and split edges so that
// every old edge keeps its rotation and the new edges have none. The collapser refuses collapses that
// would remove a singular vertex or bend a feature line, repairs the field around the kept vertex (the
// neighbours keep their indices, the sectors between feature edges stay whole quarter turns) and keeps one
// record per collapse, so that undo (after the delegate's undo) restores every value the collapse touched.
// Both delegate the connectivity change. With the option ffhr_collapse_update the collapser re-parametrizes
// the star of the removed vertex before each test and collapse and re-fits the surviving faces' frames.
// Failures: IGM::Error 1 from a split parameter outside (0, 1) and from the local update when the local copy
// of the edge is not found; errors of the local parametrization and progress aborts pass through.
#pragma once

#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/Splitter.hh"

#include <array>
#include <deque>
#include <vector>

namespace IGM {

class FrameField::Splitter : public IGM::Splitter
{
public:
    Splitter(FrameField& _field, IGM::Splitter& _delegate) : field_(&_field), delegate_(&_delegate) {}
    void split_edge(VH& _out, HH _h, double _t) override;
    void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
    void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
    TriMesh& mesh() override { return field_->mesh(); }
    const TriMesh& mesh() const override { return field_->mesh(); }

private:
    FrameField* field_;
    IGM::Splitter* delegate_;
};

class FrameField::Collapser : public IGM::Collapser
{
public:
    Collapser(FrameField& _field, IGM::Collapser& _delegate) : field_(&_field), delegate_(&_delegate) {}
    ~Collapser() override;
    void collapse(HH _h) override;
    // The field test and then the delegate's test.
    bool is_collapse_ok(HH _h) override;
    // The delegate's undo, then the newest field record written back; false (record kept) when the
    // delegate has nothing to undo.
    bool undo() override;

    // The field test alone (singular vertices, feature lines and corners, boundaries, slivers).
    bool is_field_collapse_ok(HH _h);

private:
    struct VertexEntry
    {
        int vertex;
        double index, curvature;
    };
    struct EdgeEntry
    {
        int edge;
        double pjump, refangle;
    };
    struct FaceEntry
    {
        int face, reference;
        double angle, skew, length_u, length_v;
        Vec3 dir_u, dir_v;
    };
    struct Record
    {
        std::vector<VertexEntry> vertices;
        std::vector<EdgeEntry> edges;
        std::vector<FaceEntry> faces;
    };
    struct Sector
    {
        int start, end, steps;
        bool anchored_at_start;
    };

    Record record_of(HH _h) const;
    void restore(const Record& _r);
    std::vector<Sector> sectors_of(HH _h) const;
    void restore_sector(const Sector& _s);
    // The local update: true when the star of from(h), parametrized on its own, stays valid through the
    // collapse; `_jacobians` (when given) receives the surviving local faces' parameter directions.
    bool local_update(HH _h, std::vector<std::pair<int, std::array<double, 6>>>* _jacobians);

    FrameField* field_;
    IGM::Collapser* delegate_;
    std::deque<Record> undo_;
};

} // namespace IGM
