/*
 * Fills mesh properties that hold element handles: either each element's own handle, or the
 * reverse of a map from one mesh to another. Two templates do the work for vertices, edges and
 * faces alike, and the public functions choose the element kind and the size limit. In both
 * results an invalid handle means that there is no entry.
 */
#include "Verrix/IGM/Core/IndexProperties.hh"

#include "Verrix/IGM/Core/IGMError.hh"

namespace IGM {

namespace {

template <typename Holder, typename Range> Holder own_index(TriMesh& _mesh, Range _elements)
{
    Holder out(_mesh);
    // Covers all elements first, because the second loop passes over skipped ones and they must
    // read as invalid.
    for (auto x : _elements)
        out[x] = decltype(x)(-1);
    for (auto x : _elements)
        if (!skipped(_mesh, x))
            out[x] = x;
    return out;
}

// Reads the index on the source, where each value is a handle into the target, and writes the
// reverse on the target: source element 5 holding 2 gives target element 2 the value 5. If several
// source elements name the same target, the last one visited stays.
template <typename Holder, typename Handle, typename TargetRange, typename SourceRange, typename Prop>
Holder inverse_index(TriMesh& _target, const TriMesh& _source, TargetRange _targets, SourceRange _sources, Prop _index,
                     size_t _n_target)
{
    Holder out(_target);
    for (auto x : _targets)
        out[x] = Handle(-1);
    for (auto i : _sources) {
        if (skipped(_source, i))
            continue;
        const Handle j = _source.property(_index, i);
        if (!j.is_valid())
            continue;
        // Checked before the write, since the handle is used as an index into the target's
        // property.
        if (size_t(j.idx()) >= _n_target)
            throw Error(1);
        out[j] = i;
    }
    return out;
}

} // namespace

VertexIndexProperty add_vertex_index_property(TriMesh& _mesh)
{
    return own_index<VertexIndexProperty>(_mesh, _mesh.all_vertices());
}

EdgeIndexProperty add_edge_index_property(TriMesh& _mesh) { return own_index<EdgeIndexProperty>(_mesh, _mesh.all_edges()); }

FaceIndexProperty add_face_index_property(TriMesh& _mesh) { return own_index<FaceIndexProperty>(_mesh, _mesh.all_faces()); }

// The index property must belong to the source mesh; the result is attached to the target.
VertexIndexProperty add_vertex_inverse_property(TriMesh& _target, const TriMesh& _source,
                                                OpenMesh::VPropHandleT<VH> _index_property)
{
    return inverse_index<VertexIndexProperty, VH>(_target, _source, _target.all_vertices(), _source.all_vertices(),
                                                  _index_property, _target.n_vertices());
}

EdgeIndexProperty add_edge_inverse_property(TriMesh& _target, const TriMesh& _source, OpenMesh::EPropHandleT<EH> _index_property)
{
    return inverse_index<EdgeIndexProperty, EH>(_target, _source, _target.all_edges(), _source.all_edges(), _index_property,
                                                _target.n_edges());
}

FaceIndexProperty add_face_inverse_property(TriMesh& _target, const TriMesh& _source, OpenMesh::FPropHandleT<FH> _index_property)
{
    return inverse_index<FaceIndexProperty, FH>(_target, _source, _target.all_faces(), _source.all_faces(), _index_property,
                                                _target.n_faces());
}

} // namespace IGM
