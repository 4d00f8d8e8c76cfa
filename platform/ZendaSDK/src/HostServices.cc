// Notifications, time, hold, prompt, redraw, log, modes, display callbacks, analytics and packages.
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/Util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

namespace {

std::string utf8(const std::wstring& w) { return WStr(w).ToUTF8(); }

// The whole triple identifies an entry, so one proc can be registered several times with different
// params or codes.
struct Registration {
    NOTIFYPROC proc;
    void* param;
    int code;
};
std::vector<Registration>& registrations()
{
    static std::vector<Registration> r;
    return r;
}

} // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code)
{
    if (!proc)
        return 0;
    auto& r = registrations();
    // A repeated registration reports success but is stored once. The handler runs once per
    // broadcast, and a single UnRegisterNotification removes it.
    for (const Registration& x : r)
        if (x.proc == proc && x.param == param && x.code == code)
            return 1;
    r.push_back({proc, param, code});
    return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code)
{
    auto& r = registrations();
    auto it = std::find_if(r.begin(), r.end(), [&](const Registration& x) {
        return x.proc == proc && x.param == param && x.code == code;
    });
    if (it == r.end())
        return 0;
    r.erase(it);
    return 1;
}

void BroadcastNotification(int code, void* callParam)
{
    // A handler may register or unregister: walk a copy and skip entries removed meanwhile.
    std::vector<Registration> copy = registrations();
    // A handler registered during this walk is not in the copy, so it first hears the next
    // broadcast.
    for (const Registration& x : copy) {
        if (x.code != code)
            continue;
        auto& now = registrations();
        // Entries are compared by value because a handler may have changed the live list, which
        // would make saved iterators or indices stale.
        bool still = std::any_of(now.begin(), now.end(), [&](const Registration& y) {
            return y.proc == x.proc && y.param == x.param && y.code == x.code;
        });
        if (!still)
            continue;
        // Each handler gets a fresh NotifyInfo, so one that changes its fields does not affect the
        // next.
        NotifyInfo info{code, callParam};
        x.proc(x.param, &info);
    }
}

// ---- hold -------------------------------------------------------------------------------------------------

void Hold::Begin()
{
    // Only the outermost Begin starts a new collection; nested holds add to the same one.
    if (mDepth++ == 0)
        mOpen.clear();
}

void Hold::Put(RestoreObj* rob)
{
    // Ownership is taken at once, so an object put while no hold is open is destroyed on return
    // instead of leaking.
    std::unique_ptr<RestoreObj> owned(rob);
    if (Holding())
        mOpen.push_back(std::move(owned));
}

void Hold::Accept(const wchar_t*)
{
    // Begin, Begin, Accept, Accept takes the depth through 1, 2, 1, 0, and only the last Accept
    // makes an undo step. An Accept without a Begin does nothing.
    if (mDepth == 0 || --mDepth > 0)
        return;
    // A hold that recorded nothing adds no step and keeps the redo list. A real step clears it,
    // because the undone steps no longer follow from the present state.
    if (!mOpen.empty()) {
        mUndo.push_back(std::move(mOpen));
        mRedo.clear();
    }
    mOpen.clear();
}

void Hold::Cancel()
{
    if (mDepth == 0)
        return;
    // Cancel ends all nested levels together, so the Accept calls of enclosing holds then find
    // depth 0 and do nothing.
    mDepth = 0;
    // Newest first, because a later change may have been made on top of an earlier one.
    for (auto it = mOpen.rbegin(); it != mOpen.rend(); ++it)
        (*it)->Restore(1);
    mOpen.clear();
}

bool Hold::Undo()
{
    if (mUndo.empty() || mDepth > 0)
        return false;
    // The step is moved out of the list before its objects run, so a Restore that changes the undo
    // list cannot destroy the objects being walked.
    Step step = std::move(mUndo.back());
    mUndo.pop_back();
    for (auto it = step.rbegin(); it != step.rend(); ++it)
        (*it)->Restore(1);
    mRedo.push_back(std::move(step));
    return true;
}

bool Hold::Redo()
{
    if (mRedo.empty() || mDepth > 0)
        return false;
    Step step = std::move(mRedo.back());
    mRedo.pop_back();
    // Redo runs oldest first, the order in which the changes were made.
    for (auto& r : step)
        r->Redo();
    mUndo.push_back(std::move(step));
    return true;
}

void Hold::Clear()
{
    mOpen.clear();
    mUndo.clear();
    mRedo.clear();
    mDepth = 0;
}

Hold::~Hold() = default;

Hold& GetHold()
{
    static Hold hold;
    return hold;
}

// ---- recording graphics window ----------------------------------------------------------------------------

void GraphicsWindow::polyline(int ct, const Point3* xyz, bool closed)
{
    std::string s = "polyline " + std::to_string(ct) + (closed ? " closed" : " open");
    // A null xyz records just the count and the open or closed word. Two points give, for example,
    // "polyline 2 open (0 0 0) (1 0 0)".
    for (int i = 0; xyz && i < ct; ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " (%g %g %g)", double(xyz[i].x), double(xyz[i].y), double(xyz[i].z));
        s += buf;
    }
    records.push_back(s);
}

void GraphicsWindow::marker(const Point3& p, int type)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "marker %d (%g %g %g)", type, double(p.x), double(p.y), double(p.z));
    records.push_back(buf);
}

void GraphicsWindow::setColor(float r, float g, float b)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "color %g %g %g", double(r), double(g), double(b));
    records.push_back(buf);
}

Rect& Rect::operator+=(const IPoint2& p)
{
    // An empty rectangle has no edges worth keeping, so the first point becomes all four of them.
    // Taking minimums here would stretch the result to whatever the empty edges held.
    if (IsEmpty()) {
        left = right = p.x;
        top = bottom = p.y;
        return *this;
    }
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
    return *this;
}

void Rect::EnlargeBy(int d)
{
    left -= d;
    top -= d;
    right += d;
    bottom += d;
}

void GraphicsWindow::setProjection(const Matrix3& worldToCamera, float focal, int width, int height)
{
    mWorldToCamera = worldToCamera;
    mFocal = focal;
    mWidth = width;
    mHeight = height;
}

// Projects a point to pixels and returns the clip bits, 0 when it lies in front of the near plane
// and inside the window. With a 640 by 480 window and focal 500, camera point (1, 0, -10) lands at
// x = 320 + 500 * 1 / 10 = 370 and y = 240.
DWORD GraphicsWindow::transPoint(const Point3& p, IPoint2& out) const
{
    constexpr float nearPlane = 0.1f;
    // Points are row vectors, so the window's own transform applies first and the camera's second.
    const Point3 c = p * mTransform * mWorldToCamera;
    // The camera looks along negative z, so points in front of it have positive depth.
    const float depth = -c.z;
    DWORD codes = depth < nearPlane ? CLIP_NEAR : 0;
    // A point behind the near plane is projected as if it stood on it.
    const float d = std::max(depth, nearPlane);
    const double x = 0.5 * mWidth + double(mFocal) * c.x / d, y = 0.5 * mHeight - double(mFocal) * c.y / d;
    // Far outside the window (or not a number): pinned to a large coordinate on its side.
    constexpr double limit = 1e9;
    // The pinning keeps the value within what an int can hold. The clip tests below use the
    // unpinned x and y; a NaN fails all of them and sets no side bit.
    out.x = std::isnan(x) ? 0 : static_cast<int>(std::lround(std::clamp(x, -limit, limit)));
    out.y = std::isnan(y) ? 0 : static_cast<int>(std::lround(std::clamp(y, -limit, limit)));
    if (x < 0.0)
        codes |= CLIP_LEFT;
    if (x > mWidth - 1)
        codes |= CLIP_RIGHT;
    if (y < 0.0)
        codes |= CLIP_TOP;
    if (y > mHeight - 1)
        codes |= CLIP_BOTTOM;
    return codes;
}

// ---- core interface ---------------------------------------------------------------------------------------

void Interface::SetTime(TimeValue t)
{
    // The new time is stored before the callbacks run, so one that asks for the time sees the new
    // value.
    mTime = t;
    std::vector<TimeChangeCallback*> cbs = mTimeCbs;
    // The loop walks a copy but checks the live list before each call. A callback that unregisters
    // itself or another one therefore cannot cause a call through a removed, perhaps deleted,
    // pointer.
    for (TimeChangeCallback* cb : cbs)
        if (std::find(mTimeCbs.begin(), mTimeCbs.end(), cb) != mTimeCbs.end())
            cb->TimeChanged(t);
}

void Interface::RegisterTimeChangeCallback(TimeChangeCallback* tc)
{
    if (tc && std::find(mTimeCbs.begin(), mTimeCbs.end(), tc) == mTimeCbs.end())
        mTimeCbs.push_back(tc);
}

void Interface::UnRegisterTimeChangeCallback(TimeChangeCallback* tc)
{
    mTimeCbs.erase(std::remove(mTimeCbs.begin(), mTimeCbs.end(), tc), mTimeCbs.end());
}

void Interface::PushPrompt(const wchar_t* s)
{
    mPrompts.emplace_back(s ? s : L"");
    Emit("prompt", utf8(mPrompts.back()));
}

// Nothing is emitted here; the prompt that is current again is available from CurrentPrompt.
void Interface::PopPrompt()
{
    if (!mPrompts.empty())
        mPrompts.pop_back();
}

void Interface::ReplacePrompt(const wchar_t* s)
{
    // With no prompt on the stack this acts like PushPrompt.
    if (mPrompts.empty())
        mPrompts.emplace_back();
    mPrompts.back() = s ? s : L"";
    Emit("prompt", utf8(mPrompts.back()));
}

// The text goes to the sink without touching the prompt stack, so CurrentPrompt is unaffected.
void Interface::DisplayTempPrompt(const wchar_t* s, int) { Emit("prompt", utf8(s ? s : L"")); }

const std::wstring& Interface::CurrentPrompt() const
{
    // The result is a reference, so the empty case needs a string that outlives the call.
    static const std::wstring empty;
    return mPrompts.empty() ? empty : mPrompts.back();
}

void Interface::RedrawViews(TimeValue t, RedrawFlags)
{
    ++mRedraws;
    for (const std::string& rec : DrawViewports(t))
        Emit("draw", rec);
}

void Interface::Log(const std::wstring& text) { Emit("log", utf8(text)); }

void Interface::PushCommandMode(CommandMode* m)
{
    if (!m)
        return;
    // The mode is on the stack before EnterMode runs, so code called from there already finds it.
    mModes.push_back(m);
    m->EnterMode();
}

void Interface::DeleteMode(CommandMode* m)
{
    // The mode may lie anywhere in the stack, not only on top. It is removed before ExitMode runs,
    // so a nested DeleteMode for a mode pushed once finds nothing and returns.
    auto it = std::find(mModes.begin(), mModes.end(), m);
    if (it == mModes.end())
        return;
    mModes.erase(it);
    m->ExitMode();
}

namespace {
class PickCommandMode final : public CommandMode {
public:
    int ID() override { return CID_STDPICK; }
};
// Pick mode is held as a callback, not a CommandMode. This shared object gives GetCommandMode
// something to return whose ID is CID_STDPICK.
PickCommandMode gPickMode;
} // namespace

CommandMode* Interface::GetCommandMode() const
{
    // An active pick mode hides the pushed modes; they show again once it is cleared.
    if (mPick)
        return &gPickMode;
    return mModes.empty() ? nullptr : mModes.back();
}

void Interface::SetStdCommandMode(int) { ClearPickMode(); }

void Interface::SetPickMode(PickModeCallback* pc)
{
    // The old callback leaves before the new one enters, even when both are the same object.
    // Passing null just ends pick mode.
    ClearPickMode();
    mPick = pc;
    if (mPick)
        mPick->EnterMode();
}

void Interface::ClearPickMode()
{
    PickModeCallback* p = mPick;
    // Cleared before ExitMode is called, so an ExitMode that clears pick mode again finds null
    // instead of recursing.
    mPick = nullptr;
    if (p)
        p->ExitMode();
}

void Interface::RegisterViewportDisplayCallback(bool, ViewportDisplayCallback* cb)
{
    if (cb && std::find(mDisplay.begin(), mDisplay.end(), cb) == mDisplay.end())
        mDisplay.push_back(cb);
}

void Interface::UnRegisterViewportDisplayCallback(bool, ViewportDisplayCallback* cb)
{
    mDisplay.erase(std::remove(mDisplay.begin(), mDisplay.end(), cb), mDisplay.end());
}

std::vector<std::string> Interface::DrawViewports(TimeValue t)
{
    GraphicsWindow& gw = *mView.getGW();
    gw.records.clear();
    // Each drawing starts from a default transform, so nothing is carried over from the last one.
    gw.setTransform(Matrix3());
    for (ViewportDisplayCallback* cb : std::vector<ViewportDisplayCallback*>(mDisplay)) {
        // Taken anew for each callback, so that a change is reported right after the records of
        // the callback that made it.
        const DWORD limits = gw.getRndLimits();
        cb->Display(t, &mView, 0);
        // A callback that leaves the render limits changed spoils the drawing after it: say so.
        if (gw.getRndLimits() != limits) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "render limits left at 0x%x", static_cast<unsigned>(gw.getRndLimits()));
            gw.records.push_back(buf);
            gw.setRndLimits(limits);
        }
    }
    std::vector<std::string> records;
    // The swap hands over the records and leaves the window's own list empty.
    records.swap(gw.records);
    return records;
}

std::vector<Rect> Interface::ViewportRects(TimeValue t)
{
    std::vector<Rect> rects;
    for (ViewportDisplayCallback* cb : std::vector<ViewportDisplayCallback*>(mDisplay)) {
        Rect rect;
        cb->GetViewportRect(t, &mView, &rect);
        // One rectangle per callback in registration order, including those a callback left
        // untouched, so the results can be matched by index.
        rects.push_back(rect);
    }
    return rects;
}

int Interface::AddRollupPage(QWidget* page, const std::wstring& title, DWORD, int)
{
    // Ids come from a counter that goes up with each page, so deleting a page does not free its id
    // for reuse.
    mRollups.push_back({mNextRollup, page, title});
    return mNextRollup++;
}

// Forgets each entry for this widget; the widget itself is not deleted.
void Interface::DeleteRollupPage(QWidget* page)
{
    mRollups.erase(std::remove_if(mRollups.begin(), mRollups.end(), [&](const Rollup& r) { return r.page == page; }),
                   mRollups.end());
}

int Interface::NumRollupPages() const { return static_cast<int>(mRollups.size()); }

QWidget* Interface::RollupPage(int i) const
{
    return i >= 0 && i < NumRollupPages() ? mRollups[static_cast<std::size_t>(i)].page : nullptr;
}

const std::wstring* Interface::RollupTitle(QWidget* page) const
{
    for (const Rollup& r : mRollups)
        if (r.page == page)
            return &r.title;
    return nullptr;
}

// Without a sink the text is dropped.
void Interface::Emit(const std::string& kind, const std::string& text)
{
    if (mSink)
        mSink(kind, text);
}

IObjParam* GetCOREObjParam()
{
    // One object serves the whole process; GetCOREInterface returns it as its base class.
    static IObjParam ip;
    return &ip;
}

Interface* GetCOREInterface() { return GetCOREObjParam(); }

// ---- analytics and packages -------------------------------------------------------------------------------

namespace {
bool gCollection = false;
}

bool Analytics::IsDataCollectionActive() { return gCollection; }
void Analytics::SetDataCollectionActive(bool on) { gCollection = on; }

bool Analytics::SendPayload(const std::wstring& event, const std::vector<std::pair<std::wstring, std::wstring>>& kv)
{
    // Collection starts switched off, and until it is turned on no text is built or emitted. False
    // tells the caller that the event was dropped.
    if (!gCollection)
        return false;
    std::string line = utf8(event);
    // Event "save" with the pair count and 2 gives the line "save count=2".
    for (const auto& [k, v] : kv)
        line += " " + utf8(k) + "=" + utf8(v);
    GetCOREInterface()->Emit("payload", line);
    return true;
}

namespace ZendaSDK {

PluginPackageManager* PluginPackageManager::GetInstance()
{
    static PluginPackageManager m;
    return &m;
}

const PluginPackage* PluginPackageManager::GetPackage(int i) const
{
    return i >= 0 && i < GetPackageCount() ? &mPackages[static_cast<std::size_t>(i)] : nullptr;
}

void PluginPackageManager::AddPackage(const std::wstring& name, const std::wstring& version)
{
    for (PluginPackage& p : mPackages)
        if (name == p.GetPackageName()) {
            // Replaced in place, so a package keeps its index when its version is updated.
            p = PluginPackage(name, version);
            return;
        }
    mPackages.emplace_back(name, version);
}

} // namespace ZendaSDK
