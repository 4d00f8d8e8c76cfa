/*
 * Turns the outcome of a retopology run into text for the user and into a usage record. Error
 * codes are looked up in a fixed table, with the error's own message as fallback. For usage data,
 * SendRetopologyUsagePayload checks that collection is active, adds the package version and thread
 * count to the run's figures, has BuildRetopologyUsagePayload turn them into named strings, and
 * passes the result to Analytics.
 */
#include "RetopologyMessages.h"

#include <ZendaSDK/HostServices.h>

#include <algorithm>
#include <climits>
#include <map>
#include <thread>

namespace {

// Built when the library is loaded.
const std::map<int, std::string> kErrorMessages = {
    {4, "Verrix was unable to process this mesh.  Try using Mesh Cleaner to fix degeneracies or the Subdivide "
        "modifier to make triangles more regular in size."},
    {6, "The input mesh has long thin triangles.  Enable Preprocess Mesh or use the Subdivide modifier to reshape "
        "the thin triangles."},
    {7, "The specified edge constraints are too close to each other.  Use the Subdivide modifier to add more "
        "vertices between the edge constraints."},
    {8, "The input mesh has too many faces and vertices.  Enable Preprocess Mesh to reduce the size of the mesh."},
    {11, "The input mesh is non-manifold.  Use Mesh Cleaner to fix the non-manifold portions."},
    {12, "Failed to apply edge constraints.  There may be degenerate edges in the mesh, which may be removed with "
         "Mesh Cleaner."},
    {13, "The input mesh is non-manifold or has long thin triangles.  Enable Preprocess Mesh or use the Subdivide "
         "or Mesh Cleaner modifier to correct the mesh."},
    {14, "Retopology failed (error code = \"CF\").  To fix this, try selecting Reset and then Compute again."},
    {15, "Retopology failed (error code = \"CFM\").  To fix this, try selecting Reset and then Compute again."},
    {16, "The input mesh has very small features.  To preserve these, try an increased number of output quads."},
    {17, "Too many output quads requested.  Try again with a reduced number of output quads."},
    {37, "Velund ran into an error while subdividing.  Use the Subdivide modifier to increase the number of input "
         "triangles."},
    {38, "Velund was unable to create retopology.  Use the Subdivide modifier and/or Mesh Cleaner to create more "
         "regular input geometry."},
    {39, "Velund was unable to create retopology.  Turn off Adaptive or use the Subdivide modifier."},
    {40, "The input mesh is too large for Velund.  Enable Preprocess Mesh to reduce the size of the mesh."},
};

std::wstring Decimal(long long v) { return std::to_wstring(v); }

} // namespace

// Compared character for character with the installed package names, so a mismatch would leave the
// VERSION field empty.
const wchar_t* const kRetopologyPackageName = L"Zenda Retopology Tools 2026";

// A code without an entry in the table, such as 5, gives back the message that came with the
// error.
std::string GetRetopologyErrorMessage(const RetopologyElementError& error)
{
    auto it = kErrorMessages.find(error.code);
    return it != kErrorMessages.end() ? it->second : error.message;
}

// Depends only on the figures passed in. A run without elements gives an empty payload, which also
// keeps the average below from dividing by zero.
UsagePayload BuildRetopologyUsagePayload(const RetopologyRunFigures& f)
{
    const long long elements = static_cast<long long>(f.elementTriangles.size());
    if (elements == 0)
        return {};
    // The minimum starts at INT_MAX so that the first count replaces it, and the sum is 64-bit so
    // that many large elements do not overflow it. Counts of 100, 250 and 401 give minimum 100,
    // maximum 401 and average 751 / 3 = 250, rounded down.
    long long minTri = INT_MAX, maxTri = 0, sum = 0;
    for (int t : f.elementTriangles) {
        minTri = std::min<long long>(minTri, t);
        maxTri = std::max<long long>(maxTri, t);
        sum += t;
    }
    // Cancellation is tested first and wins even if every element had finished. Otherwise, for
    // three elements, 0 successes give Failure, 3 give Success, and 1 or 2 leave Partial.
    std::wstring status = L"Partial";
    if (f.cancelled)
        status = L"Canceled";
    else if (f.succeeded == 0)
        status = L"Failure";
    else if (f.succeeded == elements)
        status = L"Success";
    // Stays empty for an engine type other than 0, 1 or 2.
    std::wstring algorithm;
    if (f.engineType == 0)
        algorithm = L"Verrix";
    else if (f.engineType == 1)
        algorithm = L"Ostara";
    else if (f.engineType == 2)
        algorithm = L"Velund";
    // The status message is reported only if some element did not succeed, so a message left over
    // from a fully successful run is not sent as an error.
    const bool reportError = f.succeeded != elements && !f.statusMessage.empty();
    return {
        {L"MEMORY_USAGE", Decimal(f.cancelled ? 0 : f.memoryMiB)},
        {L"CPU_THREADS", Decimal(f.cpuThreads)},
        {L"VERSION", f.version},
        {L"STATUS", status},
        {L"OBJECT_TRIANGLE_AVG", Decimal(sum / elements)},
        {L"OBJECT_TRIANGLE_MIN", Decimal(minTri)},
        {L"OBJECT_TRIANGLE_MAX", Decimal(maxTri)},
        {L"OBJECT_COUNT", Decimal(elements)},
        {L"OBJECT_COUNT_SUCCESS", Decimal(f.succeeded)},
        {L"ERROR_LAST", reportError ? f.statusMessage : std::wstring()},
        {L"ALGORITHM", algorithm},
        {L"QUAD_TARGET", Decimal(f.target)},
        {L"AUTO_EDGE", f.anyElementUsesHardEdges ? L"True" : L"False"},
        {L"TIME_SECONDS", Decimal(f.seconds)},
    };
}

// Returns the version of the first installed package with exactly this name. Without a package
// manager or a match, the result is an empty string.
std::wstring FindInstalledPackageVersion(const std::wstring& packageName)
{
    const ZendaSDK::PluginPackageManager* manager = ZendaSDK::PluginPackageManager::GetInstance();
    if (!manager)
        return {};
    for (int i = 0; i < manager->GetPackageCount(); ++i) {
        const ZendaSDK::PluginPackage* package = manager->GetPackage(i);
        if (package && packageName == package->GetPackageName())
            return package->GetPackageVersionString();
    }
    return {};
}

// Takes the figures by value because it overwrites version and cpuThreads; the caller's copy stays
// as it was. False means nothing was sent, either because data collection is inactive or because
// the run had no elements.
bool SendRetopologyUsagePayload(RetopologyRunFigures figures)
{
    if (!Analytics::IsDataCollectionActive() || figures.elementTriangles.empty())
        return false;
    figures.version = FindInstalledPackageVersion(kRetopologyPackageName);
    // The standard library may return 0 here when it cannot tell the number of threads, and that 0
    // is sent as it is.
    figures.cpuThreads = static_cast<int>(std::thread::hardware_concurrency());
    Analytics::SendPayload(L"KRETOPOLOGY", BuildRetopologyUsagePayload(figures));
    return true;
}
