// The cross-field route's repair of patches with flipped or degenerate triangles.
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"

#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedSplitter.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <vector>

namespace IGM {

// Works in two passes. The first marks every patch with a triangle under the threshold and gathers
// that patch's nodes. The second moves the free nodes among them, then solves again each patch
// around a moved node. A marked patch whose nodes all stay put is therefore not solved again.
void CrossFieldBasedParametrization::improve_bad_patches()
{
    TriMesh& m = mesh();
    MappedTMesh& t = t_mesh();
    Progress::checkpoint();
    Progress::checkpoint();
    VertexTagger vertex_tags(m);
    HalfedgeTagger halfedge_tags(m);
    FaceTagger face_tags(m);
    UVAccessor access(m, "IGM:uv");
    const double threshold = Options::ffr_bad_triangle_threshold;

    t.update_faces();
    // Neighbouring patches share nodes, and moved nodes share patches. These flags let each enter
    // its list once.
    std::vector<char> node_taken(size_t(t.n_nodes()), 0), face_taken(size_t(t.n_faces()), 0);
    std::vector<int> nodes, faces;
    for (int f = 0; f < t.n_faces(); ++f) {
        const int h0 = t.face_halfedge(f);
        if (h0 < 0)
            continue;
        const std::vector<int> loop = t.face_path(h0);
        std::vector<int> inside;
        halfedge_tags.next_generation();
        face_tags.next_generation();
        faces_inside_halfedge_loop(m, loop, halfedge_tags, face_tags, inside);
        bool bad = false;
        // One small triangle condemns the patch, so the scan stops there. A NaN area compares
        // false and does not mark it.
        for (int x : inside)
            if (access.uv_face_area(FH(x)) < threshold) {
                bad = true;
                break;
            }
        if (!bad)
            continue;
        int h = h0;
        // The walk normally ends on returning to h0. The guard bounds it by the halfedge count
        // should the next links never lead back.
        for (size_t guard = 0; guard <= size_t(t.n_halfedges()); ++guard) {
            const int n = t.to_node(h);
            if (!node_taken[size_t(n)]) {
                node_taken[size_t(n)] = 1;
                nodes.push_back(n);
            }
            h = t.next(h);
            if (h == h0)
                break;
        }
    }
    if (nodes.empty()) {
        Progress::checkpoint();
        return;
    }
    for (int i = 0; i < 6; ++i)
        Progress::checkpoint();
    Splitter splitter(*this);
    TMeshSimplification simplification(m, t, splitter, true, relaxation > 0.0);
    for (int n : nodes) {
        int boundary_halfedge = -1;
        // Tested when the node's turn comes, not when it was collected, so that changes made for
        // earlier nodes are taken into account.
        if (t.node_deleted(n) || t.singular(n) || t.find_boundary_halfedge(n, boundary_halfedge) || t.node_feature(n))
            continue;
        if (!simplification.reparametrize_around_node(n))
            continue;
        const int first = t.out_halfedge(n);
        int g = first;
        for (size_t guard = 0; g >= 0 && guard <= size_t(t.n_halfedges()); ++guard) {
            const int f = t.face(g);
            if (f >= 0 && size_t(f) < face_taken.size() && !face_taken[size_t(f)]) {
                face_taken[size_t(f)] = 1;
                faces.push_back(f);
            }
            // The opposite of an outgoing halfedge ends at the node and its successor leaves it
            // again, so this step turns to the next patch around the node. A negative halfedge
            // ends the turn.
            g = t.next(t.opposite(g));
            if (g == first)
                break;
        }
        Progress::checkpoint();
        Progress::checkpoint();
    }
    Progress::checkpoint();
    Progress::checkpoint();
    // Solving waits until all nodes have moved, so a patch with several moved nodes is solved
    // once, against their final places.
    TMeshPatchParametrizer parametrizer(m, t, splitter);
    parametrizer.length_mode = 1;
    parametrizer.mean_value = false;
    Progress::checkpoint();
    for (int f : faces)
        parametrizer.parametrize_patch(t.face_halfedge(f), vertex_tags);
    for (int i = 0; i < 5; ++i)
        Progress::checkpoint();
}

} // namespace IGM
