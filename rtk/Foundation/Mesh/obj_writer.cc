/*
 * Assembles OBJ text in memory and writes it in large blocks, pulling each element from the
 * caller's callbacks by index. write() owns the file handle and reports failures, while
 * write_file() lays out the sections and emits smoothing, group and object lines only where the
 * value changes between faces. Formatting and write failures both end up in one flag of Output
 * that is never cleared, so single lines go unchecked and the final flush() gives the result.
 */
#include "Foundation/Mesh/obj_writer.hh"

#include "Foundation/message.hh"

#include <charconv>
#include <cstring>

namespace RTK {

namespace {

// Text assembled in memory and written in large blocks; remembers whether any write failed.
class Output
{
public:
    // The spare 256 bytes leave room for the line that crosses the threshold, because end_line()
    // tests the size only after a line is complete.
    explicit Output(std::FILE* file) : _file(file) { _text.reserve(kFlushSize + 256); }

    void put(const char* s) { _text.append(s); }
    void put(const std::string& s) { _text.append(s); }
    void put(char c) { _text.push_back(c); }
    void put_int(int value)
    {
        // The longest 32-bit int, -2147483648, takes 11 characters, so the conversion fits and its
        // error code is not tested.
        char buf[16];
        auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), value);
        _text.append(buf, ptr);
    }
    // printf "%.<precision>f" of the value, in the "C" locale whatever the process locale is.
    void put_fixed(double value, int precision)
    {
        // The largest double has 309 integer digits; with sign and point that leaves 89 decimals.
        // A value that does not fit adds no text and marks the output as failed.
        char buf[400];
        auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, precision);
        if (ec == std::errc())
            _text.append(buf, ptr);
        else
            _ok = false;
    }
    void end_line()
    {
        _text.push_back('\n');
        if (_text.size() >= kFlushSize)
            flush();
    }
    bool flush()
    {
        // A short write sets the flag for good. The text is dropped even then, so memory stays
        // bounded and later lines still go through, but the result remains false.
        if (!_text.empty() && std::fwrite(_text.data(), 1, _text.size(), _file) != _text.size())
            _ok = false;
        _text.clear();
        return _ok;
    }
    bool ok() const { return _ok; }

private:
    static constexpr size_t kFlushSize = 1 << 20;
    std::FILE* _file;
    std::string _text;
    bool _ok = true;
};

} // namespace

bool ObjWriter::write(const char* path, int precision, int num_vertices, int num_normals, int num_annotations,
                      int num_uvs, int num_text_lines, int num_faces)
{
    std::FILE* file = std::fopen(path, "w");
    if (!file) {
        Message::error("Error opening %s\n", path);
        return false;
    }
    bool ok;
    try {
        ok = write_file(file, precision, num_vertices, num_normals, num_annotations, num_uvs, num_text_lines,
                        num_faces, 1, 1, 1);
    } catch (...) {
        // A callback may throw, for instance std::bad_function_call when it is empty. The handle
        // is closed before the exception travels on; what was already written stays on disk.
        std::fclose(file);
        throw;
    }
    // Closing writes out what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        Message::error("Error writing %s\n", path);
    return ok;
}

bool ObjWriter::write_file(std::FILE* file, int precision, int num_vertices, int num_normals, int num_annotations,
                           int num_uvs, int num_text_lines, int num_faces, int vertex_base, int normal_base,
                           int uv_base)
{
    if (precision < 0)
        precision = 6; // as printf treats a negative precision
    Output out(file);
    for (int i = 0; i < num_vertices; ++i) {
        const GePoint3<float> p = vertex_callback(i);
        out.put("v ");
        out.put_fixed(p.x, precision);
        out.put(' ');
        out.put_fixed(p.y, precision);
        out.put(' ');
        out.put_fixed(p.z, precision);
        out.end_line();
    }
    for (int i = 0; i < num_normals; ++i) {
        const GeVector3<float> n = normal_callback(i);
        out.put("vn ");
        out.put_fixed(n.x, 6);
        out.put(' ');
        out.put_fixed(n.y, 6);
        out.put(' ');
        out.put_fixed(n.z, 6);
        out.end_line();
    }
    for (int i = 0; i < num_annotations; ++i) {
        out.put("# a ");
        out.put_fixed(annotation_callback(i), 4);
        out.end_line();
    }
    for (int i = 0; i < num_uvs; ++i) {
        const GePoint2<float> uv = uv_callback(i);
        out.put("vt ");
        out.put_fixed(uv.x, 6);
        out.put(' ');
        out.put_fixed(uv.y, 6);
        out.end_line();
    }
    // Text lines are consumed once and in order, so their positions must not decrease and must lie
    // in 0..num_faces; a line that never matches holds back all lines after it. A waiting line is
    // requested again after each face, so its callback must give the same answer every time.
    int next_line = 0;
    std::string text;
    // Writes the kept lines whose face position is `position`, in order, stopping at the first other one.
    auto write_text_lines = [&](int position) {
        while (next_line < num_text_lines) {
            text.clear();
            if (text_line_callback(next_line, text) != position)
                break;
            out.put(text);
            out.end_line();
            ++next_line;
        }
    };
    write_text_lines(0);
    // Starting at -1 means that leading faces without a smoothing group, group or object produce
    // no state line. Smoothing values -1, 0, 0, -1 give nothing, "s 1", nothing, "s off".
    int last_smoothing = -1, last_group = -1, last_object = -1;
    for (int k = 0; k < num_faces; ++k) {
        const int s = face_smoothing_group_callback(k);
        if (s != last_smoothing) {
            if (s < 0)
                out.put("s off");
            else {
                out.put("s ");
                out.put_int(s + 1);
            }
            out.end_line();
            last_smoothing = s;
        }
        const int g = face_group_callback(k);
        if (g != last_group) {
            if (g >= 0) {
                const char* name = group_name_callback(g);
                out.put("g ");
                out.put(name ? name : "");
                out.end_line();
            }
            // Updated even when no line was written, so the groups 2, -1, 2 write the name of
            // group 2 twice.
            last_group = g;
        }
        const int o = face_object_callback(k);
        if (o != last_object) {
            if (o >= 0) {
                const char* name = object_name_callback(o);
                out.put("o ");
                out.put(name ? name : "");
                out.end_line();
            }
            last_object = o;
        }
        const int n = face_size_callback(k);
        // A face with fewer than three corners gets no "f" line but still counts as a position for
        // the text lines.
        if (n > 2) {
            out.put("f ");
            for (int c = 0; c < n; ++c) {
                out.put(' ');
                out.put_int(face_vertex_callback(k, c) + vertex_base);
                int u = face_uv_callback(k, c);
                // The normal callback may stay empty when no normals are written. With all bases
                // 1, vertex 4, uv 7 and normal 2 give "5/8/3"; without the uv "5//3", without the
                // normal "5/8", with neither "5".
                int m = num_normals >= 1 ? face_normal_callback(k, c) : -1;
                if (u >= 0) {
                    out.put('/');
                    out.put_int(u + uv_base);
                    if (m >= 0) {
                        out.put('/');
                        out.put_int(m + normal_base);
                    }
                } else if (m >= 0) {
                    out.put("//");
                    out.put_int(m + normal_base);
                }
            }
            out.end_line();
        }
        write_text_lines(k + 1);
    }
    return out.flush();
}

} // namespace RTK
