// Harmonic region parametrization with fold-driven re-weighting.
#include "Verrix/IGM/PatchParametrizer.hh"

#include "Verrix/IGM/IGMError.hh"

namespace IGM {

PatchParametrizer::PatchParametrizer(const TriMesh& _mesh) : mesh_(_mesh) {}

// Throws Error 1 whatever the input, before the output vector is touched, so a caller must be
// ready for the exception and gets no bool back.
bool PatchParametrizer::parametrize(const std::vector<int>&, const std::vector<BoundaryUV>&, std::vector<Vec2>&, bool)
{
    throw Error(1);
}

Vec2 PatchParametrizer::boundary_uv(int, const std::vector<BoundaryUV>&) const { throw Error(1); }

// Ends in Error 1 as well, leaving the index vector as it came in.
FoldTestMesh PatchParametrizer::build_fold_test_mesh(const std::vector<int>&, const std::vector<BoundaryUV>&,
                                                     const std::vector<Vec2>&, std::vector<int>&) const
{
    throw Error(1);
}

void PatchParametrizer::snap_uvs(std::vector<Vec2>&) const { throw Error(1); }

} // namespace IGM
