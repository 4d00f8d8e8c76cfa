#include "ComputeRetopologyHelper.h"

#include "RetopologyStrings.h"

void ComputeRetopologyHelper::GetClassName(WStr& s, bool localized) const
{
    const wchar_t* name = localized ? GetString(5) : L"ComputeRetopologyHelper";
    s = WStr(name ? name : L"");
}

ReferenceTarget* ComputeRetopologyHelper::Clone(RemapDir& remap)
{
    auto* copy = new ComputeRetopologyHelper;
    BaseClone(this, copy, remap);
    return copy;
}
