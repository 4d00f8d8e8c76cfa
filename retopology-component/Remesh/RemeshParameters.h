// Parameter sets of the three remesh routes and the record of what a finished remesh was computed from.
//
// RemeshInputParameters (abstract): the six fields every route reads. PFKBaseInputParameters adds the eight
// option bytes (constraints as edge attributes, the seven source flags); PFKInputParameters (type 1) the
// mesh-repair library's remesh settings, VerrixPreprocessInputParameters (type 2) the preprocessing face
// target, OpenVDBInputParameters (type 3) nothing (its voxel size is targetLength).
//
// Save/Load use host scene chunks (ints and floats 4 raw bytes, bools 1 byte); the common fields are not
// saved. Load returns IO_ERROR (2) when a chunk or read fails with 2, IO_OK otherwise; missing fields are 0,
// missing option bytes false, true x 7.
//
// Floats compare equal when |a - b| <= clamp(1.1920929e-6 * max(|a|, |b|), FLT_MIN, FLT_MAX); NaN never.
#pragma once

#include "RemeshHelpers.h"

#include "ZendaSDK/ChunkIO.h"
#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Tab.h"

#include <cstdint>
#include <memory>

class RemeshInputParameters {
public:
    RemeshInputParameters(float targetLength, bool useConstraints, int mapChannel, float relaxStrength,
                          int relaxIterations, bool forceSmoothingAndOpenEdges);
    RemeshInputParameters(const RemeshInputParameters&) = default;
    virtual ~RemeshInputParameters() = default;

    virtual int GetType() const = 0;
    virtual IOResult Save(ISave* isave) const = 0;
    virtual IOResult Load(ILoad* iload) = 0;
    // Compares the subclass's own fields.
    virtual bool IsEqual(const RemeshInputParameters& other) const = 0;
    // The full comparison: type, the common fields, then IsEqual.
    bool Matches(const RemeshInputParameters& other) const;

    std::int32_t mapChannel;
    std::int32_t relaxIterations;
    float targetLength;
    float relaxStrength;
    bool useConstraints;
    bool forceSmoothingAndOpenEdges;
};

class PFKBaseInputParameters : public RemeshInputParameters {
public:
    // sourceFlags: seven bools for sources 0..6 (null: all false).
    PFKBaseInputParameters(float targetLength, bool useConstraints, int mapChannel, float relaxStrength,
                           int relaxIterations, bool forceSmoothingAndOpenEdges, const bool* sourceFlags,
                           bool constraintsAsEdgeAttributes);
    PFKBaseInputParameters(const PFKBaseInputParameters&) = default;

    bool IsEqual(const RemeshInputParameters& other) const override;
    // Option byte i: 0 constraintsAsEdgeAttributes, 1..7 sourceEnabled[i - 1].
    bool& OptionByte(int i) { return i == 0 ? constraintsAsEdgeAttributes : sourceEnabled[i - 1]; }
    bool OptionByte(int i) const { return i == 0 ? constraintsAsEdgeAttributes : sourceEnabled[i - 1]; }
    // false, then true for every source.
    void SetDefaultOptions();

    bool constraintsAsEdgeAttributes = false;
    bool sourceEnabled[RemeshHelpers::NumConstraintSources] = {};

protected:
    // The option-byte block: a chunk 0 holding chunks 0..7 of one byte each.
    IOResult SaveOptions(ISave* isave) const;
    // Reads the option-byte group the caller has opened; clears the bytes first.
    IOResult LoadOptions(ILoad* iload);
};

class PFKInputParameters : public PFKBaseInputParameters {
public:
    PFKInputParameters(float targetLength, bool useConstraints, int mapChannel, float relaxStrength,
                       int relaxIterations, bool forceSmoothingAndOpenEdges, const bool* sourceFlags,
                       bool constraintsAsEdgeAttributes, int remeshType, float smoothing, float normalThreshold,
                       bool preserveSharpEdges, float sharpAngle, float densityAccuracy, int passCount,
                       float transitionWidth);
    PFKInputParameters(const PFKInputParameters&) = default;

    int GetType() const override { return 1; }
    IOResult Save(ISave* isave) const override;
    IOResult Load(ILoad* iload) override;
    bool IsEqual(const RemeshInputParameters& other) const override;

    std::int32_t remeshType;
    std::int32_t passCount;
    float smoothing;
    float normalThreshold;
    float sharpAngle;      // degrees
    float densityAccuracy;
    float transitionWidth;
    bool preserveSharpEdges;
};

class VerrixPreprocessInputParameters : public PFKBaseInputParameters {
public:
    // targetLength is the lowest float and not read.
    VerrixPreprocessInputParameters(bool useConstraints, int mapChannel, float relaxStrength, int relaxIterations,
                                    bool forceSmoothingAndOpenEdges, const bool* sourceFlags,
                                    bool constraintsAsEdgeAttributes, int faceTarget);
    VerrixPreprocessInputParameters(const VerrixPreprocessInputParameters&) = default;

    int GetType() const override { return 2; }
    IOResult Save(ISave* isave) const override;
    IOResult Load(ILoad* iload) override;
    bool IsEqual(const RemeshInputParameters& other) const override;

    std::int32_t faceTarget;
};

class OpenVDBInputParameters : public RemeshInputParameters {
public:
    explicit OpenVDBInputParameters(float voxelSize);
    OpenVDBInputParameters(const OpenVDBInputParameters&) = default;

    int GetType() const override { return 3; }
    IOResult Save(ISave*) const override { return IO_OK; }
    IOResult Load(ILoad*) override { return IO_OK; }
    bool IsEqual(const RemeshInputParameters&) const override { return true; }
};

// What one finished remesh was computed from: the input's counts, a 64-bit hash of everything the routes
// carry from the input (positions, corners, smoothing groups, materials, selection, map channels, normals,
// vertex data), the constrained-edge sets used (each strictly ascending) and a copy of the parameter set.
class RemeshParameters {
public:
    RemeshParameters(const RemeshInputParameters& parameters, const MNMesh& mesh);
    // arrays/counts: the seven per-source arrays handed to the library (already masked).
    RemeshParameters(const int* const* arrays, const int* counts, const RemeshInputParameters& parameters,
                     const MNMesh& mesh);
    RemeshParameters(const RemeshParameters& other);
    RemeshParameters& operator=(const RemeshParameters&) = delete;
    virtual ~RemeshParameters() = default;

    // Counts, then the input hash, then the parameter copies (Matches), then the seven sets.
    bool IsEqual(const RemeshParameters& other) const;
    // Replaces the copy by one of the set's type (1, 2 or 3); another type leaves no copy.
    void SetInputParameters(const RemeshInputParameters& parameters);
    // Each list becomes the ascending set of its array's values.
    void SetConstrainedEdges(const int* const* arrays, const int* counts);

    // The hash of the input that RemeshParameters records.
    static std::uint64_t HashInput(const MNMesh& mesh);

    std::int32_t numVerts;
    std::int32_t numEdges;
    std::int32_t numFaces;
    Tab<int> constrainedEdges[RemeshHelpers::NumConstraintSources];
    std::unique_ptr<RemeshInputParameters> inputParameters;
    std::uint64_t inputHash;
};
