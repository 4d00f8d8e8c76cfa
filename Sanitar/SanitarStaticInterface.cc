/*
 * Offers ValidateMesh and RepairMesh to scripts as a core interface. A call enters _dispatch_fn,
 * which checks the argument count, the node and the numeric options, then has RunDriver turn the
 * arguments into ValidationOptions and run the triangle or polygon driver; the records go back as
 * a new interface object. AddParams fixes the argument positions, while OptionsFrom, CheckValues
 * and _dispatch_fn read them by plain index, so these must change together. Errors leave as
 * exceptions. Apart from calls, the object listens for time changes and scene notifications and
 * empties the validation state it was given.
 */
#include "Sanitar/SanitarStaticInterface.h"

#include "Sanitar/MeshValidationResults.h"
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/RepairPasses.h"
#include "Sanitar/SanitarNodes.h"
#include "Sanitar/SanitarStrings.h"
#include "Sanitar/TriMeshChecks.h"

#include <ZendaSDK/Exceptions.h>
#include <ZendaSDK/Util.h>

#include <QString>

#include <cmath>

namespace {

// The constructor and destructor both loop over this one list, so a code added here is registered
// and unregistered in step.
constexpr int kNotifyCodes[] = {NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_PRE_NEW, NOTIFY_FILE_PRE_OPEN,
                                NOTIFY_SYSTEM_SHUTDOWN_PREP};

// Because this never returns, RunDriver may leave ok unset in its last branch, and callers may use
// a pointer right after testing it for null.
[[noreturn]] void Fail(const char* text)
{
    throw ZENDAException(TranslateWide("Sanitar", text), 0);
}

// Option values a driver cannot use are refused by name before anything is evaluated.
void CheckFinite(const FPValue& v, const char* name)
{
    if (!std::isfinite(v.f))
        throw ZENDAException(TranslateText("Sanitar", "'%1' must be a finite number").arg(name).toStdWString(), 0);
}

void CheckFiniteNotNegative(const FPValue& v, const char* name)
{
    // NaN compares false with 0, so the sign test alone would let it pass; the finite test has to
    // come first.
    CheckFinite(v, name);
    if (v.f < 0.0f)
        throw ZENDAException(TranslateText("Sanitar", "'%1' must not be negative").arg(name).toStdWString(), 0);
}

FPParamDef Param(const wchar_t* name, ParamType2 type, FPValue def, bool keyword = true)
{
    FPParamDef p;
    p.internal_name = name;
    p.type = type;
    p.keyword = keyword;
    p.def = def;
    // The default takes the parameter's declared type, whatever type its factory function gave it.
    p.def.type = type;
    return p;
}

// The parameters in order; RepairMesh takes rows 1 to 7 and then the two small-face rows.
void AddParams(FPFunctionDef& fn, bool validate)
{
    FPValue noNode = FPValue::Node(nullptr);
    fn.params.push_back(Param(L"node", TYPE_INODE, noNode, false));
    fn.params.push_back(Param(L"checkCoincidentFaceVertices", TYPE_bool, FPValue::Bool(false)));
    fn.params.push_back(Param(L"coincidentOverlapThreshold", TYPE_FLOAT, FPValue::Float(0.0001f)));
    fn.params.push_back(Param(L"checkIsolatedVertices", TYPE_bool, FPValue::Bool(false)));
    fn.params.push_back(Param(L"checkIfManifold", TYPE_bool, FPValue::Bool(false)));
    fn.params.push_back(Param(L"checkNonPlanarFaces", TYPE_bool, FPValue::Bool(false)));
    fn.params.push_back(Param(L"nonPlanarThreshold", TYPE_FLOAT, FPValue::Float(20.0f)));
    // These three rows exist only for ValidateMesh, which has 12 parameters against 9. They push
    // the small-face pair from indexes 7 and 8 to 10 and 11.
    if (validate) {
        fn.params.push_back(Param(L"checkSelfIntersections", TYPE_bool, FPValue::Bool(false)));
        fn.params.push_back(Param(L"selfIntersectionRelTol", TYPE_FLOAT, FPValue::Float(-0.005f)));
        fn.params.push_back(Param(L"selfIntersectionCoplanarityRelTol", TYPE_FLOAT, FPValue::Float(0.001f)));
    }
    fn.params.push_back(Param(L"checkSmallFaces", TYPE_bool, FPValue::Bool(false)));
    fn.params.push_back(Param(L"smallFaceAreaThreshold", TYPE_FLOAT, FPValue::Float(0.001f)));
}

// The options of one call: rows 2 to 7 are shared; for a triangle mesh the non-planar and small-face
// threshold fields are left as they are (the triangle drivers do not read them).
ValidationOptions OptionsFrom(const FPParams& p, bool validate, bool triangle)
{
    ValidationOptions o(triangle ? ValidationOptions::MeshKind::Tri : ValidationOptions::MeshKind::Poly);
    const auto& a = p.params;
    o.checkCoincidentFaceVertices = a[1].b;
    o.coincidentOverlapThreshold = a[2].f;
    o.checkIsolatedVertices = a[3].b;
    o.checkIfManifold = a[4].b;
    const int small = validate ? 10 : 7;
    if (validate) {
        o.checkSelfIntersections = a[7].b;
        o.selfIntersectionRelTol = a[8].f;
        o.selfIntersectionCoplanarityRelTol = a[9].f;
    }
    o.selfIntersectionFlag = true;
    // A triangle repair forces this off, whatever the script passed.
    o.checkSmallFaces = (validate || !triangle) ? a[small].b : false;
    o.repairZeroAreaUVs = false;
    if (!triangle) {
        o.checkNonPlanarFaces = a[5].b;
        o.nonPlanarThreshold = a[6].f;
        o.smallFaceAreaThreshold = a[small + 1].f;
    }
    return o;
}

// Tests every number, even when the check that uses it is switched off. Negative values are
// refused only for the overlap threshold and the coplanarity tolerance; selfIntersectionRelTol
// must accept them, since its own default is -0.005.
void CheckValues(const FPParams& p, bool validate)
{
    const auto& a = p.params;
    CheckFiniteNotNegative(a[2], "coincidentOverlapThreshold");
    CheckFinite(a[6], "nonPlanarThreshold");
    if (validate) {
        CheckFinite(a[8], "selfIntersectionRelTol");
        CheckFiniteNotNegative(a[9], "selfIntersectionCoplanarityRelTol");
    }
    CheckFinite(a[validate ? 11 : 8], "smallFaceAreaThreshold");
}

// Runs one driver on the object's mesh; false when the object is neither kind.
bool RunDriver(Object* obj, const FPParams& p, bool validate, MeshValidationResultList& records)
{
    bool ok;
    // The options are built inside each branch because the mesh kind decides which fields are
    // filled.
    if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        const ValidationOptions o = OptionsFrom(p, validate, true);
        ok = validate ? ValidateTriMesh(o, tri->mesh, records) : RepairTriMesh(o, tri->mesh, records);
    } else if (auto* poly = dynamic_cast<PolyObject*>(obj)) {
        const ValidationOptions o = OptionsFrom(p, validate, false);
        ok = validate ? ValidatePolyMesh(o, poly->mm, records) : RepairPolyMesh(o, poly->mm, records);
    } else {
        Fail("Could not convert object into a TriObject or PolyObject");
    }
    if (!ok)
        Fail("Failed to validate mesh");
    return true;
}

} // namespace

SanitarStaticInterface::SanitarStaticInterface(ValidationState& state)
    : FPInterfaceDesc(SANITAR_UTILITY_INTERFACE_ID, L"SanitarUtility", 0, nullptr, FP_CORE), mState(state)
{
    AddParams(AddFunction(kValidateMesh, L"ValidateMesh", TYPE_IOBJECT), true);
    AddParams(AddFunction(kRepairMesh, L"RepairMesh", TYPE_IOBJECT), false);
    GetCOREInterface()->RegisterTimeChangeCallback(this);
    // OnNotify is static, so this object travels as the callback's parameter and is cast back
    // there.
    for (int code : kNotifyCodes)
        RegisterNotification(&SanitarStaticInterface::OnNotify, this, code);
}

SanitarStaticInterface::~SanitarStaticInterface()
{
    // The host holds pointers to this object, so each registration is withdrawn with the same
    // arguments before it goes away.
    GetCOREInterface()->UnRegisterTimeChangeCallback(this);
    for (int code : kNotifyCodes)
        UnRegisterNotification(&SanitarStaticInterface::OnNotify, this, code);
}

void SanitarStaticInterface::ClearState()
{
    // Without a node there is nothing to drop, so frequent time changes neither empty the state
    // again nor print the message.
    if (!mState.node)
        return;
    mState.Empty();
    DebugPrint(L"*** Script validation data cleared ***\n");
}

void SanitarStaticInterface::TimeChanged(TimeValue) { ClearState(); }

void SanitarStaticInterface::OnNotify(void* param, NotifyInfo*)
{
    static_cast<SanitarStaticInterface*>(param)->ClearState();
}

FPStatus SanitarStaticInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p)
{
    if (fid != kValidateMesh && fid != kRepairMesh)
        return FPS_NO_SUCH_FUNCTION;
    const bool validate = fid == kValidateMesh;
    // This guards every index used later: the highest is 11 for validation and 8 for repair.
    if (!p || p->params.length() < (validate ? 12 : 9))
        ZendaSDK::Util::ThrowArrayOutOfRange();
    INode* node = p->params[0].n;
    if (!node)
        Fail("'node' argument cannot be null");
    // Runs before any evaluation or repair, so a refused value leaves the mesh untouched.
    CheckValues(*p, validate);
    const TimeValue now = GetCOREInterface()->GetTime();
    MeshValidationResultList records;
    if (validate) {
        const ObjectState& os = node->EvalWorldState(now);
        if (!os.obj)
            Fail("Invalid object state");
        RunDriver(os.obj, *p, true, records);
    } else {
        if (HasModifiers(node))
            Fail("Cannot repair when modifiers are present");
        // Without modifiers the node's own object is what evaluates, so it is taken without evaluating (a
        // copy of the whole mesh); the repair changes it in place.
        Object* own = OwnObject(node);
        if (!own)
            Fail("Invalid object state");
        try {
            RunRepairPasses([&](MeshValidationResultList& pass) { RunDriver(own, *p, false, pass); }, records);
        } catch (...) {
            // An earlier pass may already have changed the mesh when a later one throws, so
            // dependents are notified here too before the exception goes on.
            own->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
            throw;
        }
        // Later evaluations show the repair (no undo record is made).
        own->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    result = FPValue::Object(new MeshValidationResults(records));
    result.type = TYPE_IOBJECT;
    return FPS_OK;
}
