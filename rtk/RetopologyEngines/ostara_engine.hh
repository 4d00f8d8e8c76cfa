// RTK::OstaraEngine: the engine adapter over Ostara::Retopologizer. Feeds the input mesh, remaps the
// constraint curves onto the mesh the remesher uses (it may subdivide a coarse input), hands them over as
// field constraints, forwards progress and the user's cancel and builds the quad result. Symmetry,
// singularity moves, proxy conversion and mirroring are not supported; the cross field reads back as
// zero crosses. Errors 19 to 28 (RetopologyEditor/outcome.hh); nothing is thrown out of its operations.
#pragma once

#include "RetopologyEngines/retopology_engine_base.hh"

#include <array>
#include <memory>
#include <string>

namespace RTK {

class OstaraEngine : public RetopologyEngineBase
{
public:
    struct Parameters : RetopologyEngineBase::Parameters
    {
        double scale = -1.0;           // 0 or below: derived from the face or vertex target
        int target_face_number = 1000; // faces of the output (a quarter of it sets the lattice for pure quads)
        int target_vertex_number = -1; // -1: none
        double crease_angle = -1.0;    // radians; -1: no creases
        bool extrinsic = true;
        bool align_to_boundaries = false;
        int smoothing_iterations = 2;
        bool pure_quad = true;
        bool deterministic = false;

        std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override
        {
            return std::make_unique<Parameters>(*this);
        }
    };

    OstaraEngine();
    ~OstaraEngine() override;

    int engine_type() const override { return Ostara; }
    Outcome engine_set_input_mesh(const MeshTopology& mesh) override;
    Outcome engine_set_curves(const Polylines& curves) override;
    Outcome engine_set_symmetry_curves(const Polylines& curves) override;
    Outcome engine_convert_parameters_to_proxy(const MeshDecimationMapping& mapping, const MeshTopology& proxy,
                                               RetopologyEngineBase::Parameters& parameters) override;
    Outcome engine_compute_cross_field(const RetopologyEngineBase::Parameters& parameters) override;
    Outcome engine_get_cross_field(std::vector<FaceCross>& out) override;
    Outcome engine_get_singularities(std::vector<Singularity>& out) override;
    Outcome engine_compute_quads(const RetopologyEngineBase::Parameters& parameters,
                                 const std::vector<int>& subdivided_face_map, MeshTopology& out) override;
    Outcome engine_mirror_quads(const MeshTopology& quads, const std::vector<int>& cut_chain, MeshTopology& out) override;

    // The outcome of a standard exception's text: 27 for "Internal error in extraction...", else 28.
    static Outcome exception_outcome(const std::string& what);

    // The mesh the remesher worked on in the last cross field (positions, three indices per triangle)
    // and the curves as handed to it there, as chains of that mesh's vertices.
    const std::vector<std::array<float, 3>>& used_positions() const;
    const std::vector<int>& used_triangles() const;
    const Polylines& remapped_curves() const;

    struct State;

private:
    std::unique_ptr<State> _state;
};

} // namespace RTK
