/*
 * Turns an OFF, OBJ, STL or PLY file into a flat coordinate array and a flat triangle index array,
 * stopping with a located verdict at the first record it cannot accept. read_polygon_soup loads
 * the whole file into one string, picks a reader by extension and passes it a view of that string,
 * so lines and tokens are views that live only as long as the string. The readers cut polygons
 * into fans and note each polygon's corner count. Those counts let the later steps rebuild the
 * faces, refuse repeated ones and cut some faces anew where two fans share a triangle. Errors
 * travel as return values, where a default-constructed verdict means success; on failure the
 * output arrays may be partly filled.
 */
#include "Verrix/Import/TriangleSoupFile.hh"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace Verrix::Tools {

namespace {

// Number of records between two calls of the caller's checkpoint function; a smaller value reacts
// sooner but calls more often.
constexpr std::size_t kCheckpointEvery = 4096;

SoupVerdict verdict(SoupVerdict::Kind _kind, std::size_t _line, const std::string& _text, const char* _place = "line")
{
    SoupVerdict v;
    v.kind = _kind;
    v.line = _line;
    v.message = _line > 0 ? std::string(_place) + " " + std::to_string(_line) + ": " + _text : _text;
    return v;
}

SoupVerdict unreadable(std::size_t _line, const std::string& _text, const char* _place = "line")
{
    return verdict(SoupVerdict::UNREADABLE_RECORD, _line, _text, _place);
}

// The newline is missing on purpose, since Lines has already cut the text there. The carriage
// return counts as space, so stray ones do not end up inside tokens.
bool is_space(char _c) { return _c == ' ' || _c == '\t' || _c == '\r' || _c == '\v' || _c == '\f'; }

// The next whitespace-separated token of _rest (empty at the end), which is advanced past it.
std::string_view next_token(std::string_view& _rest)
{
    // The token is a view into the same text, so nothing is copied. At the end of the line both
    // the token and _rest come out empty, and the parsers below report an empty token as bad,
    // which is how a missing value is noticed.
    std::size_t b = 0;
    while (b < _rest.size() && is_space(_rest[b]))
        ++b;
    std::size_t e = b;
    while (e < _rest.size() && !is_space(_rest[e]))
        ++e;
    const std::string_view token = _rest.substr(b, e - b);
    _rest.remove_prefix(e);
    return token;
}

std::string_view trimmed(std::string_view _s)
{
    while (!_s.empty() && is_space(_s.front()))
        _s.remove_prefix(1);
    while (!_s.empty() && is_space(_s.back()))
        _s.remove_suffix(1);
    return _s;
}

std::string_view without_comment(std::string_view _line)
{
    // The first '#' cuts the line wherever it stands, even in the middle of a token. A line that
    // holds only a comment comes back empty, which callers treat like a blank line.
    const std::size_t hash = _line.find('#');
    return trimmed(hash == std::string_view::npos ? _line : _line.substr(0, hash));
}

// BAD and NON_FINITE are kept apart because callers answer them with different verdicts: a
// malformed record, or a coordinate that was read but is not a finite number.
enum class Number { OK, BAD, NON_FINITE };

// A whole token as a double in the "C" locale ("nan" and "inf" parse, and are reported as non-finite).
Number parse_double(std::string_view _token, double& _value)
{
    // std::from_chars does not accept a leading plus sign, so it is taken off first; the test
    // below then catches a token that was nothing but "+".
    if (!_token.empty() && _token.front() == '+')
        _token.remove_prefix(1);
    if (_token.empty())
        return Number::BAD;
    const auto r = std::from_chars(_token.data(), _token.data() + _token.size(), _value);
    // The whole token must be used up, so "1.5abc" is BAD. A number outside the range of double,
    // such as "1e999", also sets an error code and is therefore BAD, not NON_FINITE.
    if (r.ec != std::errc() || r.ptr != _token.data() + _token.size())
        return Number::BAD;
    return std::isfinite(_value) ? Number::OK : Number::NON_FINITE;
}

bool parse_integer(std::string_view _token, std::int64_t& _value)
{
    if (!_token.empty() && _token.front() == '+')
        _token.remove_prefix(1);
    const auto r = std::from_chars(_token.data(), _token.data() + _token.size(), _value);
    // Parsing must stop exactly at the token's end, which refuses "3.0" and "7/2"; callers that
    // allow slashes cut the token before calling.
    return !_token.empty() && r.ec == std::errc() && r.ptr == _token.data() + _token.size();
}

// Lines of a text, numbered from 1, without their line ends.
class Lines
{
public:
    // Keeps a view, not a copy: the text must outlive this object and the lines it hands out.
    explicit Lines(std::string_view _text) : text_(_text) {}

    // Returns false once the text is used up and then leaves number() at the last line read, so
    // "the file ends" messages name that line. A final line without a newline is still delivered,
    // and a newline at the very end adds no empty line: "a\nb" and "a\nb\n" both give two lines.
    bool next(std::string_view& _line)
    {
        if (pos_ >= text_.size())
            return false;
        // find returns npos on the last line, and min turns that into the end of the text.
        const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
        _line = text_.substr(pos_, end - pos_);
        if (!_line.empty() && _line.back() == '\r')
            _line.remove_suffix(1);
        // This can step one past the end of the text, which is why the test at the top is >= and
        // not ==.
        pos_ = end + 1;
        ++number_;
        return true;
    }
    std::size_t number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// Text formats hold no NUL byte; one (binary data, UTF-16 text) refuses the file at its line.
SoupVerdict check_text(std::string_view _text)
{
    const std::size_t nul = _text.find('\0');
    if (nul == std::string_view::npos)
        return {};
    // The line number is one more than the newlines that stand before the NUL byte.
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(_text.begin(), _text.begin() + nul, '\n'));
    return unreadable(line, "NUL byte (not a text file)");
}

// Appends the fan (c0, ci, ci+1) of a polygon's corners, and the corner count when counts are kept.
void add_fan(const std::vector<unsigned>& _corners, std::vector<unsigned>& _indices, std::vector<unsigned>* _corner_counts)
{
    // Counts and triangles must be appended together: n corners stand for n - 2 triangles, and
    // face_loops relies on that to find where a face begins.
    if (_corner_counts != nullptr)
        _corner_counts->push_back(static_cast<unsigned>(_corners.size()));
    // Corners 4 5 6 7 give (4, 5, 6) and (4, 6, 7). Callers have made sure of at least three
    // corners; with fewer, no triangle would be added although a count had been.
    for (std::size_t i = 1; i + 1 < _corners.size(); ++i)
        _indices.insert(_indices.end(), {_corners[0], _corners[i], _corners[i + 1]});
}

// Called by the readers once per record or line, it passes on one call in kCheckpointEvery, so the
// caller's function costs little even in files with millions of records. A null function switches
// it off. An exception thrown by that function passes through the readers uncaught.
class Checkpoint
{
public:
    explicit Checkpoint(void (*_call)()) : call_(_call) {}
    void operator()()
    {
        if (call_ != nullptr && ++count_ % kCheckpointEvery == 0)
            call_();
    }

private:
    void (*call_)();
    std::size_t count_ = 0;
};

// ---- faces and their triangles ------------------------------------------------------------------------

// The earliest triangle (in file order) over the same three vertices as an earlier one, and the first of
// those (0-based); none when no triangle repeats. Found by sorting the corner triples.
std::optional<std::pair<std::size_t, std::size_t>> repeated_triangle(const std::vector<unsigned>& _indices)
{
    // The triangle's number travels with its corners because sorting destroys the file order that
    // the result has to report.
    struct Triple
    {
        std::array<unsigned, 3> corners;
        std::size_t triangle;
    };
    std::vector<Triple> triples(_indices.size() / 3);
    for (std::size_t t = 0; t < triples.size(); ++t) {
        triples[t].corners = {_indices[3 * t], _indices[3 * t + 1], _indices[3 * t + 2]};
        // Sorting the three corners makes the comparison blind to orientation and starting corner:
        // (5, 3, 4) and (3, 4, 5) count as the same triangle.
        std::sort(triples[t].corners.begin(), triples[t].corners.end());
        triples[t].triangle = t;
    }
    // Equal corner sets end up side by side, with the lowest triangle number first in each run;
    // the scan below depends on both.
    std::sort(triples.begin(), triples.end(), [](const Triple& _a, const Triple& _b) {
        return _a.corners != _b.corners ? _a.corners < _b.corners : _a.triangle < _b.triangle;
    });
    // The triangle count serves as "none found", being larger than any real triangle number.
    std::size_t repeat = triples.size(), original = 0;
    // Looks for the smallest triangle number that is not the first of its run. With triangles 0
    // (0,1,2), 1 (3,4,5), 2 (5,3,4) and 3 (2,1,0), the first run proposes 3 repeating 0, the
    // second then 2 repeating 1, and since 2 is smaller the result is the pair (2, 1).
    for (std::size_t k = 1; k < triples.size(); ++k)
        if (triples[k].corners == triples[k - 1].corners && triples[k].triangle < repeat) {
            std::size_t first = k - 1;
            while (first > 0 && triples[first - 1].corners == triples[k].corners)
                --first;
            repeat = triples[k].triangle;
            original = triples[first].triangle;
        }
    if (repeat == triples.size())
        return std::nullopt;
    return std::make_pair(repeat, original);
}

// The corners of every face in order, from the fans (c0, ci, ci+1) that follow one another in _indices: c0
// and c1 from the first triangle, then the third corner of each. A fan from a later corner ck gives the
// same loop turned to start at ck.
std::vector<std::vector<unsigned>> face_loops(const std::vector<unsigned>& _indices, const std::vector<unsigned>& _counts)
{
    // Needs counts of at least 3 that together account for the whole index array, as add_fan
    // leaves them. Counts {4, 3} with indices 0 1 2, 0 2 3, 4 5 6 give the loops 0 1 2 3 and 4 5
    // 6.
    std::vector<std::vector<unsigned>> loops;
    loops.reserve(_counts.size());
    std::size_t first = 0;
    for (const unsigned n : _counts) {
        std::vector<unsigned> loop = {_indices[3 * first], _indices[3 * first + 1]};
        // Runs n - 2 times, once for each triangle of this face.
        for (std::size_t t = first; t + 2 < first + n; ++t)
            loop.push_back(_indices[3 * t + 2]);
        loops.push_back(std::move(loop));
        first += n - 2;
    }
    return loops;
}

// Two faces over the same corners (in any order) repeat one another: the first that repeats an earlier one.
SoupVerdict find_repeated_face(const std::vector<unsigned>& _indices, const std::vector<unsigned>& _counts)
{
    // Each key is a face's sorted corners followed by its number, so the plain pair ordering
    // groups equal corner sets and puts the earliest face first in a group.
    std::vector<std::pair<std::vector<unsigned>, std::size_t>> keys;
    std::vector<std::vector<unsigned>> loops = face_loops(_indices, _counts);
    keys.reserve(loops.size());
    for (std::size_t f = 0; f < loops.size(); ++f) {
        // Sorting drops the order around the face: quads 0 1 2 3 and 3 2 1 0 match, and so does 0
        // 2 1 3. A triangle over three corners of a quad does not, because the lists differ in
        // length.
        std::sort(loops[f].begin(), loops[f].end());
        keys.emplace_back(std::move(loops[f]), f);
    }
    std::sort(keys.begin(), keys.end());
    std::size_t repeat = keys.size(), original = 0;
    // Same search as in repeated_triangle: the smallest face number that is not the first of its
    // group wins.
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (keys[k].first == keys[k - 1].first && keys[k].second < repeat) {
            std::size_t first = k - 1;
            while (first > 0 && keys[first - 1].first == keys[k].first)
                --first;
            repeat = keys[k].second;
            original = keys[first].second;
        }
    if (repeat == keys.size())
        return {};
    // Face numbers in the message count from 1. No line is given, since line numbers are not kept
    // with the faces.
    return verdict(SoupVerdict::REPEATED_FACE, 0,
                   "face " + std::to_string(repeat + 1) + " repeats face " + std::to_string(original + 1));
}

// Faces that share three corners (two quads on either side of a corner of valence two, for one) can give
// fans with a triangle in common although the faces differ. Each such face, in file order, takes the
// fan from its first corner whose triangles meet no other face's; a face for which none does keeps its fan.
// Returns REPEATED_TRIANGLE, naming the two faces, when a triangle still repeats.
SoupVerdict refan_repeated_triangles(std::vector<unsigned>& _indices, const std::vector<unsigned>& _counts)
{
    using Triple = std::array<unsigned, 3>;
    // Orders the corners so that the use counts ignore orientation, just as repeated_triangle
    // does.
    const auto key = [](unsigned _a, unsigned _b, unsigned _c) {
        Triple t = {_a, _b, _c};
        std::sort(t.begin(), t.end());
        return t;
    };
    // How many triangles currently lie over each set of three corners. It is updated as faces are
    // cut anew, so each face is judged against the present state and not against the input.
    std::map<Triple, int> uses;
    for (std::size_t t = 0; 3 * t < _indices.size(); ++t)
        ++uses[key(_indices[3 * t], _indices[3 * t + 1], _indices[3 * t + 2])];
    // The loops are copies taken before any index is rewritten, so the changes below do not
    // disturb them.
    const std::vector<std::vector<unsigned>> loops = face_loops(_indices, _counts);
    std::vector<std::size_t> face_of; // the face of every triangle
    std::size_t first = 0;
    for (std::size_t f = 0; f < loops.size(); ++f) {
        const std::size_t n = loops[f].size(), triangles = n - 2;
        face_of.insert(face_of.end(), triangles, f);
        // Builds the fan around corner _k, wrapping past the end of the loop. For the loop a b c d
        // and _k = 1 it gives (b, c, d) and (b, d, a), which keeps the direction of the original
        // face.
        const auto fan_from = [&](std::size_t _k) {
            std::vector<Triple> fan;
            for (std::size_t i = 1; i + 1 < n; ++i)
                fan.push_back({loops[f][_k], loops[f][(_k + i) % n], loops[f][(_k + i + 1) % n]});
            return fan;
        };
        // Returns the count after the change, which lets a caller add a use and test it in one
        // step.
        const auto count = [&](const Triple& _t, int _delta) { return uses[key(_t[0], _t[1], _t[2])] += _delta; };
        std::vector<Triple> fan = fan_from(0);
        bool repeats = false;
        // An earlier face may already have moved out of the way. Quads 0 1 2 3 and 0 1 2 4 both
        // start with a triangle over 0, 1, 2; the first is recut from corner 1 into (1,2,3) and
        // (1,3,0), after which the second finds that triangle used once and stays as it is.
        for (const Triple& t : fan)
            repeats = repeats || uses[key(t[0], t[1], t[2])] > 1;
        // A triangle has one possible cut, so only faces with more corners can be changed.
        if (n > 3 && repeats) {
            // The face's own triangles leave the table first; otherwise they would count as
            // another face's when a new fan is tried.
            for (const Triple& t : fan)
                count(t, -1);
            for (std::size_t k = 1; k < n; ++k) {
                std::vector<Triple> other = fan_from(k);
                bool free = true;
                for (const Triple& t : other)
                    free = free && count(t, 1) == 1;
                for (const Triple& t : other)
                    count(t, -1);
                if (free) {
                    fan = std::move(other);
                    break;
                }
            }
            // The fan that was settled on, new or old, goes back into the table so that later
            // faces take it into account.
            for (const Triple& t : fan)
                count(t, 1);
            // The new fan has as many triangles as the old one and overwrites it in place, so the
            // offsets of later faces, face_of and the corner counts all stay valid.
            for (std::size_t t = 0; t < triangles; ++t)
                std::copy(fan[t].begin(), fan[t].end(), _indices.begin() + static_cast<std::ptrdiff_t>(3 * (first + t)));
        }
        first += triangles;
    }
    // The outcome rests on a fresh search of the final index array and not on the use counts.
    const auto left = repeated_triangle(_indices);
    if (!left)
        return {};
    // face_of turns triangle numbers back into face numbers. The earlier face is named first, and
    // both count from 1.
    return verdict(SoupVerdict::REPEATED_TRIANGLE, 0,
                   "faces " + std::to_string(face_of[left->second] + 1) + " and " + std::to_string(face_of[left->first] + 1) +
                       " cannot be cut into triangles without repeating one");
}

// ---- OFF --------------------------------------------------------------------------------------------

SoupVerdict read_off(std::string_view _text, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                     std::vector<unsigned>* _corner_counts, Checkpoint& _checkpoint)
{
    if (auto v = check_text(_text); !v.ok())
        return v;
    Lines lines(_text);
    std::string_view line;
    // The next line that holds more than a comment.
    const auto next_record = [&](std::string_view& _record) {
        // Moves _record on to the next line with content, which lets comments and blank lines
        // stand anywhere between records.
        while (lines.next(line)) {
            _record = without_comment(line);
            if (!_record.empty())
                return true;
        }
        return false;
    };
    std::string_view record;
    if (!next_record(record))
        return unreadable(0, "no OFF header");
    std::string_view keyword = next_token(record);
    // Optional prefixes: ST (texture coordinates), C (colours), N (normals) before the word OFF.
    for (const char* prefix : {"ST", "C", "N"})
        if (keyword.substr(0, std::strlen(prefix)) == prefix && keyword.size() > 3)
            keyword.remove_prefix(std::strlen(prefix));
    if (keyword != "OFF" && keyword != "off")
        return unreadable(lines.number(), "no OFF header");
    if (trimmed(record).substr(0, 6) == "BINARY")
        return unreadable(lines.number(), "binary OFF is not supported");

    // Vertex, face and edge counts, on the header's line or on the lines after it.
    std::int64_t counts[3] = {};
    // The counts may share the header's line or be spread over several, so a used-up line is
    // replaced until a token appears. The edge count must be present and valid, but nothing below
    // uses it.
    for (int k = 0; k < 3; ++k) {
        std::string_view token = next_token(record);
        while (token.empty()) {
            if (!next_record(record))
                return unreadable(lines.number(), "the file ends in the OFF header");
            token = next_token(record);
        }
        if (!parse_integer(token, counts[k]))
            return unreadable(lines.number(), "OFF header count '" + std::string(token) + "' is not an integer");
        if (counts[k] < 0)
            return unreadable(lines.number(), "negative count in the OFF header");
    }
    // Text after the third count is refused, because it would be the start of a vertex record that
    // the next next_record call would skip.
    if (!trimmed(record).empty())
        return unreadable(lines.number(), "unexpected text after the OFF header counts");
    const std::int64_t vertex_count = counts[0], face_count = counts[1];
    // A vertex line takes at least 6 bytes ("0 0 0\n"), a triangle line 8 ("3 0 1 2\n").
    const std::int64_t limit = static_cast<std::int64_t>(_text.size()) + 1;
    // The two divisions come first so that the products in the last test cannot overflow. A text
    // of 60 bytes gives a limit of 61: 3 vertices and 1 triangle need 26 and pass, while 11
    // vertices fail at once because 61 / 6 is 10. Passing this test also bounds the reserve calls
    // below.
    if (vertex_count > limit / 6 || face_count > limit / 8 || 6 * vertex_count + 8 * face_count > limit)
        return unreadable(lines.number(), "the OFF header counts " + std::to_string(vertex_count) + " vertices and " +
                                              std::to_string(face_count) + " faces, more than the file can hold");

    // The arrays are cleared only now, so a refused header leaves the caller's data untouched,
    // while a bad record further down leaves it partly filled.
    _coords.clear();
    _indices.clear();
    _coords.reserve(3 * static_cast<std::size_t>(vertex_count));
    _indices.reserve(3 * static_cast<std::size_t>(face_count));
    for (std::int64_t i = 0; i < vertex_count; ++i) {
        _checkpoint();
        if (!next_record(record))
            return unreadable(lines.number(), "the file ends after " + std::to_string(i) + " of " +
                                                  std::to_string(vertex_count) + " vertices");
        // Takes the first three numbers of the line; normals, colours or texture coordinates after
        // them are left unread.
        for (int c = 0; c < 3; ++c) {
            double x = 0.0;
            const Number n = parse_double(next_token(record), x);
            if (n == Number::BAD)
                return unreadable(lines.number(), "a vertex needs three coordinates");
            if (n == Number::NON_FINITE)
                return verdict(SoupVerdict::NON_FINITE, lines.number(), "non-finite coordinate");
            _coords.push_back(x);
        }
    }
    std::vector<unsigned> corners;
    for (std::int64_t f = 0; f < face_count; ++f) {
        _checkpoint();
        if (!next_record(record))
            return unreadable(lines.number(), "the file ends after " + std::to_string(f) + " of " +
                                                  std::to_string(face_count) + " faces");
        std::int64_t n = 0;
        // The corner count has already been taken off when record.size() is read, so n is compared
        // with the text that is left. Each corner needs at least one character, so an absurd count
        // is refused before the loop starts.
        if (!parse_integer(next_token(record), n) || n < 3 || n > static_cast<std::int64_t>(record.size()))
            return unreadable(lines.number(), "a face needs a corner count of at least 3 and its corners");
        corners.clear();
        // Reads exactly n corners and leaves the rest of the line, such as a face colour, unread.
        for (std::int64_t c = 0; c < n; ++c) {
            std::int64_t id = 0;
            if (!parse_integer(next_token(record), id))
                return unreadable(lines.number(), "a face corner is not an integer");
            if (id < 0 || id >= vertex_count)
                return verdict(SoupVerdict::INDEX_OUT_OF_RANGE, lines.number(),
                               "face corner " + std::to_string(id) + " names no vertex");
            corners.push_back(static_cast<unsigned>(id));
        }
        add_fan(corners, _indices, _corner_counts);
    }
    return {};
}

// ---- OBJ --------------------------------------------------------------------------------------------

SoupVerdict read_obj(std::string_view _text, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                     std::vector<unsigned>* _corner_counts, Checkpoint& _checkpoint)
{
    if (auto v = check_text(_text); !v.ok())
        return v;
    _coords.clear();
    _indices.clear();
    // Corners that name a vertex defined further down: (line, index), checked at the end.
    std::vector<std::pair<std::size_t, std::int64_t>> forward;
    std::vector<unsigned> corners;
    Lines lines(_text);
    std::string_view line;
    while (lines.next(line)) {
        _checkpoint();
        std::string_view rest = without_comment(line);
        const std::string_view tag = next_token(rest);
        // The tag must match in full, so "vt" and "vn" do not land here. Values after x, y and z
        // are left unread.
        if (tag == "v") {
            for (int c = 0; c < 3; ++c) {
                double x = 0.0;
                const Number n = parse_double(next_token(rest), x);
                if (n == Number::BAD)
                    return unreadable(lines.number(), "a vertex needs three coordinates");
                if (n == Number::NON_FINITE)
                    return verdict(SoupVerdict::NON_FINITE, lines.number(), "non-finite coordinate");
                _coords.push_back(x);
            }
        } else if (tag == "f") {
            // The vertex count at this face's line: negative corner numbers count back from here,
            // not from the end of the file.
            const auto defined = static_cast<std::int64_t>(_coords.size() / 3);
            corners.clear();
            for (std::string_view token = next_token(rest); !token.empty(); token = next_token(rest)) {
                // v, v/vt, v//vn or v/vt/vn: the vertex is the first number.
                std::int64_t id = 0;
                // With no slash find returns npos and the whole token is used; "7/2/3" gives 7.
                if (!parse_integer(token.substr(0, token.find('/')), id))
                    return unreadable(lines.number(), "face corner '" + std::string(token) + "' is not a vertex number");
                // Numbering starts at 1, so 0 names nothing, and a negative number may reach back
                // no further than the first vertex.
                if (id == 0 || -id > defined)
                    return verdict(SoupVerdict::INDEX_OUT_OF_RANGE, lines.number(),
                                   "face corner " + std::to_string(id) + " names no vertex");
                if (id > defined)
                    forward.emplace_back(lines.number(), id);
                // Checked before the cast below, which would otherwise cut a large number down to
                // a wrong but valid-looking index.
                if (id > std::numeric_limits<unsigned>::max())
                    return verdict(SoupVerdict::INDEX_OUT_OF_RANGE, lines.number(),
                                   "face corner " + std::to_string(id) + " names no vertex");
                // Turns both numbering styles into indices from 0. With 8 vertices defined, 1
                // becomes 0, 8 becomes 7, and -1 also becomes 7.
                corners.push_back(static_cast<unsigned>(id < 0 ? defined + id : id - 1));
            }
            if (corners.size() < 3)
                return unreadable(lines.number(), "a face needs at least three corners");
            add_fan(corners, _indices, _corner_counts);
        }
        // Every other statement (texture coordinates, normals, groups, materials, lines, ...) carries no
        // triangle and is passed over.
    }
    // Only now is the total known. The references are tested in file order, so the first bad one
    // is reported with the line it stood on.
    const auto defined = static_cast<std::int64_t>(_coords.size() / 3);
    for (const auto& [at, id] : forward)
        if (id > defined)
            return verdict(SoupVerdict::INDEX_OUT_OF_RANGE, at, "face corner " + std::to_string(id) + " names no vertex");
    return {};
}

// ---- STL --------------------------------------------------------------------------------------------

// Joins STL corners at the same position into one vertex, numbered in order of first appearance.
class CornerJoin
{
public:
    // Empties both arrays and keeps references to them, so they must outlive this object. Vertex
    // numbers come from the size of the coordinate array, so nothing else may append to it in the
    // meantime.
    CornerJoin(std::vector<double>& _coords, std::vector<unsigned>& _indices) : coords_(_coords), indices_(_indices)
    {
        coords_.clear();
        indices_.clear();
    }

    void add(float _x, float _y, float _z)
    {
        // +0.0f folds -0 onto 0, which compares equal to it.
        const std::array<float, 3> p = {_x + 0.0f, _y + 0.0f, _z + 0.0f};
        Key key;
        // The key is the bit pattern, so corners join only when all three floats are equal; there
        // is no tolerance here. Callers have already refused non-finite values, and with -0
        // folded, equal bits and equal values mean the same thing.
        std::memcpy(key.data(), p.data(), sizeof(key));
        // The number offered is the next free one and is used only if the position is new. Three
        // distinct corners get 0, 1 and 2; a neighbouring facet that shares two of them adds just
        // vertex 3.
        const auto [it, fresh] = ids_.try_emplace(key, static_cast<unsigned>(coords_.size() / 3));
        if (fresh)
            coords_.insert(coords_.end(), {double(p[0]), double(p[1]), double(p[2])});
        indices_.push_back(it->second);
    }

private:
    using Key = std::array<std::uint32_t, 3>;
    // Spreads the three words over the buckets. It has no influence on the vertex numbers, which
    // follow the order of the add calls.
    struct Hash
    {
        std::size_t operator()(const Key& _k) const
        {
            std::uint64_t h = 0x9E3779B97F4A7C15ull;
            for (std::uint32_t w : _k)
                h = (h ^ w) * 0x100000001B3ull;
            // Folds the high bits down, since the multiplications carry differences upwards and a
            // bucket choice may look at the low bits alone.
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    std::vector<double>& coords_;
    std::vector<unsigned>& indices_;
    std::unordered_map<Key, unsigned, Hash> ids_;
};

// Builds the value from its highest byte down, so the result does not depend on the machine's byte
// order, and needs no alignment of _p. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
float read_float_le(const char* _p)
{
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b)
        bits = (bits << 8) | static_cast<unsigned char>(_p[b]);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Facets are triangles: their corner counts are filled in by the caller.
SoupVerdict read_stl(std::string_view _data, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                     std::vector<unsigned>* /*_corner_counts*/, Checkpoint& _checkpoint)
{
    // Looks only at the start of the file. This alone cannot decide the format, because a binary
    // file's free header text may also begin with "solid".
    const auto starts_solid = [&] {
        const std::string_view t = trimmed(_data.substr(0, 256));
        return t.substr(0, 5) == "solid";
    };
    // The triangle count is four bytes, lowest first, after the 80-byte header. It is held in 64
    // bits so that 84 + 50 * count cannot overflow.
    std::uint64_t count = 0;
    if (_data.size() >= 84)
        for (int b = 3; b >= 0; --b)
            count = (count << 8) | static_cast<unsigned char>(_data[80 + static_cast<std::size_t>(b)]);
    // A size that matches the count exactly settles the matter whatever the header says: 12
    // triangles take 84 + 600 = 684 bytes.
    const bool exact_binary = _data.size() >= 84 && 84 + 50 * count == _data.size();
    // Without "solid" at the start the file is taken as binary even if the size does not match;
    // extra bytes at the end are then ignored and a shortfall is reported.
    if (exact_binary || (!starts_solid() && _data.size() >= 84)) {
        if (84 + 50 * count > _data.size())
            return unreadable(0, "the binary STL header counts " + std::to_string(count) + " triangles, the file holds " +
                                     std::to_string((_data.size() - 84) / 50));
        CornerJoin join(_coords, _indices);
        for (std::uint64_t t = 0; t < count; ++t) {
            _checkpoint();
            // A record is 50 bytes: 12 for the normal, 36 for the nine coordinates read here, and
            // 2 more that are skipped. The stored normal is not used; orientation comes from the
            // corner order.
            const char* p = _data.data() + 84 + 50 * t + 12; // after the facet normal
            float xyz[9];
            for (int k = 0; k < 9; ++k) {
                xyz[k] = read_float_le(p + 4 * k);
                if (!std::isfinite(xyz[k]))
                    return verdict(SoupVerdict::NON_FINITE, t + 1, "non-finite coordinate", "triangle");
            }
            // Corners are joined once all nine values have passed, so a refused triangle adds no
            // vertex.
            for (int c = 0; c < 3; ++c)
                join.add(xyz[3 * c], xyz[3 * c + 1], xyz[3 * c + 2]);
        }
        return {};
    }
    // Also reached by files under 84 bytes, which are too short for a binary header and count.
    if (!starts_solid())
        return unreadable(0, "neither an ASCII STL (\"solid\") nor a whole binary STL");
    if (auto v = check_text(_data); !v.ok())
        return v;
    CornerJoin join(_coords, _indices);
    Lines lines(_data);
    std::string_view line;
    // Tracks progress through a facet: -1 outside, then 0 to 3 corners seen. A word that does not
    // fit the current state falls through to the error at the end of the chain.
    int in_facet = -1; // corners of the open facet; -1 outside one
    while (lines.next(line)) {
        _checkpoint();
        std::string_view rest = line;
        const std::string_view word = next_token(rest);
        // These words carry no geometry and are skipped without checking their place. Blank lines
        // go the same way.
        if (word.empty() || word == "solid" || word == "endsolid" || word == "outer" || word == "endloop")
            continue;
        if (word == "facet" && in_facet < 0) {
            in_facet = 0;
        } else if (word == "vertex" && in_facet >= 0 && in_facet < 3) {
            double x[3];
            for (double& c : x) {
                const Number n = parse_double(next_token(rest), c);
                if (n == Number::BAD)
                    return unreadable(lines.number(), "a vertex needs three coordinates");
                // The second test catches numbers such as 1e39, which are finite as double but too
                // large for the float they are stored as.
                if (n == Number::NON_FINITE || !std::isfinite(static_cast<float>(c)))
                    return verdict(SoupVerdict::NON_FINITE, lines.number(), "non-finite coordinate");
            }
            // Narrowing to float makes text corners join by the same rule as binary ones: two
            // spellings that round to the same float become one vertex.
            join.add(static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]));
            ++in_facet;
        } else if (word == "endfacet" && in_facet == 3) {
            // Accepted with exactly three corners; a facet closed early ends in the error below.
            in_facet = -1;
        } else {
            // Shows at most 32 characters, because a damaged file can hold a very long word.
            return unreadable(lines.number(), "unexpected '" + std::string(word.substr(0, 32)) + "' in an ASCII STL");
        }
    }
    if (in_facet >= 0)
        return unreadable(lines.number(), "the file ends inside a facet");
    return {};
}

// ---- PLY --------------------------------------------------------------------------------------------

struct PlyProperty
{
    std::string name;
    int size = 0;       // bytes of the value (of each list item)
    // A value other than 0 is what marks the property as a list throughout read_ply.
    int count_size = 0; // bytes of a list's count; 0 for a scalar
    bool is_float = false;
    bool is_signed = false;
};

struct PlyElement
{
    std::string name;
    std::uint64_t count = 0;
    // Kept in header order, which is the order of the values in a record; binary values have no
    // separators, so even unused ones must be stepped over by their size.
    std::vector<PlyProperty> properties;
};

// Type name -> size, float, signed; size 0 for an unknown name.
PlyProperty ply_type(std::string_view _type)
{
    // Starts with size 0, and a name that matches nothing below leaves it so; callers test for
    // that.
    PlyProperty p;
    const auto set = [&](int _size, bool _float, bool _signed) {
        p.size = _size;
        p.is_float = _float;
        p.is_signed = _signed;
    };
    if (_type == "char" || _type == "int8")
        set(1, false, true);
    else if (_type == "uchar" || _type == "uint8")
        set(1, false, false);
    else if (_type == "short" || _type == "int16")
        set(2, false, true);
    else if (_type == "ushort" || _type == "uint16")
        set(2, false, false);
    else if (_type == "int" || _type == "int32")
        set(4, false, true);
    else if (_type == "uint" || _type == "uint32")
        set(4, false, false);
    else if (_type == "float" || _type == "float32")
        set(4, true, true);
    else if (_type == "double" || _type == "float64")
        set(8, true, true);
    return p;
}

// Reads one binary value of _p's type (size _size) as a double.
double binary_value(const char* _at, int _size, bool _float, bool _signed, bool _big_endian)
{
    // Collects the bytes highest first, whichever end of the data they start from. The bytes 01 02
    // give 0x0102 as big endian and 0x0201 as little endian.
    std::uint64_t bits = 0;
    for (int b = 0; b < _size; ++b) {
        const int k = _big_endian ? b : _size - 1 - b;
        bits = (bits << 8) | static_cast<unsigned char>(_at[k]);
    }
    if (_float) {
        if (_size == 4) {
            const auto u = static_cast<std::uint32_t>(bits);
            float f;
            std::memcpy(&f, &u, sizeof(f));
            return f;
        }
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        return d;
    }
    if (_signed) {
        // Moves the value's sign bit to the top, and the shift back copies it down. For one byte
        // 0xFF the shift is 56 and the result is -1; without this it would read as 255.
        const int shift = 64 - 8 * _size;
        return static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
    }
    return static_cast<double>(bits);
}

SoupVerdict read_ply(std::string_view _data, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                     std::vector<unsigned>* _corner_counts, Checkpoint& _checkpoint)
{
    const std::size_t header_end = _data.find("end_header");
    // The body starts after the newline that ends the end_header line. If either is missing, both
    // cases end in npos and one test covers them.
    const std::size_t data_start = header_end == std::string_view::npos ? header_end : _data.find('\n', header_end);
    if (data_start == std::string_view::npos)
        return unreadable(0, "no PLY header (\"ply\" ... \"end_header\")");
    const std::string_view header = _data.substr(0, data_start);
    // Only the header is checked for NUL bytes, since a binary body may well contain them.
    if (auto v = check_text(header); !v.ok())
        return v;
    Lines lines(header);
    std::string_view line;
    if (!lines.next(line) || trimmed(line) != "ply")
        return unreadable(1, "no PLY header (\"ply\" ... \"end_header\")");
    int format = -1; // 0 ascii, 1 little endian, 2 big endian
    std::vector<PlyElement> elements;
    while (lines.next(line)) {
        std::string_view rest = line;
        const std::string_view word = next_token(rest);
        if (word == "format") {
            const std::string_view name = next_token(rest);
            // An unknown name gives -1, the same value as "no format line seen", and is refused at
            // once.
            format = name == "ascii" ? 0 : name == "binary_little_endian" ? 1 : name == "binary_big_endian" ? 2 : -1;
            if (format < 0)
                return unreadable(lines.number(), "unknown PLY format '" + std::string(name.substr(0, 32)) + "'");
        } else if (word == "element") {
            PlyElement e;
            e.name = next_token(rest);
            std::int64_t n = -1;
            if (e.name.empty() || !parse_integer(next_token(rest), n) || n < 0)
                return unreadable(lines.number(), "a PLY element needs a name and a count of at least 0");
            e.count = static_cast<std::uint64_t>(n);
            elements.push_back(std::move(e));
        } else if (word == "property") {
            // A property belongs to the element declared last, so there must be one.
            if (elements.empty())
                return unreadable(lines.number(), "a PLY property before any element");
            std::string_view type = next_token(rest);
            PlyProperty p;
            if (type == "list") {
                const PlyProperty count_type = ply_type(next_token(rest));
                p = ply_type(next_token(rest));
                // A floating-point count type is turned into size 0 and so falls under the same
                // refusal as an unknown type.
                p.count_size = count_type.is_float ? 0 : count_type.size;
                if (p.count_size == 0 || p.size == 0)
                    return unreadable(lines.number(), "a PLY list property needs an integer count type and an item type");
            } else {
                p = ply_type(type);
                if (p.size == 0)
                    return unreadable(lines.number(), "unknown PLY property type '" + std::string(type.substr(0, 32)) + "'");
            }
            p.name = next_token(rest);
            elements.back().properties.push_back(p);
        } else if (word != "comment" && word != "obj_info" && word != "end_header" && !word.empty()) {
            return unreadable(lines.number(), "unexpected '" + std::string(word.substr(0, 32)) + "' in the PLY header");
        }
    }
    if (format < 0)
        return unreadable(0, "the PLY header names no format");
    const std::string_view body = _data.substr(data_start + 1 > _data.size() ? _data.size() : data_start + 1);
    const bool binary = format > 0;
    const std::size_t header_lines = lines.number() + 1;

    // What the counts need at least: every value one byte and a separator (text), or its size (binary).
    std::uint64_t needed = 0;
    std::uint64_t vertex_count = 0;
    const PlyElement* vertex = nullptr;
    // Positions of x, y and z among the vertex properties; -1 means not found. They may be
    // declared in any order and with other properties between them.
    int xyz[3] = {-1, -1, -1};
    for (const PlyElement& e : elements) {
        std::uint64_t record = 0;
        // A list is counted with its length alone, because it may be empty; its items are checked
        // against the remaining data when the record is read.
        for (const PlyProperty& p : e.properties)
            record += binary ? static_cast<std::uint64_t>(p.count_size > 0 ? p.count_size : p.size) : 2;
        // Dividing instead of multiplying keeps a huge count from overflowing. The extra 1 stands
        // for a separator that may be missing after the last value.
        if (record > 0 && e.count > (body.size() + 1) / record)
            return unreadable(0, "the PLY header counts " + std::to_string(e.count) + " " + e.name +
                                     " records, more than the file can hold");
        // Elements that fit one by one may still be too much together. The product is bounded by
        // the test above and the sum is checked each round, so neither can wrap.
        needed += record * e.count;
        if (needed > body.size() + 1)
            return unreadable(0, "the PLY header counts more records than the file can hold");
        if (e.name == "vertex") {
            vertex = &e;
            vertex_count = e.count;
            for (std::size_t k = 0; k < e.properties.size(); ++k)
                for (int c = 0; c < 3; ++c)
                    if (e.properties[k].name == std::string(1, char('x' + c)) && e.properties[k].count_size == 0)
                        xyz[c] = static_cast<int>(k);
        }
    }
    if (vertex == nullptr || xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0)
        return unreadable(0, "the PLY file has no vertex element with x, y and z");
    // Corner indices are stored as unsigned, so a higher vertex number could not be written down.
    if (vertex_count > std::numeric_limits<unsigned>::max())
        return unreadable(0, "too many vertices");

    _coords.clear();
    _indices.clear();
    _coords.reserve(3 * vertex_count);
    std::vector<unsigned> corners;
    std::vector<double> values;
    Lines text(body);
    std::size_t at = 0; // binary read position
    std::size_t record_number = 0;
    // Walks all elements in header order, including unknown ones, because the data of the later
    // ones starts where the earlier ones end.
    for (const PlyElement& e : elements) {
        const bool is_face = e.name == "face";
        for (std::uint64_t r = 0; r < e.count; ++r) {
            _checkpoint();
            ++record_number;
            std::string_view rest;
            if (!binary) {
                // Blank lines between text records are skipped.
                do {
                    if (!text.next(rest))
                        return unreadable(header_lines + text.number(), "the file ends in the " + e.name + " records");
                } while (trimmed(rest).empty());
            }
            const std::size_t place = binary ? record_number : header_lines + text.number();
            // One slot per property, so that xyz can pick the coordinates once the record is
            // complete, whatever their order.
            values.assign(e.properties.size(), 0.0);
            const char* place_name = binary ? "record" : "line";
            for (std::size_t k = 0; k < e.properties.size(); ++k) {
                const PlyProperty& p = e.properties[k];
                // Reads one value of the given type: BAD at the end of the data or of the line.
                const auto read = [&](int _size, bool _float, bool _signed, double& _v) -> Number {
                    if (binary) {
                        if (at + static_cast<std::size_t>(_size) > body.size())
                            return Number::BAD;
                        _v = binary_value(body.data() + at, _size, _float, _signed, format == 2);
                        at += static_cast<std::size_t>(_size);
                        return std::isfinite(_v) ? Number::OK : Number::NON_FINITE;
                    }
                    return parse_double(next_token(rest), _v);
                };
                // Both spellings of the corner list are in use. Other lists on a face are read and
                // dropped.
                const bool is_corners = is_face && p.count_size > 0 &&
                                        (p.name == "vertex_indices" || p.name == "vertex_index");
                // A scalar is treated as a list of one item, so a single loop below serves both.
                double count = 1.0;
                if (p.count_size > 0) {
                    // The count is read as unsigned whatever its declared type, so a four-byte -1
                    // arrives as 4294967295 and is left to the room test. The comparison with
                    // floor refuses text such as "3.5".
                    if (read(p.count_size, false, false, count) != Number::OK || count < 0 || count != std::floor(count))
                        return unreadable(place, "a list count cannot be read", place_name);
                    // An upper bound on the items still available, tested before the count is cast
                    // and looped over. In text each item needs a character and a separator: the
                    // rest " 0 1 2" has 6 characters, so the room is 3.5 and three items pass.
                    const double room = binary ? double(body.size() - at) / p.size : double(rest.size() + 1) / 2;
                    if (count > room)
                        return unreadable(place, "a list holds more items than the file", place_name);
                }
                corners.clear();
                for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
                    double v = 0.0;
                    const Number n = read(p.size, p.is_float, p.is_signed, v);
                    if (n == Number::BAD)
                        return unreadable(place, binary ? "the file ends in the middle of a record" : "a value cannot be read",
                                          place_name);
                    const int slot = static_cast<int>(k);
                    // Only x, y and z must be finite; a NaN in a normal or another unused property
                    // does not stop the reading.
                    if (n == Number::NON_FINITE && &e == vertex && (slot == xyz[0] || slot == xyz[1] || slot == xyz[2]))
                        return verdict(SoupVerdict::NON_FINITE, place, "non-finite coordinate", place_name);
                    if (is_corners) {
                        // The vertex count comes from the header, so faces may stand before the
                        // vertices. Infinity fails one of the range tests, and NaN, for which both
                        // are false, fails the last one because it differs from itself.
                        if (v < 0 || v >= static_cast<double>(vertex_count) || v != std::floor(v))
                            return verdict(SoupVerdict::INDEX_OUT_OF_RANGE, place, "face corner names no vertex",
                                           place_name);
                        corners.push_back(static_cast<unsigned>(v));
                    } else if (&e == vertex && p.count_size == 0) {
                        values[k] = v; // x, y and z are scalars; list items are passed over
                    }
                }
                if (is_corners) {
                    if (corners.size() < 3)
                        return unreadable(place, "a face needs at least three corners", place_name);
                    add_fan(corners, _indices, _corner_counts);
                }
            }
            if (&e == vertex) {
                // Appends in the order x, y, z, which may differ from the order in the file.
                for (int c = 0; c < 3; ++c)
                    _coords.push_back(values[static_cast<std::size_t>(xyz[c])]);
            }
        }
    }
    return {};
}

std::string lower_extension(const char* _flnm)
{
    const std::string name = _flnm;
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "parts.v2/mesh" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

SoupVerdict read_triangle_soup(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                               void (*_checkpoint)())
{
    // Passing null drops the corner counts from the result; the checks on repeated faces still
    // take place.
    return read_polygon_soup(_flnm, _coords, _indices, nullptr, _checkpoint);
}

SoupVerdict read_polygon_soup(const char* _flnm, std::vector<double>& _coords, std::vector<unsigned>& _indices,
                              std::vector<unsigned>* _corner_counts, void (*_checkpoint)())
{
    if (_flnm == nullptr)
        return verdict(SoupVerdict::CANNOT_OPEN, 0, "no file name");
    const std::string extension = lower_extension(_flnm);
    // The four readers share one signature, so that one pointer can stand for any of them. The
    // choice rests on the extension alone and is made before the file is opened, so another kind
    // of file is turned away with the arrays untouched.
    SoupVerdict (*reader)(std::string_view, std::vector<double>&, std::vector<unsigned>&, std::vector<unsigned>*,
                          Checkpoint&) =
        extension == "off" ? &read_off
        : extension == "obj" ? &read_obj
        : extension == "stl" ? &read_stl
        : extension == "ply" ? &read_ply
                             : nullptr;
    if (reader == nullptr)
        return verdict(SoupVerdict::NOT_A_SOUP_FORMAT, 0, "not an OBJ, OFF, PLY or STL file");

    std::ifstream in(_flnm, std::ios::binary);
    std::string data;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size >= 0) {
            data.resize(static_cast<std::size_t>(size));
            in.read(data.data(), size);
        }
    }
    // Covers a file that did not open, a failed seek and a read that came up short, since each
    // leaves the stream in a failed state.
    if (!in)
        return verdict(SoupVerdict::CANNOT_OPEN, 0, "cannot be opened or read");
    Checkpoint checkpoint(_checkpoint);
    // Collected even when the caller did not ask for them, because the repeat checks below need
    // them.
    std::vector<unsigned> counts;
    SoupVerdict result = reader(data, _coords, _indices, &counts, checkpoint);
    // read_stl records no counts, so each of its triangles is entered as a face of three corners.
    if (reader == &read_stl)
        counts.assign(_indices.size() / 3, 3u);
    // Must come before the recut: two faces over the same corners are a fault of the input that no
    // other cut can mend. It also settles files made only of triangles, where a repeated triangle
    // is a repeated face.
    if (result.ok())
        result = find_repeated_face(_indices, counts);
    // What is left are different faces whose fans happen to share a triangle. The cheaper search
    // comes first, so the use table is built only when there is something to resolve.
    if (result.ok() && repeated_triangle(_indices))
        result = refan_repeated_triangles(_indices, counts);
    // Handed over on failure too, in which case the counts may cover just the faces read so far.
    if (_corner_counts != nullptr)
        *_corner_counts = std::move(counts);
    return result;
}

SoupVerdict find_repeated_triangle(const std::vector<unsigned>& _indices)
{
    // For index arrays without face information, where no other cut can be tried and a repeat is
    // simply reported. Triangle numbers in the message count from 1.
    const auto repeat = repeated_triangle(_indices);
    if (!repeat)
        return {};
    return verdict(SoupVerdict::REPEATED_TRIANGLE, 0,
                   "triangle " + std::to_string(repeat->first + 1) + " repeats triangle " + std::to_string(repeat->second + 1));
}

} // namespace Verrix::Tools
