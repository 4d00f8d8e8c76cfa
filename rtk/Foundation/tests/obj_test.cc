/*
 * Checks reading and writing of obj text at several levels: single lines through parse_line, whole
 * files through the reader's callbacks, and complete meshes through read_obj and write_obj. The
 * fixture gives each of its tests a temporary directory, where the inputs are written and the
 * outputs are read back as raw bytes. Recorded stores what the reader's callbacks receive, before
 * a mesh interprets it, while MessageRecorder captures the error text. Numbers in the files start
 * at 1 and those in callbacks and meshes at 0, so expected values on the two sides differ by one.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Mesh/obj_reader.hh"
#include "Foundation/Mesh/obj_writer.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using rtk_test::make_mesh;
using rtk_test::MessageRecorder;
using RTK::MeshTopology;
using P = RTK::GePoint3<float>;

// Owns the scratch directory of one test. SetUp creates it before the body runs and TearDown
// removes it with all its contents, also after a failed assertion.
class ObjFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name together keep tests apart when several processes run
        // them at the same time.
        dir = std::filesystem::temp_directory_path() /
              ("rtk_obj_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes content byte for byte and returns the full path. Binary mode keeps "\r\n" as it is,
    // and inserting a std::string writes NUL bytes too. The temporary stream is closed at the end
    // of its statement, so the file is complete before a reader opens it. An existing file of the
    // same name is replaced.
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Returns the file's exact bytes, so comparisons also notice line endings. A file that is
    // empty or cannot be opened gives an empty string.
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir;
};

// The arguments of one face callback, with zero-based indices. An empty uv or n means that the
// reader passed a null pointer, which differs from an array holding -1 for a corner.
struct Face
{
    std::vector<int> v, uv, n;
    int s, g, o;
};

// A reader whose callbacks record everything.
struct Recorded
{
    std::vector<P> vertices, normals;
    std::vector<std::pair<float, float>> uvs;
    std::vector<double> annotations;
    std::vector<std::string> lines, groups, objects;
    std::vector<Face> faces;
    RTK::ObjReader reader;
    // The callbacks capture this, so a Recorded must stay where it was built: a copy's reader
    // would still fill the vectors of the original.
    Recorded()
    {
        reader.vertex_callback = [this](float x, float y, float z) { vertices.emplace_back(x, y, z); };
        reader.normal_callback = [this](float x, float y, float z) { normals.emplace_back(x, y, z); };
        reader.uv_callback = [this](float u, float v) { uvs.emplace_back(u, v); };
        reader.annotation_callback = [this](double a) { annotations.push_back(a); };
        reader.text_line_callback = [this](const std::string& l) { lines.push_back(l); };
        // The returned number is what the reader passes as g with the faces that follow. The first
        // group gets 0, the second 1; the object callback works the same way for o.
        reader.group_callback = [this](const char* n) {
            groups.push_back(n);
            return int(groups.size()) - 1;
        };
        reader.object_callback = [this](const char* n) {
            objects.push_back(n);
            return int(objects.size()) - 1;
        };
        reader.face_callback = [this](int c, const int* v, const int* uv, const int* n, int s, int g, int o) {
            // The arrays are copied here, using the corner count c, so the record does not depend
            // on the reader's buffers after the callback returns.
            Face f{std::vector<int>(v, v + c), uv ? std::vector<int>(uv, uv + c) : std::vector<int>(),
                   n ? std::vector<int>(n, n + c) : std::vector<int>(), s, g, o};
            faces.push_back(f);
        };
    }
};

TEST_F(ObjFiles, ReaderParsesTheLineGrammar)
{
    // Smoothing, group and object lines set a state that holds for later faces until the next such
    // line. The first vertex line also has leading blanks, a fourth number and a carriage return,
    // none of which reach the callback. Of the two "# a" lines only 0.25 is reported, and a bare
    // "g" opens a group with an empty name.
    const std::string path = file("grammar.obj",
                                  "mtllib a.mtl\n"
                                  "  v 1 2 3 99  \r\n"
                                  "v -1.5e1 +2 .25\n"
                                  "\n"
                                  "vt 0.5 0.25\n"
                                  "vn 0 0 1\n"
                                  "# a 0.25\n"
                                  "# a 2.5\n"
                                  "# anything\n"
                                  "g\n"
                                  "f  1/2/3 4/5/6 7/8/9\n"
                                  "g body part\n"
                                  "o thing\n"
                                  "s off\n"
                                  "f 1//3 2//4 3//5\n"
                                  "s 0\n"
                                  "usemtl red\n"
                                  "f 1/1/1 2/2 3/3/3\n"
                                  "s 3\n"
                                  "f 1/0 2/1 3/1\t\n");
    Recorded r;
    ASSERT_TRUE(r.reader.read(path.c_str()));
    ASSERT_EQ(r.vertices.size(), 2u);
    EXPECT_EQ(r.vertices[0], P(1, 2, 3));
    EXPECT_EQ(r.vertices[1], P(-15, 2, 0.25f));
    EXPECT_EQ(r.uvs, (std::vector<std::pair<float, float>>{{0.5f, 0.25f}}));
    EXPECT_EQ(r.annotations, std::vector<double>{0.25});
    EXPECT_EQ(r.lines, (std::vector<std::string>{"mtllib a.mtl", "usemtl red"}));
    EXPECT_EQ(r.groups, (std::vector<std::string>{"", "body part"}));
    EXPECT_EQ(r.objects, std::vector<std::string>{"thing"});
    ASSERT_EQ(r.faces.size(), 4u);
    // The corner 1/2/3 becomes vertex 0, uv 1 and normal 2. Only two vertices exist in this file,
    // yet index 6 is delivered: the reader alone does no range check on faces.
    EXPECT_EQ(r.faces[0].v, (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(r.faces[0].uv, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(r.faces[0].n, (std::vector<int>{2, 5, 8}));
    // Smoothing numbers arrive reduced by one: no "s" line and "s 0" both give -1, "s 3" gives 2,
    // and "s off" gives the separate value -2.
    EXPECT_EQ(r.faces[0].s, -1);
    EXPECT_EQ(r.faces[0].g, 0);
    EXPECT_EQ(r.faces[0].o, -1);
    EXPECT_TRUE(r.faces[1].uv.empty());
    EXPECT_EQ(r.faces[1].n, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(r.faces[1].s, -2);
    EXPECT_EQ(r.faces[1].g, 1);
    EXPECT_EQ(r.faces[1].o, 0);
    EXPECT_EQ(r.faces[2].uv, (std::vector<int>{0, 1, 2}));
    // The middle corner 2/2 has no normal, so the reader passes no normals for the whole face. The
    // uvs are complete and stay.
    EXPECT_TRUE(r.faces[2].n.empty());
    EXPECT_EQ(r.faces[2].s, -1);
    EXPECT_EQ(r.faces[3].uv, (std::vector<int>{-1, 0, 0})); // a written 0 counts as present
    EXPECT_EQ(r.faces[3].s, 2);
}

TEST_F(ObjFiles, ReaderReportsMalformedLines)
{
    using namespace std::string_literals;
    struct Case
    {
        // A std::string, because a plain character pointer would end at the first NUL byte and
        // lose the rest of the damaged files below.
        std::string content;
        bool result;
        const char* messages;
        // Number of vertex callbacks made before the read ended, which shows where it stopped.
        size_t vertices;
    };
    const Case cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n", false, "Error reading face <f -1 -2 -3>\n", 3},
        {"f 1 2x 3\n", false, "Error reading face <f 1 2x 3>\n", 0},
        {"f 1/2/3/4 5 6\n", false, "Error reading face <f 1/2/3/4 5 6>\n", 0},
        {"vt 0.5\nv 1 1 1\n", true, "Error reading uvs <vt 0.5>\n", 1},
        {"v 1 2 3\nv 1 2\nv 4 5 6\n", false, "Error reading <v 1 2>\n", 1},
        {"vn 1 2\n", false, "Error reading normal <vn 1 2>\n", 0},
        {"vn\n", false, "Error reading normal <vn>\n", 0},
        {"s x\n", false, "Error reading smoothing group <s x>\n", 0},
        {"v 0 0 0\n\n# c\nv 1 0 0\nv 0 1 0\ng a\nl 1 2\nv 9 9 9\n", false, "Unrecognized l 1 2\nError in line 7:<l 1 2>\n", 3},
        {"  f  \n", false, "Unrecognized f\nError in line 1:<f>\n", 0},
        {"o\n", false, "Unrecognized o\nError in line 1:<o>\n", 0},
        {"vp 1 2\n", false, "Unrecognized vp 1 2\nError in line 1:<vp 1 2>\n", 0},
        {"v\t1 2 3\n", false, "Unrecognized v\t1 2 3\nError in line 1:<v\t1 2 3>\n", 0},
        // A NUL byte (a damaged or binary file) fails the read at its line instead of dropping the rest.
        {"v 1 2 3\n\0v 4 5 6\nv 7 8 9\n"s, false, "Error in line 2: NUL byte in the text\n", 1},
        {"v 1 2 3\nv 4 5 6\0 7\nv 7 8 9\n"s, false, "Error in line 2: NUL byte in the text\n", 2},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case keeps an earlier case's errors out of the comparison.
        MessageRecorder rec;
        Recorded r;
        const std::string path = file("bad.obj", c.content);
        EXPECT_EQ(r.reader.read(path.c_str()), c.result) << c.content;
        EXPECT_EQ(rec.text(RTK::Message::Error), c.messages) << c.content;
        EXPECT_EQ(r.vertices.size(), c.vertices) << c.content;
    }
    Recorded uv;
    MessageRecorder rec;
    ASSERT_TRUE(uv.reader.read(file("uv.obj", "vt 0.5\nvt 1 1\n").c_str()));
    // The refused uv is delivered as (-1, -1) instead of being skipped, so the next one keeps
    // number 2 and faces that refer to it stay correct.
    EXPECT_EQ(uv.uvs, (std::vector<std::pair<float, float>>{{-1.0f, -1.0f}, {1.0f, 1.0f}}));
    Recorded missing;
    EXPECT_FALSE(missing.reader.read((dir / "missing.obj").string().c_str()));
    // The file that could not be opened adds no error text: only the message from the uv file is
    // there.
    EXPECT_EQ(rec.text(RTK::Message::Error), "Error reading uvs <vt 0.5>\n");
}

TEST_F(ObjFiles, MeshRejectsFaceNumbersOutsideWhatWasRead)
{
    struct Case
    {
        const char* content;
        const char* message;
        int faces;
    };
    // Limits are those at the moment the face is read, not at the end of the file: a face in front
    // of all vertices sees the empty range 1..0. The faces before the bad one stay in the mesh and
    // the ones after it are not read, so the first case keeps one face. Numbers too large for an
    // int are reported as 2147483647 and fail the range check like other large values.
    const Case cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\nf 1 2 3\n", "Error in line 5: face vertex number 4 is outside 1..3\n", 1},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "Error in line 4: face vertex number 0 is outside 1..3\n", 0},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 99999999999 1 2\n", "Error in line 4: face vertex number 2147483647 is outside 1..3\n", 0},
        // 2^32 + 1 must not wrap around to vertex 1.
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 4294967297 2 3\n", "Error in line 4: face vertex number 2147483647 is outside 1..3\n", 0},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/4294967297 2/1 3/1\n",
         "Error in line 5: face texture coordinate number 2147483647 is outside 1..1\n", 0},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/0 2/1 3/1\n",
         "Error in line 5: face texture coordinate number 0 is outside 1..1\n", 0},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", "Error in line 5: face normal number 2 is outside 1..1\n", 0},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", "Error in line 1: face vertex number 1 is outside 1..0\n", 0},
    };
    for (const Case& c : cases) {
        MessageRecorder rec;
        MeshTopology mesh;
        EXPECT_FALSE(mesh.read_obj(file("range.obj", c.content).c_str())) << c.content;
        EXPECT_EQ(rec.text(RTK::Message::Error), c.message) << c.content;
        EXPECT_EQ(mesh.num_faces(), c.faces) << c.content;
        // A refused read must still leave a consistent mesh, so the fans are checked with the
        // faces that were kept.
        EXPECT_EQ(mesh.check_vertex_fans(), "");
    }
}

// A mesh with everything the format carries.
MeshTopology rich_mesh(bool with_edge_face = true)
{
    MeshTopology mesh;
    // Neighbour upkeep is off while vertices and faces are added and is switched on again before
    // the mesh is returned. The two calls belong together.
    mesh.set_maintain_vertex_neighbours(false);
    for (P p : {P(1, 2.5f, -0.125f), P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 1)})
        mesh.add_vertex(p);
    mesh.add_normal(P(0, 0, 1));
    mesh.add_uv(RTK::GePoint2<float>(0.25f, 0.5f));
    mesh.add_uv(RTK::GePoint2<float>(1, 0));
    // The second argument is the index of the face in front of which the line is written: 0 puts
    // it before the first face.
    mesh.add_pass_through_line("mtllib x.mtl", 0);
    const int body = mesh.group_index("body");
    const int arm = mesh.group_index("arm");
    const int obj = mesh.object_index("thing");
    // These are zero-based, so t is written as 2 3 4. The two-corner e is the only face that uses
    // vertex 0.
    const int t[3] = {1, 2, 3}, q[4] = {1, 2, 4, 3}, e[2] = {0, 1};
    const int uv[3] = {0, 1, 0}, n[3] = {0, 0, 0};
    // Partial normals do not survive a read (the reader passes normals only when every corner has one).
    const int nq[4] = {0, with_edge_face ? -1 : 0, 0, 0};
    mesh.add_face(3, t, n, uv, 0, body, obj);
    mesh.add_pass_through_line("usemtl red", 1);
    mesh.add_face(4, q, nq, nullptr, 0, body, obj);
    if (with_edge_face)
        mesh.add_face(2, e, nullptr, nullptr, -1, -1, -1);
    // num_faces() is read at this moment, so the line stays in front of the next face whether or
    // not the two-corner face was added.
    mesh.add_pass_through_line("usemtl blue", mesh.num_faces());
    mesh.add_face(3, t, nullptr, uv, 4, arm, -1);
    mesh.add_face(3, t, nullptr, nullptr, -1, -1, -1);
    mesh.set_maintain_vertex_neighbours(true);
    return mesh;
}

TEST_F(ObjFiles, WriterLineFormatsAndOrder)
{
    const MeshTopology mesh = rich_mesh();
    const std::string with = (dir / "with.obj").string();
    ASSERT_TRUE(mesh.write_obj(with.c_str(), true, 3));
    // The given precision of 3 applies to vertex lines, while normals and uvs keep six decimals.
    // State lines appear only on a change: the second face repeats smoothing, group and object, so
    // only its "usemtl" line comes between. Its second corner has normal -1 and is written as a
    // bare 3. The two-corner face leaves an "s off" but no "f" line. Group or object -1 writes
    // nothing.
    EXPECT_EQ(slurp(with), "v 1.000 2.500 -0.125\n"
                           "v 0.000 0.000 0.000\n"
                           "v 1.000 0.000 0.000\n"
                           "v 0.000 1.000 0.000\n"
                           "v 1.000 1.000 1.000\n"
                           "vn 0.000000 0.000000 1.000000\n"
                           "vt 0.250000 0.500000\n"
                           "vt 1.000000 0.000000\n"
                           "mtllib x.mtl\n"
                           "s 1\n"
                           "g body\n"
                           "o thing\n"
                           "f  2/1/1 3/2/1 4/1/1\n"
                           "usemtl red\n"
                           "f  2//1 3 5//1 4//1\n"
                           "s off\n"
                           "usemtl blue\n"
                           "s 5\n"
                           "g arm\n"
                           "f  2/1 3/2 4/1\n"
                           "s off\n"
                           "f  2 3 4\n");
    const std::string without = (dir / "without.obj").string();
    ASSERT_TRUE(mesh.write_obj(without.c_str(), false, 6));
    const std::string text = slurp(without);
    EXPECT_EQ(text.find("vn"), std::string::npos);
    // The second face has normals but no uvs, so a "//" would show up here if its normals were
    // still written.
    EXPECT_EQ(text.find("//"), std::string::npos);
    EXPECT_NE(text.find("v 1.000000 2.500000 -0.125000\n"), std::string::npos);
}

TEST_F(ObjFiles, WriteReadWriteGivesIdenticalBytes)
{
    // The variant without the two-corner face and with complete normals is used, because neither
    // the dropped face nor a partial set of normals would come back from the file.
    const MeshTopology mesh = rich_mesh(false);
    const std::string first = (dir / "first.obj").string(), second = (dir / "second.obj").string();
    ASSERT_TRUE(mesh.write_obj(first.c_str(), true, 6));
    MeshTopology back;
    ASSERT_TRUE(back.read_obj(first.c_str()));
    EXPECT_EQ(back.num_vertices(), mesh.num_vertices());
    EXPECT_EQ(back.num_faces(), mesh.num_faces());
    EXPECT_EQ(back.group_names(), mesh.group_names());
    // Smoothing 4 is written as "s 5" and reduced by one again on reading.
    EXPECT_EQ(back.face_smoothing_group(2), 4);
    EXPECT_EQ(back.face_smoothing_group(3), -2); // "s off" reads back as -2
    EXPECT_EQ(back.face_uv_index(0, 1), 1);
    EXPECT_EQ(back.face_normal_index(1, 1), 0);
    EXPECT_EQ(back.face_normal_index(3, 0), -1);
    EXPECT_EQ(back.face_object(2), 0);            // no "o" line for object -1
    ASSERT_TRUE(back.write_obj(second.c_str(), true, 6));
    // The bytes agree although some values changed in memory. Smoothing -1 and -2 both write "s
    // off", and object 0 on the later faces repeats the current object, so it writes no new line.
    EXPECT_EQ(slurp(first), slurp(second));
    EXPECT_TRUE(back.vertex_neighbours_up_to_date());
    EXPECT_EQ(back.check_vertex_fans(), "");
}

TEST_F(ObjFiles, WriteFailuresAreReported)
{
    const MeshTopology mesh = rich_mesh();
    MessageRecorder rec;
    // The parent directories do not exist, so opening the file already fails.
    const std::string nowhere = (dir / "no" / "such" / "dir.obj").string();
    EXPECT_FALSE(mesh.write_obj(nowhere.c_str(), false, 6));
    EXPECT_EQ(rec.text(RTK::Message::Error), "Error opening " + nowhere + "\n");
    // This Linux device can be opened but refuses data with a disk-full error. A text this small
    // may sit in a buffer until it is flushed, so the writer has to notice failures that late as
    // well.
    if (std::filesystem::exists("/dev/full")) {
        rec.messages.clear();
        EXPECT_FALSE(mesh.write_obj("/dev/full", false, 6));
        EXPECT_EQ(rec.text(RTK::Message::Error), "Error writing /dev/full\n");
    }
}

TEST_F(ObjFiles, FileCutInsideALineKeepsWhatCameBefore)
{
    const MeshTopology mesh = rich_mesh();
    const std::string whole = (dir / "whole.obj").string();
    ASSERT_TRUE(mesh.write_obj(whole.c_str(), false, 6));
    const std::string text = slurp(whole);
    // "v 0.000000" has 10 characters, so the cut leaves exactly one coordinate and no line end.
    const size_t third = text.find("v 0.000000 0.000000 0.000000") + 10; // inside the second vertex line
    const std::string path = file("cut.obj", text.substr(0, third));
    MessageRecorder rec;
    MeshTopology back;
    EXPECT_FALSE(back.read_obj(path.c_str()));
    EXPECT_EQ(rec.text(RTK::Message::Error), "Error reading <v 0.000000>\n");
    EXPECT_EQ(back.num_vertices(), 1);
    // Neighbours must be brought up to date on the failing path too, not only after a complete
    // read.
    EXPECT_TRUE(back.vertex_neighbours_up_to_date());
}

TEST_F(ObjFiles, ChunkBoundaryInsideALineDoesNotChangeTheResult)
{
    // About 1.3 MB of vertex and face lines; a comment of varying length in front moves the 1,000,000-byte
    // mark through different places of the lines.
    std::string body;
    int nv = 0;
    for (int i = 0; nv < 40000; ++i) {
        body += "v " + std::to_string(i * 0.001) + " " + std::to_string(-i * 0.25) + " " + std::to_string(i % 7) + "\n";
        ++nv;
    }
    // Each face starts at the vertex where the one before it ended: 1 2 3, then 3 4 5, and so on,
    // 19999 faces in all.
    for (int i = 1; i + 2 <= nv; i += 2)
        body += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + "\n";
    MeshTopology reference;
    {
        MessageRecorder quiet;
        ASSERT_TRUE(reference.read_obj(file("ref.obj", body).c_str()));
    }
    // Counts the paddings for which the bytes on both sides of the mark belong to a line's text.
    // The final check needs more than 5 of the 14, so the test cannot pass without really
    // splitting lines.
    int inside = 0;
    for (int pad = 0; pad < 40; pad += 3) {
        const std::string content = "#" + std::string(pad, 'x') + "\n" + body;
        if (content[999999] != '\n' && content[1000000] != '\n')
            ++inside;
        MeshTopology mesh;
        ASSERT_TRUE(mesh.read_obj(file("pad.obj", content).c_str()));
        // The counts must match before the loops use indices of one mesh in the other.
        ASSERT_EQ(mesh.num_vertices(), reference.num_vertices());
        ASSERT_EQ(mesh.num_faces(), reference.num_faces());
        for (int v = 0; v < mesh.num_vertices(); ++v)
            ASSERT_EQ(mesh.vertex(v), reference.vertex(v)) << pad << " " << v;
        for (int f = 0; f < mesh.num_faces(); ++f)
            ASSERT_EQ(mesh.face(f), reference.face(f)) << pad << " " << f;
    }
    EXPECT_GT(inside, 5);
}

TEST_F(ObjFiles, ReadsFromAPipe)
{
    // The storage-size scan is skipped for a file that cannot be read twice.
    const std::string fifo = (dir / "pipe.obj").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs
    // its own thread; on this thread it would wait forever.
    std::thread writer([&] { std::ofstream(fifo) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; });
    MeshTopology mesh;
    const bool ok = mesh.read_obj(fifo.c_str());
    // The join comes before the checks. Destroying a thread that is still joinable would end the
    // whole program.
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(mesh.num_vertices(), 3);
    EXPECT_EQ(mesh.num_faces(), 1);
}

TEST(ObjWriterCallbacks, MissingCallbackThrowsBadFunctionCall)
{
    RTK::ObjWriter writer;
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    // No callback is set, and calling an empty std::function throws bad_function_call. The
    // exception has to leave write_file, and the stream stays open for the caller to close.
    EXPECT_THROW(writer.write_file(sink, 6, 1, 0, 0, 0, 0, 0, 1, 1, 1), std::bad_function_call);
    std::fclose(sink);
}

} // namespace

// A "v", "vn" or "vt" line with too few numbers is refused; its record holds the numbers that were read
// and 0 for the others, never what an earlier line left behind.
TEST(ObjReaderLines, AShortCoordinateLineKeepsWhatItReadAndZeroForTheRest)
{
    struct Case
    {
        // Both lines of a case have the same keyword; the five numbers are the record expected
        // after the short line.
        std::string full, short_line;
        double x, y, z, u, v;
    };
    const Case cases[] = {
        {"v 7 8 9", "v 4 5", 4, 5, 0, 0, 0},
        {"v 7 8 9", "v 1", 1, 0, 0, 0, 0},
        {"vn 7 8 9", "vn 4", 4, 0, 0, 0, 0},
        {"vt 0.5 0.25", "vt 0.75", 0, 0, 0, 0.75, 0},
    };
    for (const Case& c : cases) {
        RTK::ObjReader::LineRecord record;
        // parse_line gets a writable, NUL-terminated buffer, so the constant case strings are
        // copied first.
        std::string full = c.full, short_line = c.short_line;
        RTK::ObjReader::parse_line(full.data(), record);
        ASSERT_TRUE(record.ok) << c.full;
        RTK::ObjReader::LineRecord refused;
        // The record is filled with -1 beforehand, so a 0 found afterwards must have been written
        // by parse_line. For "v 4 5" the expected result is 4, 5, 0.
        refused.x = refused.y = refused.z = refused.u = refused.v = -1.0;
        RTK::ObjReader::parse_line(short_line.data(), refused);
        EXPECT_FALSE(refused.ok) << c.short_line;
        const bool uv = c.full[1] == 't';
        if (uv) {
            EXPECT_EQ(refused.u, c.u) << c.short_line;
            EXPECT_EQ(refused.v, c.v) << c.short_line;
        } else {
            EXPECT_EQ(refused.x, c.x) << c.short_line;
            EXPECT_EQ(refused.y, c.y) << c.short_line;
            EXPECT_EQ(refused.z, c.z) << c.short_line;
        }
    }
}
