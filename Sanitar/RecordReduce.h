// The parallel loop every check runs: a TBB reduction over an index range whose bodies collect records
// (and, for some checks, other per-index lists) and join them right after left, so the joined lists hold
// them in ascending index order, as a serial loop would.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

// The extra list of a test that collects none.
struct NoRecordExtra {
    template <class It>
    void insert(It, It, It) {}
    int* begin() { return nullptr; }
    int* end() { return nullptr; }
};

// Test: a copyable object with void operator()(int index, RecordReducer<Test>& out). Extra lists a test
// collects live in Test::Extra (joined the same way), when it has one.
template <class Test>
struct RecordReducer {
    Test test;
    MeshValidationResultList records;
    typename Test::Extra extra{};

    explicit RecordReducer(const Test& t) : test(t) {}
    RecordReducer(RecordReducer& other, tbb::split) : test(other.test) {}
    void operator()(const tbb::blocked_range<int>& r)
    {
        for (int i = r.begin(); i != r.end(); ++i)
            test(i, *this);
    }
    void join(RecordReducer& rhs)
    {
        records.insert(records.end(), rhs.records.begin(), rhs.records.end());
        extra.insert(extra.end(), rhs.extra.begin(), rhs.extra.end());
    }
};

// Runs the test over 0..count-1 with the given grain and returns the joined body.
template <class Test>
RecordReducer<Test> RunRecordReduction(const Test& test, int count, int grain)
{
    RecordReducer<Test> body(test);
    if (count > 0) {
        tbb::task_group_context ctx;
        tbb::parallel_reduce(tbb::blocked_range<int>(0, count, grain), body, tbb::simple_partitioner(), ctx);
    }
    return body;
}

// The normal-value test of both mesh kinds' specified normals: a normal with an infinite or NaN component
// gives a NormalValueInvalid record (its index in the vertex field) and, unless detectOnly, becomes zero.
template <class NormalSpec>
struct InvalidSpecifiedNormalTest {
    using Extra = NoRecordExtra;
    NormalSpec* spec;
    bool detectOnly;
    template <class Out>
    void operator()(int i, Out& out) const
    {
        auto& n = spec->Normal(i);
        if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))
            return;
        if (!detectOnly)
            n.x = n.y = n.z = 0.0f;
        out.records.push_back(MeshValidationResult::Vertex(ErrorType::NormalValueInvalid, i));
    }
};

inline void AppendRecords(MeshValidationResultList& to, const MeshValidationResultList& from)
{
    to.insert(to.end(), from.begin(), from.end());
}
