// What one validation established: the node, the interval in which its object stays valid, and the display
// lists the viewport callback draws (no validation fills them).
#pragma once

#include <ZendaSDK/Objects.h>

#include <cstdint>
#include <set>
#include <vector>

struct ValidationState {
    INode* node = nullptr; // not a counted reference
    Interval validity{TIME_NegInfinity, TIME_NegInfinity};
    std::vector<std::vector<Point3>> faceOutlines;
    std::vector<std::uint64_t> pairs;
    std::int32_t count = 0;
    std::vector<std::pair<Point3, Point3>> edgeSegments;
    std::vector<Point3> firstMarkers;
    std::vector<Point3> secondMarkers;
    std::set<std::uint64_t> keys;
    std::vector<std::int32_t> indices;
    std::int32_t lastIndex = -1;

    // Node null, validity empty, count 0, last index -1, every list and the set cleared (storage kept).
    void Empty()
    {
        node = nullptr;
        validity = Interval(TIME_NegInfinity, TIME_NegInfinity);
        faceOutlines.clear();
        pairs.clear();
        count = 0;
        edgeSegments.clear();
        firstMarkers.clear();
        secondMarkers.clear();
        keys.clear();
        indices.clear();
        lastIndex = -1;
    }

    // The empty validity: both ends at negative infinity (or an interval that holds no time).
    static bool IsEmptyValidity(const Interval& v)
    {
        return v.Empty() || (v.Start() == TIME_NegInfinity && v.End() == TIME_NegInfinity);
    }
};

// The state kept for the script interface, built when the plug-in loads.
ValidationState& ScriptValidationState();
