// The "Mesh Cleaner" panel: a detect button, one row per defect category with its count (and a repair
// switch for the repairable ones), and a repair button. The switches are check boxes named as their
// parameters, so the host's parameter-block panel base ties them to the block; the count fields (names
// ending in "Display") are filled here.
#pragma once

#include <ZendaSDK/QZendaParamBlockWidget.h>

#include <QObject>

class MeshCleaner;
class QLineEdit;
class QPushButton;

class MeshCleanerRollup final : public ZendaSDK::QZendaParamBlockWidget {
    Q_OBJECT
public:
    MeshCleanerRollup();
    ~MeshCleanerRollup() override;

    // Hands the panel its modifier and block (null detaches), then refreshes the repair button.
    void Attach(MeshCleaner* owner, IParamBlock2* pb);
    void UpdateUI(TimeValue t) override;

    // Enabled when degenerate edges or faces were counted, or a counted category's switch is on.
    void UpdateRepairButton();
    // The counts once a detection ran, else empty fields.
    void UpdateIssueCounts();

public slots:
    void DetectIssues();
    void RepairIssues();

private:
    struct Form;
    Form* mForm;
    MeshCleaner* mOwner = nullptr;
    IParamBlock2* mBlock = nullptr;
};
