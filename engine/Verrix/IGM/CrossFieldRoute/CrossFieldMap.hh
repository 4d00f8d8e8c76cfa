// IGM::CrossFieldMapT: the integer-grid map over the cross-field based parametrization (the result of the
// cross-field route), with its UVs as they are (Identity) or multiplied by an integer factor (Scale). Its
// faces lie in input faces (face progenitors of kind 3); locations are barycentric pairs of those faces.
#pragma once

#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"
#include "Verrix/IGM/Core/Map.hh"

namespace IGM {

template <typename PolicyT> class CrossFieldMapT : public Map
{
public:
    CrossFieldMapT(const CrossFieldBasedParametrization& _source, int _factor);

    Map* clone() const override { return new CrossFieldMapT(*source_, policy_.factor()); }
    Vec3 map_point(FH _f, double _u, double _v) const override
    {
        return source_->map_point(_f, policy_.down(_u), policy_.down(_v));
    }
    // IGM::Error 1 unless the face's progenitor is an input face.
    FH reference_face(FH _f, double _u, double _v) const override;
    // The input face and the barycentric weights of its second and third corners of the map point.
    std::pair<FH, Vec2> reference_location(FH _f, double _u, double _v) const override;
    // (1 - a - b, a, b) of the input face's corners (target of its halfedge, then the next two).
    Vec3 evaluate(FH _input_face, const Vec2& _location) const override;
    // Not available for this family: IGM::Error 1.
    void trace(HH _h, const Vec2& _start, const Vec2& _end, std::vector<int>& _crossings) const override;
    const TriMesh& source_mesh() const override { return source_->reference_mesh(); }

private:
    const CrossFieldBasedParametrization* source_;
    PolicyT policy_;
};

// A new map over the cross-field based parametrization, owned by the caller: factor 1 the Identity
// variant, any other the Scale variant. IGM::Error 1 for a factor below 1 or a route without UVs.
Map* make_cross_field_map(const CrossFieldBasedParametrization& _source, int _factor);

} // namespace IGM
