/*
 * Alternates mesh coarsening with solves of the UV map. The number of collapses in each level goes
 * on a stack, so undoing runs from the coarsest level back, with a solve before each undo and one
 * at the end. This relies on the collapser undoing its collapses in reverse order. The layered
 * collapser has to keep the UVs and the frame field in step with the mesh, since optimize works on
 * both.
 */
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MapCollapser.hh"
#include "Verrix/IGM/Param/ParametrizationOptimizer.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Test/Options.hh"

#include <cstdint>
#include <vector>

namespace IGM {

int ParametrizationOptimizer::decimate_level(UVMeshAccessor& _uv, Collapser& _collapser)
{
    TriMesh& m = _uv.mesh();
    OpenMesh::VPropHandleT<bool> touched;
    m.add_property(touched);
    for (VH v : m.all_vertices())
        m.property(touched, v) = false;
    struct Release
    {
        TriMesh& m;
        OpenMesh::VPropHandleT<bool> p;
        ~Release() { m.remove_property(p); }
    } release {m, touched};
    int count = 0;
    const auto cost = [&](HH _h) {
        if (!Options::ffhr_gaussian_curvature_priority)
            return _uv.uv_edge_length(_h);
        const double c = collapse_cost_angle_defect(m, _h);
        return c < Options::ffhr_decimation_max_curvature_change ? c : NEVER_COLLAPSE;
    };
    // Removes the start vertex s and marks its neighbours, so none of them can be removed later in
    // the same level; they may still be collapse targets. The ring is read before the collapse,
    // while s is still connected.
    const auto action = [&](HH _h, std::set<int>& _set) {
        const VH s = m.from_vertex_handle(_h);
        if (m.property(touched, s) || !is_collapse_allowed(m, _h, STATUS_FEATURE) || !_collapser.is_collapse_ok(_h))
            return false;
        for (VH w : m.vv_range(s)) {
            m.property(touched, w) = true;
            _set.insert(w.idx());
        }
        ++count;
        _collapser.collapse(_h);
        return true;
    };
    decimate(0, _uv, cost, action);
    return count;
}

void ParametrizationOptimizer::optimize_hierarchical(Collapser& _collapser)
{
    Base::ScopeTimer timer("IGM::ParametrizationOptimizer::optimize_hierarchical", 2);
    Progress::checkpoint();
    UVAccessor uv(*mesh_, "IGM:uv");
    std::vector<std::uint64_t> levels;
    Progress::checkpoint();
    if (Options::ffhr_max_decimation_level != 0) {
        // The cast turns a limit of -1 into 4294967295, so a negative limit coarsens until a level
        // makes no collapse.
        do {
            Progress::checkpoint();
            const int n = decimate_level(uv, _collapser);
            if (n == 0)
                break;
            levels.push_back(std::uint64_t(n));
        } while (levels.size() < static_cast<unsigned int>(Options::ffhr_max_decimation_level));
    }
    decimation_levels = int(levels.size());
    // With levels of 50 and 30 collapses this solves, undoes 30, solves, undoes 50 and solves
    // again; without levels it solves once.
    for (;;) {
        Progress::checkpoint();
        optimize();
        Progress::checkpoint();
        if (levels.empty() || Options::ffhr_disable_undecimation)
            break;
        const std::uint64_t n = levels.back();
        levels.pop_back();
        Progress::checkpoint();
        for (std::uint64_t i = 0; i < n; ++i)
            if (!_collapser.undo())
                throw Error(1);
    }
}

void ParametrizationOptimizer::optimize_with_decimation()
{
    UVAccessor uv(*mesh_, "IGM:uv");
    uv.round_translations = true;
    // Each layer wraps the one before it; locals are destroyed in reverse order, so no layer
    // outlives the one it uses.
    BasicCollapser basic(*mesh_);
    FrameField::Collapser field(*field_, basic);
    MapCollapser map(uv, field);
    map.refuse_feature_vertices = true;
    optimize_hierarchical(map);
}

} // namespace IGM
