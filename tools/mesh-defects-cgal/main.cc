// mesh-defects-cgal FILE
//
// Reads FILE with the host SDK's mesh reader (so CGAL sees the validator's own positions and face lists)
// and prints one JSON object on standard output:
//   file, vertices, faces          what was read
//   polygon_mesh                   CGAL's is_polygon_soup_a_polygon_mesh on the face list
//   faces_with_repeated_corner     faces with fewer than three corners or a corner twice (left out below)
//   isolated_vertices              the points remove_isolated_points_in_polygon_soup would drop
//   degenerate_triangles           three-corner faces is_degenerate_triangle_face names
//   reversed_faces, non_manifold_edges ([a, b], a < b), non_manifold_vertices, duplicated_points
//                                  what orient_polygon_soup's visitor reports
//   border_edges ([a, b] source vertices, as the oriented mesh runs them), border_cycles
//   self_intersections             face pairs [f, g], f < g, from self_intersections on the faces fanned
//                                  from corner 0 (pairs inside one face dropped)
// Exit status 0 on success, 1 with a message on standard error when the file cannot be read.
#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/MeshFiles.h>

#include "cgal_ref.hh"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {
using Point = cgal_ref::Point;
using SurfaceMesh = cgal_ref::Surface;
using Polygon = cgal_ref::Polygon;

// What CGAL's soup orientation reported: non-manifold edges and vertices, the source of every duplicated
// point, and the number of reversed polygons.
struct Findings {
    std::set<std::pair<std::size_t, std::size_t>>* edges;
    std::set<std::size_t>* vertices;
    std::vector<std::size_t>* sourceOf; // duplicated point -> its source
    std::size_t* reversed;
    void non_manifold_edge(std::size_t a, std::size_t b, std::size_t) { edges->insert(std::minmax(a, b)); }
    void non_manifold_vertex(std::size_t v, std::size_t) { vertices->insert(v); }
    void duplicated_vertex(std::size_t v, std::size_t copy)
    {
        if (sourceOf->size() <= copy)
            sourceOf->resize(copy + 1, static_cast<std::size_t>(-1));
        (*sourceOf)[copy] = v < sourceOf->size() && (*sourceOf)[v] != static_cast<std::size_t>(-1) ? (*sourceOf)[v] : v;
    }
    void polygon_orientation_reversed(std::size_t) { ++*reversed; }
    // Replays the events, each kind in the order CGAL reported it (no finding depends on the order across kinds).
    void replay(const cgal_ref::OrientationEvents& events)
    {
        for (const auto& [a, b, links] : events.non_manifold_edges)
            non_manifold_edge(a, b, links);
        for (const auto& [v, components] : events.non_manifold_vertices)
            non_manifold_vertex(v, components);
        for (const auto& [v, copy] : events.duplicated_vertices)
            duplicated_vertex(v, copy);
        for (std::size_t p : events.reversed_polygons)
            polygon_orientation_reversed(p);
    }
};

template <class List>
void PrintList(const char* key, const List& list, bool last = false)
{
    std::printf("  \"%s\": [", key);
    bool first = true;
    for (const auto& x : list) {
        std::printf(first ? "%zu" : ", %zu", static_cast<std::size_t>(x));
        first = false;
    }
    std::printf("]%s\n", last ? "" : ",");
}

template <class Pairs>
void PrintPairs(const char* key, const Pairs& pairs, bool last = false)
{
    std::printf("  \"%s\": [", key);
    bool first = true;
    for (const auto& [a, b] : pairs) {
        std::printf(first ? "[%zu, %zu]" : ", [%zu, %zu]", static_cast<std::size_t>(a), static_cast<std::size_t>(b));
        first = false;
    }
    std::printf("]%s\n", last ? "" : ",");
}

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            continue;
        }
        out += c;
    }
    return out + "\"";
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("usage: mesh-defects-cgal FILE\n\nReads FILE with the host's mesh reader and prints one JSON object "
                    "with what CGAL finds in it: whether the faces make a polygon mesh, faces with a repeated corner, "
                    "isolated vertices, degenerate triangles, reversed faces, non-manifold edges and vertices, "
                    "duplicated points, border edges and cycles, and self-intersecting face pairs.\n\n"
                    "Exit codes: 0 success, 1 the file cannot be read or bad arguments.\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: mesh-defects-cgal FILE | --help\n");
        return 1;
    }
    MNMesh mesh;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(argv[1], mesh, &error)) {
        std::fprintf(stderr, "mesh-defects-cgal: cannot read %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::vector<Point> points;
    for (int v = 0; v < mesh.VNum(); ++v)
        points.push_back({mesh.P(v).x, mesh.P(v).y, mesh.P(v).z});
    std::vector<Polygon> polygons;
    std::vector<std::size_t> repeated;
    std::vector<std::size_t> faceOf; // polygon -> mesh face (faces with a repeated or missing corner left out)
    for (int f = 0; f < mesh.FNum(); ++f) {
        const MNFace& face = mesh.f[f];
        Polygon p;
        bool ok = face.deg >= 3;
        for (int k = 0; k < face.deg && ok; ++k) {
            const int v = face.vtx[k];
            ok = v >= 0 && v < mesh.VNum() && std::find(p.begin(), p.end(), static_cast<std::size_t>(v)) == p.end();
            p.push_back(static_cast<std::size_t>(v));
        }
        if (!ok) {
            repeated.push_back(static_cast<std::size_t>(f));
            continue;
        }
        polygons.push_back(std::move(p));
        faceOf.push_back(static_cast<std::size_t>(f));
    }
    const bool polygonMesh = cgal_ref::is_polygon_mesh(polygons);

    // Isolated points: those the soup repair drops. It keeps the referenced points in their order, so the
    // dropped ones are the points no polygon names; their number is CGAL's.
    std::vector<std::size_t> isolated;
    {
        std::vector<Point> pts = points;
        std::vector<Polygon> polys = polygons;
        const std::size_t dropped = cgal_ref::remove_isolated_points(pts, polys);
        std::vector<char> used(points.size(), 0);
        for (const Polygon& p : polygons)
            for (std::size_t v : p)
                used[v] = 1;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (!used[i])
                isolated.push_back(i);
        if (isolated.size() != dropped) {
            std::fprintf(stderr, "mesh-defects-cgal: CGAL dropped %zu points, %zu are unreferenced\n", dropped,
                         isolated.size());
            return 1;
        }
    }
    std::vector<std::size_t> degenerate;
    for (std::size_t i = 0; i < polygons.size(); ++i)
        if (polygons[i].size() == 3 &&
            cgal_ref::collinear(points[polygons[i][0]], points[polygons[i][1]], points[polygons[i][2]]))
            degenerate.push_back(faceOf[i]);

    // Orientation, non-manifold edges and vertices.
    std::set<std::pair<std::size_t, std::size_t>> nmEdges;
    std::set<std::size_t> nmVertices;
    std::vector<std::size_t> sourceOf(points.size(), static_cast<std::size_t>(-1));
    std::size_t reversed = 0;
    std::vector<Point> oriented = points;
    std::vector<Polygon> orientedPolys = polygons;
    Findings visitor;
    visitor.edges = &nmEdges;
    visitor.vertices = &nmVertices;
    visitor.sourceOf = &sourceOf;
    visitor.reversed = &reversed;
    cgal_ref::OrientationEvents events;
    cgal_ref::orient_polygon_soup(oriented, orientedPolys, events);
    visitor.replay(events);
    auto source = [&](std::size_t v) {
        return v < sourceOf.size() && sourceOf[v] != static_cast<std::size_t>(-1) ? sourceOf[v] : v;
    };

    // Border edges and cycles of the oriented mesh.
    std::vector<std::pair<std::size_t, std::size_t>> border;
    std::size_t cycles = 0;
    SurfaceMesh sm;
    sm.assign_soup(oriented, orientedPolys);
    {
        for (const auto& [from, to] : sm.border_halfedges()) {
            // The face side, as the mesh runs it, is the opposite halfedge: from `to` to `from`.
            border.emplace_back(source(to), source(from));
        }
        std::sort(border.begin(), border.end());
        cycles = sm.border_cycles();
    }

    // Self-intersections of the faces fanned from corner 0, mapped back to the faces.
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    {
        std::vector<Polygon> tris;
        std::vector<std::size_t> owner;
        for (std::size_t i = 0; i < polygons.size(); ++i)
            for (std::size_t k = 1; k + 1 < polygons[i].size(); ++k) {
                tris.push_back({polygons[i][0], polygons[i][k], polygons[i][k + 1]});
                owner.push_back(faceOf[i]);
            }
        std::vector<Point> triPoints = points;
        if (!cgal_ref::is_polygon_mesh(tris))
            cgal_ref::orient_polygon_soup(triPoints, tris); // keeps the order of the triangles
        SurfaceMesh tm;
        tm.assign_soup(triPoints, tris);
        if (tm.number_of_faces() == tris.size()) {
            for (const auto& [f, g] : tm.self_intersections()) {
                const std::size_t a = owner[f], b = owner[g];
                if (a != b)
                    pairs.insert(std::minmax(a, b));
            }
        }
    }

    std::printf("{\n  \"file\": %s,\n  \"vertices\": %d,\n  \"faces\": %d,\n  \"polygon_mesh\": %s,\n",
                JsonString(argv[1]).c_str(), mesh.VNum(), mesh.FNum(), polygonMesh ? "true" : "false");
    PrintList("faces_with_repeated_corner", repeated);
    PrintList("isolated_vertices", isolated);
    PrintList("degenerate_triangles", degenerate);
    std::printf("  \"reversed_faces\": %zu,\n", reversed);
    PrintPairs("non_manifold_edges", nmEdges);
    PrintList("non_manifold_vertices", nmVertices);
    std::printf("  \"duplicated_points\": %zu,\n", oriented.size() - points.size());
    PrintPairs("border_edges", border);
    std::printf("  \"border_cycles\": %zu,\n", cycles);
    PrintPairs("self_intersections", pairs, true);
    std::printf("}\n");
    return 0;
}
