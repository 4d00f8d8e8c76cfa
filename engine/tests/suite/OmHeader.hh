// The head of an OpenMesh ".om" file: "OM", the mesh kind ('T' triangles, 'Q' quads, 'P' polygons), the
// format version, then the vertex, face and edge counts (uint32, little-endian).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace Test::Suite {

struct OmHeader
{
    bool valid = false;
    char kind = 0;
    std::uint32_t vertices = 0, faces = 0, edges = 0;
};

inline OmHeader read_om_header(const std::string& _path)
{
    OmHeader h;
    std::ifstream in(_path, std::ios::binary);
    unsigned char bytes[16] = {};
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof(bytes)) || bytes[0] != 'O' || bytes[1] != 'M')
        return h;
    h.kind = char(bytes[2]);
    std::memcpy(&h.vertices, bytes + 4, 4);
    std::memcpy(&h.faces, bytes + 8, 4);
    std::memcpy(&h.edges, bytes + 12, 4);
    h.valid = true;
    return h;
}

} // namespace Test::Suite
