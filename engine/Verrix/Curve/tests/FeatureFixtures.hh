// Work meshes with feature edges for the feature-graph and smoothing tests: imported triangle soups made
// in code (a grid cube, an open cylinder, a flat grid) or real meshes, with FEATURE set on sharp edges.
#pragma once

#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include "../../CrossField/tests/FieldMeshes.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace feature_fixtures {

// The cube surface and the open cylinder of the field tests.
using field_meshes::Soup;
using field_meshes::cube;
using field_meshes::cylinder;

inline std::unique_ptr<Verrix::WorkMesh> import(const Soup& _soup)
{
    Verrix::Import::TriangleMesh imp;
    const Verrix::Outcome outcome = imp.setup<double, int>(int(_soup.points.size()), _soup.points.data(),
                                                           _soup.triangle_number(), _soup.triangles.data());
    EXPECT_TRUE(outcome.ok());
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

inline std::unique_ptr<Verrix::WorkMesh> import(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

// A flat n x m grid of unit squares in the plane z = 0, each split along a diagonal.
inline Soup grid(int _n, int _m)
{
    Soup s;
    for (int j = 0; j <= _m; ++j)
        for (int i = 0; i <= _n; ++i)
            s.points.push_back({double(i), double(j), 0.0});
    auto id = [&](int _i, int _j) { return _j * (_n + 1) + _i; };
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i)
            s.triangles.insert(s.triangles.end(),
                               {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    return s;
}

// Sets FEATURE on every interior edge whose faces' normals differ by more than `_degrees`; returns the
// number of edges marked.
inline int mark_sharp_edges(Verrix::WorkMesh& _w, double _degrees)
{
    Verrix::TriMesh& m = _w.mesh;
    const double limit = std::cos(_degrees * M_PI / 180.0);
    int count = 0;
    for (auto e : m.edges()) {
        const auto h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        if (m.is_boundary(e))
            continue;
        const auto n0 = m.calc_face_normal(m.face_handle(h0)), n1 = m.calc_face_normal(m.face_handle(h1));
        if ((n0 | n1) < limit) {
            m.status(e).set_feature(true);
            ++count;
        }
    }
    return count;
}

} // namespace feature_fixtures
