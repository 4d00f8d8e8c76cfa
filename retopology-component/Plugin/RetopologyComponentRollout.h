// The Retopology modifier's panel: the engine and output choices, the face target, Compute and Reset, the
// progress bar, and each engine's settings, shown and enabled for the chosen engine. Controls named as
// parameters of "retopologyParams" are tied to the block by the host's panel base.
#pragma once

#include <ZendaSDK/QZendaParamBlockWidget.h>

#include <QObject>

class RetopologyComponent;
class IParamBlock2;

class RetopologyComponentRollout final : public ZendaSDK::QZendaParamBlockWidget {
    Q_OBJECT
public:
    RetopologyComponentRollout();
    ~RetopologyComponentRollout() override;

    // The owner hand-over: keeps the modifier (null detaches), gives every spin box its parameter's declared
    // range, binds the controls to the block and refreshes them.
    void SetOwner(RetopologyComponent* owner, IParamBlock2* pb);
    RetopologyComponent* Owner() const { return mOwner; }

    // Shows the percentage, clamped to [0, 100].
    void SetProgress(int percentage);
    // Shows, hides and enables the controls for the block's values; a call made while one runs returns at once.
    void UpdateControls();
    int PreprocessSwitchState() const { return mPreprocessSwitchState; }

public slots:
    void ComputeRetopology();
    void ResetMesh();
    void RetopoToRemesh();

private:
    struct Form;
    Form* mForm;
    RetopologyComponent* mOwner = nullptr;
    int mPreprocessSwitchState = 0;
    bool mUpdating = false;
};
