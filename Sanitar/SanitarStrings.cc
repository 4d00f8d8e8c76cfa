/*
 * Holds the module handle and serves the plug-in's texts in two ways. GetString searches a fixed
 * English table by id and works only after SetModuleInstance has stored a non-null handle.
 * TranslateText and TranslateWide use neither the table nor the handle: they ask Qt for the
 * translation of a source text.
 */
#include "Sanitar/SanitarStrings.h"

#include <QCoreApplication>
#include <QString>

#include <cwchar>

namespace {

void* gInstance = nullptr;
wchar_t gBuffer[256];

struct StringEntry {
    int id;
    const wchar_t* text;
};

// English texts of the string table.
constexpr StringEntry kStrings[] = {
    {1, L"Mesh validator and cleaner"},
    {2, L"Zenda Tools"},
    {3, L"Sanitar"},
    {4, L"Parameters"},
    {6, L"Pick Node to Validate"},
    {7, L"Pick Node"},
    {8, L"Sanitar"},
    {10, L"Repair took %.3f s\n"},
    {11, L"Validation took %.3f s\n"},
    {12, L"Repairing %s\n"},
    {18, L"Validating %s\n"},
    {19, L"Mesh Cleaner script interface"},
    {20, L"Holes"},
    {21, L"Non-Manifold"},
    {22, L"Degenerate Edges"},
    {23, L"Degenerate Faces"},
    {24, L"Self Intersections"},
    {26, L"Repair Holes"},
    {27, L"Repair Non-Manifold"},
    {28, L"Repair Self Intersections"},
    {31, L"Validation Ran"},
    {32, L"Mesh Cleaner"},
    {33, L"Zenda Tools"},
    {34, L"Repair Zero Area UVs"},
    {37, L"Zero Area UVs"},
    {38, L"Repair Non Planar Faces"},
    {39, L"Non Planar Faces"},
    {40, L"Repair Isolated Vertices"},
    {41, L"Isolated Vertices"},
};

} // namespace

void* ModuleInstance() { return gInstance; }
void SetModuleInstance(void* handle) { gInstance = handle; }

const wchar_t* GetString(int id)
{
    if (!gInstance)
        return nullptr;
    for (const StringEntry& e : kStrings)
        if (e.id == id) {
            // wcsncpy writes no terminator when the text has 255 or more characters, so the last
            // element is set by hand; a longer text is cut to 255.
            std::wcsncpy(gBuffer, e.text, 255);
            gBuffer[255] = L'\0';
            return gBuffer;
        }
    return nullptr;
}

QString TranslateText(const char* context, const char* text, int n)
{
    return QCoreApplication::translate(context, text, nullptr, n);
}

// Returns an owned string, so unlike the result of GetString it is not overwritten by a later
// call.
std::wstring TranslateWide(const char* context, const char* text, int n)
{
    return TranslateText(context, text, n).toStdWString();
}
