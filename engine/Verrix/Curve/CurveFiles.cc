#include "Verrix/Curve/CurveFiles.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Export/KernelHelpers.hh"
#include "Verrix/Export/KernelStreams.hh"
#include "Verrix/Progress/Context.hh"

#include <kurvant/NurbsCurve3d.h>
#include <kurvant/api.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace Verrix::Invariance {

Transform transform_of(const WorkMesh& _mesh) { return Transform {_mesh.origin, _mesh.scale}; }

} // namespace Verrix::Invariance

namespace Verrix::Curve::Files {

namespace {

constexpr std::uint8_t KERNEL_SUCCESS = 1, KERNEL_BAD_MODE = 6, KERNEL_FAILED = 16, KERNEL_BAD_STREAM = 20;
const char* const ATTRIBUTES = "id curve1\ncolor 0.7 0.7 0.7 1 \nthickness 1\nhidden 0\n";

struct CurveDeleter
{
    void operator()(kurvant_NurbsCurve3d* _c) const { kurvant_destroyNurbsCurve3d(_c); }
};
using CurvePtr = std::unique_ptr<kurvant_NurbsCurve3d, CurveDeleter>;

void replace_curve(kurvant_NurbsCurve3d*& _curve, CurvePtr _made)
{
    kurvant_destroyNurbsCurve3d(_curve);
    _curve = _made.release();
}

// The kernel's save/load container on a file with the chain group it was opened for; destroying it
// destroys the container, then the file stream.
class SceneContainer
{
public:
    SceneContainer() = default;
    SceneContainer(const SceneContainer&) = delete;
    SceneContainer& operator=(const SceneContainer&) = delete;
    ~SceneContainer()
    {
        kurvant_destroyFnSaveLoad(handle);
        kurvant::release_kernel_stream(stream);
    }

    // Kernel outcome: 6 for a mode of 4 or more, 16 without a stream or container, 20 for a bad stream,
    // 1 when the container is open.
    std::uint8_t open(const char* _path, int _mode, kurvant_ChainGroup** _group)
    {
        group = _group;
        if (_mode >= 4)
            return KERNEL_BAD_MODE;
        stream = kurvant_createFileStream(_path, _mode);
        if (stream == nullptr)
            return KERNEL_FAILED;
        if (kurvant_isStreamBad(stream))
            return KERNEL_BAD_STREAM;
        handle = kurvant_createFnSaveLoad(stream);
        return handle != nullptr ? KERNEL_SUCCESS : KERNEL_FAILED;
    }

    kurvant_ChainGroup** group = nullptr;
    kurvant_FnSaveLoad* handle = nullptr;
    kurvant_Stream* stream = nullptr;
};

// A cursor over the text of a ".d" file: keywords are searched from the end of the previous keyword,
// values are read from the keyword on.
class DText
{
public:
    DText(const char* _file_name, std::string_view _text) : file_(_file_name), text_(_text) {}

    // Moves behind the first of the keywords found after the previous one (the earliest); refuses when none.
    void keyword(std::initializer_list<const char*> _names)
    {
        std::size_t best = std::string::npos, length = 0;
        for (const char* name : _names) {
            const std::size_t at = text_.find(name, search_);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                length = std::strlen(name);
            }
        }
        if (best == std::string::npos)
            refuse(file_, std::string("no \"") + *_names.begin() + "\"");
        search_ = value_ = best + length;
    }

    // The next white-space separated token after the values read so far; refuses at the end of the text.
    std::string_view token(const char* _what)
    {
        while (value_ < text_.size() && is_space(text_[value_]))
            ++value_;
        const std::size_t start = value_;
        while (value_ < text_.size() && !is_space(text_[value_]))
            ++value_;
        if (start == value_)
            refuse(file_, std::string("missing ") + _what);
        return text_.substr(start, value_ - start);
    }

    template <typename T> T number(const char* _what)
    {
        const std::string_view t = token(_what);
        T value {};
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (error != std::errc() || end != t.data() + t.size())
            refuse(file_, std::string("malformed ") + _what + " \"" + std::string(t.substr(0, 40)) + "\"");
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(value))
                refuse(file_, std::string(_what) + " is not finite");
        }
        return value;
    }

    // Bytes of text after the values read so far.
    std::size_t left() const { return text_.size() - value_; }

private:
    static bool is_space(char _c) { return _c == ' ' || _c == '\t' || _c == '\n' || _c == '\r' || _c == '\f' || _c == '\v'; }

    const char* file_;
    std::string_view text_;
    std::size_t search_ = 0, value_ = 0;
};

// A whole file as text: mapped read-only when it is a regular file (no copy of a large curve file), read
// into memory otherwise.
class MappedFile
{
public:
    explicit MappedFile(const char* _path)
    {
        const int fd = ::open(_path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            // Populated at once: one read of the file instead of a page fault per page.
            void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                mapped_ = p;
                size_ = std::size_t(st.st_size);
                readable = true;
            }
        }
        if (!readable) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n < 0) {
                    ::close(fd);
                    return;
                }
                copy_.append(buffer, std::size_t(n));
            }
            readable = true;
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (mapped_ != nullptr)
            ::munmap(mapped_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view text() const
    {
        return mapped_ != nullptr ? std::string_view(static_cast<const char*>(mapped_), size_) : std::string_view(copy_);
    }

    bool readable = false;

private:
    void* mapped_ = nullptr;
    std::size_t size_ = 0;
    std::string copy_;
};

} // namespace

double snap(double _v)
{
    static const double K = std::bit_cast<double>(std::uint64_t(0x417312CFFFFFFFFFull));
    const double x = _v * K;
    // Beyond the range of a 64-bit integer (or not a number) there is nothing to round.
    if (!(std::fabs(x) < 9.2e18))
        return _v;
    const double r = x >= 0.0 ? x + 0.5 : x - 0.5;
    return double(std::int64_t(r)) / K;
}

Vector3d snap_point(const Vector3d& _p, const Invariance::Transform& _t)
{
    return {snap((_p.x - _t.offset.x) * _t.scale), snap((_p.y - _t.offset.y) * _t.scale),
            snap((_p.z - _t.offset.z) * _t.scale)};
}

Vector3d snap_direction(const Vector3d& _d, const Invariance::Transform& _t)
{
    return {snap(_d.x * _t.scale), snap(_d.y * _t.scale), snap(_d.z * _t.scale)};
}

void snap_homogeneous(double* _p, const Invariance::Transform& _t)
{
    const double w = _p[3];
    const double offset[3] = {_t.offset.x, _t.offset.y, _t.offset.z};
    for (int c = 0; c < 3; ++c)
        _p[c] = w != 0.0 ? snap((_p[c] / w - offset[c]) * _t.scale) * w : snap(_p[c] * _t.scale);
}

bool extension_of(const char* _file_name, std::string& _extension)
{
    const char* dot = std::strrchr(_file_name, '.');
    if (dot == nullptr)
        return false;
    _extension = dot + 1;
    return true;
}

void refuse(const char* _file_name, const std::string& _reason)
{
    std::cerr << "Verrix::Curve: " << (_file_name != nullptr ? _file_name : "(null)") << ": " << _reason
              << std::endl;
    throw Error(1);
}

void read_d_file(const char* _file_name, const Invariance::Transform& _transform, kurvant_NurbsCurve3d*& _curve)
{
    ::Progress::tick("Verrix::Curve::read_d_file");
    const MappedFile file(_file_name);
    if (!file.readable)
        refuse(_file_name, "cannot be read");
    DText text(_file_name, file.text());

    text.keyword({"Type:", "Types:"});
    const std::string_view type = text.token("curve type");
    if (type != "nubs" && type != "nurbs" && type != "exact_int_cur")
        refuse(_file_name, "unknown curve type \"" + std::string(type.substr(0, 40)) + "\"");
    const int coordinates = type == "nubs" ? 3 : 4;

    text.keyword({"Degree:"});
    const std::int64_t degree = text.number<std::int64_t>("degree");
    if (degree < 1 || degree > std::int64_t(INT32_MAX) - 1)
        refuse(_file_name, "degree " + std::to_string(degree) + " is not at least 1");
    // The points a curve implies (at least its order) take at least a character and a separator per
    // coordinate; counts that need more than the file holds are refused before anything is allocated.
    const auto fits = [&](std::int64_t _points) {
        return _points <= 0 || std::uint64_t(_points) * 2 * coordinates <= std::uint64_t(text.left()) + 1;
    };
    if (!fits(degree + 1))
        refuse(_file_name, "the file is too short for a curve of degree " + std::to_string(degree));

    text.keyword({"Form:"});
    const bool periodic = text.token("form") == "periodic";

    text.keyword({"Number of knots:"});
    const std::int64_t knot_number = text.number<std::int64_t>("number of knots");
    if (knot_number < 0)
        refuse(_file_name, "negative number of knots");

    // Pairs are read one by one from the text, so a huge count stops at the end of the text; the knot vector
    // grows only while the points it implies could still be in the file.
    text.keyword({"Knots and multiplicities:"});
    std::vector<double> knots;
    for (std::int64_t i = 0; i < knot_number; ++i) {
        const double knot = text.number<double>("knot");
        const std::uint64_t multiplicity = text.number<std::uint64_t>("multiplicity");
        if (multiplicity > std::uint64_t(degree) + 1)
            refuse(_file_name, "knot multiplicity " + std::to_string(multiplicity) + " above degree + 1");
        if (!fits(std::int64_t(knots.size() + multiplicity) - degree + 1))
            refuse(_file_name, "the knots imply more points than the file holds");
        knots.insert(knots.end(), multiplicity, knot);
    }

    // The points the knots imply must all be in the text that follows.
    text.keyword({"Points:"});
    const std::int64_t point_number = std::int64_t(knots.size()) - degree + 1;
    if (point_number < degree + 1)
        refuse(_file_name, "the knots imply " + std::to_string(point_number) + " points, fewer than the order");
    if (point_number > INT32_MAX || std::uint64_t(point_number) * 2 * coordinates - 1 > text.left())
        refuse(_file_name, "fewer points than the knots imply");

    std::vector<double> points;
    points.reserve(4 * std::size_t(point_number));
    for (std::int64_t i = 0; i < point_number; ++i) {
        double p[4] = {0.0, 0.0, 0.0, 1.0};
        for (int c = 0; c < coordinates; ++c)
            p[c] = text.number<double>("point coordinate");
        snap_homogeneous(p, _transform);
        points.insert(points.end(), p, p + 4);
    }

    CurvePtr made(kurvant_NurbsCurve3d_createClassic(points.data(), int(point_number), 4, knots.data(),
                                                     int(knots.size()), int(degree) + 1, periodic));
    if (!kurvant_NurbsCurve3d_isValid(made.get()))
        refuse(_file_name, "the knots and points do not make a valid curve");
    replace_curve(_curve, std::move(made));
}

void read_scene_file(const char* _file_name, const Invariance::Transform& _transform,
                     kurvant_NurbsCurve3d*& _curve)
{
    ::Progress::tick("Verrix::Curve::read_scene_file");
    SceneContainer container;
    if (!kurvant_Outcome_isSuccess(container.open(_file_name, 0, kurvant::default_chain_group())))
        refuse(_file_name, "not a readable scene file");
    const std::uint32_t curve_tag = kurvant_FnSaveLoad_tagValue("CURVE");
    const std::uint32_t blocks = kurvant_FnSaveLoad_blockCount(container.handle);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        if (kurvant_FnSaveLoad_blockType(container.handle, b) != curve_tag)
            continue;
        std::stringstream data(std::ios::in | std::ios::out | std::ios::binary);
        {
            kurvant::CallbackStream block(new kurvant::EditSeekStreamWrapper(data), true);
            if (!kurvant_FnSaveLoad_getBlock(container.handle, b, block.stream()))
                continue; // outcome 16: the next block may do
        }
        data.clear();
        data.seekp(0);
        data.seekg(0);
        CurvePtr loaded(kurvant_createNurbsCurve3d());
        kurvant::CallbackStream source(new kurvant::EditSeekStreamWrapper(data), true);
        if (!kurvant_NurbsCurve3d_load(loaded.get(), source.stream()))
            continue;
        const int n = kurvant_NurbsCurve3d_pointCount(loaded.get());
        for (int i = 0; i < n; ++i) {
            double p[4];
            kurvant_NurbsCurve3d_getPoint(loaded.get(), i, p);
            snap_homogeneous(p, _transform);
            if (!kurvant_NurbsCurve3d_setPoint(loaded.get(), i, p))
                refuse(_file_name, "a control point leaves the representable range");
        }
        replace_curve(_curve, std::move(loaded));
        return;
    }
    refuse(_file_name, "no \"CURVE\" block loads");
}

void write_scene_file(const char* _file_name, const kurvant_NurbsCurve3d* _curve)
{
    // The curve's serialisation first, so that nothing is created on disk for a curve that cannot be saved.
    std::stringstream data(std::ios::in | std::ios::out | std::ios::binary);
    {
        kurvant::CallbackStream sink(new kurvant::EditSeekStreamWrapper(data), true);
        if (!kurvant_NurbsCurve3d_save(_curve, sink.stream()))
            refuse(_file_name, "the curve cannot be serialised");
    }
    const std::string curve = data.str();

    std::string temporary = std::string(_file_name) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        refuse(_file_name, "cannot create a temporary file beside it");
    ::close(fd);
    bool written = false;
    {
        SceneContainer container;
        std::uint8_t outcome = container.open(temporary.c_str(), 1, kurvant::default_chain_group());
        if (kurvant_Outcome_isSuccess(outcome))
            outcome = kurvant_FnSaveLoad_saveData(container.handle, "1.3", 3, "KV_SCENE");
        if (kurvant_Outcome_isSuccess(outcome))
            outcome = kurvant_FnSaveLoad_saveData(container.handle, curve.data(), curve.size(), "CURVE");
        if (kurvant_Outcome_isSuccess(outcome))
            outcome = kurvant_FnSaveLoad_saveData(container.handle, ATTRIBUTES, std::strlen(ATTRIBUTES), "ATTRIBS");
        written = kurvant_Outcome_isSuccess(outcome) && !kurvant_isStreamBad(container.stream);
    }
    std::error_code ignored;
    if (!written) {
        std::filesystem::remove(temporary, ignored);
        refuse(_file_name, "cannot be written");
    }
    // mkstemp makes the file private; a saved curve gets the usual permissions.
    std::filesystem::permissions(temporary,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 ignored);
    if (std::rename(temporary.c_str(), _file_name) != 0) {
        std::filesystem::remove(temporary, ignored);
        refuse(_file_name, "cannot replace the file");
    }
}

} // namespace Verrix::Curve::Files
