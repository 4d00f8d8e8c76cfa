// Verrix::Map::Data: the map computation's data on a work mesh, kept in its map slot between operations:
// the caller's settings (sizing, target face number, fixed vertices), the three vertex tags, and the
// global parametrization with its differential rounding, which hold the computed map.
#pragma once

#include "Verrix/Base/IModify.hh"
#include "Verrix/Base/TriMesh.hh"

#include <memory>
#include <utility>
#include <vector>

namespace IGM {
class DifferentialRounding;
class IRepulseBoundaries;
class Map;
class Parametrization;
}

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Map {

class Data : public IData
{
public:
    static constexpr double DEFAULT_ADAPTIVITY = 1.0;
    static constexpr double DEFAULT_ANISOTROPY = 0.75;
    static constexpr double DEFAULT_TARGET_EDGE_DEVIATION = 0.2928932188134524; // 1 - cos(pi / 4)
    static constexpr double DEFAULT_ACROSS_CURVE_EDGES = -1.0;                  // off
    static constexpr int DEFAULT_TARGET_FACE_NUMBER = 0;                        // none
    static constexpr int DEFAULT_TARGET_FACE_NUMBER_TOLERANCE = -1;             // none

    // Change flags.
    static constexpr int MESH_CHANGED = 1;
    static constexpr int CROSS_FIELD_CHANGED = 2;

    // Builds the parametrization on the work mesh's triangle mesh, takes three free vertex status bits
    // (feature corner, symmetry corner, fixed) and tags the feature vertices.
    explicit Data(WorkMesh& _mesh);
    ~Data() override;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    // Feature corners (three or more feature edges) and symmetry-cut corners get their tag and the FEATURE
    // bit; the fixed tags are cleared.
    void tag_feature_vertices();
    // The per-face target edge lengths ("MIQ_EdgeLength_U/V") from the sizing settings.
    void apply_settings();
    bool apply_curvature_sizing();
    bool apply_curve_edge_sizing();
    // Curvature metric of a face along its "IGM:dir_u" and across it.
    std::pair<double, double> face_curvature_metric(int _face) const;

    // A repulse interface over the work mesh's symmetry cuts, valid while the data lives; null without cuts.
    std::unique_ptr<IGM::IRepulseBoundaries> symmetry_repulse() const;
    // The rounding stage of the commit; returns the parametric area.
    double quantize();
    // The UV area of the rounding's decimated mesh.
    double parametric_area() const;
    // A new integer-grid map of the computed result, owned by the caller: over the cross-field based
    // parametrization when that route made the map, else over the differential rounding; parameters
    // multiplied by the refinement factor.
    IGM::Map* make_map(int _factor) const;
    // ("MIQ_EdgeLength_U", "MIQ_EdgeLength_V") of a face.
    std::pair<double, double> metric(int _face) const;

    // The target edge length and number that the stored deviation d stands for.
    double target_edge_length() const;
    double target_edge_number() const;

    bool is_feature_corner(int _vertex) const;
    bool is_symmetry_corner(int _vertex) const;
    bool is_fixed(int _vertex) const;
    // Fixed: the fixed tag and the FEATURE bit. Unfixed: the tag cleared, the FEATURE bit too unless the
    // vertex is a feature or symmetry corner.
    void set_fixed(int _vertex, bool _fixed);

    // Removes the parametrization's mesh properties and resets its rounding (before the slot drops it).
    void release_properties() override;

    WorkMesh& work_mesh() const { return *mesh_; }
    IGM::Parametrization& parametrization() const { return *parametrization_; }

    double adaptivity = DEFAULT_ADAPTIVITY;
    double anisotropy = DEFAULT_ANISOTROPY;
    double target_edge_deviation = DEFAULT_TARGET_EDGE_DEVIATION;
    double target_edge_length_across_curve_edges = DEFAULT_ACROSS_CURVE_EDGES;
    // The (u, v) target edge length scales of the work-mesh faces the data was made for; (1, 1) for a face
    // without a scale. The table is allocated only when a face gets another scale: the driver and the
    // editor's defaults set none, and on bunny00 (75k faces) the table was 1.2 MB carried through the map.
    class FaceScales
    {
    public:
        explicit FaceScales(std::size_t _faces) : faces_(_faces) {}
        std::size_t size() const { return faces_; }
        std::pair<double, double> operator[](std::size_t _face) const
        {
            return values_.empty() ? std::pair<double, double>(1.0, 1.0) : values_[_face];
        }
        // `_face` below size().
        void set(std::size_t _face, double _u, double _v)
        {
            if (values_.empty()) {
                if (_u == 1.0 && _v == 1.0)
                    return;
                values_.assign(faces_, {1.0, 1.0});
            }
            values_[_face] = {_u, _v};
        }
        bool allocated() const { return !values_.empty(); }

    private:
        std::size_t faces_;
        std::vector<std::pair<double, double>> values_;
    };
    FaceScales face_edge_length_scales;
    int target_face_number = DEFAULT_TARGET_FACE_NUMBER;
    int target_face_number_tolerance = DEFAULT_TARGET_FACE_NUMBER_TOLERANCE;
    int change_flags = 0;
    // The parametrization's non-uniform sizing flag, set by apply_settings (never cleared there).
    bool non_uniform_sizing = false;

private:
    WorkMesh* mesh_;
    std::unique_ptr<IGM::Parametrization> parametrization_;
    // Requested in this order, so they are given back in reverse.
    std::unique_ptr<TriMesh::VertexStatusSet> feature_corner_;
    std::unique_ptr<TriMesh::VertexStatusSet> symmetry_corner_;
    std::unique_ptr<TriMesh::VertexStatusSet> fixed_;
};

// The rounding mode from the options: map_ffr 2, map_ffhr 3, both Verrix::Error 1; neither leaves it.
void set_rounding_mode_from_options(IGM::DifferentialRounding& _rounding);

} // namespace Verrix::Map
