// The three engines called directly, in the sequences and with the settings their adapters use, for tests
// and the adapter benchmark to compare the adapters with. Each returns the quad mesh, or the text of the
// first failing call.
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"

#include <array>
#include <string>
#include <vector>

namespace direct_engines {

struct Result
{
    std::string error; // empty on success
    std::vector<std::array<float, 3>> positions;
    std::vector<int> quads; // four indices per face
};

Result ostara(const RTK::MeshTopology& mesh, const RTK::OstaraEngine::Parameters& parameters);
Result velund(const RTK::MeshTopology& mesh, const RTK::VelundEngine::Parameters& parameters);
// The library's exported calls: import without stitching, curvature setup, cross field (weighed for
// `field_target` quads, 0 for none), map with the record's face target and tolerance (edge deviation
// mode), extraction at the record's level. The adapter's first solve has no field target; when its count
// misses the target by more than 10%, it solves again as with the map's target here.
Result verrix(const RTK::MeshTopology& mesh, const RTK::VerrixEngine::Parameters& parameters, int field_target = 0);

} // namespace direct_engines
