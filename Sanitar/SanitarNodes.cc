/*
 * Both functions walk from the node's object reference down through nested derived objects;
 * HasModifiers stops at the first one holding a modifier, and a null node gives false or null.
 */
#include "Sanitar/SanitarNodes.h"

bool HasModifiers(INode* node)
{
    Object* obj = node ? node->GetObjectRef() : nullptr;
    while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* derived = static_cast<DerivedObject*>(obj);
        if (derived->NumModifiers() > 0)
            return true;
        obj = derived->GetObjRef();
    }
    return false;
}

Object* OwnObject(INode* node)
{
    Object* obj = node ? node->GetObjectRef() : nullptr;
    while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        obj = static_cast<DerivedObject*>(obj)->GetObjRef();
    return obj;
}
