/*
 * Pins down the storage rules of ArrayT: what a resize keeps, what a copy or a move does with the
 * buffer, how two arrays compare and what default-made records hold. Data pointers are compared as
 * well as values, because an empty array must give a null pointer and a move must hand over the
 * same buffer.
 */
#include "Verrix/Base/ArrayT.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

using Verrix::ArrayT;

TEST(ArrayT, ResizeKeepsLeadingElementsAndFillsNewOnes)
{
    ArrayT<int> a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.begin(), nullptr);
    a.resize(2);
    a[0] = 1;
    a[1] = 2;
    const int* before = a.data();
    a.resize(4, 7);
    // The address is sure to differ only if the new block is allocated while the old one still
    // exists.
    EXPECT_NE(a.data(), before) << "every resize reallocates";
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 7);
    EXPECT_EQ(a.back(), 7);
    a.resize(1);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.front(), 1);
    a.resize(0);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.c_ptr(), nullptr);
    EXPECT_EQ(a.end(), nullptr);
}

TEST(ArrayT, CopiesAreDeepAndMovesHandOverStorage)
{
    ArrayT<double> a(3);
    a[0] = 1.5;
    a[1] = 2.5;
    a[2] = 3.5;
    ArrayT<double> b(a);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.data(), b.data());
    b[1] = 0.0;
    EXPECT_TRUE(a != b);
    b = a;
    // Self-assignment must keep the elements; freeing the own buffer before copying would lose
    // them.
    b = b;
    EXPECT_TRUE(a == b);

    const ArrayT<double> empty;
    ArrayT<double> from_empty(empty);
    EXPECT_EQ(from_empty.data(), nullptr);
    b = empty;
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.data(), nullptr);

    const double* storage = a.data();
    ArrayT<double> moved(std::move(a));
    EXPECT_EQ(moved.data(), storage);
    EXPECT_TRUE(a.empty());
    ArrayT<double> target(2);
    target = std::move(moved);
    EXPECT_EQ(target.data(), storage);
    EXPECT_TRUE(moved.empty());
}

TEST(ArrayT, EqualityComparesElementsWithTheirOwnEquality)
{
    ArrayT<float> x(1);
    ArrayT<float> y(1);
    // NaN is unequal to itself, so a bytewise comparison of these identical values would wrongly
    // report equality.
    x[0] = y[0] = std::nanf("");
    EXPECT_FALSE(x == y);
    EXPECT_TRUE(ArrayT<float>() == ArrayT<float>());
    EXPECT_FALSE(ArrayT<float>(1) == ArrayT<float>());

    ArrayT<Verrix::PairT<int, int>> p(1);
    ArrayT<Verrix::PairT<int, int>> q(1);
    p[0] = {1, 2};
    q[0] = {1, 3};
    EXPECT_TRUE(p != q);
    q[0].second = 2;
    EXPECT_TRUE(p == q);
}

TEST(ArrayT, SingularityRecordsDefaultToNoVertex)
{
    ArrayT<Verrix::Singularity::Info> infos;
    infos.resize(3);
    for (const auto& info : infos) {
        EXPECT_EQ(info.vertex, -1);
        EXPECT_EQ(info.valence, -1);
        EXPECT_FALSE(info.boundary);
    }
}

} // namespace
