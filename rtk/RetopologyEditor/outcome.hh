// The result record of every long toolkit operation and the one numbering of its failures.
//
// An operation never reports failure by exception: it returns an Outcome. Success is tested on `code`
// alone; `error` and `message` mean something only when `code` is 3. A success may still carry a text
// (the decimation task's "Success creating proxy").
#pragma once

#include <string>

namespace RTK {

struct Outcome
{
    // 0 success, 3 failure; no other value is used.
    int code = 0;
    // The ErrorCode number of the failure; 0 on success.
    int error = 0;
    // On failure the text for the user (or the text of the exception that ended the operation).
    std::string message;

    bool succeeded() const { return code == 0; }
};

// {3, error, message}.
Outcome make_failure_outcome(int error, std::string message);

// The failure numbers 1 to 47 (2, 3, 23 and 33 unused). Each raising place states its condition and text;
// two numbers may share a text, so callers that need the cause read the number, never the text.
namespace ErrorCode {
inline constexpr int TaskException = 1;               // anything thrown out of a task's run

// The Verrix15 engine adapter.
inline constexpr int EngineError = 4;                 // engine code without a row of its own
inline constexpr int EngineWrongParameters = 5;
inline constexpr int EngineQpIterationLimit = 6;      // engine code 10
inline constexpr int EngineQpFailed = 7;              // engine code 9
inline constexpr int EngineTooManyFaces = 8;          // engine code 57
inline constexpr int EngineMeshTooSmall = 9;          // engine code 58
inline constexpr int EngineManyComponents = 10;       // engine code 59
inline constexpr int EngineNonManifold = 11;          // engine code 113
inline constexpr int EngineCurveParameterization = 12; // engine code 84
inline constexpr int EngineCrossFieldFailed = 13;     // engine code 86
inline constexpr int EngineCrossFieldMissing = 14;    // engine code 87
inline constexpr int EngineMapWithoutCrossField = 15; // engine code 89
inline constexpr int EngineQuadsManyComponents = 16;  // engine code 105
inline constexpr int EngineQuadsTooDense = 17;        // engine code 106
inline constexpr int Aborted = 18;                    // engine code 2; cancel seen after preprocessing

// The Ostara adapter.
inline constexpr int OstaraInputRefused = 19;
inline constexpr int OstaraSymmetryUnsupported = 20;
inline constexpr int OstaraWrongParameters = 21;
inline constexpr int OstaraCrossFieldFailed = 22;
inline constexpr int OstaraSingularities = 24;
inline constexpr int OstaraInterrupted = 25;
inline constexpr int OstaraQuadsUnknown = 26;
inline constexpr int OstaraExtractionError = 27;
inline constexpr int OstaraStandardException = 28;

// The Velund adapter.
inline constexpr int VelundInputRefused = 29;
inline constexpr int VelundSymmetryUnsupported = 30;
inline constexpr int VelundWrongParameters = 31;
inline constexpr int VelundCrossFieldFailed = 32;
inline constexpr int VelundSingularities = 34;
inline constexpr int VelundInterrupted = 35;
inline constexpr int VelundQuadsFailed = 36;
inline constexpr int VelundSubdivideEdgeDiff = 37;
inline constexpr int VelundEquationNan = 38;
inline constexpr int VelundNextEdgeNotFound = 39;
inline constexpr int VelundBadAllocation = 40;
inline constexpr int VelundOtherException = 41;

// The engine-adapter base.
inline constexpr int ComputeQuadsException = 42;
inline constexpr int MirrorQuads = 43;                // caught exception, or an adapter that cannot mirror

// The editor's tasks.
inline constexpr int ProxyCreation = 44;
inline constexpr int SubdivideAndRemap = 45;

// The preprocessing runner.
inline constexpr int PreprocessFailed = 46;           // no component, or a module failure
inline constexpr int PreprocessAborted = 47;          // aborted during the module's work
} // namespace ErrorCode

} // namespace RTK
