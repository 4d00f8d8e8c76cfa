// Patch-by-patch rectangle parametrization of a quad layout.
#include "Verrix/IGM/TMeshPatchParametrizer.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/TMesh.hh"

namespace IGM {

// Creates the accessor for the coordinates from the mesh and the name "IGM:uv"; the other
// constructor takes one from the caller instead. The splitter is held by address in both, so it
// must outlive this object.
TMeshPatchParametrizer::TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter)
    : mesh_(_mesh), t_mesh_(_t_mesh), splitter_(&_splitter), uv_(_mesh, "IGM:uv")
{
}

TMeshPatchParametrizer::TMeshPatchParametrizer(TriMesh& _mesh, TMesh& _t_mesh, Splitter& _splitter,
                                               const UVAccessor& _uv)
    : mesh_(_mesh), t_mesh_(_t_mesh), splitter_(&_splitter), uv_(_uv)
{
}

// The operations below, whatever their arguments, end with IGM::Error 1 and change nothing.
void TMeshPatchParametrizer::parametrize() { throw Error(1); }
void TMeshPatchParametrizer::parametrize_patch(int) { throw Error(1); }
void TMeshPatchParametrizer::parametrize_patch(int, VertexTagger&) { throw Error(1); }
void TMeshPatchParametrizer::solve_region(const std::vector<int>&, const std::vector<BoundaryUV>&) { throw Error(1); }
double TMeshPatchParametrizer::halfedge_length(int) const { throw Error(1); }

} // namespace IGM
