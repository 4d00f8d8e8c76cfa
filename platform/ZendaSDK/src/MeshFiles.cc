// Mesh file reading (OFF, OBJ, PLY, STL) and OBJ writing.
#include "ZendaSDK/MeshFiles.h"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/Mesh.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace {

// Reads a mesh file into an MNMesh and writes a mesh out as OBJ text. ReadMeshFile loads the whole
// file into memory, picks a parser by the path's ending and calls finish once the faces exist. The
// parsers work on views into that buffer and throw on bad input, which ReadMeshFile turns into
// false, a message and an empty mesh. Counts and indices given in a file are checked before they
// size an array or reach a face. The Mesh overloads go through a temporary MNMesh with OutToTri
// and AddTri.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError("cannot open \"" + path + "\"");
    std::string data;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0)
        throw FileError("cannot read \"" + path + "\"");
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
    if (!in)
        throw FileError("cannot read \"" + path + "\"");
    return data;
}

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for most negative values, which a plain char above
    // 127 may have.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Whitespace-separated tokens; '#' starts a comment to the end of the line (OFF).
struct Tokens {
    // Cursor into the caller's buffer; the views returned by next point there too, so the buffer
    // must outlive them.
    const char* p;
    const char* end;
    bool comments;
    // Skips blanks and comments, then takes characters up to the next blank. An empty view means
    // the input has run out.
    std::string_view next()
    {
        for (;;) {
            while (p < end && isSpace(*p))
                ++p;
            if (comments && p < end && *p == '#') {
                while (p < end && *p != '\n')
                    ++p;
                continue;
            }
            break;
        }
        const char* b = p;
        while (p < end && !isSpace(*p) && !(comments && *p == '#'))
            ++p;
        return std::string_view(b, static_cast<std::size_t>(p - b));
    }
    // Rest of the current line (for OFF face lines with optional colours).
    bool atLineEnd()
    {
        // Just the blanks are consumed; a newline or '#' stays for the next call. '#' ends the
        // line here whatever the comments setting.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
        return p >= end || *p == '\n' || *p == '#';
    }
    // Stops on the newline, which next then skips as a blank.
    void skipLine()
    {
        while (p < end && *p != '\n')
            ++p;
    }
};

// A whole token as a number (a leading '+' allowed), in the C format whatever the locale.
template <class T>
T parseNumber(std::string_view t, const char* kind, const char* what)
{
    T v = 0;
    const char* b = t.data();
    if (!t.empty() && *b == '+')
        ++b;
    auto [ptr, ec] = std::from_chars(b, t.data() + t.size(), v);
    // Requiring the scan to stop at the token's end rejects trailing text such as 12abc; values
    // out of range fail through ec. The message quotes at most 32 characters of the token.
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        throw FileError(std::string("bad ") + kind + " for " + what + ": \"" + std::string(t.substr(0, 32)) + "\"");
    return v;
}

double toDouble(std::string_view t, const char* what) { return parseNumber<double>(t, "number", what); }
long long toInt(std::string_view t, const char* what) { return parseNumber<long long>(t, "integer", what); }

// Largest 32-bit signed value, since vertex and face numbers are held as int.
constexpr long long kMaxElements = 0x7fffffffLL;

// Guards allocations: a count is refused when even its smallest possible form would not fit in the
// bytes left. At 6 bytes each, 1000 vertices need 6000 bytes. Sign and upper limit are tested
// first, so with the small sizes passed here the unsigned product cannot wrap.
void checkCount(long long n, std::size_t bytesLeft, std::size_t minBytesEach, const char* what)
{
    if (n < 0 || n > kMaxElements || static_cast<unsigned long long>(n) * minBytesEach > bytesLeft)
        throw FileError(std::string(what) + " count " + std::to_string(n) + " does not fit the file");
}

// Takes an index already counted from 0; n is the number of entries, so n itself is refused and an
// empty list refuses everything.
int checkedIndex(long long idx, int n, const char* what)
{
    if (idx < 0 || idx >= n)
        throw FileError(std::string(what) + " index " + std::to_string(idx) + " out of range");
    return static_cast<int>(idx);
}

// Needs the complete faces: one face of degree other than 3 is enough to set the flag, and a mesh
// with no faces clears it.
void finish(MNMesh& mesh)
{
    bool nontri = false;
    for (const MNFace& face : mesh.f)
        nontri = nontri || face.deg != 3;
    mesh.SetFlag(MN_MESH_NONTRI, nontri);
    mesh.InvalidateGeomCache(); // ear-clips the polygons
}

// The mesh's vertices and polygons from positions and corner lists (face i: corners faceStart[i] up to
// faceStart[i + 1]).
void fillPolygons(MNMesh& mesh, const std::vector<Point3>& pos, const std::vector<int>& faceStart,
                  const std::vector<int>& corners)
{
    mesh.setNumVerts(static_cast<int>(pos.size()));
    for (int i = 0; i < mesh.VNum(); ++i)
        mesh.v[i].p = pos[static_cast<std::size_t>(i)];
    // faceStart has one entry more than there are faces and must not be empty: 0, 4, 7 describes a
    // quad and a triangle, and a lone 0 describes no faces.
    const int nf = static_cast<int>(faceStart.size()) - 1;
    mesh.setNumFaces(nf);
    for (int i = 0; i < nf; ++i)
        mesh.f[i].MakePoly(faceStart[i + 1] - faceStart[i], corners.data() + faceStart[i]);
}

// ---- OFF --------------------------------------------------------------------------------------------------

void readOff(const std::string& data, MNMesh& mesh)
{
    Tokens tk{data.data(), data.data() + data.size(), true};
    std::string_view head = tk.next();
    std::string h(head);
    bool colours = false;
    if (h == "OFF" || h == "COFF" || h == "NOFF" || h == "CNOFF" || h == "NCOFF") {
        colours = h.find('C') != std::string::npos;
        if (h.find('N') != std::string::npos)
            throw FileError("OFF files with vertex normals are not supported");
    } else {
        throw FileError("not an OFF file (header \"" + std::string(head.substr(0, 16)) + "\")");
    }
    long long nv = toInt(tk.next(), "vertex count");
    long long nf = toInt(tk.next(), "face count");
    toInt(tk.next(), "edge count");
    std::size_t left = static_cast<std::size_t>(tk.end - tk.p);
    // Six bytes are three coordinates of at least one digit, each with a separator. The check
    // comes before setNumVerts sizes anything from the file's number.
    checkCount(nv, left, 6, "vertex");
    checkCount(nf, left, 2, "face");
    mesh.setNumVerts(static_cast<int>(nv));
    std::vector<Point3> colour;
    for (int i = 0; i < nv; ++i) {
        double x = toDouble(tk.next(), "vertex"), y = toDouble(tk.next(), "vertex"), z = toDouble(tk.next(), "vertex");
        mesh.v[i].p = Point3(x, y, z);
        if (colours) {
            // r g b [a], integers 0..255 or floats 0..1.
            std::array<double, 4> c{1, 1, 1, 1};
            int n = 0;
            bool ints = true;
            while (n < 4 && !tk.atLineEnd()) {
                std::string_view t = tk.next();
                ints = ints && t.find('.') == std::string_view::npos;
                c[static_cast<std::size_t>(n++)] = toDouble(t, "vertex colour");
            }
            if (n < 3)
                throw FileError("vertex colour needs three components");
            // A decimal point in one component marks the whole colour as floats: 255 0 0 becomes 1
            // 0 0, while 1.0 0 0 stays as written. A fourth component is read but not stored.
            double s = ints ? 1.0 / 255.0 : 1.0;
            colour.emplace_back(c[0] * s, c[1] * s, c[2] * s);
        } else {
            tk.skipLine();
        }
    }
    mesh.setNumFaces(static_cast<int>(nf));
    std::vector<int> vv;
    for (int i = 0; i < nf; ++i) {
        long long d = toInt(tk.next(), "face degree");
        // Bounds the degree before vv is resized to it; a corner takes at least a digit and a
        // separator.
        checkCount(d, static_cast<std::size_t>(tk.end - tk.p), 2, "face corner");
        if (d < 3)
            throw FileError("face " + std::to_string(i) + " has fewer than three corners");
        vv.resize(static_cast<std::size_t>(d));
        for (long long k = 0; k < d; ++k)
            vv[static_cast<std::size_t>(k)] = checkedIndex(toInt(tk.next(), "face corner"), static_cast<int>(nv), "face vertex");
        tk.skipLine(); // optional face colour
        mesh.f[i].MakePoly(static_cast<int>(d), vv.data());
    }
    if (colours) {
        // The loop below writes colour i to map vertex i without sizing the map, so it relies on
        // InitMap(0), called once vertices and faces exist, to provide one map vertex per mesh
        // vertex.
        mesh.InitMap(0);
        MNMap* m = mesh.M(0);
        for (int i = 0; i < static_cast<int>(colour.size()); ++i)
            m->v[i] = colour[static_cast<std::size_t>(i)];
    }
}

// ---- OBJ --------------------------------------------------------------------------------------------------

void readObj(const std::string& data, MNMesh& mesh)
{
    std::vector<Point3> pos, uv;
    // corners and uvCorners run in parallel, one entry per face corner. The leading 0 lets face i
    // span faceStart[i] to faceStart[i + 1] from the first face on.
    std::vector<int> faceStart{0}, corners, uvCorners;
    // Per face: the material id of the last integer "usemtl" and the smoothing-group bits of the last "s".
    std::vector<MtlID> faceMaterial;
    std::vector<DWORD> faceGroups;
    MtlID material = 0;
    DWORD groups = 0;
    bool anyUv = false, allUv = true;
    const char* p = data.data();
    const char* end = p + data.size();
    if (std::memchr(p, '\0', data.size()))
        throw FileError("OBJ file holds a NUL byte");
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* le = nl ? nl : end;
        // The token range ends with the line, so a missing value shows up as an empty token
        // instead of being taken from the next line.
        Tokens tk{p, le, false};
        p = nl ? nl + 1 : end;
        std::string_view key = tk.next();
        if (key == "v") {
            double x = toDouble(tk.next(), "vertex"), y = toDouble(tk.next(), "vertex"), z = toDouble(tk.next(), "vertex");
            pos.emplace_back(x, y, z);
        } else if (key == "vt") {
            double u = toDouble(tk.next(), "texture vertex");
            std::string_view t = tk.next();
            double v = t.empty() ? 0.0 : toDouble(t, "texture vertex");
            t = tk.next();
            double w = t.empty() ? 0.0 : toDouble(t, "texture vertex");
            uv.emplace_back(u, v, w);
        } else if (key == "f") {
            int d = 0;
            for (std::string_view t = tk.next(); !t.empty(); t = tk.next(), ++d) {
                // A corner may be v, v/vt, v//vn or v/vt/vn; without a slash, s1 is npos and
                // substr takes the whole token.
                std::size_t s1 = t.find('/');
                long long vi = toInt(t.substr(0, s1), "face vertex");
                long long n = static_cast<long long>(pos.size());
                // Positive numbers count from 1, negative ones back from the latest vertex: with 5
                // vertices so far, 1 gives 0 and -1 gives 4. A 0 becomes -1 and is refused by
                // checkedIndex. The range covers vertices read so far, so a face must follow the
                // vertices it uses.
                vi = vi < 0 ? n + vi : vi - 1;
                corners.push_back(checkedIndex(vi, static_cast<int>(pos.size()), "face vertex"));
                // -1 stands for a corner without a texture vertex, as in 7 or 7//2.
                int ti = -1;
                if (s1 != std::string_view::npos) {
                    std::string_view rest = t.substr(s1 + 1);
                    std::string_view ts = rest.substr(0, rest.find('/'));
                    if (!ts.empty()) {
                        long long x = toInt(ts, "face texture vertex");
                        long long m = static_cast<long long>(uv.size());
                        ti = checkedIndex(x < 0 ? m + x : x - 1, static_cast<int>(uv.size()), "face texture vertex");
                    }
                }
                uvCorners.push_back(ti);
                anyUv = anyUv || ti >= 0;
                allUv = allUv && ti >= 0;
            }
            if (d < 3)
                throw FileError("face with fewer than three corners");
            faceStart.push_back(static_cast<int>(corners.size()));
            faceMaterial.push_back(material);
            faceGroups.push_back(groups);
        } else if (key == "usemtl") {
            // An integer name is the material id of the faces that follow; other names leave it as it is.
            std::string_view name = tk.next();
            unsigned long long id = 0;
            auto [q, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
            if (!name.empty() && ec == std::errc() && q == name.data() + name.size() && id <= 0xffff)
                material = static_cast<MtlID>(id);
        } else if (key == "s") {
            // "s N": smoothing-group bits of the faces that follow; "s off" and "s 0" clear them.
            std::string_view bits = tk.next();
            unsigned long long v = 0;
            auto [q, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), v);
            groups = ec == std::errc() && q == bits.data() + bits.size() && v <= 0xffffffffull ? static_cast<DWORD>(v) : 0;
        }
        // Other statements (vn, g, o, mtllib, l, comments) carry nothing the mesh keeps.
    }
    fillPolygons(mesh, pos, faceStart, corners);
    const int nf = mesh.FNum();
    for (int i = 0; i < nf; ++i) {
        mesh.f[i].material = faceMaterial[static_cast<std::size_t>(i)];
        mesh.f[i].smGroup = faceGroups[static_cast<std::size_t>(i)];
    }
    if (anyUv) {
        // Corners without a texture vertex point at one added vertex at the origin.
        mesh.SetMapNum(std::max(mesh.MNum(), 2));
        // Map 1 needs a map count of at least 2, which the line above ensures without shrinking a
        // larger one.
        MNMap* m = mesh.M(1);
        m->ClearAndFree();
        m->flags = 0;
        m->setNumVerts(static_cast<int>(uv.size()) + (allUv ? 0 : 1));
        for (int i = 0; i < static_cast<int>(uv.size()); ++i)
            m->v[i] = uv[static_cast<std::size_t>(i)];
        m->setNumFaces(nf);
        for (int i = 0; i < nf; ++i) {
            m->f[i].SetSize(faceStart[i + 1] - faceStart[i]);
            for (int k = 0; k < m->f[i].deg; ++k) {
                int t = uvCorners[static_cast<std::size_t>(faceStart[i] + k)];
                // The added vertex comes after the file's own, so its index is uv.size(): with 4
                // texture vertices it is number 4 of 5.
                m->f[i].tv[k] = t >= 0 ? t : static_cast<int>(uv.size());
            }
        }
    }
}

// ---- PLY --------------------------------------------------------------------------------------------------

struct PlyProp {
    std::string name;
    std::string type;      // scalar type, or the item type of a list
    std::string countType; // non-empty for a list
};
// Elements and their properties are kept in header order, which is also the order in which the
// body stores the values.
struct PlyElement {
    std::string name;
    long long count = 0;
    std::vector<PlyProp> props;
};

// Bytes of one binary value. The header loop also calls it just to have an unknown type refused
// before the body is read.
int plySize(const std::string& t)
{
    if (t == "char" || t == "uchar" || t == "int8" || t == "uint8")
        return 1;
    if (t == "short" || t == "ushort" || t == "int16" || t == "uint16")
        return 2;
    if (t == "int" || t == "uint" || t == "float" || t == "int32" || t == "uint32" || t == "float32")
        return 4;
    if (t == "double" || t == "float64")
        return 8;
    throw FileError("unknown PLY type \"" + t + "\"");
}

// Decodes one value at p and moves p past it. The types handled here fit a double exactly, so one
// return type serves indices, counts and coordinates.
double plyBinary(const char*& p, const char* end, const std::string& t, bool big)
{
    int n = plySize(t);
    if (end - p < n)
        throw FileError("PLY data ends early");
    unsigned char b[8];
    std::memcpy(b, p, static_cast<std::size_t>(n));
    p += n;
    // The copies below use the machine's own byte order, so the reversal suits a little-endian
    // machine: bytes 00 00 00 05 become 05 00 00 00, which reads as 5.
    if (big)
        std::reverse(b, b + n);
    auto as = [&b](auto zero) {
        decltype(zero) v;
        std::memcpy(&v, b, sizeof v);
        return static_cast<double>(v);
    };
    if (t == "char" || t == "int8")
        return as(std::int8_t());
    if (t == "uchar" || t == "uint8")
        return as(std::uint8_t());
    if (t == "short" || t == "int16")
        return as(std::int16_t());
    if (t == "ushort" || t == "uint16")
        return as(std::uint16_t());
    if (t == "int" || t == "int32")
        return as(std::int32_t());
    if (t == "uint" || t == "uint32")
        return as(std::uint32_t());
    if (t == "float" || t == "float32")
        return as(float());
    return as(double());
}

void readPly(const std::string& data, MNMesh& mesh)
{
    std::size_t headerEnd = data.find("end_header");
    if (data.compare(0, 3, "ply") != 0 || headerEnd == std::string::npos)
        throw FileError("not a PLY file");
    // The body starts after the newline that ends the end_header line; if there is none, the body
    // is empty.
    std::size_t bodyStart = data.find('\n', headerEnd);
    bodyStart = bodyStart == std::string::npos ? data.size() : bodyStart + 1;
    Tokens head{data.data(), data.data() + headerEnd, false};
    std::string format;
    std::vector<PlyElement> elements;
    for (;;) {
        std::string_view t = head.next();
        if (t.empty())
            break;
        if (t == "format") {
            format = std::string(head.next());
            head.skipLine();
        } else if (t == "element") {
            PlyElement e;
            e.name = std::string(head.next());
            e.count = toInt(head.next(), "PLY element count");
            elements.push_back(e);
        } else if (t == "property") {
            if (elements.empty())
                throw FileError("PLY property before any element");
            PlyProp pr;
            std::string ty(head.next());
            if (ty == "list") {
                pr.countType = std::string(head.next());
                pr.type = std::string(head.next());
                plySize(pr.countType);
            } else {
                pr.type = ty;
            }
            plySize(pr.type);
            pr.name = std::string(head.next());
            elements.back().props.push_back(pr);
        } else {
            head.skipLine(); // comment, obj_info
        }
    }
    bool ascii = format == "ascii", big = format == "binary_big_endian";
    if (!ascii && !big && format != "binary_little_endian")
        throw FileError("unknown PLY format \"" + format + "\"");
    const char* p = data.data() + bodyStart;
    const char* end = data.data() + data.size();
    Tokens body{p, end, false};
    // Text and binary bodies have separate cursors: text moves body.p, binary moves p. Code that
    // measures the bytes left has to pick the matching one.
    auto value = [&](const std::string& type) {
        if (ascii)
            return toDouble(body.next(), "PLY value");
        return plyBinary(p, end, type, big);
    };
    std::vector<Point3> pos;
    std::vector<int> faceStart{0}, corners;
    for (const PlyElement& el : elements) {
        std::size_t left = static_cast<std::size_t>(end - (ascii ? body.p : p));
        checkCount(el.count, left, ascii ? 2 : 1, el.name.c_str());
        for (long long i = 0; i < el.count; ++i) {
            double xyz[3] = {0, 0, 0};
            for (const PlyProp& pr : el.props) {
                if (!pr.countType.empty()) {
                    double c = value(pr.countType);
                    // Written as a negated range so that NaN, which fails both comparisons, is
                    // refused before the cast.
                    if (!(c >= 0 && c <= kMaxElements))
                        throw FileError("bad PLY list length");
                    long long n = static_cast<long long>(c);
                    checkCount(n, static_cast<std::size_t>(end - (ascii ? body.p : p)), 1, "PLY list");
                    // Other lists are still read value by value, because that is what moves the
                    // cursor to the next property.
                    bool isFace = el.name == "face" && (pr.name == "vertex_indices" || pr.name == "vertex_index");
                    for (long long k = 0; k < n; ++k) {
                        double x = value(pr.type);
                        if (isFace) {
                            // pos holds the vertices read so far, so the vertex element has to
                            // come before the faces.
                            if (!(x >= 0 && x < static_cast<double>(pos.size())))
                                throw FileError("PLY face vertex index out of range");
                            corners.push_back(static_cast<int>(x));
                        }
                    }
                    if (isFace) {
                        if (n < 3)
                            throw FileError("PLY face with fewer than three corners");
                        faceStart.push_back(static_cast<int>(corners.size()));
                    }
                } else {
                    double x = value(pr.type);
                    // The letters are consecutive, so the name minus 'x' gives slot 0, 1 or 2.
                    // Other scalars are read just to move past them.
                    if (el.name == "vertex" && (pr.name == "x" || pr.name == "y" || pr.name == "z"))
                        xyz[pr.name[0] - 'x'] = x;
                }
            }
            if (el.name == "vertex")
                pos.emplace_back(xyz[0], xyz[1], xyz[2]);
        }
    }
    fillPolygons(mesh, pos, faceStart, corners);
}

// ---- STL --------------------------------------------------------------------------------------------------

struct PointKey {
    // Mixes the bits of the three floats with different multipliers, so the same coordinates in
    // another order tend to hash differently. Equal hashes do not merge points; the map still
    // compares the arrays.
    std::size_t operator()(const std::array<float, 3>& a) const
    {
        std::uint32_t w[3];
        std::memcpy(w, a.data(), 12);
        return (std::size_t(w[0]) * 73856093u) ^ (std::size_t(w[1]) * 19349663u) ^ (std::size_t(w[2]) * 83492791u);
    }
};

void readStl(const std::string& data, MNMesh& mesh)
{
    std::vector<std::array<float, 3>> tris;
    bool binary = false;
    if (data.size() >= 84) {
        std::uint32_t n;
        std::memcpy(&n, data.data() + 80, 4);
        // The exact size decides the format, not the leading word: an 80-byte header, a 4-byte
        // count and 50 bytes per triangle. For 12 triangles that is 84 + 600 = 684. The ull factor
        // makes the product 64-bit, so a huge count cannot wrap to a matching size.
        binary = 84 + 50ull * n == data.size();
    }
    if (binary) {
        std::uint32_t n;
        std::memcpy(&n, data.data() + 80, 4);
        const char* p = data.data() + 84;
        for (std::uint32_t i = 0; i < n; ++i, p += 50)
            for (int k = 0; k < 3; ++k) {
                std::array<float, 3> c;
                // A record opens with a 12-byte normal, so the corners sit at offsets 12, 24 and
                // 36; the last 2 of the 50 bytes are passed over.
                std::memcpy(c.data(), p + 12 + 12 * k, 12);
                tris.push_back(c);
            }
    } else {
        Tokens tk{data.data(), data.data() + data.size(), false};
        if (tk.next() != "solid")
            throw FileError("not an STL file");
        for (std::string_view t = tk.next(); !t.empty(); t = tk.next())
            if (t == "vertex") {
                std::array<float, 3> c;
                for (int k = 0; k < 3; ++k)
                    c[static_cast<std::size_t>(k)] = static_cast<float>(toDouble(tk.next(), "STL vertex"));
                tris.push_back(c);
            }
        if (tris.size() % 3 != 0)
            throw FileError("STL facet without three vertices");
    }
    // Corners at the same position are one vertex.
    std::unordered_map<std::array<float, 3>, int, PointKey> index;
    std::vector<int> corners;
    corners.reserve(tris.size());
    for (const auto& c : tris) {
        // The new number is the map size before insertion, which matches the vertex NewVert adds
        // as long as mesh started empty, as ReadMeshFile arranges. Two triangles sharing an edge
        // have 6 corners but 4 vertices.
        auto [it, added] = index.emplace(c, static_cast<int>(index.size()));
        if (added)
            mesh.NewVert(Point3(c[0], c[1], c[2]));
        corners.push_back(it->second);
    }
    int nf = static_cast<int>(tris.size() / 3);
    mesh.setNumFaces(nf);
    for (int i = 0; i < nf; ++i)
        mesh.f[i].MakePoly(3, corners.data() + 3 * i);
}

std::string ending(const std::string& path)
{
    std::size_t dot = path.find_last_of('.');
    std::size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory, so dir.v2/mesh has no ending.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return lower(path.substr(dot + 1));
}

void appendNumber(std::string& out, float x)
{
    char buf[32];
    // to_chars writes the shortest text that reads back as the same float, with a '.' whatever the
    // locale; on failure nothing is appended.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, ec == std::errc() ? static_cast<std::size_t>(ptr - buf) : 0);
}

bool writeText(const std::string& path, const std::string& text, std::string* error)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot create \"" + path + "\"";
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a failed write. It also flushes,
    // so its result can reveal a write error that fwrite did not see.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error)
        *error = "cannot write \"" + path + "\"";
    return ok;
}

} // namespace

namespace ZendaSDK {

bool ReadMeshFile(const std::string& path, MNMesh& mesh, std::string* error)
{
    mesh.ClearAndFree();
    try {
        std::string data = readWhole(path);
        std::string ext = ending(path);
        if (ext == "off")
            readOff(data, mesh);
        else if (ext == "obj")
            readObj(data, mesh);
        else if (ext == "ply")
            readPly(data, mesh);
        else if (ext == "stl")
            readStl(data, mesh);
        else
            throw FileError("unknown mesh file ending \"" + ext + "\"");
        finish(mesh);
        return true;
    } catch (const std::exception& ex) {
        // Undoes a partial parse, so that failure leaves an empty mesh. Catching std::exception
        // covers failed allocations as well as FileError.
        mesh.ClearAndFree();
        if (error)
            *error = path + ": " + ex.what();
        return false;
    }
}

bool ReadMeshFile(const std::string& path, Mesh& mesh, std::string* error)
{
    MNMesh poly;
    mesh = Mesh();
    if (!ReadMeshFile(path, poly, error))
        return false;
    poly.OutToTri(mesh);
    return true;
}

bool WriteObjFile(const std::string& path, const MNMesh& mesh, std::string* error)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(mesh.VNum()) * 40 + static_cast<std::size_t>(mesh.FNum()) * 30);
    // Vertices are written without a dead test, because skipping one would shift the numbers used
    // in the face lines.
    for (const MNVert& vert : mesh.v) {
        out += "v ";
        appendNumber(out, vert.p.x);
        out += ' ';
        appendNumber(out, vert.p.y);
        out += ' ';
        appendNumber(out, vert.p.z);
        out += '\n';
    }
    const MNMap* uv = mesh.M(1);
    // Map 1 is written only if it is live, has vertices and has a face for each mesh face;
    // otherwise nuv is 0 and faces carry vertex numbers alone.
    bool withUv = uv && !uv->GetFlag(MN_DEAD) && uv->f && uv->v && std::min(uv->numf, uv->FAlloc()) >= mesh.FNum();
    int nuv = withUv ? std::min(uv->numv, uv->VAlloc()) : 0;
    for (int i = 0; i < nuv; ++i) {
        out += "vt ";
        appendNumber(out, uv->v[i].x);
        out += ' ';
        appendNumber(out, uv->v[i].y);
        out += ' ';
        appendNumber(out, uv->v[i].z);
        out += '\n';
    }
    // Material ids and smoothing groups as "usemtl N" and "s N" statements where they change (from 0 and 0).
    MtlID material = 0;
    DWORD groups = 0;
    for (int fi = 0; fi < mesh.FNum(); ++fi) {
        const MNFace& face = mesh.f[fi];
        int d = std::min(face.deg, face.vtx.Count());
        // Tested before the material and group statements, so a skipped face changes neither.
        if (face.GetFlag(MN_DEAD) || d < 3)
            continue;
        bool ok = true;
        for (int k = 0; k < d; ++k)
            ok = ok && face.vtx[k] >= 0 && face.vtx[k] < mesh.VNum();
        if (!ok)
            continue; // a face with a bad corner cannot be written
        if (face.material != material) {
            material = face.material;
            out += "usemtl " + std::to_string(material) + '\n';
        }
        if (face.smGroup != groups) {
            groups = face.smGroup;
            out += "s " + std::to_string(groups) + '\n';
        }
        const MNMapFace* mf = withUv ? &uv->f[fi] : nullptr;
        // Texture numbers are all or nothing for a face: one missing or out-of-range corner drops
        // them for the whole face.
        bool faceUv = mf && mf->tv.Count() >= d;
        for (int k = 0; k < d && faceUv; ++k)
            faceUv = mf->tv[k] >= 0 && mf->tv[k] < nuv;
        out += 'f';
        for (int k = 0; k < d; ++k) {
            out += ' ';
            // OBJ counts from 1: vertex 0 with texture vertex 4 is written as 1/5.
            out += std::to_string(face.vtx[k] + 1);
            if (faceUv) {
                out += '/';
                out += std::to_string(mf->tv[k] + 1);
            }
        }
        out += '\n';
    }
    return writeText(path, out, error);
}

bool WriteObjFile(const std::string& path, const Mesh& mesh, std::string* error)
{
    MNMesh poly;
    poly.AddTri(mesh);
    return WriteObjFile(path, poly, error);
}

} // namespace ZendaSDK
