// Partner searches of the robust extractor's darts: first in the dart's own face, then walking across the
// triangles (and their charts) the searched dart's edge or corner passes through.
#include "Verrix/IGM/Extraction/QuadMeshRobustExtractorImpl.hh"

#include "Verrix/Progress/Context.hh"

namespace IGM::QuadMesh {

using namespace robust;

void RobustExtractor::Impl::link_darts()
{
    for (std::size_t d = 0; d < darts.size(); ++d) {
        if ((d & 0xFFF) == 0)
            Progress::checkpoint();
        for (int k = 0; k < 3; ++k) {
            if (darts[d].link(k) != -1)
                continue;
            const int e = find_partner(int(d), k);
            // A partner already linked to another dart is not taken over: links stay symmetric. (Two
            // darts can find the same partner where degenerate triangles bring distinct surface points
            // to one chart point.)
            if (e < 0 || darts[std::size_t(e)].link(k) != -1)
                continue;
            darts[d].link(k) = e;
            darts[std::size_t(e)].link(k) = int(d);
        }
    }
}

int RobustExtractor::Impl::find_dart(int _f, const Record& _r) const
{
    const auto it = dart_index.find(
        Key {_f, _r.direction, _r.side, std::int64_t(_r.point[0]), std::int64_t(_r.point[1])});
    return it == dart_index.end() ? -1 : it->second;
}

int RobustExtractor::Impl::find_partner(int _dart, int _kind) const
{
    const Dart& d = darts[std::size_t(_dart)];
    const Vec2 p = d.point();
    Record s, t {p, d.direction, d.side};
    int start = -1;
    switch (_kind) {
    case 0:
        s = Record {p + unit_direction(d.direction), mod4(d.direction + 2), d.side};
        start = alpha0_start_halfedge(d);
        break;
    case 1:
        s = Record {p, d.side, d.direction};
        start = alpha1_start_halfedge(d);
        break;
    default:
        s = Record {p, d.direction, mod4(d.side + 2)};
        start = alpha2_start_halfedge(d);
        break;
    }
    if (const int e = find_dart(d.face, s); e >= 0)
        return e;
    if (start < 0)
        return -1;
    HH g(start);
    int current = face_code[std::size_t(d.face)];
    // On a consistent map the walk ends at the partner or the boundary; a broken one is cut off after as
    // many crossings as the mesh has halfedges.
    const std::size_t limit = mesh->n_halfedges();
    for (std::size_t crossings = 0; crossings < limit; ++crossings) {
        if (crossings % 1000 == 999)
            Progress::checkpoint();
        IntegerTransition tr;
        map->int_transition(tr, g);
        s.transform(tr);
        t.transform(tr);
        const HH o = mesh->opposite_halfedge_handle(g);
        const FH k = mesh->face_handle(o);
        if (!k.is_valid() || skipped(*mesh, k))
            return -1;
        const int c = face_code[std::size_t(k.idx())];
        if (c != COLLINEAR && c != current) {
            std::swap(s, t);
            current = c;
        }
        if (const int e = find_dart(k.idx(), s); e >= 0)
            return e;
        const HH n = mesh->next_halfedge_handle(o);
        const Record& w = _kind == 0 ? t : s;
        // A collinear triangle is read with the orientation of the walk.
        const bool clockwise = c == CW || (c == COLLINEAR && current == CW);
        g = wedge_leaves_through(n, w, clockwise) ? n : mesh->next_halfedge_handle(n);
    }
    return -1;
}

int RobustExtractor::Impl::alpha0_start_halfedge(const Dart& _d) const
{
    const FH f(_d.face);
    const Record t {_d.point(), _d.direction, _d.side};
    const bool clockwise = is_clockwise(f);
    switch (_d.point_origin.kind) {
    case 1: {
        const HH h = halfedge_to(f, VH(_d.point_origin.index));
        return h.is_valid() ? mesh->prev_halfedge_handle(h).idx() : -1;
    }
    case 2: {
        const HH h = halfedge_in_face(EH(_d.point_origin.index), f);
        const HH n = mesh->next_halfedge_handle(h);
        return wedge_leaves_through(n, t, clockwise) ? n.idx() : mesh->prev_halfedge_handle(h).idx();
    }
    case 3:
        for (HH h : mesh->fh_range(f))
            if (wedge_leaves_through(h, t, clockwise))
                return h.idx();
        return -1;
    default: return -1;
    }
}

int RobustExtractor::Impl::alpha1_start_halfedge(const Dart& _d) const
{
    const FH f(_d.face);
    switch (_d.point_origin.kind) {
    case 1: {
        const HH h = halfedge_to(f, VH(_d.point_origin.index));
        if (!h.is_valid())
            return -1;
        const bool left = _d.side == mod4(_d.direction + 1);
        return (left != is_clockwise(f) ? h : mesh->next_halfedge_handle(h)).idx();
    }
    case 2: return halfedge_in_face(EH(_d.point_origin.index), f).idx();
    default: return -1;
    }
}

int RobustExtractor::Impl::alpha2_start_halfedge(const Dart& _d) const
{
    const FH f(_d.face);
    if (_d.point_origin.kind == 2)
        return halfedge_in_face(EH(_d.point_origin.index), f).idx();
    if (_d.edge_origin.kind == 2)
        return halfedge_in_face(EH(_d.edge_origin.index), f).idx();
    return -1;
}

bool RobustExtractor::Impl::wedge_leaves_through(HH _h, const Record& _w, bool _clockwise) const
{
    // The ray leaves a counter-clockwise triangle through h when h's start lies on its right and h's end
    // on its left; a clockwise triangle is read with both ends exchanged.
    Vec2 a = uv(mesh->prev_halfedge_handle(_h)), b = uv(_h);
    if (_clockwise)
        std::swap(a, b);
    const Vec2& p = _w.point;
    const Vec2 q = p + unit_direction(_w.direction);
    const int o1 = orientation_code(p, q, b), o2 = orientation_code(q, p, a);
    if (o1 == CW)
        return false;
    if (o1 == CCW && o2 == CCW)
        return true;
    if (o2 == CW)
        return false;
    // One end on the ray's line: the side direction decides.
    const Vec2 x = o1 == COLLINEAR ? a : b;
    return OpenMesh::dot(x - p, unit_direction(_w.side)) > 0.0;
}

} // namespace IGM::QuadMesh
