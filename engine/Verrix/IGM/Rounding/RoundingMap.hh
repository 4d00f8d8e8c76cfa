// IGM::RoundingMapT: the integer-grid map over the differential rounding's decimated mesh (the normal
// result of the map computation), with its UVs as they are (Identity) or multiplied by an integer factor
// (Scale, for refinement). Parameter points go back to the input surface through the rounding's reference
// links.
#pragma once

#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/Map.hh"

namespace IGM {

template <typename RoundingT, typename PolicyT> class RoundingMapT : public Map
{
public:
    RoundingMapT(const RoundingT& _rounding, int _factor) : Map(_rounding.decimated_mesh()), rounding_(&_rounding), policy_(_factor)
    {
        const TriMesh& d = _rounding.decimated_mesh();
        for (HH h : d.halfedges())
            if (d.face_handle(h).is_valid()) {
                const Vec2& w = d.property(_rounding.uv, h);
                set_corner(h, Vec2(policy_.up(w[0]), policy_.up(w[1])));
            }
        snap_to_integer_lines();
    }

    Map* clone() const override { return new RoundingMapT(*rounding_, policy_.factor()); }
    Vec3 map_point(FH _f, double _u, double _v) const override
    {
        return rounding_->surface_point(policy_.down(_u), policy_.down(_v), _f);
    }
    FH reference_face(FH _f, double _u, double _v) const override
    {
        return rounding_->reference_face(_f, Vec2(policy_.down(_u), policy_.down(_v)));
    }
    std::pair<FH, Vec2> reference_location(FH _f, double _u, double _v) const override
    {
        const ReferencePoint r = rounding_->reference_location(_f, Vec2(policy_.down(_u), policy_.down(_v)));
        return {r.face, r.uv};
    }
    Vec3 evaluate(FH _input_face, const Vec2& _location) const override
    {
        return rounding_->evaluate(_input_face, _location, true);
    }
    void trace(HH _h, const Vec2& _start, const Vec2& _end, std::vector<int>& _crossings) const override
    {
        rounding_->trace(_h, _start, _end, _crossings);
    }
    const TriMesh& source_mesh() const override { return rounding_->mesh(); }

private:
    const RoundingT* rounding_;
    PolicyT policy_;
};

// A new map over the rounding's decimated mesh, owned by the caller: factor 1 the Identity variant, any
// other the Scale variant. IGM::Error 1 for a factor below 1.
Map* make_rounding_map(const DifferentialRounding& _rounding, int _factor);

} // namespace IGM
