// Value types and small services of the host SDK.
#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/CoreInterface.h"
#include "ZendaSDK/Exceptions.h"
#include "ZendaSDK/Matrix3.h"
#include "ZendaSDK/Point3.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/WStr.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Implements the SDK's value types (bit arrays, boxes, matrices, formatted strings) and its
// process-wide services: debug output, bail-out queries and the core interface registry. Wide text
// is turned into UTF-8 here one code point per wchar_t, with '?' for values above 0x10FFFF;
// exceptions, WStr and the default debug output share this conversion. Both the string and the
// wide debug printing format through vformat. The debug sink and the registry each have their own
// mutex, while the bail-out counters and the interface loader are atomics. An interface lookup
// tries the registry, then the loader, then the registry again.
std::string narrow(const std::wstring& w)
{
    std::string out;
    out.reserve(w.size());
    for (wchar_t c : w) {
        auto u = static_cast<std::uint32_t>(c);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x110000) {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

// vswprintf into a growing buffer. The format's number output follows the C locale, which this process
// never changes.
std::wstring vformat(const wchar_t* format, va_list args)
{
    // vswprintf reports a buffer that is too small and a real formatting error alike with a
    // negative result, so both are retried with four times the room: 256, 1024 and so on up to
    // 2^26 characters, after which the loop gives up.
    std::vector<wchar_t> buf(256);
    for (int attempt = 0; attempt < 16; ++attempt) {
        va_list copy;
        // Each attempt uses up its va_list, so it works on a copy and leaves args fresh for the
        // next one.
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < buf.size())
            return std::wstring(buf.data(), static_cast<std::size_t>(n));
        if (buf.size() > (std::size_t(1) << 24))
            break;
        buf.resize(buf.size() * 4);
    }
    // Callers here catch this: WStr::printf returns -1 and DebugPrint prints a fixed text instead.
    throw std::runtime_error("format failed");
}

} // namespace

// ---- exceptions -------------------------------------------------------------------------------------------

ZENDAException::ZENDAException(std::wstring message, int code)
    : mMessage(std::move(message)), mNarrow(narrow(mMessage)), mCode(code)
{
}

namespace ZendaSDK::Util {

OutOfRangeException::OutOfRangeException(const char* text) : std::out_of_range(text) {}
TabOutOfRangeException::TabOutOfRangeException(const char* text) : std::out_of_range(text) {}

void ThrowTabOutOfRange() { throw TabOutOfRangeException(); }
// Array calls this for a bad index, and Matrix3 uses it for a row outside 0..3.
void ThrowArrayOutOfRange() { throw OutOfRangeException(); }
void ThrowBitArrayOutOfRange()
{
    throw OutOfRangeException("Argument index out of bounds, passed into a BitArray::operator[]");
}

} // namespace ZendaSDK::Util

// ---- BitArray ---------------------------------------------------------------------------------------------

void BitArray::SetSize(int n, bool save)
{
    // A negative size is refused before the cast to an unsigned type below could make it huge.
    if (n < 0)
        ZendaSDK::Util::ThrowBitArrayOutOfRange();
    std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
    if (!save) {
        mWords.assign(words, 0);
    } else {
        mWords.resize(words, 0);
        // Bits past the size must stay zero, since NumberSet counts whole words. Shrinking to 70
        // keeps 2 words and masks the last with (1 << 6) - 1, leaving bits 64 to 69. A multiple of
        // 64 is skipped because its mask would come out as 0 and wipe a full word.
        if (n % 64 != 0 && words > 0)
            mWords.back() &= (std::uint64_t(1) << (n % 64)) - 1;
    }
    mSize = n;
}

void BitArray::ClearAll() { std::fill(mWords.begin(), mWords.end(), 0); }

void BitArray::SetAll()
{
    std::fill(mWords.begin(), mWords.end(), ~std::uint64_t(0));
    // Trims the last word to the used bits so that NumberSet equals the size afterwards: for size
    // 70 it counts 64 + 6.
    if (mSize % 64 != 0 && !mWords.empty())
        mWords.back() = (std::uint64_t(1) << (mSize % 64)) - 1;
}

int BitArray::NumberSet() const
{
    int n = 0;
    for (std::uint64_t w : mWords)
        n += std::popcount(w);
    return n;
}

// ---- Box3 -------------------------------------------------------------------------------------------------

const Point3 Point3::Origin(0.0f, 0.0f, 0.0f);

Box3::Box3(const Point3& a, const Point3& b)
{
    Init();
    *this += a;
    *this += b;
}

// The empty box is inside out, with pmin at the largest float and pmax at its negative. The first
// point added therefore becomes both corners without a special case.
void Box3::Init()
{
    const float big = std::numeric_limits<float>::max();
    pmin = Point3(big, big, big);
    pmax = Point3(-big, -big, -big);
}

// One inverted axis is enough to make the box empty. A box around a single point has equal corners
// and is not empty.
bool Box3::IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }

Box3& Box3::operator+=(const Point3& p)
{
    pmin = Point3(std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z));
    pmax = Point3(std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z));
    return *this;
}

Box3& Box3::operator+=(const Box3& b)
{
    // Adding the corners of an empty box would stretch this one to the whole float range, so it is
    // skipped.
    if (!b.IsEmpty()) {
        *this += b.pmin;
        *this += b.pmax;
    }
    return *this;
}

bool Box3::Contains(const Point3& p) const
{
    return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
           p.z <= pmax.z;
}

bool Box3::Contains(const Box3& b) const
{
    // An empty box counts as contained in every box, even in another empty one. For the rest,
    // testing two opposite corners is enough because the sides are parallel to the axes.
    if (b.IsEmpty())
        return true;
    return Contains(b.pmin) && Contains(b.pmax);
}

// ---- Matrix3 ----------------------------------------------------------------------------------------------

Matrix3::Matrix3() { IdentityMatrix(); }

// Rows 0 to 2 are the images of the axes and row 3 is the translation. Every change of a row has
// to end in ValidateFlags, or mFlags would describe the old matrix.
Matrix3::Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3)
{
    m[0] = r0, m[1] = r1, m[2] = r2, m[3] = r3;
    ValidateFlags();
}

Point3 Matrix3::GetRow(int i) const
{
    if (i < 0 || i > 3)
        ZendaSDK::Util::ThrowArrayOutOfRange();
    return m[i];
}

void Matrix3::SetRow(int i, const Point3& p)
{
    if (i < 0 || i > 3)
        ZendaSDK::Util::ThrowArrayOutOfRange();
    m[i] = p;
    ValidateFlags();
}

void Matrix3::SetTrans(const Point3& p)
{
    m[3] = p;
    ValidateFlags();
}

void Matrix3::IdentityMatrix()
{
    m[0] = Point3(1.0f, 0.0f, 0.0f);
    m[1] = Point3(0.0f, 1.0f, 0.0f);
    m[2] = Point3(0.0f, 0.0f, 1.0f);
    m[3] = Point3(0.0f, 0.0f, 0.0f);
    mFlags = MAT_IDENT;
}

void Matrix3::ValidateFlags()
{
    // Recomputed from nothing with exact comparisons, so a rotation whose row lengths are off by
    // rounding does not get SCL_IDENT. Example: a scale by (2, 2, 2) gets POS_IDENT and ROT_IDENT
    // but not SCL_IDENT, while a mirror (-1, 1, 1) gets POS_IDENT and SCL_IDENT but not ROT_IDENT.
    mFlags = 0;
    if (m[3] == Point3(0.0f, 0.0f, 0.0f))
        mFlags |= POS_IDENT;
    bool diagonal = m[0].y == 0 && m[0].z == 0 && m[1].x == 0 && m[1].z == 0 && m[2].x == 0 && m[2].y == 0;
    // The axes' directions are the identity's when the upper 3x3 is diagonal with positive entries; their
    // lengths are the identity's when every axis has length 1.
    if (diagonal && m[0].x > 0 && m[1].y > 0 && m[2].z > 0)
        mFlags |= ROT_IDENT;
    if (m[0].LengthSquared() == 1.0f && m[1].LengthSquared() == 1.0f && m[2].LengthSquared() == 1.0f)
        mFlags |= SCL_IDENT;
}

// Points are row vectors multiplied from the left, so the translation row is added once.
// VectorTransform leaves it out, as directions do not move.
Point3 Matrix3::PointTransform(const Point3& p) const
{
    return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
}

Point3 Matrix3::VectorTransform(const Point3& p) const { return m[0] * p.x + m[1] * p.y + m[2] * p.z; }

// The left matrix acts first. ScaleMatrix(2, 2, 2) * TransMatrix(1, 0, 0) takes (1, 0, 0) to (2,
// 0, 0) and then to (3, 0, 0). The axis rows go through as directions and only the translation row
// as a point.
Matrix3 Matrix3::operator*(const Matrix3& b) const
{
    // (p * this) * b.
    return Matrix3(b.VectorTransform(m[0]), b.VectorTransform(m[1]), b.VectorTransform(m[2]),
                   b.PointTransform(m[3]));
}

bool Matrix3::operator==(const Matrix3& b) const
{
    // Only the rows are compared; the flags are derived from them.
    return m[0] == b.m[0] && m[1] == b.m[1] && m[2] == b.m[2] && m[3] == b.m[3];
}

Matrix3 ScaleMatrix(const Point3& s)
{
    return Matrix3(Point3(s.x, 0.0f, 0.0f), Point3(0.0f, s.y, 0.0f), Point3(0.0f, 0.0f, s.z), Point3());
}

Matrix3 TransMatrix(const Point3& t)
{
    return Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f), Point3(0.0f, 0.0f, 1.0f), t);
}

// ---- WStr -------------------------------------------------------------------------------------------------

int WStr::printf(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        // The result is built completely before mText is replaced, so an argument may point into
        // this string's own old text.
        mText = vformat(format, args);
    } catch (...) {
        // On failure the old text is not kept: the string becomes empty and the result is -1.
        mText.clear();
        va_end(args);
        return -1;
    }
    va_end(args);
    return Length();
}

std::string WStr::ToUTF8() const { return narrow(mText); }

// ---- debug output ---------------------------------------------------------------------------------------

namespace {
std::mutex gDebugMutex;
DebugSink gDebugSink;

void emitDebug(const std::wstring& text)
{
    // The lock is held while the sink runs, which keeps messages from several threads apart. A
    // sink must therefore not call DebugPrint or SetDebugSink itself, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(gDebugMutex);
    if (gDebugSink)
        gDebugSink(text);
    else
        std::fputs(narrow(text).c_str(), stderr);
}
} // namespace

// Returns the previous sink so that a caller can put it back later. An empty sink sends the output
// to stderr again.
DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> lock(gDebugMutex);
    std::swap(gDebugSink, sink);
    return sink;
}

void DebugPrint(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text;
    try {
        text = vformat(format, args);
    } catch (...) {
        text = L"(unformattable debug text)\n";
    }
    va_end(args);
    emitDebug(text);
}

void DebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy of the arguments, and the second one writes. For
    // "abc" n is 3, so 4 bytes are made to hold the terminator and the text is then cut back to 3.
    // If measuring fails, an empty text is sent on.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n >= 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    emitDebug(std::wstring(text.begin(), text.end()));
}

// ---- timer ------------------------------------------------------------------------------------------------

namespace ZendaSDK::PerformanceTools {

void Timer::StartTimer() { mStart = std::chrono::steady_clock::now(); }

// Milliseconds since StartTimer. The start is left as it is, so repeated calls give growing
// totals, and the steady clock ignores changes to the system time.
double Timer::EndTimer()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mStart).count();
}

} // namespace ZendaSDK::PerformanceTools

// ---- bail-out ---------------------------------------------------------------------------------------------

namespace ZendaSDK::Util {
namespace {

// Number of the first query that is answered with true; zero or less means that none is.
std::atomic<long long> gBailFrom{0};
std::atomic<long long> gBailQueries{0};

class BailOutSource final : public IBailOutBusyProcessManager {
public:
    void StartBailOutProcess() override { mActive.fetch_add(1); }
    bool ShouldBail() override
    {
        // The atomic increment gives every query its own number, even when several threads ask at
        // once.
        long long q = gBailQueries.fetch_add(1) + 1;
        long long from = gBailFrom.load();
        return from > 0 && q >= from;
    }
    void EndBailOutProcess() override
    {
        // An end without a matching start leaves the count at zero.
        if (mActive.load() > 0)
            mActive.fetch_sub(1);
    }

private:
    std::atomic<int> mActive{0};
};

} // namespace

IBailOutBusyProcessManager& GetBailOutManager()
{
    // Built on first use, which also works for calls made while other static objects are being
    // constructed.
    static BailOutSource source;
    return source;
}

// The object's lifetime brackets the process, so the end is reported on every way out of the
// scope, including an exception.
BailOutManager::BailOutManager() { GetBailOutManager().StartBailOutProcess(); }
BailOutManager::~BailOutManager() { GetBailOutManager().EndBailOutProcess(); }
bool BailOutManager::ShouldBail() { return GetBailOutManager().ShouldBail(); }

// Restarts the count and sets the threshold. With n = 3 the first two queries after this call get
// false, the third and later ones true.
void SetBailOutFromQuery(long long n)
{
    gBailQueries.store(0);
    gBailFrom.store(n);
}

long long BailOutQueryCount() { return gBailQueries.load(); }

} // namespace ZendaSDK::Util

// ---- core interfaces --------------------------------------------------------------------------------------

BaseInterface::~BaseInterface() = default;

BaseInterface* BaseInterface::GetInterface(Interface_ID id) { return id == GetID() ? this : nullptr; }

namespace {
std::mutex gRegistryMutex;
// A function-local map exists as soon as it is first needed, so a library may register an
// interface from its static initialisers. Callers must hold gRegistryMutex while they use it.
std::map<Interface_ID, BaseInterface*>& registry()
{
    static std::map<Interface_ID, BaseInterface*> r;
    return r;
}
} // namespace

void RegisterCOREInterface(BaseInterface* iface)
{
    if (!iface)
        return;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    // Only the pointer is kept, so the object must stay alive until it is unregistered. A second
    // interface with the same id replaces the first.
    registry()[iface->GetID()] = iface;
}

void UnRegisterCOREInterface(BaseInterface* iface)
{
    if (!iface)
        return;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = registry().find(iface->GetID());
    // The entry goes only if it still points to this object; one that was replaced cannot remove
    // its successor.
    if (it != registry().end() && it->second == iface)
        registry().erase(it);
}

namespace {
std::atomic<COREInterfaceLoader> gLoader{nullptr};

BaseInterface* FindRegistered(Interface_ID id)
{
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = registry().find(id);
    return it == registry().end() ? nullptr : it->second;
}
} // namespace

void SetCOREInterfaceLoader(COREInterfaceLoader loader) { gLoader.store(loader); }

// A failed lookup is not remembered, so the loader is asked again on each call until something is
// registered under the id. The result is null when there is no loader or when it registers nothing
// for this id.
BaseInterface* GetCOREInterface(Interface_ID id)
{
    if (BaseInterface* found = FindRegistered(id))
        return found;
    // The loader registers through RegisterCOREInterface, so it runs without the lock.
    const COREInterfaceLoader loader = gLoader.load();
    if (!loader)
        return nullptr;
    loader(id);
    return FindRegistered(id);
}
