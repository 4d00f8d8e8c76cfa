// Callback-driven OBJ reader. The file is read in blocks of at least 1,000,000 bytes that always end at a
// line end; the lines of a block are parsed in parallel into records, which are then applied strictly in
// file order on the calling thread, so element numbering is the order of the file. Numbers are parsed
// locale-independently.
//
// Face numbers are not checked against the elements read: a vertex number 0 arrives as index -1 and a
// number beyond the elements read arrives unchanged; the receiver checks them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace RTK {

class ObjReader
{
public:
    // Each callback may be empty (then it is not called). All run on the thread that calls read().
    std::function<void(float x, float y, float z)> vertex_callback;
    std::function<void(float x, float y, float z)> normal_callback;
    std::function<void(float u, float v)> uv_callback;        // (-1, -1) for a "vt" line that does not parse
    std::function<void(double value)> annotation_callback;     // "# a 0..." / "# a 1..." comment lines
    std::function<void(const std::string& line)> text_line_callback; // whole "mtllib" / "usemtl" lines
    // Corner count, 0-based vertex indices, uv indices or null unless every corner has one, normal indices
    // or null unless every corner has one, current smoothing group (-1 none, -2 "s off"), group, object.
    std::function<void(int count, const int* vertices, const int* uvs, const int* normals, int smoothing_group,
                       int group, int object)>
        face_callback;
    std::function<int(const char* name)> group_callback;  // returns the index that becomes the current group
    std::function<int(const char* name)> object_callback; // returns the index that becomes the current object
    // Optional: called once before the first element with the numbers of "v", "vn", "vt" and "f" lines in
    // the file (from a quick scan of line starts), so the receiver can reserve its storage.
    std::function<void(int vertices, int normals, int uvs, int faces)> size_hint_callback;

    // Returns false without a message when the file cannot be opened; false after an error message at the
    // first line that cannot be read (earlier lines have reached their callbacks); true at the end.
    bool read(const char* path);

    // Called from a callback: ends the read with false once the current line has been applied.
    void stop() { _stop = true; }

    // Element counters of the last read.
    int num_vertices() const { return _num_vertices; }
    int num_normals() const { return _num_normals; }
    int num_uvs() const { return _num_uvs; }
    int num_faces() const { return _num_faces; }
    // Line number of the line being applied (1-based).
    int line_number() const { return _line_number; }

    enum class Kind : std::uint8_t
    {
        Ignored,
        Annotation,
        TextLine,
        Group,
        Object,
        SmoothingGroup,
        Vertex,
        Normal,
        TexCoord,
        Face,
        Unrecognized
    };

    struct LineRecord
    {
        bool ok = false;
        Kind kind = Kind::Ignored;
        const char* text = nullptr;
        double value = 0;
        double x = 0, y = 0, z = 0;
        double u = 0, v = 0;
        const char* name = nullptr;
        int smoothing_group = -1;
        std::vector<int> vertex_numbers;
        std::vector<int> uv_numbers;
        std::vector<int> normal_numbers;
    };

    // Classifies and parses one trimmed line into a record (thread-safe; prints "Unrecognized %s\n").
    static void parse_line(char* line, LineRecord& record);

private:
    bool scan_counts(std::FILE* file);
    bool next_chunk(std::FILE* file);
    void parse_chunk();
    bool apply_records();

    std::vector<char> _buffer;
    size_t _block = 0;
    size_t _chunk_bytes = 0; // bytes of the current chunk before its terminating NUL
    std::vector<char*> _lines;
    std::vector<LineRecord> _records;
    std::vector<int> _face_vertices, _face_uvs, _face_normals;
    int _num_vertices = 0, _num_normals = 0, _num_uvs = 0, _num_faces = 0;
    int _smoothing_group = -1, _group = -1, _object = -1;
    int _line_number = 0;
    bool _stop = false;
};

} // namespace RTK
