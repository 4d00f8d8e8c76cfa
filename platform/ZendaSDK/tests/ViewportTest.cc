// The stand-in's viewport: pixel rectangles and the projection with its clip codes.
#include <ZendaSDK/HostServices.h>

#include <gtest/gtest.h>

#include <array>

namespace {

// Checks the pixel rectangle type and the default view's projection against values worked out by
// hand. An empty rectangle has its right edge one less than its left, and one grown from a single
// point has its bottom on that point. The projection cases share one graphics window.
TEST(Viewport, RectanglesGrowFromEmpty)
{
    Rect r;
    EXPECT_TRUE(r.IsEmpty());
    r += IPoint2{5, 7};
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 7);
    r += IPoint2{2, 9};
    r.EnlargeBy(8);
    // The two points span 2 to 5 across and 7 to 9 down; growing by 8 on each side gives -6, -1,
    // 13 and 17.
    EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}), (std::array<int, 4>{-6, -1, 13, 17}));
    r.SetEmpty();
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_EQ(r.right, r.left - 1);
    EXPECT_EQ(r.bottom, r.top - 1);
}

// The default view: 640 x 480 pixels, focal length 500, the camera 100 units up the z axis looking down.
TEST(Viewport, ProjectionAndClipCodes)
{
    struct Case {
        const char* what;
        Point3 p;
        Matrix3 tm;
        IPoint2 expected;
        DWORD codes;
    };
    // The expected pixels are x = 320 + 500 * x / (100 - z) and y = 240 - 500 * y / (100 - z). For
    // (10, 0, 50) that is 320 + 5000 / 50 = 420.
    const Case cases[] = {
        {"origin at the centre", Point3(0, 0, 0), Matrix3(), {320, 240}, 0},
        {"x to the right, y up", Point3(10, 10, 0), Matrix3(), {370, 190}, 0},
        {"through the object transform", Point3(0, 0, 0), TransMatrix(Point3(10, 10, 0)), {370, 190}, 0},
        {"nearer is larger", Point3(10, 0, 50), Matrix3(), {420, 240}, 0},
        {"beyond the left side", Point3(-100, 0, 0), Matrix3(), {-180, 240}, CLIP_LEFT},
        {"beyond the bottom right corner", Point3(100, -100, 0), Matrix3(), {820, 740}, CLIP_RIGHT | CLIP_BOTTOM},
        {"above the top", Point3(0, 60, 0), Matrix3(), {320, -60}, CLIP_TOP},
        {"behind the camera", Point3(0, 0, 150), Matrix3(), {320, 240}, CLIP_NEAR},
    };
    ViewExp view;
    GraphicsWindow* gw = view.getGW();
    EXPECT_TRUE(view.IsAlive());
    for (const Case& c : cases) {
        // The window is shared, so each case sets its own transform, the identity included;
        // otherwise the shift of the third case could carry over.
        gw->setTransform(c.tm);
        IPoint2 out;
        EXPECT_EQ(gw->transPoint(c.p, out), c.codes) << c.what;
        EXPECT_EQ(out.x, c.expected.x) << c.what;
        EXPECT_EQ(out.y, c.expected.y) << c.what;
    }
}

} // namespace
