// Remeshing of a selection to a uniform target edge length, in place, on CGAL's isotropic remeshing
// (Polygon Mesh Processing): ITERATION_COUNT iterations of splitting long edges, collapsing short ones,
// flipping for valence, one tangential relaxation step and projection back onto the input surface.
//
// The mesh is taken in the halfedge form CGAL's polygon-soup orientation gives it: triangles are turned to
// agree with their neighbours, and vertices and edges where the surface is not a 2-manifold are split apart
// for the remeshing (input vertices whose copies stay at one place are joined again afterwards; vertices
// made along a split edge are not). The selected triangles are remeshed; triangles outside are kept, except
// where an edge on the selection's border is split or collapsed. Open borders, the selection's border, group
// borders (face-group mode 2), kept sharp edges, the hard edges of float-triple attributes and the edges of
// value 1 of edge attributes (the edges a caller marks to be kept) are feature lines: their edges are only
// split and collapsed along them, so their vertices never leave the input lines (as in CGAL's remeshing, a
// vertex where such a line turns may still be collapsed away).
//
// Where feature lines run closer to each other than the target length, the remeshing cannot make good
// triangles between them. Its last step repairs the needles and caps it left (a side under a sixth of the
// longest, an angle of 150 degrees or more): a needle's short side is collapsed, a cap's long side flipped,
// and where that side is on a feature line the line is led through the cap's apex. Two such lines may so
// become one over a stretch, and a line then moves by at most a fifth of the target length; its marked
// and hard edges stay marked and hard.
//
// Ids: surviving triangles and vertices keep theirs, new ones get ids above every earlier id. After success
// the selection holds the kept selected triangles and every new triangle. A failed or cancelled compute
// leaves the mesh and the selection as they were.
#pragma once

#include "sdk/pf_base/outcome.h"
#include "sdk/pf_base/pf_types.h"

#include <memory>

namespace PFG {

class CONTEXT;
class PROGRESS_MONITOR;
class SELECTION;

class PFG_API PFO_REMESH
{
public:
    // Iterations of one compute.
    static constexpr unsigned int ITERATION_COUNT = 5;
    // Largest number of triangles a target may ask for: selected area / (sqrt(3)/4 * L^2).
    static constexpr double MAX_TARGET_TRIANGLES = 50.0e6;

    explicit PFO_REMESH(CONTEXT* context);
    ~PFO_REMESH();
    PFO_REMESH(const PFO_REMESH&) = delete;
    PFO_REMESH& operator=(const PFO_REMESH&) = delete;

    // Every setter stores its value; one out of range answers 1 (2 for the target), and compute then
    // refuses to run with the same code, so an unchecked setter cannot make compute do something else.

    // 3: isotropic remeshing (the one type this library offers). Default 3.
    OUTCOME set_type(int type);
    // 0 or 2; both keep open borders on their polylines, splitting and collapsing along them. Default 0.
    OUTCOME set_boundary_mode(int mode);
    // 0: face groups are ignored while remeshing (they are not borders) and each new triangle takes the
    // group of the input triangle nearest its centroid; 2: group borders are kept like open borders and
    // each new triangle takes the group of its side. Default 0.
    OUTCOME set_face_group_mode(int mode);
    // Target edge length in the mesh's units: positive and finite (else 2). Unset: compute answers 2.
    OUTCOME set_target_edge_length(float length);
    // Smoothing weight, 0..1. Accepted and kept; this remesher relaxes with one uniform tangential step
    // per iteration whatever the value. Default 0.1.
    OUTCOME set_smooth(float smooth);
    // Curvature threshold of adaptive sizing, finite and not negative. Accepted and kept; the remesher
    // uses the uniform target length. Default 0.
    OUTCOME set_normal_threshold(float threshold);
    // Accuracy ratio of adaptive density, in (0, 1]. Accepted and kept; no effect on the uniform length.
    // Default 0.01.
    OUTCOME set_variable_density_accuracy_ratio(float ratio);
    // Width of density transitions, finite and not negative. Accepted and kept; no effect on the uniform
    // length. Default 0.
    OUTCOME set_transition_width(float width);
    // True: edges whose faces' normals differ by more than the sharp threshold stay on their polylines.
    // Default false.
    OUTCOME set_preserve_sharp_edges(bool preserve);
    // Sharp-edge threshold in degrees, 0..180. Default 30.
    OUTCOME set_sharp_threshold(float degrees);
    // The triangles to remesh; the selection's mesh is the one remeshed. Error 1 for a null selection or
    // one that is not this context's.
    OUTCOME set_selection(SELECTION* selection);

    // Runs the remeshing; `monitor` may be null. Errors: 1 no selection, a setter value out of range or
    // the selection's mesh gone; 2 a target that is not positive and finite, or that asks for more than
    // MAX_TARGET_TRIANGLES (answered at once, before anything is allocated); 51 cancelled through the
    // monitor (checked between the steps of every iteration, the observer called between iterations);
    // 5 out of memory or an exception from the observer or the geometry kernel.
    OUTCOME compute(PROGRESS_MONITOR* monitor = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace PFG
