#include "RetopologyStrings.h"

#include <cwchar>

namespace {

void* gInstance = nullptr;
wchar_t gBuffer[256];

struct StringEntry {
    int id;
    const wchar_t* text;
};

// Ascending ids.
constexpr StringEntry kStrings[] = {
    {1, L"Retopology modifier: turns dense triangle meshes into quad meshes"},
    {2, L"Retopology"},
    {3, L"Parameters"},
    {4, L"Retopology Parameters"},
    {5, L"Compute Retopology"},
    {6, L"Reset Retopology"},
    {7, L"Zenda Tools"},
    // face index, corner index
    {8, L"Could not interpolate the attributes of face %d, corner %d; the corner's own position was used."},
    {101, L"Engine"},
    {102, L"Target Face Count"},
    {103, L"Use Symmetry"},
    {104, L"X Symmetry"},
    {105, L"Y Symmetry"},
    {106, L"Z Symmetry"},
    {107, L"Use Guide Curves"},
    {108, L"Use Hard Edges"},
    {109, L"Hard Edges from Smoothing Groups"},
    {110, L"Hard Edges from Material IDs"},
    {111, L"Hard Edges from UV Seams"},
    {112, L"Hard Edge Map Channel"},
    {113, L"Hard Edges from Boolean Seams"},
    {114, L"Hard Edges from Specified Normals"},
    {115, L"Output Mesh"},
    {116, L"Display Curves"},
    {117, L"Display Singularities"},
    {118, L"Distribute Target Faces"},
    {119, L"Quad Tolerance"},
    {120, L"Subdivision Factor"},
    {121, L"Regularize"},
    {122, L"Anisotropy"},
    {123, L"Adaptivity"},
    {124, L"Process Elements in Parallel"},
    {125, L"Use Sharp Edges"},
    {126, L"Align to Boundaries"},
    {127, L"Adaptive"},
    {128, L"Pure Quad Mesh"},
    {129, L"Extrinsic Smoothness"},
    {130, L"Align to Boundaries"},
    {131, L"Sharp Creases"},
    {132, L"Sharp Crease Angle"},
    {133, L"Smoothing Iterations"},
    {134, L"Deterministic"},
    {135, L"Write Journal File"},
    {136, L"Hard Edges from Selection"},
    {137, L"Hard Edges from Angle"},
    {138, L"Hard Edge Angle"},
    {139, L"Preprocess Mesh"},
    {140, L"Remesh Regularity"},
    {141, L"Remesh Threshold"},
    {142, L"Cap Remesh by Face Count"},
    {143, L"Propagate Preprocess"},
    {144, L"Force Preprocess"},
    // no values
    {201, L"Retopology started..."},
    // element number, element count, node name, status text, percentage
    {202, L"Retopology of element %d of %d (%ls): %ls %d%%"},
    // no values
    {203, L"  Press Esc to cancel."},
    // element number, element count, node name
    {204, L"Retopology of element %d of %d (%ls) failed: "},
    // status message
    {205, L"%ls"},
    // no values
    {206, L"Retopology of several elements: "},
    // done, failed, running, pending, percentage
    {207, L"%d done, %d failed, %d running, %d waiting (%d%%)"},
    // no values
    {208, L"  Press Esc to cancel."},
    // no values
    {209, L"Retopology cancelled."},
    // seconds
    {210, L"Retopology finished in %d s."},
    // failed count, element count
    {211, L"  %d of %d elements failed."},
    // status message
    {212, L"  %ls"},
    // element number, element count, node name, spacing
    {213, L"Remeshing element %d of %d (%ls) with edge length %g..."},
    // element number, element count, node name
    {214, L"Preprocessing element %d of %d (%ls)..."},
    // no values
    {215, L"Remesh cancelled."},
    // no values
    {216, L"Remesh finished."},
    // not-remeshed count, element count
    {217, L"  %d of %d elements were not remeshed."},
    {218, L"Transfer Vertex Colors"},
    // seconds
    {219, L"Preprocessing finished in %d s."},
    {220, L"Voxel Size"},
    // element number, element count, node name
    {221, L"Volume remeshing element %d of %d (%ls)..."},
    // engine type
    {222, L"Retopology: engine type %d is not supported; nothing was computed."},
    // voxel size
    {223, L"The volume remesher refused voxel size %g: it must be positive and coarse enough for the voxel grid "
          L"over the mesh to fit the remesher's memory budget."},
};

} // namespace

void* RetopologyModuleInstance() { return gInstance; }
void SetRetopologyModuleInstance(void* handle) { gInstance = handle; }

const wchar_t* GetString(int id)
{
    if (!gInstance)
        return nullptr;
    for (const StringEntry& e : kStrings)
        if (e.id == id) {
            std::wcsncpy(gBuffer, e.text, 255);
            gBuffer[255] = L'\0';
            return gBuffer;
        }
    return nullptr;
}
