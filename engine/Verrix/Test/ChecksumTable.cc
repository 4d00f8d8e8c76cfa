/*
 * Holds the engine's named checksum objects as file-local statics and lends some of them to other
 * code through accessor functions that return references. An entry is built from its name, usually
 * with the level at which it starts to record, and its type fixes what it holds and how two
 * recorded values are compared. The condition checksum is the one entry here that gathers state:
 * it writes a line per checked condition while counting totals and failures, and writes the two
 * counts later on request. Its comparison ignores where in the source a condition was checked.
 */
#include "Verrix/Test/ChecksumTable.hh"

namespace Test::Checksum {

// Values "x > 0 checked A" and "x > 0 checked B" are both cut to "x > 0", so the base comparison
// sees equal texts although the locations A and B differ.
Result Condition::compare_values(const std::string& _left, const std::string& _right) const
{
    static const std::string checked = " checked ";
    // The search runs from the end because the condition text may itself contain " checked ";
    // record() appends the location last, so the last marker is the one that separates it.
    const std::size_t left = _left.rfind(checked);
    const std::size_t right = _right.rfind(checked);
    // Both sides need the marker. Lines such as "total#: 5" have none and are compared whole, and
    // so is a pair in which only one side has it.
    if (left != std::string::npos && right != std::string::npos)
        return Object::compare_values(_left.substr(0, left), _right.substr(0, right));
    return Object::compare_values(_left, _right);
}

// The appended marker must stay identical to the one compare_values() searches for, otherwise a
// moved condition would count as a difference. The counters are atomic, so concurrent calls lose
// no count.
void Condition::record(const std::string& _text, const Base::CodeLink& _location, bool _passed)
{
    Base::OStringStream location;
    location << _location;
    record_text(*this, _passed ? 0 : 2, _text + " checked " + location.str());
    ++total_;
    if (!_passed)
        ++failed_;
}

// Like record(), this makes no level test of its own; the environment's destructor tests the level
// before calling it.
void Condition::report_totals() const
{
    if (total_ == 0)
        return;
    record_text(*this, 0, "total#: " + std::to_string(total_.load()));
    // The status follows the count: with 5 conditions and 1 failure the total is written with
    // status 0 and "failed#: 1" with status 2.
    record_text(*this, failed_ > 0 ? 2 : 0, "failed#: " + std::to_string(failed_.load()));
}

namespace {

using Number::Change::Absolute;
using Number::Change::RelativeT;
using Number::Negligible::Exponent10ToleranceT;
using NoTolerance = Number::Negligible::None;
using NoQualification = Number::Qualify::None;

// In load order. "Progress::Track::run()" belongs to the progress reporter, which creates it.
const IntCount constrained_vertex_number("CrossFieldData::force_curve_regularity()-constrained_vertex#", 1);
// The last argument is the level, here 3, so a run at level 2 leaves this entry silent while those
// of levels 1 and 2 record.
const IntCount sharp_vertex_number("CrossFieldData::reset_sharp_vertices()-sharp_vertex#", 3);
const ExportQuadMeshSymmetryBuild quad_symmetry_build("Export::QuadMesh::SymmetryBuild-failures", 1);
const File quad_mesh_file("Export::QuadMesh::save()-file", 2);
const QuadIndices quad_face_hash("Export::QuadMesh::extract()-output-face-hash", 2);
const SpiralNumber spiral_number("Export::QuadMesh::extract()-spiral#", 2);
// After the level 3 come selector 2 for boundary vertices and the valence range 2 to 8; the
// interior entry below differs in its name and in selector 1.
const ValenceHistogram boundary_valences("Export::QuadMesh::extract()-valence-histogram-boundary", 3, 2, 2, 8);
const ValenceHistogram interior_valences("Export::QuadMesh::extract()-valence-histogram-interior", 3, 1, 2, 8);
const VertexCoordinates quad_vertex_hash("Export::QuadMesh::extract()-output-vertex-hash", 2);
const BuildMirrorSymmetry mirror_symmetry("Export::TSpline::build-mirror-symmetry", 1);
const File t_spline_file("Export::TSpline::save()-file", 2);
const NumberT<std::uint64_t, Absolute, NoTolerance, NoQualification> arc_number("FeatureGraph::build()-arc#", 3);
const FaceIndices<3> input_triangle_hash("Import::TriangleMesh::setup()-input-triangle-hash", 2);
const VertexCoordinates input_vertex_hash("Import::TriangleMesh::setup()-input-vertex-hash", 2);
// The type matches IntCount except for its qualifier, which is why it is spelt out instead of
// using the alias.
const NumberT<int, Absolute, NoTolerance, Number::Qualify::SmallerIsBetter>
    base_complex_face_number("SmoothMap::compute()-base_complex_face#", 3);
const MSJ msj_after_smooth("after-smooth");
const MSJ msj_prior_smooth("prior-smooth");
const ResiduumNorm residuum_norm_checksum("residuum_norm", 3);
const IntCount collapse_number_checksum("collapse_number", 1);
const IntCount map_collapse_number_checksum("map_collapse_number", 1);
const IntCount map_uncollapse_number_checksum("map_uncollapse_number", 1);
const NumberT<double, Absolute, Exponent10ToleranceT<-6>, NoQualification>
    boundary_gap_ratio("TSpline::Buid()-approximation-final-boundary-end-gap-tol-ratio", 3);
const NumberT<double, Absolute, Exponent10ToleranceT<-6>, NoQualification>
    interior_gap_ratio("TSpline::Buid()-approximation-final-interior-gap-tol-ratio", 3);
const ApproximateSymmetryBuildChecksum approximate_symmetry("Export::TSpline::approximate-symmetry-build", 2);
const IntCount nurbs_crease_number("Export::TSpline::NURBS-crease#", 2);
const SubdivisionCreaseNumber subdivision_crease_number("Export::TSpline::subdivision-crease#", 2);
const DecimatedMeshComplexityIncrease decimated_complexity("FFR::decimated-mesh-complexity-increase", 3);
const NumberT<double, RelativeT<6>, Exponent10ToleranceT<-4>, NoQualification>
    min_angle("DifferentialRounding::per_patch_parametrization()-min_angle", 3);
const IntCount extract_error_number("QuadMeshExtractor::extract()-error#", 3);
const IntCount extract_quad_number("QuadMeshExtractor::extract()-quad#", 3);
const SpanningTree spanning_tree("DifferentialRounding::spanning-tree", 2);
// Not const, unlike the other entries, because record() changes its counters.
Condition condition_checksum("Condition", 1);
const Completion completion_checksum("Completion", 1);
const Outcome outcome_checksum("Outcome", 1);

} // namespace

// The references stay valid until static destruction. Initialisers of statics in other source
// files must not rely on these accessors, as the order of initialisation between source files is
// not fixed.
const FaceIndices<3>& import_triangle_hash() { return input_triangle_hash; }
const VertexCoordinates& import_vertex_hash() { return input_vertex_hash; }
Condition& condition() { return condition_checksum; }
const Outcome& outcome() { return outcome_checksum; }
const Completion& completion() { return completion_checksum; }
const ResiduumNorm& residuum_norm() { return residuum_norm_checksum; }
const IntCount& collapse_number() { return collapse_number_checksum; }
const IntCount& map_collapse_number() { return map_collapse_number_checksum; }
const IntCount& map_uncollapse_number() { return map_uncollapse_number_checksum; }

} // namespace Test::Checksum
