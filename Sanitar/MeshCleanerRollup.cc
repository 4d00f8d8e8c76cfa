/*
 * Builds the cleaner's panel in code and keeps its counts and repair button in step with a
 * parameter block. The constructor makes the widgets once, Attach supplies the modifier and block,
 * and UpdateUI brings later refreshes. Both go through UpdateRepairButton, which ends by calling
 * UpdateIssueCounts, so the button and the counts change together. Clicks are passed on to the
 * modifier, and the panel takes no answer from it: new numbers appear when the block is next read.
 */
#include "Sanitar/MeshCleanerRollup.h"

#include "Sanitar/MeshCleaner.h"
#include "Sanitar/SanitarStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const kContext = "MeshCleanerRollup";
QString trText(const char* text) { return TranslateText(kContext, text); }
} // namespace

// Pointers to the widgets the panel works with. The widgets belong to the panel through Qt's
// parent chain, so deleting a Form frees only the pointers.
struct MeshCleanerRollup::Form {
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* detectButton = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QPushButton* repairButton = nullptr;
    // Count fields in grid row order: degenerate edges, degenerate faces, holes, zero-area UVs,
    // non-manifold, self-intersections, non-planar faces, isolated vertices.
    QLineEdit* fields[8] = {};
    QCheckBox* repairHoles = nullptr;
    QCheckBox* repairSelfIntersections = nullptr;
};

MeshCleanerRollup::MeshCleanerRollup() : mForm(new Form)
{
    if (objectName().isEmpty())
        setObjectName("MeshCleanerRollup");
    resize(197, 239);
    QFont f = font();
    f.setFamily("MS Shell Dlg 2");
    setFont(f);
    setWindowTitle(trText("Form"));

    Form& form = *mForm;
    form.verticalLayout = new QVBoxLayout(this);
    form.verticalLayout->setObjectName("verticalLayout");
    form.verticalLayout->setContentsMargins(3, 3, 3, 3);

    // Ignored lets the panel squeeze a widget narrower than its text, while Fixed holds its
    // height.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        // setSizePolicy replaces the whole policy, so the widget's own height-for-width setting is
        // copied in first.
        QSizePolicy p = policy;
        p.setHeightForWidth(b->sizePolicy().hasHeightForWidth());
        b->setSizePolicy(p);
        b->setText(trText(text));
        return b;
    };
    form.detectButton = button("detectButton", "Detect Problems");
    // Has no parent yet; addLayout below hands it to the vertical layout, which then owns it.
    form.gridLayout_3 = new QGridLayout();
    form.gridLayout_3->setObjectName("gridLayout_3");
    form.gridLayout_3->setColumnStretch(0, 1);
    form.gridLayout_3->setColumnStretch(1, 2);
    form.repairButton = button("repairButton", "Repair Selected");

    struct Row {
        bool checkBox;
        const char* name;
        const char* text;
        const char* field;
    };
    // The position in this table is the grid row, and the casts, tab order, hidden rows and
    // UpdateIssueCounts below rely on it: 2 is holes, 5 is self-intersections. Moving a row means
    // changing those indices too.
    const Row rows[8] = {
        {false, "label_2", "Degenerate Edges", "numDegenerateEdgesDisplay"},
        {false, "label_3", "Degenerate Faces", "numDegenerateFacesDisplay"},
        {true, "repairHoles", "Holes", "numHolesDisplay"},
        {true, "repairZeroAreaUVs", "Zero Area UV", "numSmallUVDisplay"},
        {true, "repairNonManifold", "Non-Manifold", "numNonManifoldDisplay"},
        {true, "repairSelfIntersections", "Self Intersection", "numSelfIntersectionsDisplay"},
        {true, "repairNonPlanarFaces", "Non Planar Faces", "numNonPlanarFacesDisplay"},
        {true, "repairIsolatedVertices", "Isolated Vertices", "numIsolatedVerticesDisplay"},
    };
    QWidget* boxes[8] = {};
    for (int r = 0; r < 8; ++r) {
        QWidget* left;
        if (rows[r].checkBox) {
            auto* c = new QCheckBox(this);
            c->setText(trText(rows[r].text));
            left = c;
        } else {
            auto* l = new QLabel(this);
            l->setText(trText(rows[r].text));
            left = l;
        }
        left->setObjectName(rows[r].name);
        boxes[r] = left;
        auto* field = new QLineEdit(this);
        field->setObjectName(rows[r].field);
        field->setReadOnly(true);
        field->setMinimumSize(20, 0);
        QSizePolicy p = policy;
        p.setHeightForWidth(field->sizePolicy().hasHeightForWidth());
        field->setSizePolicy(p);
        form.fields[r] = field;
        form.gridLayout_3->addWidget(left, r, 0);
        form.gridLayout_3->addWidget(field, r, 1);
    }
    // These casts hold only because rows 2 and 5 have checkBox set; static_cast would not notice a
    // label there.
    form.repairHoles = static_cast<QCheckBox*>(boxes[2]);
    form.repairSelfIntersections = static_cast<QCheckBox*>(boxes[5]);

    form.verticalLayout->addWidget(form.detectButton);
    form.verticalLayout->addLayout(form.gridLayout_3);
    form.verticalLayout->addWidget(form.repairButton);
    // Each call places its second widget right after its first, so the pairs must run in chain
    // order.
    QWidget::setTabOrder(form.detectButton, boxes[2]);
    QWidget::setTabOrder(boxes[2], boxes[3]);
    QWidget::setTabOrder(boxes[3], boxes[4]);
    QWidget::setTabOrder(boxes[4], boxes[5]);
    QWidget::setTabOrder(boxes[5], form.repairButton);

    // These connections are matched by name at run time, so renaming a slot still compiles but
    // leaves the button dead.
    connect(form.detectButton, SIGNAL(clicked()), this, SLOT(DetectIssues()));
    connect(form.repairButton, SIGNAL(clicked()), this, SLOT(RepairIssues()));
    // The block is still null here, so this disables the button and empties the fields. It needs
    // the repair button and all eight fields to exist already.
    UpdateRepairButton();
    // The rows for holes and self-intersections are built but kept out of sight, switch and count
    // alike. An explicit hide lasts even when the panel itself is shown later.
    for (QWidget* w : {static_cast<QWidget*>(form.repairHoles), static_cast<QWidget*>(form.fields[2]),
                       static_cast<QWidget*>(form.repairSelfIntersections), static_cast<QWidget*>(form.fields[5])}) {
        w->setEnabled(false);
        w->setVisible(false);
    }
}

MeshCleanerRollup::~MeshCleanerRollup()
{
    // The modifier may have been given another panel since; clearing its pointer then would cut
    // off the newer one.
    if (mOwner && mOwner->Panel() == this)
        mOwner->SetPanel(nullptr);
    delete mForm;
}

void MeshCleanerRollup::Attach(MeshCleaner* owner, IParamBlock2* pb)
{
    // Both members are set before the base class gets the block, so a refresh started from there
    // would already see the new pair.
    mOwner = owner;
    mBlock = pb;
    SetParamBlock(owner, pb);
    UpdateRepairButton();
}

void MeshCleanerRollup::UpdateUI(TimeValue t)
{
    QZendaParamBlockWidget::UpdateUI(t);
    UpdateRepairButton();
}

void MeshCleanerRollup::DetectIssues()
{
    if (mOwner)
        mOwner->DetectMeshIssues();
}

void MeshCleanerRollup::RepairIssues()
{
    if (mOwner)
        mOwner->RepairMeshIssues();
}

void MeshCleanerRollup::UpdateRepairButton()
{
    // Stays false without a block, so detaching disables the button.
    bool enable = false;
    if (mBlock) {
        auto get = [this](ParamID id) { return mBlock->GetInt(id, 0); };
        // These two categories have no switch, so one defect of either is enough: 0 edges and 3
        // faces sum to 3 and enable the button.
        enable = get(kNumDegenerateEdges) + get(kNumDegenerateFaces) >= 1;
        const ParamID pairs[][2] = {
            {kNumHoles, kRepairHoles}, {kNumNonManifold, kRepairNonManifold},
            {kNumSelfIntersections, kRepairSelfIntersections}, {kNumZeroAreaUVs, kRepairZeroAreaUVs},
            {kNumNonPlanarFaces, kRepairNonPlanarFaces}, {kNumIsolatedVertices, kRepairIsolatedVertices},
            {kNumSmallFaces, kRepairSmallFaces}, {kUndeclaredCount10, kUndeclaredSwitch8},
        };
        // Here a count alone is not enough: 4 non-manifold defects with the switch at 0 change
        // nothing, with the switch at 1 they enable the button.
        for (const auto& pr : pairs)
            enable = enable || (get(pr[0]) > 0 && get(pr[1]) != 0);
    }
    mForm->repairButton->setEnabled(enable);
    UpdateIssueCounts();
}

void MeshCleanerRollup::UpdateIssueCounts()
{
    // Empty fields mean that no detection ran, which differs from a shown 0, where one ran and
    // found nothing.
    const bool show = mBlock && mBlock->GetInt(kValidationRan, 0) != 0;
    // Rows 0, 1, 2, 4, 5, 3, 7, 6 with their parameters.
    const std::pair<int, ParamID> order[8] = {
        {0, kNumDegenerateEdges}, {1, kNumDegenerateFaces}, {2, kNumHoles},           {4, kNumNonManifold},
        {5, kNumSelfIntersections}, {3, kNumZeroAreaUVs}, {7, kNumIsolatedVertices}, {6, kNumNonPlanarFaces},
    };
    // The grid row comes from the pair, not from its place in the list: isolated vertices come
    // seventh here but fill row 7, the bottom one.
    for (const auto& [row, id] : order) {
        if (!show) {
            mForm->fields[row]->setText(QString());
            continue;
        }
        WStr text;
        text.printf(L"%d", mBlock->GetInt(id, 0));
        mForm->fields[row]->setText(QString::fromWCharArray(text.data()));
    }
}
