// The named test checksums of the engine, created when the library loads (in the order of the table in
// ChecksumTable.cc), and the checksum classes that only name a kind of record. Each records nothing
// unless the process-wide checksum level is raised to its level; that happens only in a test
// environment.
#pragma once

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <atomic>
#include <cstdint>

namespace Test::Checksum {

// Vertex valence histogram of a quad mesh: interior (selector 1) or boundary (selector 2) vertices,
// valences from `min_valence` to `max_valence`.
class ValenceHistogram : public Object
{
public:
    ValenceHistogram(const std::string& _name, int _level, int _selector, int _min_valence, int _max_valence)
        : Object(_name, _level), selector(_selector), min_valence(_min_valence), max_valence(_max_valence)
    {
    }
    const int selector;
    const int min_valence;
    const int max_valence;
};

class SpanningTree : public Object
{
public:
    using Object::Object;
};

class Completion : public Object
{
public:
    using Object::Object;
};

class Outcome : public Object
{
public:
    using Object::Object;
};

class DecimatedMeshComplexityIncrease
    : public PercentT<double, 2, Number::Change::RelativeT<2>, Number::Negligible::Exponent10ToleranceT<0>,
                      Number::Qualify::Target0>
{
public:
    using PercentT::PercentT;
};

// Named conditions that tests check, with their totals.
class Condition : public Object
{
public:
    using Object::Object;

    // Conditions that moved to another source line still match: both values are cut at their last
    // " checked " before the ordinary comparison.
    Result compare_values(const std::string& _left, const std::string& _right) const override;
    // Records "<text> checked <location>" (status 0 passed, 2 failed) and counts it, without a level test.
    void record(const std::string& _text, const Base::CodeLink& _location, bool _passed);
    // "total#: <n>" and "failed#: <n>" (status 2 when above 0); nothing when no condition was counted.
    void report_totals() const;

    std::uint32_t total() const { return total_; }
    std::uint32_t failed() const { return failed_; }

private:
    std::atomic<std::uint32_t> total_ {0};
    std::atomic<std::uint32_t> failed_ {0};
};

using IntCount = NumberT<int, Number::Change::Absolute, Number::Negligible::None, Number::Qualify::None>;
using ResiduumNorm = NumberT<double, Number::Change::RelativeT<4>, Number::Negligible::Exponent10ToleranceT<-4>,
                             Number::Qualify::None>;

// The checksums the engine's own code records into.
const FaceIndices<3>& import_triangle_hash();
const VertexCoordinates& import_vertex_hash();
Condition& condition();
const Outcome& outcome();
const Completion& completion();
// The checksums of the exported solver, cross-field and map tests.
const ResiduumNorm& residuum_norm();
const IntCount& collapse_number();
const IntCount& map_collapse_number();
const IntCount& map_uncollapse_number();

} // namespace Test::Checksum
