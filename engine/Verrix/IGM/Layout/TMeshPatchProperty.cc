// The patch partition of the layout transferred to the triangle mesh.
#include "Verrix/IGM/Layout/TMesh.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/Progress/Context.hh"

namespace IGM {

namespace {

// A loop of even length that runs out along a curve and back along the same curve.
bool retraces_itself(const std::vector<int>& _p)
{
    const size_t m = _p.size();
    if (m % 2 != 0)
        return false;
    // Here j is the position right after a turning point, and each pair met going outwards from it
    // must be the two halfedges of one edge, which differ in the lowest bit only. In {4, 8, 9, 5},
    // j = 2 pairs 8 with 9, then 4 with 5. The other turning point lies m / 2 further on, so half
    // the positions are enough.
    for (size_t j = 0; j < m / 2; ++j) {
        bool all = true;
        for (size_t k = 0; k < m / 2 && all; ++k)
            all = (_p[(j + m - k - 1) % m] ^ 1) == _p[j + k];
        if (all)
            return true;
    }
    return false;
}

} // namespace

void TMesh::build_patch_property(TriMesh& _mesh)
{
    if (!check_paths(_mesh, true))
        throw Error(1);
    OpenMesh::FPropHandleT<PatchHandle> patch;
    OpenMesh::FPropHandleT<int> patch_id;
    get_or_add_property(_mesh, patch, "Patch");
    get_or_add_property(_mesh, patch_id, "Patch id");
    // The closing test relies on this reset: a -1 that survives marks a triangle no patch reached.
    for (FH f : _mesh.all_faces())
        if (!skipped(_mesh, f))
            _mesh.property(patch_id, f) = -1;
    update_faces();
    VertexTagger tagger(_mesh);
    std::vector<int> inside;
    auto assign = [&](FH _f, int _i) {
        if (_f.is_valid()) {
            _mesh.property(patch, _f) = PatchHandle(_i);
            _mesh.property(patch_id, _f) = _i;
        }
    };
    for (int i = 0; i < n_faces(); ++i) {
        Progress::checkpoint();
        const std::vector<int> p = face_path(face_halfedge_[i]);
        // Such a loop has triangles of its neighbours on its left all the way round, and stamping
        // them would give them the wrong patch.
        if (p.empty() || retraces_itself(p))
            continue;
        for (int h : p)
            assign(_mesh.face_handle(HH(h)), i);
        vertices_inside_halfedge_loop(_mesh, p, tagger, inside);
        for (int v : inside)
            for (FH f : _mesh.vf_range(VH(v)))
                assign(f, i);
        // A triangle with all corners on the loop but no edge on it is still missing here. Turning
        // about each loop vertex from a to b, on the loop's left, reaches it; the guard ends the
        // turn when b is never met.
        const size_t m = p.size();
        for (size_t k = 0; k < m; ++k) {
            const HH a(p[k]), b(p[(k + 1) % m]);
            HH x = _mesh.next_halfedge_handle(a);
            for (size_t guard = 0; x != b && guard <= _mesh.n_halfedges(); ++guard) {
                assign(_mesh.face_handle(x), i);
                x = _mesh.next_halfedge_handle(_mesh.opposite_halfedge_handle(x));
            }
        }
    }
    for (FH f : _mesh.all_faces())
        if (!skipped(_mesh, f) && _mesh.property(patch_id, f) == -1)
            throw Error(1);
}

} // namespace IGM
