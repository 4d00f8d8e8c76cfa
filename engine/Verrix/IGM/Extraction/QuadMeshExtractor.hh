// Quad extraction from an integer-grid map: every integer point of the map's parameter domain becomes a quad
// vertex, every unit step along an integer iso-line between two of them a quad edge, every unit cell a quad
// face; where iso-lines meet a free boundary of the map's mesh the boundary becomes part of the face
// outlines.
//
// IGM::QuadMesh::Extractor is the interface of the extractors; IGM::create_quad_extractor (Map.hh) picks
// one for a map. `extract` fills an OpenMesh polygon mesh (double points, the map's 3D frame) and writes one
// Parameter per created vertex into a vertex property given by handle (negative: none). Defects of single
// faces are not thrown: they are kept as IGM::Error values (codes 34, 35, 36, 37, 39) in `errors`, the face
// being left out. IGM::Error 1 is thrown when an invariant of the map does not hold, Base::Error 2 when the
// host aborts at a progress checkpoint; either ends the run with the quad mesh as far as it was built.
#pragma once

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <memory>
#include <vector>

namespace IGM {

using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

class Map;

namespace QuadMesh {

class Extractor
{
public:
    // Where a quad vertex lies in the map: the chart of the face of `halfedge` (a halfedge of the map's
    // mesh) at (u, v). Grid points have integral u and v; points on a free boundary one integral
    // coordinate; input boundary vertices taken into faces keep the default (-1, 0, 0).
    struct Parameter
    {
        int halfedge = -1;
        double u = 0.0;
        double v = 0.0;
    };

    virtual ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Rebuilds `_quad_mesh` from the map; `_parameter_property` is the index of a vertex property of
    // Parameter on it, or negative.
    virtual void extract(PolyMesh& _quad_mesh, int _parameter_property) = 0;
    // The defects recorded by the last `extract`; valid until the next run or the destructor.
    virtual const std::vector<Error>& errors() const = 0;

protected:
    // The map is not owned and must outlive the extractor's construction.
    explicit Extractor(const Map& _map) : map(&_map) {}

    const Map* map;
};

// The extractor for maps whose every live face has a strictly counter-clockwise UV triangle. It works on a
// clone of the map made at construction (later changes of the map are not seen). After a run the quad mesh
// keeps its vertex status (TAGGED: the vertex lies on a boundary loop that touches the map's boundary), the
// vertex property "Progenitor" (IGM::MappedProgenitor per vertex, into the clone's mesh: valid while the
// extractor lives) and, when the map's mesh has feature edges, its edge status with FEATURE on quad edges
// that follow them.
class SimpleExtractor : public Extractor
{
public:
    explicit SimpleExtractor(const Map& _map);
    ~SimpleExtractor() override;

    void extract(PolyMesh& _quad_mesh, int _parameter_property) override;
    const std::vector<Error>& errors() const override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The extractor for maps with folded or degenerate UV triangles. It builds a generalized map of darts over
// the integer points of every triangle (clockwise ones included), links them across charts, cancels the
// darts of folded triangles against their neighbours and reads the quad mesh off the remaining orbits. It
// reads the map at every run (the map must outlive it and stay unchanged during a run), records no errors,
// writes no "Progenitor" property and leaves the quad mesh's four status properties requested, with FEATURE
// on quad edges that follow feature edges of the map's mesh.
class RobustExtractor : public Extractor
{
public:
    explicit RobustExtractor(const Map& _map);
    ~RobustExtractor() override;

    void extract(PolyMesh& _quad_mesh, int _parameter_property) override;
    // Always empty.
    const std::vector<Error>& errors() const override;

    class Impl;
    Impl& implementation() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace QuadMesh
} // namespace IGM
