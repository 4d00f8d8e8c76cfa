// Work meshes of the suite's scenarios, made through the engine's exported interface.
#pragma once

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureSetup.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Test/Bridge.hh"

#include <memory>
#include <string>
#include <vector>

namespace Test::Suite {

// A mesh file imported as a work mesh (the import's outcome is expected to succeed).
inline std::unique_ptr<Verrix::WorkMeshPtr> import_file(const std::string& _path)
{
    Verrix::Import::TriangleMesh import;
    ::Test::Bridge::expect_success("Import::TriangleMesh::setup", import.setup(_path.c_str()));
    return std::make_unique<Verrix::WorkMeshPtr>(import.release());
}

// The cross field of a work mesh, computed and committed.
inline void compute_cross_field(Verrix::IWorkMesh& _mesh)
{
    Verrix::CrossField::Compute compute(_mesh);
    ::Test::Bridge::expect_success("CrossField::Compute::prepare", compute.prepare());
    ::Test::Bridge::expect_success("CrossField::Compute::commit", compute.commit());
}

// The integer-grid map of a work mesh for a target face number (tolerance 10%), as the remesh driver makes
// it: curvature directions (regularity 0.5), the cross field, then the map.
inline void compute_map(Verrix::IWorkMesh& _mesh, int _faces)
{
    Verrix::DirectionField::Curvature::Setup setup(_mesh);
    ::Test::Bridge::expect_success("DirectionField::Curvature::Setup::prepare", setup.prepare());
    ::Test::Bridge::expect_success("DirectionField::Curvature::Setup::set_regularity", setup.set_regularity(0.5));
    ::Test::Bridge::expect_success("DirectionField::Curvature::Setup::commit", setup.commit());
    compute_cross_field(_mesh);
    Verrix::Map::Compute map(_mesh);
    ::Test::Bridge::expect_success("Map::Compute::prepare", map.prepare());
    ::Test::Bridge::expect_success("Map::Compute::set_target_face_number", map.set_target_face_number(_faces));
    ::Test::Bridge::expect_success("Map::Compute::set_target_face_number_tolerance",
                                   map.set_target_face_number_tolerance(_faces / 10));
    ::Test::Bridge::expect_success("Map::Compute::commit", map.commit());
}

// A flat square of n x n cells, each cut into two triangles by a diagonal chosen so that no triangle has
// two boundary edges (the diagonals of the four corner cells run through the square's corners).
inline std::unique_ptr<Verrix::WorkMeshPtr> import_flat_square(int _n)
{
    std::vector<double> points;
    for (int j = 0; j <= _n; ++j)
        for (int i = 0; i <= _n; ++i)
            points.insert(points.end(), {double(i), double(j), 0.0});
    std::vector<int> triangles;
    const auto at = [_n](int _i, int _j) { return _j * (_n + 1) + _i; };
    for (int j = 0; j < _n; ++j)
        for (int i = 0; i < _n; ++i) {
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if ((2 * i < _n) == (2 * j < _n))
                triangles.insert(triangles.end(), {a, b, c, a, c, d});
            else
                triangles.insert(triangles.end(), {a, b, d, b, c, d});
        }
    Verrix::Import::TriangleMesh import;
    ::Test::Bridge::expect_success("Import::TriangleMesh::setup",
                                   import.setup(int(points.size() / 3), 0, points.data(), int(triangles.size() / 3),
                                                triangles.data()));
    return std::make_unique<Verrix::WorkMeshPtr>(import.release());
}

} // namespace Test::Suite
