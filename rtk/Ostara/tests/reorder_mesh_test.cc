// Reordering for locality: components contiguous, attributes carried along, unused vertices dropped.
#include "Ostara/reorder_mesh.hh"

#include <gtest/gtest.h>

#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

using Ostara::MatrixXf;
using Ostara::MatrixXu;

TEST(ReorderMesh, ComponentsAreContiguousAndAttributesFollowTheirElements)
{
    // Two triangle pairs (squares) with their faces interleaved, and vertex 8 used by no face.
    MatrixXu F(3, 4);
    F << 0, 4, 0, 4, //
        1, 5, 2, 6,  //
        2, 6, 3, 7;
    MatrixXf V(3, 9), id(1, 9), face_id(1, 4);
    for (int i = 0; i < 9; ++i) {
        V.col(i) = Eigen::Vector3f(float(i), float(i % 2), 0);
        id(0, i) = float(i);
    }
    for (int f = 0; f < 4; ++f)
        face_id(0, f) = float(f);
    const MatrixXu F0 = F;
    std::vector<MatrixXf> vertex_attributes{V, id}, face_attributes{face_id};
    std::vector<float> reported;
    Ostara::reorder_mesh(F, vertex_attributes, face_attributes,
                         [&](const std::string&, float value) { reported.push_back(value); });

    ASSERT_EQ(vertex_attributes[0].cols(), 8); // the unused vertex is gone
    ASSERT_EQ(vertex_attributes[1].cols(), 8);
    ASSERT_EQ(F.cols(), 4);
    // Faces 0 and 2 (first component) come first, then 1 and 3.
    EXPECT_EQ(face_attributes[0](0, 0), 0.0f);
    EXPECT_EQ(face_attributes[0](0, 1), 2.0f);
    EXPECT_EQ(face_attributes[0](0, 2), 1.0f);
    EXPECT_EQ(face_attributes[0](0, 3), 3.0f);
    // Every face keeps its corners (by original identity) in its own order.
    for (int f = 0; f < 4; ++f) {
        const int old = int(face_attributes[0](0, f));
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = F(k, f);
            EXPECT_EQ(vertex_attributes[1](0, v), float(F0(k, old)));
            EXPECT_EQ(vertex_attributes[0].col(v), V.col(F0(k, old)));
        }
    }
    // Vertices numbered in first use: the first face's corners are 0, 1, 2.
    EXPECT_EQ(F.col(0), (Eigen::Matrix<std::uint32_t, 3, 1>(0, 1, 2)));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 1.0f);
}

TEST(ReorderMesh, InconsistentAttributesThrowAndChangeNothing)
{
    MatrixXu F(3, 2);
    F << 0, 0, 1, 2, 2, 3;
    const MatrixXu F0 = F;
    std::vector<MatrixXf> none;
    std::vector<MatrixXf> faces_short{MatrixXf::Zero(3, 1)};
    std::vector<MatrixXf> vertices{MatrixXf::Zero(3, 4)}, mismatched{MatrixXf::Zero(3, 4), MatrixXf::Zero(3, 3)};
    EXPECT_THROW(Ostara::reorder_mesh(F, none, none), std::runtime_error);
    EXPECT_THROW(Ostara::reorder_mesh(F, mismatched, none), std::runtime_error);
    EXPECT_THROW(Ostara::reorder_mesh(F, vertices, faces_short), std::runtime_error);
    EXPECT_EQ(F, F0);
    EXPECT_EQ(mismatched[1].cols(), 3);
}

} // namespace
