// The utility's viewport callback in process: what it draws of the display lists, and the screen
// rectangle of their box on the host's default view (640 x 480 pixels, focal length 500, the camera 100
// units up the z axis looking down, so a point (x, y, 0) lands on pixel (320 + 5 x, 240 - 5 y)).
#include "Sanitar/Sanitar.h"

#include <gtest/gtest.h>

#include <array>

namespace {

std::array<int, 4> Sides(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

class SanitarDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        node.SetObjectTM(TransMatrix(Point3(0, 10, 0)));
        utility.SetTargetNode(&node);
        view.SetAlive(true);
    }
    void TearDown() override
    {
        utility.SetTargetNode(nullptr);
        view.SetAlive(true);
    }
    void Fill(const std::vector<Point3>& markers)
    {
        utility.State().firstMarkers = markers;
        utility.InvalidateDisplayBox();
    }
    Rect RectOf()
    {
        Rect r;
        utility.DisplayCallback().GetViewportRect(0, &view, &r);
        return r;
    }

    Sanitar& utility = Sanitar::Instance();
    INode node{L"n"};
    ViewExp& view = GetCOREInterface()->GetActiveViewExp();
};

TEST_F(SanitarDisplay, DrawsTheListsInObjectSpaceAndPutsTheRenderLimitsBack)
{
    ValidationState& s = utility.State();
    s.faceOutlines = {{Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}};
    s.edgeSegments = {{Point3(0, 0, 0), Point3(2, 0, 0)}};
    s.firstMarkers = {Point3(3, 0, 0)};
    s.secondMarkers = {Point3(4, 0, 0)};
    GraphicsWindow* gw = view.getGW();
    gw->records.clear();
    gw->setRndLimits(0x4);
    utility.DisplayCallback().Display(0, &view, 0);
    EXPECT_EQ(gw->records, (std::vector<std::string>{"color 1 0 0", "polyline 3 closed (0 0 0) (1 0 0) (0 1 0)",
                                                     "color 1 0.7 0", "polyline 2 open (0 0 0) (2 0 0)",
                                                     "color 1 1 0", "marker 5 (3 0 0)", "color 0.7 0.7 0",
                                                     "marker 5 (4 0 0)"}));
    EXPECT_EQ(gw->getTransform(), node.GetObjectTM(0));
    EXPECT_EQ(gw->getRndLimits(), 0x4u);

    // A closed view, or no node: nothing is drawn.
    gw->records.clear();
    view.SetAlive(false);
    utility.DisplayCallback().Display(0, &view, 0);
    view.SetAlive(true);
    utility.SetTargetNode(nullptr);
    utility.DisplayCallback().Display(0, &view, 0);
    EXPECT_TRUE(gw->records.empty());
    EXPECT_FALSE(utility.DisplayCallback().Foreground());
}

TEST_F(SanitarDisplay, ViewportRectangleOfTheListsBox)
{
    struct Case {
        const char* what;
        std::vector<Point3> markers;
        bool empty;
        std::array<int, 4> sides;
    };
    const Case cases[] = {
        // The node lifts the box by 10: y 10 lands on pixel 190.
        {"inside, grown by 8 pixels", {Point3(0, 0, 0), Point3(10, 0, 0)}, false, {312, 182, 378, 198}},
        {"across the left side", {Point3(-100, 0, 0), Point3(0, 0, 0)}, false, {-188, 182, 328, 198}},
        {"beside the view on its right", {Point3(70, 0, 0), Point3(90, 5, 0)}, true, {}},
        {"behind the camera", {Point3(0, 0, 120), Point3(1, 1, 130)}, true, {}},
        {"nothing to show", {}, true, {}},
    };
    for (const Case& c : cases) {
        Fill(c.markers);
        const Rect r = RectOf();
        EXPECT_EQ(r.IsEmpty(), c.empty) << c.what;
        if (!c.empty)
            EXPECT_EQ(Sides(r), c.sides) << c.what;
    }

    // A closed view gives the empty rectangle; without a node the host's rectangle stays as it was.
    Fill({Point3(0, 0, 0)});
    view.SetAlive(false);
    Rect given{10, 20, 30, 40};
    utility.DisplayCallback().GetViewportRect(0, &view, &given);
    EXPECT_EQ(Sides(given), (std::array<int, 4>{10, 20, 9, 19}));
    view.SetAlive(true);
    utility.SetTargetNode(nullptr);
    given = Rect{10, 20, 30, 40};
    utility.DisplayCallback().GetViewportRect(0, &view, &given);
    EXPECT_EQ(Sides(given), (std::array<int, 4>{10, 20, 30, 40}));
}

// The box is made once and kept until the node is set again.
TEST_F(SanitarDisplay, TheBoxIsCachedUntilTheNodeIsSetAgain)
{
    Fill({Point3(0, 0, 0)});
    const std::array<int, 4> first = Sides(RectOf());
    utility.State().firstMarkers = {Point3(20, 0, 0)};
    EXPECT_EQ(Sides(RectOf()), first) << "the cached box is used";
    // Setting the node empties the lists and drops the box: lists filled after it are boxed afresh.
    utility.SetTargetNode(&node);
    EXPECT_TRUE(utility.State().firstMarkers.empty());
    utility.State().firstMarkers = {Point3(20, 0, 0)};
    EXPECT_EQ(Sides(RectOf()), (std::array<int, 4>{412, 182, 428, 198}));
}

} // namespace
