// What a compute run reports: the user message for an element error of a retopology editor, and the
// usage payload sent once per run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An element error as an editor reports it: its kind, its code and its own message.
struct RetopologyElementError {
    int kind = 0;
    int code = 0;
    std::string message;
};

// The message shown for the error: the fixed text for its code when the table knows the code (4, 6, 7, 8,
// 11 .. 17, 37 .. 40), otherwise the error's own message.
std::string GetRetopologyErrorMessage(const RetopologyElementError& error);

// The figures of one compute run that the usage payload reports.
struct RetopologyRunFigures {
    // Per element of all data in run order: the editor's input triangle count (0 without an editor or
    // when its input is not all triangles).
    std::vector<int> elementTriangles;
    bool anyElementUsesHardEdges = false;
    int engineType = 0;
    int target = 0;             // the face target as the driver used it
    int succeeded = 0;          // elements that succeeded
    bool cancelled = false;
    std::wstring statusMessage; // the run's last element error message
    int seconds = 0;
    int memoryMiB = 0;          // the retopology stage's figure
    int cpuThreads = 0;
    std::wstring version;       // the installed package's version, empty when not found
};

using UsagePayload = std::vector<std::pair<std::wstring, std::wstring>>;

// The 14 key/value pairs of the "KRETOPOLOGY" event in their fixed order. Triangle counts are summed in
// 64 bits, so thousands of large elements cannot wrap the average. Empty when there is no element.
UsagePayload BuildRetopologyUsagePayload(const RetopologyRunFigures& figures);

// The version of the first installed package named `packageName`, empty when none is.
std::wstring FindInstalledPackageVersion(const std::wstring& packageName);

// The plug-in's own package name: the product name followed by the host's release year.
extern const wchar_t* const kRetopologyPackageName;

// Sends the payload when data collection is active and there is at least one element; a failed send is
// ignored. True when a payload was handed to the service.
bool SendRetopologyUsagePayload(RetopologyRunFigures figures);
