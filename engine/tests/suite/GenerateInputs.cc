// The inputs of the engine suite's scenarios, made from real meshes (run as a CTest fixture):
//
//   verrix_suite_inputs <folder>
//     lsq/EigenLSQConstrainedSolver_0_*: sphere966's cotangent system with two constraint sets and five fixed
//       variables;
//       lsq/EigenLSQConstrainedSolver_1_*: eight's, without constraint sets or fixed variables. The
//       expected solutions come from an independent solve: Eigen's sparse LU of the KKT system.
//     <mesh>_parametrization.om: sphere966's and eight's work mesh as the map computation hands it to the
//       rounding (the relaxed "IGM:uv", the frame field's properties, status bits);
//     <mesh>_igm.om: their integer-grid map (the rounding's mesh with its "IGM:uv").
//   verrix_suite_inputs --cross-field <folder>
//     The mixed-integer cross-field system of sphere966 (face angles, integer period jumps) and the
//     constrained solver's result with the exported test's settings: written once and committed beside
//     the scenario that reads it, since it has no independent reference.
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/DirectionField/DirectionFieldCurvatureEstimate.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Param/Parametrization.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Test/MatrixFile.hh"

#include "test_data.hh"

#include <Eigen/Geometry>
#include <Eigen/SparseLU>
#include <OpenMesh/Core/IO/MeshIO.hh>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace MF = Test::MatrixFile;
using IGM::TriMesh;
using RowSparse = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using ColSparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Triplet = Eigen::Triplet<double, int>;

// A real mesh through the engine's import (which also reads files whose head has comment lines).
TriMesh read_off(const std::string& _name)
{
    Verrix::Import::TriangleMesh import;
    if (!import.setup(testdata::mesh_path(_name).string().c_str()).ok())
        throw std::runtime_error("cannot import " + _name);
    Verrix::WorkMeshPtr owner(import.release());
    return Verrix::work_mesh_of(owner.modify()).mesh;
}

// Positions scaled into the unit box around the origin, one row per vertex.
Eigen::MatrixXd positions(const TriMesh& _mesh)
{
    Eigen::MatrixXd p(int(_mesh.n_vertices()), 3);
    for (auto v : _mesh.vertices())
        for (int k = 0; k < 3; ++k)
            p(v.idx(), k) = _mesh.point(v)[k];
    const Eigen::RowVector3d lo = p.colwise().minCoeff(), hi = p.colwise().maxCoeff();
    const double size = (hi - lo).maxCoeff();
    for (int i = 0; i < p.rows(); ++i)
        p.row(i) = (p.row(i) - 0.5 * (lo + hi)) / size;
    return p;
}

// The cotangent Laplacian (half cotangent sums) with three anchor rows, so the least-squares system has
// full column rank.
RowSparse cotangent_system(const TriMesh& _mesh, const Eigen::MatrixXd& _p)
{
    const int n = int(_mesh.n_vertices());
    std::vector<Triplet> t;
    std::vector<double> diagonal(std::size_t(n), 0.0);
    for (auto h : _mesh.halfedges()) {
        if (!_mesh.face_handle(h).is_valid())
            continue;
        const int i = _mesh.from_vertex_handle(h).idx(), j = _mesh.to_vertex_handle(h).idx();
        const int o = _mesh.to_vertex_handle(_mesh.next_halfedge_handle(h)).idx();
        const Eigen::Vector3d a = _p.row(i).transpose() - _p.row(o).transpose();
        const Eigen::Vector3d b = _p.row(j).transpose() - _p.row(o).transpose();
        const double w = 0.5 * a.dot(b) / a.cross(b).norm();
        t.emplace_back(i, j, -w);
        t.emplace_back(j, i, -w);
        diagonal[std::size_t(i)] += w;
        diagonal[std::size_t(j)] += w;
    }
    for (int i = 0; i < n; ++i)
        t.emplace_back(i, i, diagonal[std::size_t(i)]);
    for (int k = 0; k < 3; ++k)
        t.emplace_back(n + k, k * (n / 3), 1.0);
    RowSparse A(n + 3, n);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

// One least-squares data set and its solution by the KKT system.
void write_lsq_set(const std::string& _prefix, const TriMesh& _mesh, bool _constrained)
{
    const Eigen::MatrixXd p = positions(_mesh);
    const int n = int(p.rows());
    const RowSparse A = cotangent_system(_mesh, p);
    const Eigen::MatrixXd b = A * p;

    std::vector<RowSparse> sets;
    std::vector<Eigen::MatrixXd> set_rhs;
    Eigen::MatrixXd fixed_values(0, 3);
    if (_constrained) {
        // Set 0: differences of neighbouring indices moved by 0.01; set 1: sums of three vertices.
        std::vector<Triplet> c0, c1;
        Eigen::MatrixXd r0(10, 3), r1(4, 3);
        for (int k = 0; k < 10; ++k) {
            const int i = 10 * (k + 1);
            c0.emplace_back(k, i, 1.0);
            c0.emplace_back(k, i + 1, -1.0);
            r0.row(k) = p.row(i) - p.row(i + 1) + Eigen::RowVector3d::Constant(0.01);
        }
        for (int k = 0; k < 4; ++k) {
            const int a = 200 + 7 * k, c = 300 + 11 * k, d = 400 + 13 * k;
            c1.emplace_back(k, a, 1.0);
            c1.emplace_back(k, c, 1.0);
            c1.emplace_back(k, d, 1.0);
            r1.row(k) = p.row(a) + p.row(c) + p.row(d);
        }
        r1(0, 2) = 0.0; // a stored right-hand side may leave entries out
        sets.emplace_back(10, n);
        sets.back().setFromTriplets(c0.begin(), c0.end());
        sets.emplace_back(4, n);
        sets.back().setFromTriplets(c1.begin(), c1.end());
        set_rhs = {r0, r1};
        fixed_values = p.bottomRows(5).array() + 0.02;
    }
    const int f = int(fixed_values.rows());

    // KKT: [A^T A  K^T; K  0] [x; l] = [A^T b; r], K = the constraint rows and the fixed variables.
    std::vector<Triplet> kkt;
    const ColSparse AtA = ColSparse(A.transpose()) * ColSparse(A);
    for (int c = 0; c < AtA.outerSize(); ++c)
        for (ColSparse::InnerIterator it(AtA, c); it; ++it)
            kkt.emplace_back(int(it.row()), int(it.col()), it.value());
    int row = n;
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(n, 3);
    rhs.topRows(n) = A.transpose() * b;
    std::vector<Eigen::RowVector3d> r;
    for (std::size_t j = 0; j < sets.size(); ++j)
        for (int l = 0; l < sets[j].rows(); ++l, ++row) {
            for (RowSparse::InnerIterator it(sets[j], l); it; ++it) {
                kkt.emplace_back(row, int(it.col()), it.value());
                kkt.emplace_back(int(it.col()), row, it.value());
            }
            r.push_back(set_rhs[j].row(l));
        }
    for (int i = 0; i < f; ++i, ++row) {
        kkt.emplace_back(row, n - f + i, 1.0);
        kkt.emplace_back(n - f + i, row, 1.0);
        r.push_back(fixed_values.row(i));
    }
    ColSparse K(row, row);
    K.setFromTriplets(kkt.begin(), kkt.end());
    Eigen::MatrixXd full_rhs(row, 3);
    full_rhs.topRows(n) = rhs;
    for (std::size_t i = 0; i < r.size(); ++i)
        full_rhs.row(n + int(i)) = r[i];
    Eigen::SparseLU<ColSparse> lu(K);
    if (lu.info() != Eigen::Success)
        throw std::runtime_error("the KKT system of " + _prefix + " cannot be factorized");
    const Eigen::MatrixXd x = lu.solve(full_rhs).topRows(n);

    MF::write_sparse(_prefix + "A.mtx", A);
    MF::write_dense(_prefix + "b.mtx", b);
    ColSparse fixed = fixed_values.sparseView();
    MF::write_sparse(_prefix + "fixed.mtx", fixed);
    MF::write_dense(_prefix + "sol.mtx", x);
    MF::write_dense(_prefix + "sol_CS.mtx", Eigen::VectorXd(x.col(0)));
    MF::write_dense(_prefix + "resol_0_CS.mtx", Eigen::VectorXd(x.col(1)));
    MF::write_dense(_prefix + "resol_1_CS.mtx", Eigen::VectorXd(x.col(2)));
    for (std::size_t j = 0; j < sets.size(); ++j) {
        const std::string set = _prefix + "constraint_set_" + std::to_string(j);
        MF::write_sparse(set + "_C.mtx", sets[j]);
        ColSparse rhs_j = set_rhs[j].sparseView();
        MF::write_sparse(set + "_rhs.mtx", rhs_j);
    }
}

void require(const Verrix::Outcome& _outcome, const char* _what)
{
    if (!_outcome.ok())
        throw std::runtime_error(std::string(_what) + " failed: " + _outcome.error_message());
}

// Marks the named property persistent when the mesh has it.
template <typename Handle> void make_persistent(TriMesh& _mesh, const char* _name)
{
    Handle h;
    if (_mesh.get_property_handle(h, _name))
        _mesh.property(h).set_persistent(true);
}

void write_om(TriMesh& _mesh, const std::string& _file)
{
    _mesh.garbage_collection();
    const OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::Custom |
                                        OpenMesh::IO::Options::Status);
    if (!OpenMesh::IO::write_mesh(_mesh, _file, options))
        throw std::runtime_error("cannot write " + _file);
}

// The map computation on a real mesh; writes the mesh handed to the rounding and the integer-grid map.
void write_maps(const std::string& _folder, const std::string& _name)
{
    Verrix::Import::TriangleMesh import;
    require(import.setup(testdata::mesh_path(_name).string().c_str()), "import");
    Verrix::WorkMeshPtr owner(import.release());
    {
        Verrix::DirectionField::Curvature::Estimate estimate(owner.modify());
        require(estimate.prepare(), "curvature estimate");
        require(estimate.commit(), "curvature estimate");
        Verrix::CrossField::Compute cross_field(owner.modify());
        require(cross_field.prepare(), "cross field");
        require(cross_field.commit(), "cross field");
        Verrix::Map::Compute map(owner.modify());
        require(map.prepare(), "map");
        require(map.commit(), "map");
    }
    Verrix::WorkMesh& work = Verrix::work_mesh_of(owner.modify());

    TriMesh parametrization = work.mesh;
    make_persistent<OpenMesh::HPropHandleT<IGM::Vec2>>(parametrization, "IGM:uv");
    for (const char* face : {"DF_FP_angle", "DF_FP_skew_angle", "MIQ_EdgeLength_U", "MIQ_EdgeLength_V"})
        make_persistent<OpenMesh::FPropHandleT<double>>(parametrization, face);
    for (const char* edge : {"DF_EP_pjump", "DF_EP_refangle"})
        make_persistent<OpenMesh::EPropHandleT<double>>(parametrization, edge);
    for (const char* vertex : {"DF_VP_idx", "DF_VP_gcurv"})
        make_persistent<OpenMesh::VPropHandleT<double>>(parametrization, vertex);
    for (const char* face : {"IGM:dir_u", "IGM:dir_v"})
        make_persistent<OpenMesh::FPropHandleT<IGM::Vec3>>(parametrization, face);
    write_om(parametrization, _folder + "/" + _name + "_parametrization.om");

    TriMesh grid = work.map_data->parametrization().rounding().decimated_mesh();
    make_persistent<OpenMesh::HPropHandleT<IGM::Vec2>>(grid, "IGM:uv");
    write_om(grid, _folder + "/" + _name + "_igm.om");
}

// The MIQ smoothness system of a cross field on sphere966: a face angle per face and a period jump per
// interior edge, sum over edges of (theta_g - theta_f - reference angle - pi/2 p)^2, with the first face's
// angle and the jumps of a spanning tree of the dual graph fixed to 0; the other jumps are integers.
void write_cross_field_system(const std::string& _folder)
{
    TriMesh mesh = read_off("sphere966");
    IGM::make_status(mesh);
    mesh.request_face_normals();
    mesh.update_face_normals();
    IGM::FrameField field(mesh);
    field.update_reference_angles();
    const int F = int(mesh.n_faces()), E = int(mesh.n_edges()), n = F + E;
    std::vector<Triplet> energy;
    int rows = 0;
    for (auto e : mesh.edges()) {
        if (mesh.is_boundary(e))
            continue;
        const IGM::HH h = mesh.halfedge_handle(e, 0);
        const int f = mesh.face_handle(h).idx(), g = mesh.face_handle(mesh.opposite_halfedge_handle(h)).idx();
        energy.emplace_back(rows, g, 1.0);
        energy.emplace_back(rows, f, -1.0);
        energy.emplace_back(rows, F + e.idx(), -M_PI_2);
        energy.emplace_back(rows, n, -field.edge_refangle(e));
        ++rows;
    }
    RowSparse B(rows, n + 1);
    B.setFromTriplets(energy.begin(), energy.end());
    const RowSparse Bn = B.leftCols(n);
    ColSparse system = ColSparse(Bn.transpose()) * ColSparse(Bn);
    Eigen::VectorXd rhs = -(Bn.transpose() * Eigen::VectorXd(B.col(n)));

    // Spanning tree of the dual graph from face 0: its edges' jumps are 0.
    std::vector<Triplet> c;
    int crow = 0;
    c.emplace_back(crow++, 0, 1.0);
    std::vector<char> seen(std::size_t(F), 0), tree(std::size_t(E), 0);
    std::vector<int> stack {0};
    seen[0] = 1;
    while (!stack.empty()) {
        const IGM::FH f(stack.back());
        stack.pop_back();
        for (auto h : mesh.fh_range(f)) {
            const IGM::FH g = mesh.face_handle(mesh.opposite_halfedge_handle(h));
            if (!g.is_valid() || seen[std::size_t(g.idx())])
                continue;
            seen[std::size_t(g.idx())] = 1;
            tree[std::size_t(mesh.edge_handle(h).idx())] = 1;
            stack.push_back(g.idx());
        }
    }
    std::vector<int> integers;
    for (int e = 0; e < E; ++e) {
        if (tree[std::size_t(e)] || mesh.is_boundary(IGM::EH(e)))
            c.emplace_back(crow++, F + e, 1.0);
        else
            integers.push_back(F + e);
    }
    RowSparse constraints(crow, n + 1);
    constraints.setFromTriplets(c.begin(), c.end());

    TAVIS::ConstrainedSolver solver(true);
    TAVIS::MISolver& mi = solver.misolver;
    mi.rounding_type = TAVIS::MISolver::MULTIPLE_ROUNDING;
    mi.full_solve_on_local_failure = false;
    mi.local_iteration_limit = 50000;
    mi.local_tolerance = 1e-3;
    mi.cg_iteration_limit = 20;
    mi.cg_tolerance = 1e-3;
    Eigen::VectorXd x(n);
    solver.solve(constraints, system, x, std::as_const(rhs), std::as_const(integers), 0.0, false);

    std::filesystem::create_directories(_folder);
    MF::write_sparse(_folder + "/ConstrainedSolver_constraints.mtx", constraints);
    MF::write_sparse(_folder + "/ConstrainedSolver_system.mtx", system);
    MF::write_dense(_folder + "/ConstrainedSolver_rhs.vec", rhs);
    MF::write_dense(_folder + "/ConstrainedSolver_idx_to_round.vec",
                    Eigen::VectorXi(Eigen::Map<const Eigen::VectorXi>(integers.data(), Eigen::Index(integers.size()))));
    MF::write_dense(_folder + "/ConstrainedSolver_solution.vec", x);
    std::cout << "cross-field system: " << n << " unknowns, " << integers.size() << " integers, " << crow
              << " constraint rows" << std::endl;
}

} // namespace

int main(int _argc, char** _argv)
{
    try {
        if (_argc == 3 && std::string(_argv[1]) == "--cross-field") {
            write_cross_field_system(_argv[2]);
            return 0;
        }
        if (_argc != 2) {
            std::cerr << "usage: verrix_suite_inputs <folder> | --cross-field <folder>" << std::endl;
            return 2;
        }
        const std::string folder = _argv[1];
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(folder + "/lsq");
        write_lsq_set(folder + "/lsq/EigenLSQConstrainedSolver_0_", read_off("sphere966"), true);
        write_lsq_set(folder + "/lsq/EigenLSQConstrainedSolver_1_", read_off("eight"), false);
        for (const char* name : {"sphere966", "eight"})
            write_maps(folder, name);
        std::cout << "suite inputs written to " << folder << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "verrix_suite_inputs: " << e.what() << std::endl;
    } catch (const Base::Error& e) {
        std::cerr << "verrix_suite_inputs: engine error " << e.code << ": " << e.what() << std::endl;
    }
    return 1;
}
