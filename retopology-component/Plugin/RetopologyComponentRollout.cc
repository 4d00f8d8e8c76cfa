/*
 * Builds the modifier's Qt panel and keeps its controls in step with the parameter block. The
 * constructor creates the widgets through Form::setup, fills the two combo boxes and connects the
 * Compute and Reset buttons, whose slots do nothing until SetOwner has supplied a component.
 * SetOwner then adjusts the spin box ranges, binds the block and calls UpdateControls, which reads
 * the block at the current time and decides what is shown and enabled. Object names tie the parts
 * together: tooltips and parameter ranges both find their widget by name. The operations
 * themselves run in the owning component, to which the slots forward.
 */
#include "RetopologyComponentRollout.h"

#include "RetopologyComponent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Translation context for the panel's texts. A translation is found only under this exact string,
// and QCoreApplication::translate returns the source text when there is none, so a mismatch shows
// up as untranslated text and not as an error.
const char* const kContext = "RetopologyComponentRollout";
QString Tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// Tooltips by object name.
const std::map<std::string, const char*>& Tooltips()
{
    // Built on the first call and kept afterwards. The values stay untranslated here; setup passes
    // each one through Tr when it applies it, so the language in force at that moment counts.
    static const std::map<std::string, const char*> tips = {
        {"resetMesh", "Reset the retopologized mesh to be identical to the input mesh."},
        {"computeRetopology", "Generate the retopologized mesh based upon the present parameter selections."},
        {"engineType", "Set the retopology algorithm to employ."},
        {"numFacesTarget", "Desired number of faces for the retopologized mesh."},
        {"doAutomatedRemesh", "Enable or disable automated remeshing of the input mesh. When enabled, the remeshed "
                              "mesh will be retopologized, rather than the input mesh."},
        {"xSymmetry", "Select or deselect the x-normal midplane as a plane of enforced symmetry on the output mesh."},
        {"ySymmetry", "Select or deselect the y-normal midplane as a plane of enforced symmetry on the output mesh."},
        {"zSymmetry", "Select or deselect the z-normal midplane as a plane of enforced symmetry on the output mesh."},
        {"verrixQuadTolerance", "The highest acceptable margin of error from the Face Count vs the actual "
                                "retopologized mesh. Lower values increase computation time."},
        {"verrixSubdivisionFactor",
         "The ratio of surface points skipped vs sampled by retopologization.  Skipping many points (ratio greater "
         "than 1) can decrease calculation time but will greatly diminish the level of detail."},
        {"verrixRegularize", "The overall face uniformity of the retopologized mesh.  Higher values result in fewer "
                             "singularities (vertices without 4 connected edges) at the expense of smoothing over "
                             "fine details. "},
        {"verrixAnisotropy", "Adaptivity to the curvature of the original surface.  Lower values cause faces to "
                             "stretch less and \u201csquare up\u201d at the expense of rounding out tight curves.  "},
        {"verrixAdaptivity", "The size and shape of the retopologized faces.  Lower values result in more uniformly "
                             "sized faces at the expense of rounding out tight curves."},
        {"verrixDoWriteJournalFile",
         "Enable or disable writing of a journal file containing mesh and Verrix parameter data."},
        {"velundUseSharpEdges", "Enable or disable Velund's internal algorithm for hard edge detection."},
        {"velundAlignToBoundaries",
         "When checked, the algorithm attempts to preserve the boundary geometry of the input mesh."},
        {"ostaraAlignToBoundaries",
         "When checked, the algorithm attempts to preserve the boundary geometry of the input mesh."},
        {"velundUseAdaptive", "When checked, a non-uniform local spatial step is employed to improve geometric "
                              "fidelity at a given target face count."},
        {"ostaraDoPureQuadMesh", "When checked, Ostara is forced to generate a pure quad mesh, rather "
                                      "than a quad-dominant mesh."},
        {"ostaraUseExtrinsicSmoothness", "Toggle between extrinsic and intrinsic smoothness metrics."},
        {"ostaraUseSharpCreases", "Enable or disable Ostara's internal algorithm for hard edge detection, "
                                       "based upon the specified edge angle."},
        {"ostaraSharpCreasesAngle", "Set the angle above which hard edges will be detected."},
        {"hardEdgeSpecifiedAngle", "Set the angle above which hard edges will be detected."},
        {"ostaraSmoothingIterations", "Number of smoothing iterations to apply to the output mesh."},
        {"voxelSize", "The voxel resolution used to arrive at the final mesh.  Smaller voxels result in a more "
                      "detailed result at the expense of slower computation time and more RAM usage"},
        {"hardEdgesFromSmoothingGroups",
         "Enable or disable the use of hard edges based upon adjacent face smoothing groups."},
        {"hardEdgesFromMaterialID", "Enable or disable the use of hard edges based upon adjacent face material IDs."},
        {"hardEdgesFromUVSeams", "Enable or disable the use of hard edges based upon UV seams in the specified map."},
        {"hardEdgeMapChannel", "Set the map channel index from which UV seams are to be taken."},
        {"hardEdgesFromBooleanSeams",
         "Enable or disable the use of hard edges based upon seams of an underlying Boolean object."},
        {"hardEdgesFromSpecifiedNormals", "Enable or disable the use of hard edges based upon discontinuities in "
                                          "specified vertex normals between adjacent faces."},
        {"hardEdgesFromSelection",
         "Enable or disable the use of hard edges based upon the edge selection on the input mesh."},
        {"hardEdgesFromSpecifiedAngle", "Enable or disable the use of hard edges based upon the specified angle "
                                        "tolerance between adjacent face normals."},
        {"transferVertexColors", "Transfer alpha, shading, and standard vertex colors"},
        {"useCurves", "Enable or disable use of manually-defined constraint curves."},
        {"outputMeshType", "Select the mesh to pass up the modifier stack."},
        {"displayCurves", "Enable or disable display of manually-defined constraint curves."},
        {"displaySingularities", "Enable or disable display of singular vertices."},
    };
    return tips;
}

} // namespace

// Pointers to the controls that setup and later code need directly. Other controls, such as
// numFacesTarget, have no member and can be reached only by object name. The widgets are children
// of the panel or of its groups, so Qt's parent-child ownership deletes them; deleting a Form
// frees just this record. The pointers are null until setup has run.
struct RetopologyComponentRollout::Form {
    QGridLayout* gridLayout = nullptr;
    QComboBox* engineType = nullptr;
    QGroupBox* targetSizeGroup = nullptr;
    QToolButton* computeRetopology = nullptr;
    QToolButton* resetMesh = nullptr;
    QProgressBar* retopologyProgress = nullptr;
    QGroupBox* useSymmetry = nullptr;
    QGroupBox* verrixGroup = nullptr;
    QGroupBox* velundGroup = nullptr;
    QGroupBox* ostaraGroup = nullptr;
    QGroupBox* velundGroup_2 = nullptr;
    QGroupBox* useHardEdges = nullptr;
    QGroupBox* outputGroup = nullptr;
    QComboBox* outputMeshType = nullptr;
    QLabel* symmetryAxisLabel = nullptr;
    QToolButton* xSymmetry = nullptr;
    QToolButton* ySymmetry = nullptr;
    QToolButton* zSymmetry = nullptr;
    QLabel* ostaraSharpCreasesAngleLabel = nullptr;
    ZendaSDK::QzendaDoubleSpinBox* ostaraSharpCreasesAngle = nullptr;
    QCheckBox* doAutomatedRemesh = nullptr;
    QCheckBox* verrixDoWriteJournalFile = nullptr;
    QCheckBox* useCurves = nullptr;
    QCheckBox* displayCurves = nullptr;
    QCheckBox* displaySingularities = nullptr;
    // The controls the Auto Edge switch enables.
    std::vector<QWidget*> autoEdgeControls;

    void setup(QWidget* panel);
};

namespace {

// A checkable group gets Qt's own check box in its title, and Qt disables the group's children
// while that box is unchecked. UpdateControls additionally sets the enabled state of individual
// children from the parameter block.
QGroupBox* Group(QWidget* parent, const char* name, const char* title, bool checkable = false)
{
    auto* g = new QGroupBox(parent);
    g->setObjectName(name);
    g->setTitle(Tr(title));
    g->setFlat(true);
    g->setMinimumSize(0, 0);
    g->setCheckable(checkable);
    return g;
}

// Giving the widget to the QGridLayout constructor installs the layout on it at once. A widget can
// hold one such layout, so call this once per parent.
QGridLayout* Grid(QWidget* parent, const char* name)
{
    auto* l = new QGridLayout(parent);
    l->setObjectName(name);
    l->setContentsMargins(3, 3, 3, 3);
    return l;
}

QLabel* Label(QWidget* parent, const char* name, const char* text)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setText(Tr(text));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// The object name doubles as the lookup key for the tooltip, so renaming a control without its
// entry in Tooltips loses the tip silently.
QCheckBox* Check(QWidget* parent, const char* name, const char* text)
{
    auto* c = new QCheckBox(parent);
    c->setObjectName(name);
    c->setText(Tr(text));
    return c;
}

// Sets no range: SetOwner later applies the one declared by the parameter whose int_name equals
// this object name, if it declares one.
ZendaSDK::QzendaSpinBox* Spin(QWidget* parent, const char* name)
{
    auto* s = new ZendaSDK::QzendaSpinBox(parent);
    s->setObjectName(name);
    return s;
}

// The maximum goes in before the value because a Qt spin box clamps setValue to the range it has
// at that moment. With the order reversed, a value above the default maximum would be cut and
// would stay cut after the maximum was raised.
ZendaSDK::QzendaDoubleSpinBox* DoubleSpin(QWidget* parent, const char* name, double maximum, double value)
{
    auto* s = new ZendaSDK::QzendaDoubleSpinBox(parent);
    s->setObjectName(name);
    s->setMaximum(maximum);
    s->setValue(value);
    return s;
}

// Checkable buttons hold an on/off state, as the three axis buttons do; Compute and Reset pass
// false and merely report clicks.
QToolButton* Tool(QWidget* parent, const char* name, const char* text, bool checkable)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(Tr(text));
    b->setCheckable(checkable);
    return b;
}

} // namespace

// Lays the panel out as one two-column grid, rows 0 to 10, in which each group spans both columns
// and has a grid of its own. Engine-specific groups are all created here, each in its own row;
// UpdateControls later shows the ones that fit the chosen engine, so switching engines never
// creates or destroys a group.
void RetopologyComponentRollout::Form::setup(QWidget* panel)
{
    panel->setObjectName("RetopologyComponentRollout");
    panel->resize(193, 882);
    QFont f = panel->font();
    f.setFamily("MS Shell Dlg 2");
    panel->setFont(f);
    panel->setWindowTitle(Tr("Form"));

    gridLayout = Grid(panel, "gridLayout");
    engineType = new QComboBox(panel);
    engineType->setObjectName("engineType");
    gridLayout->addWidget(engineType, 0, 0, 1, 2);

    targetSizeGroup = Group(panel, "targetSizeGroup", "Target Size");
    QGridLayout* target = Grid(targetSizeGroup, "gridLayoutTargetSize");
    target->addWidget(Label(targetSizeGroup, "numFacesTargetLabel", "Face Count"), 0, 0);
    target->addWidget(Spin(targetSizeGroup, "numFacesTarget"), 0, 1);
    doAutomatedRemesh = Check(targetSizeGroup, "doAutomatedRemesh", "Preprocess Mesh");
    target->addWidget(doAutomatedRemesh, 1, 0, 1, 2);
    gridLayout->addWidget(targetSizeGroup, 1, 0, 1, 2);

    computeRetopology = Tool(panel, "computeRetopology", "Compute", false);
    resetMesh = Tool(panel, "resetMesh", "Reset", false);
    gridLayout->addWidget(computeRetopology, 2, 0, 1, 1);
    gridLayout->addWidget(resetMesh, 2, 1, 1, 1);

    retopologyProgress = new QProgressBar(panel);
    retopologyProgress->setObjectName("retopologyProgress");
    retopologyProgress->setValue(0);
    retopologyProgress->setTextVisible(false);
    gridLayout->addWidget(retopologyProgress, 3, 0, 1, 2);

    useSymmetry = Group(panel, "useSymmetry", "Symmetry", true);
    QGridLayout* symmetry = Grid(useSymmetry, "gridLayoutSymmetry");
    symmetryAxisLabel = Label(useSymmetry, "symmetryAxisLabel", "Axis");
    symmetry->addWidget(symmetryAxisLabel, 0, 0);
    xSymmetry = Tool(useSymmetry, "xSymmetry", "X", true);
    ySymmetry = Tool(useSymmetry, "ySymmetry", "Y", true);
    zSymmetry = Tool(useSymmetry, "zSymmetry", "Z", true);
    symmetry->addWidget(xSymmetry, 0, 1);
    symmetry->addWidget(ySymmetry, 0, 2);
    symmetry->addWidget(zSymmetry, 0, 3);
    gridLayout->addWidget(useSymmetry, 4, 0, 1, 2);

    verrixGroup = Group(panel, "verrixGroup", "Verrix Settings");
    QGridLayout* verrix = Grid(verrixGroup, "gridLayoutVerrix");
    verrix->setColumnStretch(0, 1);
    verrix->setColumnStretch(1, 2);
    verrix->addWidget(Label(verrixGroup, "verrixQuadToleranceLabel", "Quad Tolerance "), 0, 0);
    auto* tolerance = Spin(verrixGroup, "verrixQuadTolerance");
    tolerance->setMaximum(100);
    tolerance->setValue(10);
    // The suffix is display text: the box shows 10% while its value remains the integer 10, not
    // 0.1.
    tolerance->setSuffix("%");
    verrix->addWidget(tolerance, 0, 1);
    verrix->addWidget(Label(verrixGroup, "verrixSubdivisionFactorLabel", "Subdivision"), 1, 0);
    verrix->addWidget(Spin(verrixGroup, "verrixSubdivisionFactor"), 1, 1);
    verrix->addWidget(Label(verrixGroup, "verrixRegularizeLabel", "Regularize"), 2, 0);
    verrix->addWidget(DoubleSpin(verrixGroup, "verrixRegularize", 1, 0), 2, 1);
    verrix->addWidget(Label(verrixGroup, "verrixAnisotropyLabel", "Anisotropy"), 3, 0);
    verrix->addWidget(DoubleSpin(verrixGroup, "verrixAnisotropy", 1, 0.5), 3, 1);
    verrix->addWidget(Label(verrixGroup, "verrixAdaptivityLabel", "Adaptivity"), 4, 0);
    verrix->addWidget(DoubleSpin(verrixGroup, "verrixAdaptivity", 1, 0.5), 4, 1);
    verrixDoWriteJournalFile = Check(verrixGroup, "verrixDoWriteJournalFile", "Write Journal File");
    verrix->addWidget(verrixDoWriteJournalFile, 5, 0, 1, 2);
    gridLayout->addWidget(verrixGroup, 5, 0, 1, 2);

    velundGroup = Group(panel, "velundGroup", "Velund Settings");
    QGridLayout* velund = Grid(velundGroup, "gridLayoutVelund");
    velund->addWidget(Check(velundGroup, "velundUseSharpEdges", "Sharp Edges"), 0, 0, 1, 2);
    velund->addWidget(Check(velundGroup, "velundAlignToBoundaries", "Align to Boundaries"), 1, 0, 1, 2);
    velund->addWidget(Check(velundGroup, "velundUseAdaptive", "Adaptive"), 2, 0, 1, 2);
    gridLayout->addWidget(velundGroup, 6, 0, 1, 2);

    ostaraGroup = Group(panel, "ostaraGroup", "Ostara Settings");
    QGridLayout* ostaraGrid = Grid(ostaraGroup, "gridLayoutOstara");
    ostaraGrid->addWidget(Check(ostaraGroup, "ostaraDoPureQuadMesh", "Pure Quad Mesh"), 0, 0, 1, 2);
    ostaraGrid->addWidget(Check(ostaraGroup, "ostaraUseExtrinsicSmoothness", "Extrinsic"), 1, 0, 1, 2);
    ostaraGrid->addWidget(Check(ostaraGroup, "ostaraAlignToBoundaries", "Align to Boundaries"), 2, 0, 1, 2);
    ostaraGrid->addWidget(Check(ostaraGroup, "ostaraUseSharpCreases", "Sharp Edges by Angle"), 3, 0, 1, 2);
    ostaraSharpCreasesAngleLabel = Label(ostaraGroup, "ostaraSharpCreasesAngleLabel", "Angle");
    ostaraGrid->addWidget(ostaraSharpCreasesAngleLabel, 4, 0);
    ostaraSharpCreasesAngle = DoubleSpin(ostaraGroup, "ostaraSharpCreasesAngle", 180, 30);
    ostaraSharpCreasesAngle->setSuffix(QString::fromUtf8("\u00b0"));
    ostaraGrid->addWidget(ostaraSharpCreasesAngle, 4, 1);
    ostaraGrid->addWidget(Label(ostaraGroup, "ostaraSmoothingIterationsLabel", "Smoothing"), 5, 0);
    ostaraGrid->addWidget(Spin(ostaraGroup, "ostaraSmoothingIterations"), 5, 1);
    gridLayout->addWidget(ostaraGroup, 7, 0, 1, 2);

    // Despite its name this group belongs to engine 5, OpenVDB, and not to Velund. UpdateControls
    // shows it in place of the target size group.
    velundGroup_2 = Group(panel, "velundGroup_2", "Open VDB Settings");
    QGridLayout* vdb = Grid(velundGroup_2, "gridLayoutVelund_2");
    vdb->setColumnStretch(0, 1);
    vdb->setColumnStretch(1, 2);
    vdb->addWidget(Label(velundGroup_2, "voxelsizeL", "Voxel Size"), 0, 0);
    auto* voxel = DoubleSpin(velundGroup_2, "voxelSize", 1, 0.5);
    // A QDoubleSpinBox rounds both values and range limits to its number of decimals. With the
    // usual two, 0.125 could not be held and a lower limit of 0.001 would become 0; three decimals
    // keep both. It therefore has to be set before SetOwner applies the declared range.
    voxel->setDecimals(3);
    vdb->addWidget(voxel, 0, 1);
    gridLayout->addWidget(velundGroup_2, 8, 0, 1, 2);

    useHardEdges = Group(panel, "useHardEdges", "Auto Edge", true);
    QGridLayout* edges = Grid(useHardEdges, "gridLayoutAutoEdge");
    // Places a control and also records it in autoEdgeControls, the list that UpdateControls
    // enables or disables according to kUseHardEdges. A new control that should follow the Auto
    // Edge switch must be added through this lambda.
    auto add = [&](QWidget* w, int row, int col, int rs, int cs) {
        edges->addWidget(w, row, col, rs, cs);
        autoEdgeControls.push_back(w);
    };
    add(Check(useHardEdges, "hardEdgesFromSmoothingGroups", "Smoothing Groups"), 0, 0, 1, 2);
    add(Check(useHardEdges, "hardEdgesFromMaterialID", "Material IDs"), 1, 0, 1, 2);
    add(Check(useHardEdges, "hardEdgesFromUVSeams", "UV Channel"), 2, 0, 1, 1);
    add(Spin(useHardEdges, "hardEdgeMapChannel"), 2, 1, 1, 1);
    add(Check(useHardEdges, "hardEdgesFromBooleanSeams", "Boolean Seams"), 3, 0, 1, 2);
    add(Check(useHardEdges, "hardEdgesFromSpecifiedNormals", "Specified Normals"), 4, 0, 1, 2);
    add(Check(useHardEdges, "hardEdgesFromSelection", "Selected Edges"), 5, 0, 1, 2);
    add(Check(useHardEdges, "hardEdgesFromSpecifiedAngle", "By Angle"), 6, 0, 1, 1);
    auto* angle = DoubleSpin(useHardEdges, "hardEdgeSpecifiedAngle", 180, 30);
    angle->setSuffix(QString::fromUtf8("\u00b0"));
    add(angle, 6, 1, 1, 1);
    // Placed directly on the grid and not through add, so it is absent from autoEdgeControls and
    // the loop in UpdateControls leaves its enabled state alone.
    edges->addWidget(Check(useHardEdges, "transferVertexColors", "Transfer Vertex Colors"), 7, 0, 1, 2);
    useCurves = Check(useHardEdges, "useCurves", "Curves");
    add(useCurves, 8, 0, 1, 2);
    gridLayout->addWidget(useHardEdges, 9, 0, 1, 2);

    outputGroup = Group(panel, "outputGroup", "Output");
    QGridLayout* output = Grid(outputGroup, "gridLayoutOutput");
    outputMeshType = new QComboBox(outputGroup);
    outputMeshType->setObjectName("outputMeshType");
    output->addWidget(outputMeshType, 0, 0, 1, 2);
    displayCurves = Check(outputGroup, "displayCurves", "Curves");
    displaySingularities = Check(outputGroup, "displaySingularities", "Singularities");
    output->addWidget(displayCurves, 1, 0);
    output->addWidget(displaySingularities, 1, 1);
    gridLayout->addWidget(outputGroup, 10, 0, 1, 2);

    // Has to come last, since findChild sees only widgets that already exist. The search is
    // recursive, so it also reaches controls inside the groups, and a name with no widget is
    // skipped.
    for (const auto& [name, tip] : Tooltips())
        if (QWidget* w = panel->findChild<QWidget*>(QString::fromStdString(name)))
            w->setToolTip(Tr(tip));
}

// Leaves a complete but unattached panel: mOwner is still to be supplied by SetOwner, and the
// combo boxes must be filled before that because UpdateControls counts and removes items.
RetopologyComponentRollout::RetopologyComponentRollout() : mForm(new Form)
{
    mForm->setup(this);
    Form& form = *mForm;
    form.engineType->clear();
    // The second argument is the engine number that UpdateControls tests, and it differs from the
    // position in the list: position 1 is Velund with number 2, while number 1 is Ostara at
    // position 2. Code that needs the engine must use the number, never the combo's index.
    form.engineType->addItem(Tr("Verrix"), 0);
    form.engineType->addItem(Tr("Velund"), 2);
    form.engineType->addItem(Tr("Ostara"), 1);
    form.engineType->addItem(Tr("PreProcess"), 4);
    form.engineType->addItem(Tr("OpenVDB"), 5);
    form.outputMeshType->clear();
    // Here number and position agree, 0 to 2. UpdateControls depends on that when it removes, adds
    // and selects entries by index, so a new entry must not be inserted before these.
    form.outputMeshType->addItem(Tr("Original Mesh"), 0);
    form.outputMeshType->addItem(Tr("Remeshed Mesh"), 1);
    form.outputMeshType->addItem(Tr("Retopology Mesh"), 2);
    connect(form.computeRetopology, &QToolButton::clicked, this, &RetopologyComponentRollout::ComputeRetopology);
    connect(form.resetMesh, &QToolButton::clicked, this, &RetopologyComponentRollout::ResetMesh);
    // UpdateControls hides the same five again, but it returns early without an owner or a block,
    // so they must be hidden here too. Hiding useSymmetry takes the axis label and buttons inside
    // it out of view as well.
    for (QWidget* w : {static_cast<QWidget*>(form.useSymmetry), static_cast<QWidget*>(form.useCurves),
                       static_cast<QWidget*>(form.displayCurves), static_cast<QWidget*>(form.displaySingularities),
                       static_cast<QWidget*>(form.verrixDoWriteJournalFile)})
        w->hide();
}

// Clears the owner's back pointer so that it does not dangle, but only if it still points here: a
// newer panel may have registered itself in the meantime. The owner is dereferenced, so it must
// still be alive or have been detached with SetOwner(nullptr, ...) beforehand.
RetopologyComponentRollout::~RetopologyComponentRollout()
{
    if (mOwner && mOwner->GetRollout() == this)
        mOwner->SetRollout(nullptr);
    delete mForm;
}

// Attaches the panel to a component, or detaches it when owner is null. It sets one direction of
// the link only; the owner's rollout pointer has to be set separately through SetRollout.
void RetopologyComponentRollout::SetOwner(RetopologyComponent* owner, IParamBlock2* pb)
{
    mOwner = owner;
    if (pb) {
        // Each spin box takes its parameter's declared range, so the form's own ranges cannot cut a value.
        ParamBlockDesc2* desc = pb->GetDesc();
        // Walks the declared parameters rather than the widgets, so a new ranged parameter needs
        // no code here as long as its spin box carries the parameter's int_name.
        for (int i = 0; i < desc->Count(); ++i) {
            const ParamDef& def = desc->Def(i);
            if (!def.has_range)
                continue;
            // May find nothing, or a control that is no spin box; both casts then give null and
            // the parameter is passed over. The widget's type picks the .f or .i limits, so a
            // float parameter must sit on a double spin box and an integer one on a plain spin
            // box.
            QWidget* w = findChild<QWidget*>(QString::fromStdWString(def.int_name));
            if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
                d->setRange(def.range_low.f, def.range_high.f);
            else if (auto* s = qobject_cast<QSpinBox*>(w))
                s->setRange(def.range_low.i, def.range_high.i);
        }
    }
    // Without an owner the block is dropped as well, whatever pb holds, and the UpdateControls
    // call that follows returns at once.
    SetParamBlock(owner, owner ? pb : nullptr);
    UpdateControls();
}

void RetopologyComponentRollout::SetProgress(int percentage)
{
    // QProgressBar ignores a value outside its range, here the default 0 to 100. Unclamped, 120
    // would leave the bar where it stood; clamped, it shows 100.
    mForm->retopologyProgress->setValue(std::clamp(percentage, 0, 100));
}

void RetopologyComponentRollout::ComputeRetopology()
{
    // The returned flag is dropped here; the component keeps it and gives it out through
    // LastResult.
    if (mOwner)
        mOwner->ComputeRetopology();
}

void RetopologyComponentRollout::ResetMesh()
{
    if (mOwner)
        mOwner->ResetMesh();
}

// Called by UpdateControls when the user comes back to the PreProcess engine, so that the last
// retopology result becomes the remeshed level. The component decides whether there is a result
// fit to copy.
void RetopologyComponentRollout::RetopoToRemesh()
{
    if (mOwner)
        mOwner->RetopoToRemesh();
}

// Brings the whole panel in line with the parameter block; calling it repeatedly with the same
// values is expected. Changing a combo box index emits signals that can lead back here, and
// mUpdating turns such nested calls into no-ops.
void RetopologyComponentRollout::UpdateControls()
{
    if (!mOwner || mUpdating)
        return;
    IParamBlock2* pb = mOwner->GetParamBlock(0);
    if (!pb)
        return;
    // From here to the end there is no return. An early exit added in between would have to clear
    // the flag first, or the panel would never update again.
    mUpdating = true;
    Form& form = *mForm;
    const TimeValue t = GetCOREInterface()->GetTime();

    // 1-2. Symmetry and Auto Edge switches.
    const bool symmetry = pb->GetInt(kUseSymmetry, t) != 0;
    for (QWidget* w : {static_cast<QWidget*>(form.symmetryAxisLabel), static_cast<QWidget*>(form.xSymmetry),
                       static_cast<QWidget*>(form.ySymmetry), static_cast<QWidget*>(form.zSymmetry)})
        w->setEnabled(symmetry);
    const bool hardEdges = pb->GetInt(kUseHardEdges, t) != 0;
    for (QWidget* w : form.autoEdgeControls)
        w->setEnabled(hardEdges);

    // 3. The engine.
    const int e = pb->GetInt(kEngineType, t);
    // Engine numbers are those given to the combo box: 0 Verrix, 1 Ostara, 2 Velund, 4 PreProcess,
    // 5 OpenVDB. OpenVDB is driven by voxel size, so the face count group gives way to the voxel
    // group.
    form.targetSizeGroup->setVisible(e != 5);
    form.velundGroup_2->setVisible(e == 5);
    // Engines 4 and 5 offer no retopology mesh as output. The item count shows whether the entry
    // is present, so repeated calls neither remove a second item nor add a duplicate: going from
    // engine 0 to 4 takes the count from 3 to 2, and another call with 4 matches neither branch.
    if ((e == 4 || e == 5) && form.outputMeshType->count() == 3) {
        form.outputMeshType->removeItem(2);
    } else if (e != 4 && e != 5 && form.outputMeshType->count() == 2) {
        form.outputMeshType->addItem(Tr("Retopology Mesh"), 2);
        // Leaving 4 or 5 selects the retopology mesh, whatever output was selected before.
        form.outputMeshType->setCurrentIndex(2);
    }
    // For engine 5 this marks the box visible, yet it stays out of view because its parent,
    // targetSizeGroup, was hidden above.
    form.doAutomatedRemesh->setVisible(e != 4);
    form.useHardEdges->setVisible(e == 0 || e == 4);
    form.verrixGroup->setVisible(e == 0);
    form.ostaraGroup->setVisible(e == 1);
    form.velundGroup->setVisible(e == 2);
    // For other engines the enabled state is left as it was, which does not show because the
    // Ostara group is hidden.
    if (e == 1) {
        const bool creases = pb->GetInt(kOstaraUseSharpCreases, t) != 0;
        form.ostaraSharpCreasesAngleLabel->setEnabled(creases);
        form.ostaraSharpCreasesAngle->setEnabled(creases);
    }
    // Tracks a round trip away from PreProcess and back. Starting at state 0, calls with engines
    // 4, 0, 4 move it 0 to 1, 1 to 2 and 2 to 0, and that last step alone copies the result.
    // Further calls with 4 in state 1, or with another engine in state 2, change nothing, so
    // unrelated parameter edits do not trigger a copy.
    if (e == 4) {
        if (mPreprocessSwitchState == 0) {
            mPreprocessSwitchState = 1;
        } else if (mPreprocessSwitchState == 2) {
            mPreprocessSwitchState = 0;
            // QComboBox signals a change only when the index really differs. Passing through 0
            // makes the step to 1 a real change even if 1 was already selected, and leaves the
            // output on the remeshed mesh, the level RetopoToRemesh fills.
            form.outputMeshType->setCurrentIndex(0);
            form.outputMeshType->setCurrentIndex(1);
            RetopoToRemesh();
        }
    } else if (mPreprocessSwitchState == 1) {
        mPreprocessSwitchState = 2;
    }

    // 4-5. Progress back to 0; the controls that are never shown.
    form.retopologyProgress->setValue(0);
    for (QWidget* w : {static_cast<QWidget*>(form.useSymmetry), static_cast<QWidget*>(form.useCurves),
                       static_cast<QWidget*>(form.displayCurves), static_cast<QWidget*>(form.displaySingularities),
                       static_cast<QWidget*>(form.verrixDoWriteJournalFile)})
        w->hide();
    mUpdating = false;
}
