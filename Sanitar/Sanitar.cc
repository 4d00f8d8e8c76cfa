/*
 * Runs a mesh checking and repair utility: its panel, node picking with undo, viewport drawing and
 * text report. A picked node goes through SetTargetNode, which drops earlier results, to
 * ValidateTargetNode, which gathers records, prints their counts and notes the node and its
 * validity interval in mState. RepairTargetNode acts only while both still match, then validates
 * again. For triangle meshes, mPolyCopy carries a polygon version from validation to repair when
 * the polygon checks found something. The single instance outlives its panel, so the report and
 * flags survive closing it, and mWidget is null while no panel is open.
 */
#include "Sanitar/Sanitar.h"

#include "Sanitar/PolyMeshChecks.h"
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/SanitarNodes.h"
#include "Sanitar/SanitarStrings.h"
#include "Sanitar/TriMeshChecks.h"

#include <ZendaSDK/Util.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextCursor>
#include <QToolButton>
#include <QWidget>

#include <cwchar>
#include <mutex>

namespace {

// In radians, and the same limit as nonPlanarThreshold in UtilityOptions, which is in degrees (20
// x pi / 180 = 0.349). Triangle meshes use this one and polygon meshes the other, so change both
// together.
constexpr float kPlanarAngle = 0.34906584f; // 20 degrees
// Equals smallFaceAreaThreshold in UtilityOptions; this one serves the polygon copy of a triangle
// mesh.
constexpr float kSmallFaceRatio = 0.001f;

QString trForm(const char* text) { return TranslateText("SanitarRollup", text); }
std::wstring trReport(const char* text, int n = -1) { return TranslateWide("Sanitar", text, n); }

std::string NameOf(INode* node) { return WStr(node->GetName()).ToUTF8(); }

// The fixed options of the utility's validation and repair.
ValidationOptions UtilityOptions(bool polygon)
{
    ValidationOptions o(polygon ? ValidationOptions::MeshKind::Poly : ValidationOptions::MeshKind::Tri);
    o.checkIsolatedVertices = o.checkCoincidentFaceVertices = o.checkIfManifold = true;
    o.coincidentOverlapThreshold = 0.0001;
    o.checkSelfIntersections = false;
    o.selfIntersectionRelTol = -0.005;
    o.selfIntersectionCoplanarityRelTol = 0.001;
    o.selfIntersectionFlag = true;
    // Off for triangle meshes, as is the planarity check below: ValidateTargetNode runs both on a
    // polygon copy of the mesh instead.
    o.checkSmallFaces = polygon;
    o.repairZeroAreaUVs = true;
    o.smallFaceAreaThreshold = 0.001;
    if (polygon) {
        o.checkNonPlanarFaces = true;
        o.nonPlanarThreshold = 20.0;
    }
    return o;
}

// Report lines in their order: which records each counts.
struct ReportLine {
    // The count of matching records is handed to the translation along with this text, which marks
    // its place with %n.
    const char* text;
    bool (*counts)(ErrorType);
};
// Each line is tested against each record on its own, so a record whose type no line accepts adds
// nothing to the report. The first line takes a whole block of codes, 0x0100 to 0x01ff, since
// shifting right by 8 leaves 1 for all of them.
const ReportLine kReportLines[] = {
    {"Mesh contains %n invalid channel(s)!\n", [](ErrorType e) { return (static_cast<int>(e) >> 8) == 0x01; }},
    {"Mesh contains %n invalid vertice(s)!\n", [](ErrorType e) { return e == ErrorType::VertexPositionInvalid; }},
    {"Mesh contains %n face(s) with duplicate vertex indices!\n", [](ErrorType e) { return e == ErrorType::FaceDegenerate; }},
    {"Mesh contains %n face(s) with invalid vertex indices!\n", [](ErrorType e) { return e == ErrorType::FaceVertexIndexInvalid; }},
    {"Mesh contains %n face(s) with coincident vertices!\n", [](ErrorType e) { return e == ErrorType::FaceVerticesCoincident; }},
    {"Mesh contains %n isolated vertice(s)!\n", [](ErrorType e) { return e == ErrorType::MeshVertexIsolated; }},
    {"Mesh contains %n non-manifold vertice(s)!\n", [](ErrorType e) { return e == ErrorType::VertexNonManifold; }},
    {"Mesh contains %n non-manifold edge(s)!\n", [](ErrorType e) { return e == ErrorType::MeshEdgeNonManifold; }},
    {"Mesh contains %n non-planar face(s)!\n", [](ErrorType e) { return e == ErrorType::FaceNonPlanar; }},
    {"Mesh contains %n self-intersecting faces!\n", [](ErrorType e) { return e == ErrorType::FaceSelfIntersect; }},
    {"Mesh contains %n small face(s)!\n", [](ErrorType e) { return e == ErrorType::FaceSmall; }},
};

} // namespace

// ---- the form ---------------------------------------------------------------------------------------------

struct Sanitar::Form {
    // Plain pointers without ownership: Qt's parent links tie the widgets and layouts to the
    // widget given to Build, and they die with it.
    QGridLayout* gridLayout = nullptr;
    QPlainTextEdit* outputText = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QToolButton* clearButton = nullptr;
    QPushButton* targetNode = nullptr;
    QPushButton* validateButton = nullptr;
    QPushButton* repairMeshButton = nullptr;

    void Build(QWidget* w)
    {
        if (w->objectName().isEmpty())
            w->setObjectName("SanitarRollup");
        w->resize(149, 395);
        w->setWindowTitle(trForm("Form"));
        gridLayout = new QGridLayout(w);
        gridLayout->setObjectName("gridLayout");
        outputText = new QPlainTextEdit(w);
        outputText->setObjectName("outputText");
        outputText->setReadOnly(true);
        // Comes after setReadOnly, which sets the interaction flags itself and would overwrite
        // these.
        outputText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        gridLayout->addWidget(outputText, 0, 0, 1, 2);
        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName("horizontalLayout_2");
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        clearButton = new QToolButton(w);
        clearButton->setObjectName("clearButton");
        // Checkable, so a click leaves the button pressed; Clear releases it again. Repair does
        // the same for the repair button, while the pick button follows the pick mode through
        // EnterMode and ExitMode.
        clearButton->setCheckable(true);
        clearButton->setText(trForm("Clear"));
        horizontalLayout_2->addWidget(clearButton);
        gridLayout->addLayout(horizontalLayout_2, 1, 0);
        targetNode = new QPushButton(w);
        targetNode->setObjectName("targetNode");
        targetNode->setCheckable(true);
        targetNode->setText(trForm("Pick Node"));
        gridLayout->addWidget(targetNode, 2, 0, 1, 2);
        validateButton = new QPushButton(w);
        validateButton->setObjectName("validateButton");
        validateButton->setText(trForm("Validate"));
        gridLayout->addWidget(validateButton, 3, 0, 1, 2);
        repairMeshButton = new QPushButton(w);
        repairMeshButton->setObjectName("repairMeshButton");
        repairMeshButton->setCheckable(true);
        repairMeshButton->setText(trForm("Repair Mesh"));
        gridLayout->addWidget(repairMeshButton, 4, 0, 1, 2);
    }
};

// ---- node reference, pick mode, undo record, display ------------------------------------------------------

RefResult ValidatorNodeRefMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool)
{
    // Refreshes only the label and buttons, plus the text when no node is left; the validation
    // result stays until TimeChanged or SetTargetNode drops it.
    if (message == REFMSG_TARGET_DELETED || message == REFMSG_CHANGE)
        mOwner.RefreshTargetNodeButton();
    return REF_SUCCEED;
}

MeshNodePickItem& ThePickItem()
{
    static MeshNodePickItem item;
    return item;
}

// Accepts what can be converted to a triangle object, which is wider than what gets checked:
// ValidateTargetNode looks for an actual TriObject or PolyObject and reports anything else.
bool MeshNodePickItem::Filter(INode* node)
{
    if (!node)
        return false;
    const ObjectState& os = node->EvalWorldState(GetCOREInterface()->GetTime(), true);
    return os.obj && os.obj->CanConvertToType(triObjectClassID);
}

bool MeshNodePickItem::Pick(INode* node)
{
    if (!owner || !Filter(node))
        return false;
    const TimeValue now = GetCOREInterface()->GetTime();
    theHold.Begin();
    // The undo record must be made before SetTargetNode, because it reads the outgoing target from
    // TargetNode().
    theHold.Put(new ValidatePickRestore(*owner, owner->TargetNode(), node));
    owner->SetTargetNode(node);
    const wchar_t* name = GetString(6);
    theHold.Accept(name ? name : L"");
    // Runs after the hold is accepted, so the undo step covers the change of target and not the
    // validation.
    owner->ValidateTargetNode(now);
    GetCOREInterface()->ForceCompleteRedraw();
    return true;
}

void MeshNodePickItem::EnterMode()
{
    if (owner)
        owner->CheckPickButton(true);
}

void MeshNodePickItem::ExitMode()
{
    if (owner)
        owner->CheckPickButton(false);
}

// Undo and redo go through SetTargetNode, so they drop the validation result and do not validate
// again; the user has to press Validate before a repair is possible.
void ValidatePickRestore::Restore(int) { mOwner.SetTargetNode(mBefore); }
void ValidatePickRestore::Redo() { mOwner.SetTargetNode(mPicked); }

void MVDisplayCallback::Display(TimeValue t, ViewExp* vpt, int)
{
    INode* node = mOwner.TargetNode();
    if (!vpt || !vpt->IsAlive() || !node)
        return;
    GraphicsWindow* gw = vpt->getGW();
    const ValidationState& s = mOwner.mState;
    // The stored points are in the node's object space, so the node's transform at time t places
    // them in the scene.
    gw->setTransform(node->GetObjectTM(t));
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits(limits | GW_Z_BUFFER);
    // Each list in its colour; an empty list sets no colour, so empty lists leave no trace.
    if (!s.faceOutlines.empty())
        gw->setColor(1.0f, 0.0f, 0.0f);
    for (const std::vector<Point3>& outline : s.faceOutlines)
        gw->polyline(static_cast<int>(outline.size()), outline.data(), true);
    if (!s.edgeSegments.empty())
        gw->setColor(1.0f, 0.7f, 0.0f);
    for (const auto& [a, b] : s.edgeSegments) {
        // The two ends are copied because polyline needs its points side by side in one array.
        const Point3 pts[2] = {a, b};
        gw->polyline(2, pts, false);
    }
    if (!s.firstMarkers.empty())
        gw->setColor(1.0f, 1.0f, 0.0f);
    for (const Point3& p : s.firstMarkers)
        gw->marker(p, 5);
    if (!s.secondMarkers.empty())
        gw->setColor(0.7f, 0.7f, 0.0f);
    for (const Point3& p : s.secondMarkers)
        gw->marker(p, 5);
    // Puts back the limits found on entry, so the added depth-buffer flag does not affect what is
    // drawn afterwards.
    gw->setRndLimits(limits);
}

void MVDisplayCallback::GetViewportRect(TimeValue t, ViewExp* vpt, Rect* rect)
{
    if (!rect)
        return;
    if (!vpt || !vpt->IsAlive()) {
        rect->SetEmpty();
        return;
    }
    INode* node = mOwner.TargetNode();
    if (!node)
        return;
    const Box3& box = mOwner.DisplayBox();
    // Nothing to draw covers no pixel (an empty box's corners lie at the float range's ends).
    if (box.IsEmpty()) {
        rect->SetEmpty();
        return;
    }
    const Matrix3 tm = node->GetObjectTM(t);
    // The box's eight corners in world space (the corners of the box carried through the transform).
    Point3 corners[8];
    // The three low bits of i choose the maximum or minimum per axis: i = 5 (binary 101) gives
    // pmax.x, pmin.y, pmax.z.
    for (int i = 0; i < 8; ++i)
        corners[i] = Point3((i & 1) ? box.pmax.x : box.pmin.x, (i & 2) ? box.pmax.y : box.pmin.y,
                            (i & 4) ? box.pmax.z : box.pmin.z) * tm;
    GraphicsWindow* gw = vpt->getGW();
    // The corners already went through the node's transform, which must not be applied to them a
    // second time.
    gw->setTransform(Matrix3());
    rect->SetEmpty();
    // Starts with all 16 flag bits set; each corner's result is ANDed in, so a bit survives only
    // if all eight corners returned it. Results 1, 3 and 1 leave 1 and the rectangle is emptied,
    // while a single corner returning 0 clears everything and the rectangle is kept, grown by 8.
    DWORD common = 0xffff;
    for (const Point3& corner : corners) {
        IPoint2 screen;
        common &= gw->transPoint(corner, screen);
        *rect += screen;
    }
    if (common == 0)
        rect->EnlargeBy(8);
    else
        rect->SetEmpty();
}

// ---- the utility ------------------------------------------------------------------------------------------

Sanitar& Sanitar::Instance()
{
    static Sanitar* instance = nullptr;
    static std::once_flag once;
    // The object is built on the first call, even when several threads arrive together, and lives
    // until the program ends.
    std::call_once(once, [] {
        static Sanitar made;
        instance = &made;
    });
    return *instance;
}

Sanitar::Sanitar() = default;

Sanitar::~Sanitar()
{
    if (ThePickItem().owner == this)
        ThePickItem().owner = nullptr;
    mNodeRef.DeleteAllRefs();
}

INode* Sanitar::TargetNode() const { return static_cast<INode*>(mNodeRef.GetRef()); }

void Sanitar::CheckPickButton(bool on)
{
    // Pick mode can end after the panel is gone, so a missing form is a normal case here.
    if (mForm && mWidget)
        mForm->targetNode->setChecked(on);
}

void Sanitar::SetRepairEnabled(bool on)
{
    // mForm needs no test of its own: BeginEditParams sets it together with mWidget and
    // EndEditParams clears both.
    if (mWidget)
        mForm->repairMeshButton->setEnabled(on);
}

void Sanitar::BeginEditParams(IObjParam* ip, void* iu)
{
    mIp = ip;
    mIu = iu;
    mWidget = new QWidget;
    mForm = std::make_unique<Form>();
    mForm->Build(mWidget);
    // A reopened panel takes up the state of the last validation, which the instance has kept; the
    // label and report are restored the same way below.
    mForm->repairMeshButton->setEnabled(mValidated && !mRepairDisabled);
    // Qt drops these connections when the buttons are destroyed, so opening the panel again does
    // not connect a slot twice.
    QObject::connect(mForm->clearButton, &QToolButton::clicked, this, &Sanitar::Clear);
    QObject::connect(mForm->targetNode, &QPushButton::clicked, this, &Sanitar::PickNode);
    QObject::connect(mForm->validateButton, &QPushButton::clicked, this, &Sanitar::Validate);
    QObject::connect(mForm->repairMeshButton, &QPushButton::clicked, this, &Sanitar::Repair);
    RefreshTargetNodeButton();
    RefreshOutputText();
    const wchar_t* title = GetString(8);
    ip->AddRollupPage(mWidget, title ? title : L"", 0, 4000);
    ip->RegisterViewportDisplayCallback(false, &mDisplay);
    ip->RegisterTimeChangeCallback(this);
}

void Sanitar::EndEditParams(IObjParam* ip, void*)
{
    // Both callbacks registered in BeginEditParams go first, before the panel they work with is
    // taken down. The parameter ip is used throughout because mIp is cleared on the way.
    ip->UnRegisterTimeChangeCallback(this);
    ip->UnRegisterViewportDisplayCallback(false, &mDisplay);
    mIp = nullptr;
    mIu = nullptr;
    QWidget* w = mWidget;
    ip->DeleteRollupPage(w);
    // Cleared before the widget is deleted and pick mode ends, so that CheckPickButton, reached
    // through ExitMode, finds no panel rather than a dead one.
    mWidget = nullptr;
    mForm.reset();
    delete w;
    if (ip->GetPickMode() == &ThePickItem())
        ip->ClearPickMode();
}

void Sanitar::RefreshOutputText()
{
    if (!mWidget)
        return;
    QPlainTextEdit* box = mForm->outputText;
    box->clear();
    box->setPlainText(QString::fromWCharArray(mOutput.data(), mOutput.Length()));
    // Setting the whole text anew loses the scroll position; moving the cursor to the end keeps
    // the newest line in view.
    box->moveCursor(QTextCursor::End);
    // Paints at once instead of waiting for the event loop, so lines show up while a long
    // validation or repair is still running.
    box->repaint();
    mForm->clearButton->setEnabled(mOutput.Length() > 0);
}

void Sanitar::RefreshTargetNodeButton()
{
    const wchar_t* s7 = GetString(7);
    std::wstring label = s7 ? s7 : L"";
    INode* node = TargetNode();
    if (node) {
        label = node->GetName();
    } else if (mOutput.Length() > 0) {
        // mOutput is emptied before the refresh, which copies it into the text box.
        mOutput = WStr();
        RefreshOutputText();
    }
    if (mWidget) {
        mForm->targetNode->setText(QString::fromStdWString(label));
        mForm->validateButton->setEnabled(node != nullptr);
    }
}

void Sanitar::AppendLine(const std::wstring& text)
{
    mOutput += WStr(text);
    RefreshOutputText();
    // Counts the lines appended since the last Clear, separators included, and not the lines now
    // in the box; ValidateTargetNode uses it to decide on a separator.
    ++mLineCount;
}

void Sanitar::AppendHeader(int id, INode* node)
{
    WStr line;
    const wchar_t* format = GetString(id);
    // The string resource must take exactly one narrow UTF-8 string. The temporary that NameOf
    // returns lives until the end of this statement, long enough for printf.
    line.printf(format ? format : L"", NameOf(node).c_str());
    AppendLine(line.str());
}

void Sanitar::AppendTiming(int id, double seconds)
{
    WStr line;
    const wchar_t* format = GetString(id);
    // The string resource must take one double.
    line.printf(format ? format : L"", seconds);
    AppendLine(line.str());
}

// Forgets the result but keeps the target node and the report text, unlike SetTargetNode, which
// also clears the text when the node changes.
void Sanitar::ResetValidation()
{
    mState.Empty();
    mValidated = false;
    SetRepairEnabled(false);
}

// Joins the points of all four lists, in object space, on the first call and then returns the
// stored box until mDisplayBoxValid is cleared, as SetTargetNode does. With empty lists the box
// stays as constructed, the case GetViewportRect tests for.
const Box3& Sanitar::DisplayBox()
{
    if (!mDisplayBoxValid) {
        mDisplayBox = Box3();
        for (const std::vector<Point3>& outline : mState.faceOutlines)
            for (const Point3& p : outline)
                mDisplayBox += p;
        for (const auto& [a, b] : mState.edgeSegments) {
            mDisplayBox += a;
            mDisplayBox += b;
        }
        for (const Point3& p : mState.firstMarkers)
            mDisplayBox += p;
        for (const Point3& p : mState.secondMarkers)
            mDisplayBox += p;
        mDisplayBoxValid = true;
    }
    return mDisplayBox;
}

void Sanitar::SetTargetNode(INode* node)
{
    mDisplayBoxValid = false;
    // Compared before SetRef replaces the old node. Choosing the same node again keeps the report,
    // but its validation result is dropped all the same.
    if (node != TargetNode() && mOutput.Length() > 0) {
        mOutput = WStr();
        RefreshOutputText();
    }
    mState.Empty();
    mValidated = false;
    mRepairDisabled = false;
    SetRepairEnabled(false);
    mNodeRef.SetRef(node);
    // Must follow SetRef, since it reads the label and the button state from the new reference.
    RefreshTargetNodeButton();
}

void Sanitar::ValidateTargetNode(TimeValue t)
{
    mRepairDisabled = false;
    if (mWidget)
        mForm->repairMeshButton->setEnabled(mValidated);
    INode* node = TargetNode();
    if (!node)
        return;
    if (mLineCount != 0)
        AppendLine(L"-----\n");
    AppendHeader(18, node);
    ZendaSDK::PerformanceTools::Timer timer;
    timer.StartTimer();
    const ObjectState& os = node->EvalWorldState(t, true);
    if (!os.obj)
        return;
    Object* obj = os.obj;
    // Taken now and stored in mState at the end, it says for which times the findings hold.
    const Interval validity = obj->ObjectValidity(t);
    MeshValidationResultList records;
    if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        // A failed check only adds a line; the records gathered so far are still counted and the
        // remaining checks still run.
        if (!ValidateTriMesh(UtilityOptions(false), tri->mesh, records))
            AppendLine(trReport("Failed to validate mesh\n"));
        // Small and non-planar faces are looked for on polygons, so the triangles are first joined
        // into a polygon mesh. The work is done on a copy, which leaves the node's mesh as it is.
        auto copy = std::make_unique<MNMesh>();
        copy->AddTri(tri->mesh);
        copy->FillInMesh();
        copy->EliminateBadVerts(0, true);
        copy->MakePolyMesh(0, false);
        const std::size_t before = records.size();
        FindAndFlagSmallFaces(*copy, true, kSmallFaceRatio, kPlanarAngle, records);
        CheckPolyMeshNonPlanarFaces(*copy, kPlanarAngle, records);
        // The copy is kept only when the polygon checks added records: with 3 before and 5 after
        // it stays for RepairTargetNode, with 3 and 3 it is dropped, and repair then works on the
        // triangles alone.
        if (records.size() > before)
            mPolyCopy = std::move(copy);
        else
            mPolyCopy.reset();
    } else if (auto* poly = dynamic_cast<PolyObject*>(obj)) {
        if (!ValidatePolyMesh(UtilityOptions(true), poly->mm, records))
            AppendLine(trReport("Failed to validate mesh\n"));
    } else {
        AppendLine(trReport("Could not convert object into a TriObject or PolyObject\n"));
    }
    if (!records.empty())
        for (const ReportLine& line : kReportLines) {
            int n = 0;
            for (const MeshValidationResult& r : records)
                n += line.counts(r.errorType) ? 1 : 0;
            if (n > 0)
                AppendLine(trReport(line.text, n));
        }
    // Repair changes the node's own object, and with modifiers on top that is not the object
    // checked here, so repair is blocked until the stack is collapsed.
    if (HasModifiers(node)) {
        AppendLine(trReport("Mesh repair is disabled for modified objects. If you would like to repair the identified "
                            "defects, please collapse the modifier stack for the selected node.\n"));
        mRepairDisabled = true;
    }
    // The timer's value is divided by 1000 to give seconds: 1500 prints as 1.5. It covers
    // evaluating the node and writing the report as well as the checks.
    AppendTiming(11, timer.EndTimer() / 1000.0);
    // Set whether or not anything was found, so repair is also offered for a mesh without
    // findings.
    mValidated = true;
    if (mWidget) {
        mForm->repairMeshButton->setEnabled(!mRepairDisabled);
        mForm->outputText->verticalScrollBar()->setValue(mForm->outputText->verticalScrollBar()->maximum());
    }
    mState.Empty();
    // Node and validity are what RepairTargetNode compares before it changes anything; they are
    // written after Empty, which clears the previous state.
    mState.node = node;
    mState.validity = validity;
}

void Sanitar::RepairTargetNode(TimeValue t)
{
    INode* node = TargetNode();
    // Repairs only what was validated: the same node, at a time inside the stored validity. With
    // findings valid for times 0 to 10, a call at 12 does nothing.
    if (mRepairDisabled || !node || node != mState.node || !mState.validity.InInterval(t))
        return;
    AppendHeader(12, node);
    ZendaSDK::PerformanceTools::Timer timer;
    timer.StartTimer();
    // Without modifiers the node's own object is what evaluates: the repair changes it in place.
    Object* obj = OwnObject(node);
    if (!obj)
        return;
    bool success = true;
    // These records are not printed; the validation after a successful repair reports what is
    // left.
    MeshValidationResultList records;
    if (auto* poly = dynamic_cast<PolyObject*>(obj)) {
        if (!RepairPolyMesh(UtilityOptions(true), poly->mm, records)) {
            AppendLine(trReport("Failed to repair mesh\n"));
            success = false;
        }
    } else if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        // The polygon repair has to come first, because OutToTri writes its result over the
        // triangle mesh and would undo a triangle repair made before it. The copy is then dropped
        // so that it cannot overwrite the mesh again later.
        if (mPolyCopy) {
            FindAndFlagSmallFaces(*mPolyCopy, false, kSmallFaceRatio, kPlanarAngle, records);
            MakePolyMeshFacesPlanar(*mPolyCopy, kPlanarAngle, records);
            mPolyCopy->OutToTri(tri->mesh);
            mPolyCopy.reset();
        }
        if (!RepairTriMesh(UtilityOptions(false), tri->mesh, records)) {
            AppendLine(trReport("Failed to repair mesh\n"));
            success = false;
        }
    } else {
        AppendLine(trReport("Could not convert object into a TriObject or PolyObject\n"));
        success = false;
    }
    AppendTiming(10, timer.EndTimer() / 1000.0);
    if (success) {
        // Dependents are told of the change before the node is validated, since validation
        // evaluates it again.
        obj->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        GetCOREInterface()->ForceCompleteRedraw();
        ValidateTargetNode(t);
    }
}

void Sanitar::TimeChanged(TimeValue t)
{
    INode* node = TargetNode();
    // After a reset mValidated is false, so moving on through time prints the message below once
    // and not at each step.
    if (!mWidget || !node || !mValidated)
        return;
    const ObjectState& os = node->EvalWorldState(t, true);
    if (os.obj) {
        const Interval now = os.obj->ObjectValidity(t);
        const Interval& stored = mState.validity;
        // Keeps the result while the two intervals overlap, that is, when an end of one lies in
        // the other. Stored 5 to 20 and now 0 to 10 overlap, as 10 lies in the stored one; now 0
        // to 4 does not, and the result is reset. An empty interval on either side, or no object,
        // also counts as changed.
        if (!ValidationState::IsEmptyValidity(now) && !ValidationState::IsEmptyValidity(stored) &&
            (now.InInterval(stored.Start()) || now.InInterval(stored.End()) || stored.InInterval(now.Start()) ||
             stored.InInterval(now.End())))
            return;
    }
    ResetValidation();
    GetCOREInterface()->ForceCompleteRedraw();
    AppendLine(trReport("*** Mesh has changed ***\n"));
}

void Sanitar::Clear()
{
    mOutput = WStr();
    RefreshOutputText();
    mLineCount = 0;
    // Without this flag TimeChanged does nothing until the next validation. The target node stays
    // chosen.
    mValidated = false;
    mRepairDisabled = false;
    if (mWidget) {
        mForm->clearButton->setChecked(false);
        mForm->repairMeshButton->setEnabled(false);
    }
}

void Sanitar::PickNode()
{
    Interface* ip = GetCOREInterface();
    // A click while a standard pick mode is active ends it and returns to object selection, so the
    // button works as a toggle.
    if (CommandMode* mode = ip->GetCommandMode(); mode && mode->ID() == CID_STDPICK) {
        ip->SetStdCommandMode(CID_OBJSELECT);
        return;
    }
    // Set before the mode starts, because EnterMode and Pick reach the utility through owner.
    ThePickItem().owner = this;
    ip->SetPickMode(&ThePickItem());
}

void Sanitar::Validate() { ValidateTargetNode(GetCOREInterface()->GetTime()); }

void Sanitar::Repair()
{
    RepairTargetNode(GetCOREInterface()->GetTime());
    // The click left the button checked; it is released even when RepairTargetNode returned
    // without doing anything.
    if (mWidget)
        mForm->repairMeshButton->setChecked(false);
}

// ---- class descriptor -------------------------------------------------------------------------------------

void* SanitarClassDesc::Create(bool) { return static_cast<UtilityObj*>(&Sanitar::Instance()); }
const wchar_t* SanitarClassDesc::ClassName() { return GetString(3); }
const wchar_t* SanitarClassDesc::Category() { return GetString(2); }
void* SanitarClassDesc::HInstance() { return ModuleInstance(); }
