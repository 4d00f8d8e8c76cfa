// The panel in-process (offscreen): progress clamping, what happens without an owner, and what the panel
// draws (every visible control inside the panel and not of one colour; hidden groups take no place).
#include "RetopologyComponent.h"
#include "RetopologyComponentRollout.h"
#include "QtTestApplication.h"
#include "TranslationSources.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Registered while the program's globals are initialised, so that the environment is set up before
// the first test builds a widget. GoogleTest owns and deletes it, and the pointer is kept only to
// have something to initialise.
[[maybe_unused]] ::testing::Environment* const gQt =
    ::testing::AddGlobalTestEnvironment(new retopologytest::QtEnvironment);

int Progress(RetopologyComponentRollout& panel)
{
    // The bar is looked up by its object name, so renaming it in the form breaks these tests.
    return panel.findChild<QProgressBar*>("retopologyProgress")->value();
}

// Whether the image holds more than one colour inside the rectangle.
bool Varied(const QImage& image, const QRect& r)
{
    // One pixel that differs from the top left one is enough. QRect's right() and bottom() are the
    // last pixels inside the rectangle, hence the <= in both loops. The rectangle must lie inside
    // the image and must not be empty.
    const QRgb first = image.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

TEST(RetopologyPanel, ProgressIsClampedAndNothingRunsWithoutAnOwner)
{
    RetopologyComponentRollout panel;
    // Pairs of the value given and the value shown: 140 is cut to 100 and -5 is raised to 0, while
    // both ends of the range pass unchanged.
    const int cases[][2] = {{140, 100}, {-5, 0}, {37, 37}, {100, 100}, {0, 0}};
    for (const auto& c : cases) {
        panel.SetProgress(c[0]);
        EXPECT_EQ(Progress(panel), c[1]) << c[0];
    }
    // A value other than 0 is needed here, because a refresh puts the bar back to 0 and would go
    // unnoticed on an empty bar.
    panel.SetProgress(50);
    panel.UpdateControls();
    panel.ResetMesh();
    panel.RetopoToRemesh();
    EXPECT_EQ(Progress(panel), 50) << "without an owner UpdateControls does nothing";
    EXPECT_EQ(panel.PreprocessSwitchState(), 0);
}

TEST(RetopologyPanel, EveryTooltipIsATextOfTheTranslationFiles)
{
    RetopologyComponentRollout panel;
    int tips = 0;
    for (const char* locale : {"pt-BR", "fr-FR", "de-DE", "ko-KR", "ja-JP", "zh-CN"}) {
        const QStringList sources =
            retopologytest::TranslationSources(QString(RETOPOLOGY_TS_DIR "/RetopologyComponent_%1.ts").arg(locale));
        // An empty list would fail every tooltip below with a misleading message, so the test
        // stops here and names the locale.
        ASSERT_FALSE(sources.isEmpty()) << locale;
        // Starts over for each locale, so the check after the loops sees the tooltips of one pass
        // and not the sum of six.
        tips = 0;
        for (const QWidget* w : panel.findChildren<QWidget*>()) {
            if (w->toolTip().isEmpty())
                continue;
            ++tips;
            EXPECT_TRUE(sources.contains(w->toolTip()))
                << locale << ": " << w->objectName().toStdString() << " " << w->toolTip().toStdString();
        }
    }
    // The lower bound keeps the test from passing on a panel that has lost its tooltips, where the
    // loop would check nothing.
    EXPECT_GE(tips, 30);
}

TEST(RetopologyPanel, EveryRefreshResetsTheProgressAndTheOwnerKeepsThePanel)
{
    auto* mod = new RetopologyComponent;
    WStr title;
    QWidget* w = GetRetopologyComponentDesc()->CreateQtWidget(*mod, *mod->GetParamBlock(0), 0, title);
    auto* panel = dynamic_cast<RetopologyComponentRollout*>(w);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(mod->GetRollout(), panel);
    panel->SetProgress(80);
    // No panel method is called here. The change of the block alone has to reach the open panel
    // and take the bar from 80 back to 0.
    mod->GetParamBlock(0)->SetValue(kNumFacesTarget, 0, 1000);
    EXPECT_EQ(Progress(*panel), 0);
    // The panel's end clears the modifier's pointer; the modifier's end detaches the panel.
    mod->EndEditParams(GetCOREObjParam(), 0, nullptr);
    EXPECT_EQ(mod->GetRollout(), nullptr);
    // The modifier has already dropped its pointer, so the panel can go first and the modifier
    // after it.
    delete panel;
    mod->DeleteThis();
}

TEST(RetopologyPanel, TheGrabShowsEveryVisibleControlInsideThePanel)
{
    auto* mod = new RetopologyComponent;
    WStr title;
    std::unique_ptr<QWidget> w(GetRetopologyComponentDesc()->CreateQtWidget(*mod, *mod->GetParamBlock(0), 0, title));
    w->show();
    // Lets the pending show and layout events run, so that the controls have their final places
    // before the grab.
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    // The rectangles below are in widget coordinates but are used to read image pixels, which
    // works only while both have the same size.
    EXPECT_EQ(image.size(), w->size());
    // The form's size, widened only as far as the controls' minimum widths ask.
    EXPECT_EQ(w->height(), 882);
    EXPECT_GE(w->width(), 193);
    int checked = 0;
    for (QWidget* child : w->findChildren<QWidget*>()) {
        // Unnamed children and those named "qt_..." are inner parts that Qt makes for its own
        // widgets, not controls of the form.
        if (child->objectName().isEmpty() || child->objectName().startsWith("qt_"))
            continue;
        if (!child->isVisibleTo(w.get())) {
            // A hidden group leaves no trace: none of its controls is visible.
            if (qobject_cast<QGroupBox*>(child))
                for (QWidget* inner : child->findChildren<QWidget*>())
                    EXPECT_FALSE(inner->isVisibleTo(w.get())) << inner->objectName().toStdString();
            continue;
        }
        // A control's own position is relative to its parent. One at (10, 20) in a group at (5,
        // 100) lies at (15, 120) in the panel, and mapTo adds this up through all levels.
        const QRect r(child->mapTo(w.get(), QPoint(0, 0)), child->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), w->size()).contains(r)) << child->objectName().toStdString();
        if (r.width() > 2 && r.height() > 2 && !qobject_cast<QProgressBar*>(child)) {
            EXPECT_TRUE(Varied(image, r)) << child->objectName().toStdString() << " is one colour";
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
    mod->EndEditParams(GetCOREObjParam(), 0, nullptr);
    // Reset by hand because the pointer would otherwise delete the panel at the end of the scope,
    // after the modifier is gone.
    w.reset();
    mod->DeleteThis();
}

} // namespace
