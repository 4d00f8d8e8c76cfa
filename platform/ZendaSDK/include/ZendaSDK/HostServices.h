// Host services: broadcast notifications, the scene time with its change callbacks, the undo hold,
// the prompt line, redraws, the system log, command and pick modes, viewport display callbacks, usage
// analytics and the plug-in package manager. Host and plug-ins reach them through GetCOREInterface().
#pragma once

#include "ZendaSDK/Objects.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Notification codes.
inline constexpr int NOTIFY_SYSTEM_PRE_RESET = 5, NOTIFY_SYSTEM_PRE_NEW = 7, NOTIFY_FILE_PRE_OPEN = 9,
                     NOTIFY_SYSTEM_SHUTDOWN_PREP = 73, NOTIFY_MODIFIER_INPUT_CHANGED = 113,
                     NOTIFY_PRE_NODES_CLONED = 134, NOTIFY_POST_NODES_CLONED = 135,
                     NOTIFY_POST_SCENE_LOADED = 258;

struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};
// Parameter of NOTIFY_POST_NODES_CLONED: the source nodes and their clones, pair by pair.
struct NodesClonedInfo {
    INodeTab* sourceNodes = nullptr;
    INodeTab* clonedNodes = nullptr;
};
// Parameter of NOTIFY_MODIFIER_INPUT_CHANGED.
struct ModifierInputChangedInfo {
    INode* node = nullptr;
    Modifier* modifier = nullptr;
    ModContext* modContext = nullptr;
};

using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);
// Registers proc for code with param; the same (proc, param, code) twice registers once. 1 on success.
ZENDA_API int RegisterNotification(NOTIFYPROC proc, void* param, int code);
ZENDA_API int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Calls every handler of the code, in registration order.
ZENDA_API void BroadcastNotification(int code, void* callParam = nullptr);

class ZENDA_API TimeChangeCallback {
public:
    virtual ~TimeChangeCallback() = default;
    virtual void TimeChanged(TimeValue t) = 0;
};

// One undoable change: Restore puts the state before it back, Redo the state after it.
class ZENDA_API RestoreObj {
public:
    virtual ~RestoreObj() = default;
    virtual void Restore(int isUndo) = 0;
    virtual void Redo() = 0;
    virtual const wchar_t* Description() { return L"change"; }
    // Bytes the record holds (for the undo buffer's accounting).
    virtual int Size() { return 1; }
};

// The global hold: between Begin and Accept, Put collects restore objects into one undo step.
class ZENDA_API Hold {
public:
    void Begin();
    bool Holding() const { return mDepth > 0 && mSuspend == 0; }
    // Takes ownership. Dropped when not holding.
    void Put(RestoreObj* rob);
    void Accept(const wchar_t* name);
    // Restores and drops what was put since Begin.
    void Cancel();
    void Suspend() { ++mSuspend; }
    void Resume() { if (mSuspend > 0) --mSuspend; }
    // Undo / redo the last step; false when there is none.
    bool Undo();
    bool Redo();
    int UndoDepth() const { return static_cast<int>(mUndo.size()); }
    void Clear();
    ~Hold();

private:
    using Step = std::vector<std::unique_ptr<RestoreObj>>;
    int mDepth = 0;
    int mSuspend = 0;
    Step mOpen;
    std::vector<Step> mUndo, mRedo;
};
ZENDA_API Hold& GetHold();
#define theHold (GetHold())

class PickModeCallback;
class CommandMode;
class QWidget;

// A pixel position in a view's window (x to the right, y down).
struct IPoint2 {
    int x = 0, y = 0;
};

// A pixel rectangle, bounds included; empty when right < left or bottom < top.
struct ZENDA_API Rect {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool IsEmpty() const { return right < left || bottom < top; }
    // right = left - 1, bottom = top - 1.
    void SetEmpty()
    {
        right = left - 1;
        bottom = top - 1;
    }
    // Grows the rectangle to hold p; an empty one becomes the single pixel p.
    Rect& operator+=(const IPoint2& p);
    // Moves every side out by d pixels.
    void EnlargeBy(int d);
};

// Clip codes of a projected point: the sides of the view's window (and its near plane) it lies beyond.
inline constexpr DWORD CLIP_LEFT = 1, CLIP_RIGHT = 2, CLIP_TOP = 4, CLIP_BOTTOM = 8, CLIP_NEAR = 16;

// The recording graphics window of a view, handed to viewport display callbacks: what was drawn, as text
// lines, and the view's projection.
class ZENDA_API GraphicsWindow {
public:
    void polyline(int ct, const Point3* xyz, bool closed);
    void marker(const Point3& p, int type);
    void setColor(float r, float g, float b);
    // The object-to-world transform of what is drawn or projected next (not recorded).
    void setTransform(const Matrix3& m) { mTransform = m; }
    const Matrix3& getTransform() const { return mTransform; }
    // Render limits (GW_Z_BUFFER and the like): a callback that changes them must put them back.
    DWORD getRndLimits() const { return mRndLimits; }
    void setRndLimits(DWORD limits) { mRndLimits = limits; }

    // The view's perspective: world to camera (the camera looks along its -z axis, y up), the focal length
    // in pixels and the window's size in pixels. Set by the view that owns the window.
    void setProjection(const Matrix3& worldToCamera, float focal, int width, int height);
    int getWinSizeX() const { return mWidth; }
    int getWinSizeY() const { return mHeight; }
    // Projects p, given in the current transform's object space, into the window; returns the point's clip
    // codes (0 inside the window and in front of the near plane, at 0.1 units before the camera).
    DWORD transPoint(const Point3& p, IPoint2& out) const;

    std::vector<std::string> records;

private:
    Matrix3 mTransform;
    DWORD mRndLimits = 0;
    Matrix3 mWorldToCamera = TransMatrix(Point3(0.0f, 0.0f, -100.0f));
    float mFocal = 500.0f;
    int mWidth = 640, mHeight = 480;
};
inline constexpr DWORD GW_Z_BUFFER = 0x20;

// A viewport: its graphics window and whether it is still alive (a closed viewport is not).
class ZENDA_API ViewExp {
public:
    bool IsAlive() const { return mAlive; }
    void SetAlive(bool alive) { mAlive = alive; }
    GraphicsWindow* getGW() { return &mGW; }

private:
    GraphicsWindow mGW;
    bool mAlive = true;
};

class ZENDA_API ViewportDisplayCallback {
public:
    virtual ~ViewportDisplayCallback() = default;
    // Draws into the view's graphics window; flags are the host's display flags (0 in the stand-in).
    virtual void Display(TimeValue t, ViewExp* vpt, int flags) = 0;
    // The part of the view's window the drawing may touch; the host passes an empty rectangle.
    virtual void GetViewportRect(TimeValue, ViewExp*, Rect*) {}
    // Drawn in the foreground layer instead of with the scene.
    virtual bool Foreground() { return false; }
};

class ZENDA_API PickNodeCallback {
public:
    virtual ~PickNodeCallback() = default;
    virtual bool Filter(INode* node) = 0;
};

class ZENDA_API PickModeCallback {
public:
    virtual ~PickModeCallback() = default;
    // A node was picked; true ends the pick mode.
    virtual bool Pick(INode* node) = 0;
    virtual PickNodeCallback* GetFilter() { return nullptr; }
    virtual void EnterMode() {}
    virtual void ExitMode() {}
};

class ZENDA_API CommandMode {
public:
    virtual ~CommandMode() = default;
    virtual int ID() = 0;
    virtual void EnterMode() {}
    virtual void ExitMode() {}
};

enum RedrawFlags { REDRAW_NORMAL = 8, REDRAW_INTERACTIVE = 2 };
// Command mode ids: the standard pick mode, and the standard mode 1 (select) the host returns to.
inline constexpr int CID_STDPICK = 0x103e7, CID_OBJSELECT = 1;

// Sink of the host's visible records (prompt, log, redraw, payload lines): the host program prints them.
using HostLineSink = std::function<void(const std::string& kind, const std::string& text)>;

// The host's core interface.
class ZENDA_API Interface {
public:
    virtual ~Interface() = default;
    TimeValue GetTime() const { return mTime; }
    // Sets the time and calls the time-change callbacks.
    void SetTime(TimeValue t);
    void RegisterTimeChangeCallback(TimeChangeCallback* tc);
    void UnRegisterTimeChangeCallback(TimeChangeCallback* tc);

    void PushPrompt(const wchar_t* s);
    void PopPrompt();
    void ReplacePrompt(const wchar_t* s);
    void DisplayTempPrompt(const wchar_t* s, int msec = 1000);
    const std::wstring& CurrentPrompt() const;

    void RedrawViews(TimeValue t, RedrawFlags flags = REDRAW_NORMAL);
    void ForceCompleteRedraw() { RedrawViews(mTime); }
    int RedrawCount() const { return mRedraws; }
    void Log(const std::wstring& text);

    void PushCommandMode(CommandMode* m);
    void DeleteMode(CommandMode* m);
    // The mode on top: the pick mode (id CID_STDPICK) while one is set, else the last pushed mode.
    CommandMode* GetCommandMode() const;
    // Returns to a standard mode: ends the pick mode.
    void SetStdCommandMode(int cid);
    void SetPickMode(PickModeCallback* pc);
    void ClearPickMode();
    PickModeCallback* GetPickMode() const { return mPick; }

    // preScene: drawn before the scene (true) or after it (false).
    void RegisterViewportDisplayCallback(bool preScene, ViewportDisplayCallback* cb);
    void UnRegisterViewportDisplayCallback(bool preScene, ViewportDisplayCallback* cb);
    int NumViewportDisplayCallbacks() const { return static_cast<int>(mDisplay.size()); }
    // Runs every display callback on the active view, with its window's records and transform fresh, and
    // returns the records.
    std::vector<std::string> DrawViewports(TimeValue t);
    // Asks every display callback for the rectangle its drawing covers in the active view (each starting
    // from an empty rectangle).
    std::vector<Rect> ViewportRects(TimeValue t);
    // The one viewport of the stand-in.
    ViewExp& GetActiveViewExp() { return mView; }

    // Rollup pages the plug-ins add: the widget (the plug-in's), its title, flags and category. Returns the
    // page id.
    int AddRollupPage(QWidget* page, const std::wstring& title, DWORD flags = 0, int category = 4000);
    void DeleteRollupPage(QWidget* page);
    int NumRollupPages() const;
    QWidget* RollupPage(int i) const;
    const std::wstring* RollupTitle(QWidget* page) const;

    void SetLineSink(HostLineSink sink) { mSink = std::move(sink); }
    void Emit(const std::string& kind, const std::string& text);

private:
    TimeValue mTime = 0;
    std::vector<TimeChangeCallback*> mTimeCbs;
    std::vector<std::wstring> mPrompts;
    int mRedraws = 0;
    std::vector<CommandMode*> mModes;
    PickModeCallback* mPick = nullptr;
    std::vector<ViewportDisplayCallback*> mDisplay;
    ViewExp mView;
    struct Rollup {
        int id;
        QWidget* page;
        std::wstring title;
    };
    std::vector<Rollup> mRollups;
    int mNextRollup = 1;
    HostLineSink mSink;
};

// The interface handed to objects being edited: the core interface itself.
class ZENDA_API IObjParam : public Interface {};

// The core interface (the host's one instance, an IObjParam).
ZENDA_API Interface* GetCOREInterface();
ZENDA_API IObjParam* GetCOREObjParam();

// Usage analytics: payloads are recorded as "payload" lines when collection is active.
class ZENDA_API Analytics {
public:
    static bool IsDataCollectionActive();
    static void SetDataCollectionActive(bool on);
    static bool SendPayload(const std::wstring& event, const std::vector<std::pair<std::wstring, std::wstring>>& kv);
};

namespace ZendaSDK {

class ZENDA_API PluginPackage {
public:
    PluginPackage(std::wstring name, std::wstring version) : mName(std::move(name)), mVersion(std::move(version)) {}
    const wchar_t* GetPackageName() const { return mName.c_str(); }
    const wchar_t* GetPackageVersionString() const { return mVersion.c_str(); }

private:
    std::wstring mName, mVersion;
};

class ZENDA_API PluginPackageManager {
public:
    static PluginPackageManager* GetInstance();
    int GetPackageCount() const { return static_cast<int>(mPackages.size()); }
    // Null outside 0 .. count - 1.
    const PluginPackage* GetPackage(int i) const;
    // Adds a package or sets the version of the one with that name.
    void AddPackage(const std::wstring& name, const std::wstring& version);

private:
    std::vector<PluginPackage> mPackages;
};

} // namespace ZendaSDK
