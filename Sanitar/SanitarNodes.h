// What the validator's front ends ask of a scene node.
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/Objects.h>

// Whether a derived object in the node's object reference chain holds at least one modifier.
bool HasModifiers(INode* node);

// The node's own object below derived objects without modifiers: the object a repair changes in place.
// Null when the node has no object.
Object* OwnObject(INode* node);
