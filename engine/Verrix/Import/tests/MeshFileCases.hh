// Mesh files that a reader must refuse whole, with the engine's import code for each, and well-formed
// binary files; shared by the engine's file-import tests and the remesh driver's tests, which give the
// same verdicts (the driver exits with 2 for every refusal).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mesh_files {

struct Case
{
    const char* name;    // file name, its extension selects the reader
    std::string content; // the file's bytes
    int engine_code;     // the file import's outcome code
};

// Deterministic noise (a 64-bit linear congruential sequence, high byte).
inline std::string random_bytes(std::size_t _n, std::uint64_t _seed)
{
    // `_seed` is a copy, so equal arguments give equal bytes on every run. The high byte is taken
    // because the low bits of such a sequence repeat after short cycles; the lowest one merely
    // alternates.
    std::string out(_n, '\0');
    for (char& c : out) {
        _seed = _seed * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>(_seed >> 56);
    }
    return out;
}

// Appends the lowest byte first whatever the byte order of the machine, as binary STL and
// little-endian PLY require: 4 becomes 04 00 00 00.
inline void put_u32(std::string& _out, std::uint32_t _v)
{
    for (int b = 0; b < 4; ++b)
        _out += static_cast<char>((_v >> (8 * b)) & 0xff);
}

inline void put_f32(std::string& _out, float _v)
{
    std::uint32_t bits;
    // memcpy takes the bits over without reading a float through an integer pointer, which the
    // language does not allow. 1.0f has the bits 0x3f800000 and is written as 00 00 80 3f.
    std::memcpy(&bits, &_v, sizeof(bits));
    put_u32(_out, bits);
}

// The unit tetrahedron, outward oriented.
inline const float kTetraPoints[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Each edge occurs in two faces in opposite directions, for example 0 to 2 in the first and 2 to 0
// in the third. Turning a single face around would break the consistent orientation.
inline const int kTetraFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// The layout is 80 header bytes, a 4-byte count and 50 bytes per facet (twelve floats and two
// attribute bytes), 84 + 4 * 50 = 284 in all. The cut STL case below relies on these sizes.
inline std::string tetra_binary_stl()
{
    std::string out(80, ' ');
    put_u32(out, 4);
    for (const auto& f : kTetraFaces) {
        for (int k = 0; k < 3; ++k)
            put_f32(out, 0.0f); // normal
        for (int c : f)
            for (int k = 0; k < 3; ++k)
                put_f32(out, kTetraPoints[c][k]);
        out += std::string(2, '\0');
    }
    return out;
}

inline std::string tetra_binary_ply()
{
    // Binary data begins right after the newline behind end_header. A vertex takes 12 bytes and a
    // face 13: one count byte and three 4-byte indices.
    std::string out = "ply\nformat binary_little_endian 1.0\ncomment made in a test\nelement vertex 4\n"
                      "property float x\nproperty float y\nproperty float z\nelement face 4\n"
                      "property list uchar int vertex_indices\nend_header\n";
    for (const auto& p : kTetraPoints)
        for (float x : p)
            put_f32(out, x);
    for (const auto& f : kTetraFaces) {
        out += '\3';
        for (int c : f)
            put_u32(out, static_cast<std::uint32_t>(c));
    }
    return out;
}

// The tetrahedron as text PLY whose vertices carry an empty list between y and z.
inline std::string tetra_ply_with_vertex_list()
{
    // The last vertex row, 0 0 2 5 7 1, reads as x 0, y 0, a list of two entries (5 and 7) and z
    // 1. A reader has to step over the list by its count; a fixed column for z would give 5.
    return "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
           "property list uchar int extra\nproperty float z\nelement face 4\n"
           "property list uchar int vertex_indices\nend_header\n"
           "0 0 0 0\n1 0 0 0\n0 1 0 0\n0 0 2 5 7 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
}

inline std::string tetra_obj()
{
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
}

inline std::string utf16(const std::string& _text)
{
    // FF FE is the little-endian byte order mark. Each char becomes one unit with a zero high
    // byte, which holds for ASCII text only.
    std::string out = "\xff\xfe";
    for (char c : _text) {
        out += c;
        out += '\0';
    }
    return out;
}

// Files to refuse: each case is a fault found in the readers, with the code the engine answers.
inline std::vector<Case> refused_files()
{
    std::string copies = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // One face line with its newline is 8 bytes, so a million of them fill the reserved 8,000,000
    // exactly and the string is not reallocated while it grows.
    copies.reserve(copies.size() + 8'000'000);
    for (int k = 0; k < 1'000'000; ++k)
        copies += "f 1 2 3\n";
    const std::string stl = tetra_binary_stl(), ply = tetra_binary_ply();
    // cut.stl keeps 84 + 100 + 20 = 204 bytes: two whole facets and 20 bytes of the third.
    // cut_binary.ply loses 7 of the last face's 13 bytes. relative_beyond.obj asks for -5 with
    // four vertices, one before the first. repeated.obj lists 1 2 4 again as 2 4 1, so a repeat
    // has to be noticed whichever corner comes first. nan.off and missing_faces.off contain a
    // quad, so they are not triangle-only OFF files.
    return {
        {"huge_counts.off", "OFF\n2000000000 2000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 45},
        {"negative_counts.off", "OFF\n-4 -2 0\n0 0 0\n", 45},
        {"negative_counts.ply", "ply\nformat ascii 1.0\nelement vertex -3\nproperty float x\nproperty float y\n"
                                "property float z\nend_header\n", 45},
        {"huge_counts.ply", "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 0 0\n", 45},
        {"empty.off", "", 45},
        {"empty.obj", "", 58}, // read, but holds no triangle
        {"empty.ply", "", 45},
        {"empty.stl", "", 45},
        {"random.off", random_bytes(4096, 1), 45},
        {"random.obj", random_bytes(4096, 2), 45},
        {"random.ply", random_bytes(4096, 3), 45},
        {"random.stl", random_bytes(4096, 4), 45},
        {"nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n", 120},
        {"inf.obj", "v 0 0 0\nv 1 0 0\nv 0 inf 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n", 120},
        {"nan.off", "OFF\n4 4 0\n0 0 0\n1 nan 0\n0 1 0\n0 0 1\n4 0 2 1 3\n3 0 1 3\n3 0 3 2\n3 1 2 3\n", 120},
        {"nan.stl", "solid t\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 nan\nvertex 0 1 0\n"
                    "endloop\nendfacet\nendsolid t\n", 120},
        {"index_zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 0 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n", 60},
        {"index_beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 9\nf 1 4 3\nf 2 3 4\n", 60},
        {"relative_beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf -1 -2 -5\n", 60},
        {"index_beyond.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                             "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", 60},
        {"short_vertex.obj", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", 45},
        {"bad_corner.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", 45},
        {"two_corners.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n", 45},
        {"missing_faces.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n4 0 2 1 3\n", 45},
        {"nul_byte.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1\0 0\nf 1 2 3\n", 28), 45},
        {"utf16.obj", utf16(tetra_obj()), 45},
        {"cut.stl", stl.substr(0, 84 + 50 * 2 + 20), 45},
        {"cut_binary.ply", ply.substr(0, ply.size() - 7), 45},
        {"cut_ascii.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                          "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n"
                          "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3", 45},
        {"repeated.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 4 1\nf 1 4 3\nf 2 3 4\n", 113},
        {"million_copies.obj", std::move(copies), 113},
    };
}

} // namespace mesh_files
