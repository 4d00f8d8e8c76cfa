// The utility "Sanitar": the user picks one scene node, validates its mesh, reads a text report of the
// defects found and can repair in place the mesh of a node without modifiers. It also watches the time and
// reports when the validated object is no longer valid. One instance exists for the process.
#pragma once

#include "Sanitar/ValidationState.h"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/WStr.h>

#include <QObject>

#include <memory>

class MNMesh;
class QWidget;
class Sanitar;

inline constexpr Class_ID SANITAR_CLASS_ID(0x640df87d, 0xad99ba27);

// Watches the picked node: a deleted or changed node refreshes the utility's pick button.
class ValidatorNodeRefMaker final : public SingleRefMaker {
public:
    explicit ValidatorNodeRefMaker(Sanitar& owner) : mOwner(owner) {}
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                               bool propagate) override;

private:
    Sanitar& mOwner;
};

// Draws the display lists of the utility's validation state over the node, in the node's object space
// (no validation fills the lists, so as the system stands it draws nothing), and puts the render limits
// back as it found them; tells the host the screen rectangle the lists' box covers.
class MVDisplayCallback final : public ViewportDisplayCallback {
public:
    explicit MVDisplayCallback(Sanitar& owner) : mOwner(owner) {}
    // Nothing without a live view or a node.
    void Display(TimeValue t, ViewExp* vpt, int flags) override;
    // An empty rectangle for a missing or closed view; unchanged without a node; else the box of the lists
    // projected through the node's transform, grown by 8 pixels, or empty when all its corners lie beyond
    // one side of the view.
    void GetViewportRect(TimeValue t, ViewExp* vpt, Rect* rect) override;
    bool Foreground() override { return false; }

private:
    Sanitar& mOwner;
};

// The pick mode and filter of the utility's "Pick Node" button: accepts nodes that evaluate to an object
// convertible to a triangle object.
class MeshNodePickItem final : public PickModeCallback, public PickNodeCallback {
public:
    bool Filter(INode* node) override;
    bool Pick(INode* node) override;
    PickNodeCallback* GetFilter() override { return this; }
    void EnterMode() override;
    void ExitMode() override;
    Sanitar* owner = nullptr;
};
// The one pick item, built when the plug-in loads.
MeshNodePickItem& ThePickItem();

// One pick's undo record: undo restores the node before the pick, redo the node picked.
class ValidatePickRestore final : public RestoreObj {
public:
    ValidatePickRestore(Sanitar& owner, INode* before, INode* picked) : mOwner(owner), mBefore(before), mPicked(picked) {}
    void Restore(int isUndo) override;
    void Redo() override;
    const wchar_t* Description() override { return L"ValidatePickRestore"; }
    int Size() override { return 48; }

private:
    Sanitar& mOwner;
    INode* mBefore;
    INode* mPicked;
};

class Sanitar final : public QObject, public UtilityObj, public TimeChangeCallback {
public:
    // The process's instance, made on first request.
    static Sanitar& Instance();
    ~Sanitar() override;

    void BeginEditParams(IObjParam* ip, void* iu) override;
    void EndEditParams(IObjParam* ip, void* iu) override;
    void DeleteThis() override {}
    void TimeChanged(TimeValue t) override;

    void RefreshOutputText();
    void RefreshTargetNodeButton();
    void ResetValidation();
    void SetTargetNode(INode* node);
    void ValidateTargetNode(TimeValue t);
    void RepairTargetNode(TimeValue t);

    // Click handlers.
    void Clear();
    void PickNode();
    void Validate();
    void Repair();

    INode* TargetNode() const;
    bool PanelOpen() const { return mWidget != nullptr; }
    QWidget* Widget() const { return mWidget; }
    const ValidationState& State() const { return mState; }
    // The state whose display lists the viewport callback draws; whoever fills the lists calls
    // InvalidateDisplayBox afterwards.
    ValidationState& State() { return mState; }
    // The box of every point of the display lists, in the node's object space, made when first asked for
    // after the lists or the node changed.
    const Box3& DisplayBox();
    void InvalidateDisplayBox() { mDisplayBoxValid = false; }
    ViewportDisplayCallback& DisplayCallback() { return mDisplay; }
    void CheckPickButton(bool on);

private:
    Sanitar();
    void AppendLine(const std::wstring& text);
    // String id's text formatted with the node's name, or with a time in seconds, as one report line.
    void AppendHeader(int id, INode* node);
    void AppendTiming(int id, double seconds);
    void SetRepairEnabled(bool on);

    QWidget* mWidget = nullptr;
    struct Form;
    std::unique_ptr<Form> mForm;
    IObjParam* mIp = nullptr;
    void* mIu = nullptr;
    ValidatorNodeRefMaker mNodeRef{*this};
    WStr mOutput;
    int mLineCount = 0;
    MVDisplayCallback mDisplay{*this};
    ValidationState mState;
    Box3 mDisplayBox;
    bool mDisplayBoxValid = false;
    bool mValidated = false;
    bool mRepairDisabled = false;
    std::unique_ptr<MNMesh> mPolyCopy;

    friend class MVDisplayCallback;
};

class SanitarClassDesc final : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(bool loading) override;
    const wchar_t* ClassName() override;
    const wchar_t* NonLocalizedClassName() override { return L"Sanitar"; }
    const wchar_t* InternalName() override { return L"Sanitar"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return SANITAR_CLASS_ID; }
    const wchar_t* Category() override;
    void* HInstance() override;
};
