/*
 * Qt widget tests of the skin layer. TSkinData loads a Skin.ini, and its TSkinTheme holds areas,
 * elements with pictures, the frame and the colours. TSkinForm makes a window frameless when a
 * skin is set, places registered controls by the anchors of their areas, draws the caption and its
 * buttons, and handles dragging. Skinned controls such as TSkinTrackBar, TSkinButton and TSkinEdit
 * draw from the same data. The tests share the application from App, the shipped skins under
 * BinDir, the small frame in kPlainFrame and the TSkinnedWindow fixture. Drags, screen grabs and
 * resizes need a real window, so those tests show one and wait until it is exposed.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/common/QtTestApp.h"
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/QtText.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinData.h"
#include "platform/skin/SkinForm.h"
#include "platform/skin/SkinTheme.h"
#include "platform/tree/VirtualTree.h"
#include "platform/vcl/Forms.h"

namespace {

// Tests that build widgets call this first, so that an application object exists.
QApplication& App()
{
    return TestApplication("test_platform_skin_forms");
}

std::string BinDir()
{
    // The shipped skins are found under the folder named by SONAVI_BIN_DIR; an unset variable
    // gives an empty prefix.
    const char* dir = std::getenv("SONAVI_BIN_DIR");
    return dir ? dir : "";
}

// A frame with a caption and no pictures, for a 400 x 300 window.
const char* const kPlainFrame = "[Skin]\nDesignSize=400,300\n[Frame]\nCaptionHeight=24\nBorderWidth=4\nColor=#202020\n"
                                "[Colors]\nCaptionText=#FFFFFF\n"
                                "[Area.corner]\nRect=350,250,390,290\nAnchors=right,bottom\n"
                                "[Area.stretch]\nRect=10,30,390,60\nAnchors=left,top,right\n"
                                "[Area.fixed]\nRect=10,70,50,90\n"
                                "[Area.search]\nRect=300,70,390,90\nAnchors=top,right\n";

TEST(SkinTheme, DefaultSkinsCarryEveryAreaAndElementTheWindowsName)
{
    TSkinData main, full;
    // If a shipped skin fails to load, the loader's message is printed with the failure.
    ASSERT_TRUE(main.LoadFromFile(BinDir() + "/Skins/Main/Skin.ini")) << main.LastError();
    ASSERT_TRUE(full.LoadFromFile(BinDir() + "/Skins/Full/iTMode/Skin.ini")) << full.LastError();
    const TSkinTheme& m = main.Theme();
    // These are the areas the main window places its controls in; each must exist in the Main
    // skin.
    for (const char* area :
         {"mainmenubararea", "playbuttonarea", "pausebuttonarea", "priorbuttonarea", "nextbuttonarea", "topclient",
          "volumebararea", "positionbararea", "searcheditarea", "mainclient"})
        EXPECT_NE(m.Area(area), nullptr) << area;
    for (const char* element : {"playbutton", "pausebutton", "priorbutton", "nextbutton", "displaypanel", "searchedit",
                                "panel", "sysmenubutton", "minbutton", "maxbutton", "rollupbutton", "closebutton"}) {
        const TSkinElement* e = m.Element(element);
        ASSERT_NE(e, nullptr) << element;
        EXPECT_TRUE(e->Image.Valid()) << element << ": its picture was drawn and read";
        // A ratio of 2 means the picture was read from its "@2x" twin, as the double-size test
        // below shows.
        EXPECT_EQ(e->Image.Image.devicePixelRatio(), 2) << element << ": drawn for 200 % too";
    }
    for (const char* bar : {"volumebar", "positionbar"}) {
        const TSkinElement* e = m.Element(bar);
        ASSERT_NE(e, nullptr) << bar;
        EXPECT_TRUE(e->Track.Valid() && e->Progress.Valid() && e->Thumb.Valid()) << bar;
        // Each bar's thumb picture holds three states.
        EXPECT_EQ(e->Thumb.States, 3) << bar;
    }
    EXPECT_NE(m.Element("mainmenubar"), nullptr);
    EXPECT_TRUE(m.Frame().Image.Valid());
    EXPECT_GT(m.Frame().CaptionHeight, 0);
    EXPECT_TRUE(m.Colors().WindowText.isValid());
    // The Full skin supplies the splitter, panel, tool button and edit used by the sample window
    // below.
    for (const char* element : {"vsplitter", "panel", "toolbutton", "edit"}) {
        const TSkinElement* e = full.Theme().Element(element);
        ASSERT_NE(e, nullptr) << element;
        EXPECT_TRUE(e->Image.Valid()) << element;
    }
}

TEST(SkinTheme, BadValuesAreSkippedOrClampedAndTheRestIsKept)
{
    const auto dir = std::filesystem::temp_directory_path() / ("skin-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    App();
    // This picture is wider than the theme accepts, so the element that names it is left without a
    // picture.
    QImage(5000, 4, QImage::Format_ARGB32).save(QString::fromStdString((dir / "huge.png").string()));
    QImage(8, 8, QImage::Format_ARGB32).save(QString::fromStdString((dir / "ok.png").string()));
    // Written beside the skin folder so that "../outside.png" names a real file; its refusal then
    // comes from the folder rule, not from a missing file.
    QImage(8, 8, QImage::Format_ARGB32).save(QString::fromStdString((dir.parent_path() / "outside.png").string()));
    std::ofstream(dir / "Skin.ini") << "[Skin]\nDesignSize=abc\n"
                                       "[Frame]\nCaptionHeight=99999\nBorderWidth=-5\n"
                                       "[Colors]\nWindowText=#zzzzzz\nWindow=1,2,3\n"
                                       "[Area.letters]\nRect=a,b,c,d\n"
                                       "[Area.three]\nRect=1,2,3\n"
                                       "[Area.inverted]\nRect=50,50,10,10\n"
                                       "[Area.far]\nRect=0,0,99999999,5\nAnchors=left,top,sideways\n"
                                       "[Element.missing]\nImage=nothere.png\nColor=#102030\n"
                                       "[Element.huge]\nImage=huge.png\n"
                                       "[Element.escape]\nImage=../outside.png\n"
                                       "[Element.states]\nImage=ok.png\nImageStates=400\nImageMargins=9999,1,1,1\n";
    TSkinData data;
    ASSERT_TRUE(data.LoadFromFile((dir / "Skin.ini").string()));
    const TSkinTheme& t = data.Theme();
    // Text that is not a size falls back to 640 x 480. CaptionHeight 99999 is clamped to 512 and
    // BorderWidth -5 to 0. A colour with bad hex digits stays invalid, and "1,2,3" is read as red,
    // green and blue.
    EXPECT_EQ(t.DesignSize(), QSize(640, 480));
    EXPECT_EQ(t.Frame().CaptionHeight, 512);
    EXPECT_EQ(t.Frame().BorderWidth, 0);
    EXPECT_FALSE(t.Colors().WindowText.isValid());
    EXPECT_EQ(t.Colors().Window, QColor(1, 2, 3));
    // An area is dropped when its rectangle holds letters, has too few numbers, or has right and
    // bottom before left and top.
    EXPECT_EQ(t.Area("letters"), nullptr);
    EXPECT_EQ(t.Area("three"), nullptr);
    EXPECT_EQ(t.Area("inverted"), nullptr);
    ASSERT_NE(t.Area("far"), nullptr);
    // The far edge is clamped to kMaxCoordinate, and the unknown anchor "sideways" does not drop
    // the area. QRect::right is one less than the exclusive edge, hence the +1.
    EXPECT_EQ(t.Area("far")->Bounds.Rect.right() + 1, TSkinTheme::kMaxCoordinate);
    ASSERT_NE(t.Element("missing"), nullptr);
    // A picture that cannot be found still leaves the element in the theme, with its colour.
    EXPECT_FALSE(t.Element("missing")->Image.Valid());
    EXPECT_EQ(t.Element("missing")->Color, QColor(0x10, 0x20, 0x30));
    EXPECT_FALSE(t.Element("huge")->Image.Valid());
    EXPECT_FALSE(t.Element("escape")->Image.Valid()) << "pictures come from the skin's own folder";
    const TSkinElement* states = t.Element("states");
    ASSERT_TRUE(states->Image.Valid());
    // 400 states cannot fit an 8-pixel-wide picture, so the count is cut down.
    EXPECT_LE(states->Image.States, 8) << "more states than pixel columns";

    // Drawing with what is left must not fail either.
    TSkinPanel panel(nullptr, &data, "states");
    // The 3 x 3 panel is far smaller than the 9999-pixel margin it must still draw with.
    panel.resize(3, 3);
    EXPECT_FALSE(panel.grab().isNull());
    std::filesystem::remove_all(dir);
    // outside.png lies outside dir, so it is removed separately.
    std::filesystem::remove(dir.parent_path() / "outside.png");
}

// A picture with a "@2x" twin is read from the twin, marked for 200 % and
// measured in the plain picture's pixels; a twin of the wrong size is left
// out, and a picture without one stays as it is.
TEST(SkinTheme, DoubleSizePicturesAreUsedForSharpPainting)
{
    const auto dir = std::filesystem::temp_directory_path() / ("skin-2x-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    App();
    const auto save = [&](const char* name, int w, int h, QColor c) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(c);
        ASSERT_TRUE(img.save(QString::fromStdString((dir / name).string())));
    };
    // With ImageStates=4, this 40 x 10 picture gives 10 x 10 states; its twin below is 80 x 20, so
    // each double-size state is 20 x 20.
    save("button.png", 40, 10, Qt::red);
    {
        // Four states of 10 x 10 at double size; only the second is green.
        QImage states(80, 20, QImage::Format_ARGB32);
        states.fill(Qt::blue);
        // Columns 20 to 39 of the twin are its second state.
        QPainter(&states).fillRect(QRect(20, 0, 20, 20), Qt::green);
        ASSERT_TRUE(states.save(QString::fromStdString((dir / "button@2x.png").string())));
    }
    save("plain.png", 40, 10, Qt::red);
    save("odd.png", 40, 10, Qt::red);
    // This twin is 60 x 20 rather than twice 40 x 10, so odd keeps its plain picture; with no
    // ImageStates, its one state is the whole 40 x 10.
    save("odd@2x.png", 60, 20, Qt::green);
    std::ofstream(dir / "Skin.ini") << "[Element.sharp]\nImage=button.png\nImageStates=4\nImageMargins=2,2,2,2\n"
                                       "[Element.plain]\nImage=plain.png\nImageStates=4\n"
                                       "[Element.odd]\nImage=odd.png\n";
    TSkinData data;
    ASSERT_TRUE(data.LoadFromFile((dir / "Skin.ini").string()));
    const TSkinTheme& t = data.Theme();
    struct Case {
        const char* element;
        qreal ratio;
        QSize pixels;
        QSize stateSize;
    };
    // sharp keeps the twin's 80 x 20 pixels at ratio 2 yet reports 10 x 10 states; plain has no
    // twin and stays at ratio 1.
    for (const Case& c : {Case{"sharp", 2, {80, 20}, {10, 10}}, Case{"plain", 1, {40, 10}, {10, 10}},
                          Case{"odd", 1, {40, 10}, {40, 10}}}) {
        const TSkinImage& img = t.Element(c.element)->Image;
        ASSERT_TRUE(img.Valid()) << c.element;
        EXPECT_EQ(img.Image.devicePixelRatio(), c.ratio) << c.element;
        EXPECT_EQ(img.Image.size(), c.pixels) << c.element;
        EXPECT_EQ(img.StateSize(), c.stateSize) << c.element;
    }

    // Painted at 200 %, every pixel of the state comes from the sharp picture.
    QImage canvas(60, 40, QImage::Format_ARGB32);
    // 60 x 40 pixels at ratio 2 make a 30 x 20 logical canvas, which the draw of state 1 covers
    // completely.
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        t.Element("sharp")->Image.Draw(p, QRect(0, 0, 30, 20), 1);
    }
    // The points are in pixels, from the corner to the last pixel. Blue from a neighbouring state
    // or red from the plain picture would fail the check, even with margins of 2 on every side.
    for (const QPoint at : {QPoint(0, 0), QPoint(3, 3), QPoint(30, 20), QPoint(59, 39)})
        EXPECT_EQ(canvas.pixelColor(at), QColor(Qt::green)) << at.x() << "," << at.y();
    std::filesystem::remove_all(dir);
}

// Members are built in declaration order: the window and the data exist before form is built
// around the window, and form is destroyed before either of them.
struct TSkinnedWindow {
    QWidget window;
    TSkinData data;
    TSkinForm form{&window};
    // The window is sized to the 400 x 300 DesignSize of kPlainFrame, so the areas start at their
    // rectangles as written; the skin is attached last.
    TSkinnedWindow(const char* text = kPlainFrame)
    {
        data.LoadFromText(text);
        window.resize(400, 300);
        window.move(100, 100);
        form.SetSkinData(&data);
    }
};

TEST(SkinForm, AreasFollowTheWindowAsItsSizeChanges)
{
    App();
    TSkinnedWindow w;
    auto* corner = new QWidget(&w.window);
    auto* stretch = new QWidget(&w.window);
    auto* fixed = new QWidget(&w.window);
    auto* search = new TSkinEdit(&w.window, &w.data, "searchedit");
    int changes = 0;
    // The window registers its search box on every skin change.
    w.form.OnChangeSkinData = [&](TObject*) {
        // The handler runs when the data loads again, so the search box is registered again after
        // each load.
        ++changes;
        w.form.AddControlToArea(search, "search");
    };
    w.form.AddControlToArea(corner, "corner");
    w.form.AddControlToArea(stretch, "stretch");
    w.form.AddControlToArea(fixed, "fixed");
    // Loading the text again fires the handler exactly once.
    w.data.LoadFromText(kPlainFrame);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(w.window.windowFlags() & Qt::FramelessWindowHint);
    // Rect 350,250,390,290 is read as left, top, right and bottom, giving 40 x 40 at 350,250.
    EXPECT_EQ(corner->geometry(), QRect(350, 250, 40, 40));

    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    // The window grows by 100 x 120. corner moves by both amounts, and stretch widens from 380 to
    // 480. fixed has no anchors and stays put, while search, anchored top and right, moves from
    // 300 to 400.
    w.window.resize(500, 420);
    EXPECT_EQ(corner->geometry(), QRect(450, 370, 40, 40)) << "anchored right and bottom: moves";
    EXPECT_EQ(stretch->geometry(), QRect(10, 30, 480, 30)) << "anchored left and right: stretches";
    EXPECT_EQ(fixed->geometry(), QRect(10, 70, 40, 20));
    EXPECT_EQ(search->geometry(), QRect(400, 70, 90, 20));

    // A skin without the area leaves the control where it is.
    w.data.LoadFromText("[Skin]\nDesignSize=400,300\n[Frame]\nCaptionHeight=20\n");
    w.window.resize(600, 500);
    EXPECT_EQ(corner->geometry(), QRect(450, 370, 40, 40));
}

// The frame paints only what a repaint asks for and keeps the shortened
// title between paints: the caption must still show the current title.
TEST(SkinForm, TheCaptionShowsTheCurrentTitleThroughPartialRepaints)
{
    App();
    TSkinnedWindow w;
    w.window.setWindowTitle("One");
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    const QRect caption = w.form.CaptionRect();
    ASSERT_FALSE(caption.isEmpty());
    // shown reads what the screen holds after pending paints, so partial repaints show there.
    // fresh renders the caption anew, as a full paint would.
    const auto shown = [&] {
        QApplication::processEvents();
        return w.window.screen()->grabWindow(w.window.winId()).toImage().copy(caption).convertToFormat(
            QImage::Format_RGB32);
    };
    const auto fresh = [&] { return w.window.grab(caption).toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage one = shown();
    const char* const title = "Two, a title too long for a narrow caption";
    w.window.setWindowTitle(title);
    // Changing the title repaints the caption.
    EXPECT_NE(shown(), one) << "a new title is drawn";
    // Part of the caption, and a band of the client area below it.
    w.window.update(QRect(caption.left() + 20, caption.top(), 30, caption.height()));
    // These updates repaint only part of the caption and a band below it; the screen must still
    // match a full render.
    w.window.update(QRect(40, 120, 200, 12));
    EXPECT_EQ(shown(), fresh());
    // Narrower, the title is shortened anew: as a window made that narrow draws it.
    w.window.resize(200, 300);
    // A second window built at the narrow size gives the reference. If w kept the title shortened
    // for its old width, the two captions would differ.
    TSkinnedWindow narrow;
    narrow.window.setWindowTitle(title);
    narrow.window.resize(200, 300);
    const QRect small = w.form.CaptionRect();
    ASSERT_EQ(narrow.form.CaptionRect(), small);
    EXPECT_EQ(w.window.grab(small).toImage(), narrow.window.grab(small).toImage());
}

TEST(SkinForm, CaptionDragMovesTheWindowThroughTheMoveHook)
{
    App();
    TSkinnedWindow w;
    std::vector<QPoint> proposed;
    // OnMoving receives the proposed position and may change it; the window goes wherever the
    // handler leaves it.
    w.form.OnMoving = [&](QPoint& pos) {
        proposed.push_back(pos);
        pos.setX(0);  // a magnet at the screen's left edge
    };
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    const QPoint start = w.window.pos();
    // y 10 lies inside the 24-pixel caption. The move of 30, 15 proposes start plus that offset
    // once, and the hook's x of 0 is where the window lands.
    QTest::mousePress(&w.window, Qt::LeftButton, {}, QPoint(200, 10));
    QTest::mouseMove(&w.window, QPoint(230, 25));
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, QPoint(230, 25));
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0], start + QPoint(30, 15));
    QTRY_COMPARE_WITH_TIMEOUT(w.window.pos(), QPoint(0, start.y() + 15), 5000);

    // Below the caption the window does not move; the right border resizes.
    proposed.clear();
    // y 150 is in the client area, so no move is proposed.
    QTest::mousePress(&w.window, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&w.window, QPoint(260, 170));
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, QPoint(260, 170));
    EXPECT_TRUE(proposed.empty());
    w.window.setMinimumSize(350, 200);
    // With BorderWidth 4 on a 400-wide window, x 398 lies on the right border; dragging 30 further
    // widens the window to 430.
    QTest::mousePress(&w.window, Qt::LeftButton, {}, QPoint(398, 150));
    QTest::mouseMove(&w.window, QPoint(428, 150));
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, QPoint(428, 150));
    QTRY_COMPARE_WITH_TIMEOUT(w.window.width(), 430, 5000);
    // x 428 is on the new right border. Dragging left by 228 would give 202, but the minimum width
    // holds it at 350.
    QTest::mousePress(&w.window, Qt::LeftButton, {}, QPoint(428, 150));
    QTest::mouseMove(&w.window, QPoint(200, 150));
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, QPoint(200, 150));
    QTRY_COMPARE_WITH_TIMEOUT(w.window.width(), 350, 5000);
}

// A form hears of the drag as WM_MOVING after the skin's own edge magnet,
// and the window goes where the form's procedure leaves the rectangle.
TEST(SkinForm, AFormsDragPassesTheEdgeMagnetThenTheFormsProcedure)
{
    App();
    TSkinData data;
    data.LoadFromText(kPlainFrame);
    TForm window;
    TSkinForm form(&window);
    form.SetSkinData(&data);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window.SetBounds(area.left() + 100, area.top() + 100, 400, 300);
    std::vector<TRect> seen;
    int push = 0;
    // The window's own procedure is saved and called last, so the hook sees WM_MOVING first and
    // then passes it on.
    const TWndMethod own = window.WindowProc();
    window.SetWindowProc([&](TMessage& m) {
        if (m.Msg == WM_MOVING) {
            // For WM_MOVING, LParam points at the proposed window rectangle; shifting both edges
            // moves the window without resizing it.
            auto* r = reinterpret_cast<TRect*>(m.LParam);
            seen.push_back(*r);
            r->Left += push, r->Right += push;
        }
        own(m);
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Dragging left by 93 from 100 px inside the available area puts the left edge 7 px from it.
    // With MagneticSize 10, that snaps to the edge before the procedure sees the rectangle, and
    // push then moves it on. Without the magnet, the procedure sees the 7 px.
    struct Case {
        const char* what;
        bool magnetic;
        int push;
        int expectSeenLeft;
        int expectLeft;
    } const cases[] = {
        {"7 px from the edge sticks to it", true, 0, area.left(), area.left()},
        {"the procedure may move it on", true, 5, area.left(), area.left() + 5},
        {"not magnetic: as dragged", false, 0, area.left() + 7, area.left() + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same place, because the previous case moved the window.
        window.move(area.left() + 100, area.top() + 100);
        form.Magnetic = c.magnetic;
        form.MagneticSize = 10;
        push = c.push;
        seen.clear();
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(200, 10));
        QTest::mouseMove(&window, QPoint(200 - 93, 10));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(200 - 93, 10));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Left, c.expectSeenLeft);
        // A width of 400 shows that the snap moved the rectangle rather than resizing it.
        EXPECT_EQ(seen[0].Width(), 400);
        QTRY_COMPARE_WITH_TIMEOUT(window.pos().x(), c.expectLeft, 5000);
    }
}

TEST(SkinForm, CaptionButtonsRollUpAndClose)
{
    App();
    TSkinnedWindow w;
    w.form.BorderIcons = biSystemMenu | biMinimize | biMaximize | biRollUp;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    const QRect rollUp = w.form.CaptionButtonRect(TCaptionButton::RollUp);
    ASSERT_FALSE(rollUp.isEmpty());
    // A click on roll-up shrinks the window to the 24-pixel caption. A second click, at the
    // button's place read again, restores the height of 300.
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, rollUp.center());
    EXPECT_TRUE(w.form.RolledUp());
    QTRY_COMPARE_WITH_TIMEOUT(w.window.height(), 24, 5000);
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, w.form.CaptionButtonRect(TCaptionButton::RollUp).center());
    QTRY_COMPARE_WITH_TIMEOUT(w.window.height(), 300, 5000);
    // Press on close, released elsewhere: nothing; a full click closes.
    const QRect close = w.form.CaptionButtonRect(TCaptionButton::Close);
    QTest::mousePress(&w.window, Qt::LeftButton, {}, close.center());
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_TRUE(w.window.isVisible());
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, close.center());
    EXPECT_FALSE(w.window.isVisible());
}

TEST(SkinTrackBar, PressesDragsAndReleasesFireTheEventsTheWindowsUse)
{
    App();
    // Each bar is 210 wide at value 20, with values up to 100. With JumpWhenClick, the thumb
    // centre lands on the press and a drag starts. Without it, a press at 150 pages from 20 to 30
    // and starts no drag. Pressing the thumb keeps 20 and starts a drag.
    struct Case {
        const char* what;
        bool jump;
        bool onThumb;
        int pressX;
        bool starts;          // OnStartDragButton
        int valueAfterPress;  // -1: where the press was
    } const cases[] = {
        {"jump to the click", true, false, 150, true, -1},
        {"page toward the click", false, false, 150, false, 30},
        {"grab the thumb", false, true, 0, true, 20},
    };
    for (const Case& c : cases) {
        TSkinTrackBar bar;
        bar.resize(210, 20);
        bar.JumpWhenClick = c.jump;
        bar.SetValue(20);
        std::vector<std::string> events;
        bar.OnChange = [&](TObject*) { events.push_back("change"); };
        bar.OnStartDragButton = [&](TObject*) { events.push_back("start"); };
        bar.OnMouseMove = [&](TObject*, Qt::KeyboardModifiers, int, int) {
            // Consecutive moves are recorded once, so the checks do not depend on how many move
            // events Qt delivers.
            if (events.empty() || events.back() != "move")
                events.push_back("move");
        };
        bar.OnLastChange = [&](TObject* sender) {
            EXPECT_EQ(sender, static_cast<TObject*>(&bar));
            events.push_back("last");
        };
        bar.show();
        const QPoint press = c.onThumb ? bar.ThumbRect().center() : QPoint(c.pressX, 10);
        QTest::mousePress(&bar, Qt::LeftButton, {}, press);
        if (c.valueAfterPress < 0)
            EXPECT_NEAR(bar.ThumbRect().center().x(), press.x(), 1) << c.what;
        else
            EXPECT_EQ(bar.Value(), c.valueAfterPress) << c.what;
        EXPECT_EQ(std::count(events.begin(), events.end(), "start"), c.starts ? 1 : 0) << c.what;
        EXPECT_EQ(bar.Dragging(), c.starts) << c.what;
        // Only a drag follows the mouse to x 5, where the value becomes 0.
        QTest::mouseMove(&bar, QPoint(5, 10));
        if (c.starts) {
            EXPECT_EQ(bar.Value(), 0) << c.what << ": a drag follows the mouse";
        }
        EXPECT_EQ(std::count(events.begin(), events.end(), "last"), 0) << c.what << ": not before the release";
        // OnLastChange fires once, on release, as the final event of each case.
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 10));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "last") << c.what;
        EXPECT_EQ(std::count(events.begin(), events.end(), "last"), 1) << c.what;
        EXPECT_FALSE(bar.Dragging());
    }
    TSkinTrackBar bar;
    int changes = 0;
    bar.OnChange = [&](TObject*) { ++changes; };
    // Setting 100 fires OnChange once; 250 is clamped to that same 100, so nothing changes and
    // nothing fires.
    bar.SetValue(100);
    bar.SetValue(250);
    EXPECT_EQ(bar.Value(), 100) << "clamped to the range";
    EXPECT_EQ(changes, 1) << "a change made by the program fires OnChange, an unchanged value does not";
}

// A value set by the program repaints only the stretch the thumb moved
// over; what the screen then shows must be the bar as a full repaint draws it.
TEST(SkinTrackBar, AMovedThumbLeavesTheBarAsAFullRepaintDrawsIt)
{
    App();
    TSkinData main;
    ASSERT_TRUE(main.LoadFromFile(BinDir() + "/Skins/Main/Skin.ini"));
    struct {
        const char* look;
        TSkinData* skin;
        bool vertical;
    } const looks[] = {{"plain", nullptr, false}, {"skinned", &main, false}, {"plain vertical", nullptr, true}};
    // Steps of one, jumps both ways, and the start where the filled part is
    // shorter than its rounded ends.
    const int values[] = {20, 21, 22, 60, 59, 0, 1, 2, 3, 5, 100, 99, 37};
    for (const auto& l : looks) {
        SCOPED_TRACE(l.look);
        QWidget window;
        window.setAutoFillBackground(true);
        window.setPalette(QPalette(QColor(0x30, 0x40, 0x50)));
        // A null skin gives the plain look.
        auto* bar = new TSkinTrackBar(&window, l.skin, "positionbar");
        bar->SetVertical(l.vertical);
        bar->setGeometry(l.vertical ? QRect(10, 10, 20, 300) : QRect(10, 10, 300, 20));
        window.resize(320, 320);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (int v : values) {
            bar->SetValue(v);
            QApplication::processEvents();
            // The bar is cut out of a grab of the screen. Pixels a too-small repaint left behind
            // would show there but not in the bar's own render.
            const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
            const QImage shown = screen.copy(bar->geometry()).convertToFormat(QImage::Format_RGB32);
            const QImage fresh = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(shown == fresh) << "after moving to " << v;
        }
    }
}

TEST(SkinForm, WithoutASkinTheWindowIsAPlainWorkingWindow)
{
    App();
    auto data = std::make_unique<TSkinData>();
    // The skin cannot be found, so the form stays unskinned and the window keeps its system frame.
    EXPECT_FALSE(data->LoadFromFile(BinDir() + "/Skins/NoSuchSkin/Skin.ini"));
    QWidget window;
    TSkinForm form(&window);
    form.SetSkinData(data.get());
    auto* button = new TSkinButton(&window, data.get(), "playbutton");
    button->SetCaption("播放");
    button->setGeometry(10, 10, 80, 30);
    QAction action("play");
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    // A click on the button triggers its action.
    button->SetAction(&action);
    auto* edit = new TSkinEdit(&window, data.get(), "searchedit");
    edit->setGeometry(10, 50, 120, 24);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(form.Skinned());
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(triggered, 1);
    action.setVisible(false);
    EXPECT_FALSE(button->isVisible()) << "the button follows its action";
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(edit->Text(), "abc");

    // A skin that comes and goes again gives the frame back.
    data->LoadFromText(kPlainFrame);
    // The form follows the data it was given: loading text into it skins the window, and Clear
    // brings the system frame back.
    EXPECT_TRUE(form.Skinned());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    data->Clear();
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    // The set may go before its controls.
    data->LoadFromText(kPlainFrame);
    // With the data destroyed, the form drops the skin, and the window and its controls can still
    // be drawn.
    data.reset();
    EXPECT_FALSE(form.Skinned());
    EXPECT_FALSE(window.grab().isNull());
}

// A sample of the main window with the default skins, saved for a look at
// the artwork; its caption must come from the frame picture.
TEST(SkinForm, SampleWindowScreenshot)
{
    App();
    TSkinData main, full;
    ASSERT_TRUE(main.LoadFromFile(BinDir() + "/Skins/Main/Skin.ini"));
    ASSERT_TRUE(full.LoadFromFile(BinDir() + "/Skins/Full/iTMode/Skin.ini"));
    QWidget window;
    window.setWindowTitle("Sonavi");
    window.resize(760, 700);
    // The form exists before the controls, so they can be registered in areas; the skin is
    // attached only once everything is in place.
    TSkinForm form(&window);
    form.BorderIcons = biSystemMenu | biMinimize | biMaximize | biRollUp;

    auto* menu = new TSkinMainMenuBar(&window, &main);
    for (const char* title : {"文件(&F)", "高级(&A)", "帮助(&H)"})
        menu->addMenu(new QMenu(QString::fromUtf8(title), menu));
    // The menu bar is handed to the form on its own, apart from the areas.
    form.SetMainMenuBar(menu);
    struct {
        const char* element;
        const char* area;
    } const buttons[] = {
        {"priorbutton", "priorbuttonarea"}, {"playbutton", "playbuttonarea"}, {"nextbutton", "nextbuttonarea"}};
    for (const auto& b : buttons)
        form.AddControlToArea(new TSkinButton(&window, &main, b.element), b.area);
    auto* info = new TSkinPaintPanel(&window, &main, "displaypanel");
    info->OnPanelPaint = [](TObject*, QPainter& canvas, const QRect& r) {
        // SkinQFont takes a narrow-encoded font name, so the UTF-8 name is converted first.
        canvas.setFont(SkinQFont(QStringToAnsi(QString::fromUtf8("新宋体")), 12));
        canvas.drawText(r.topLeft() + QPoint(0, 12), QString::fromUtf8("时长: 01:12|03:05"));
        const QString line = QString::fromUtf8("正在播放 - 夜空中最亮的星");
        canvas.drawText(
            QPoint(r.left() + r.width() / 2 - canvas.fontMetrics().horizontalAdvance(line) / 2, r.top() + 30), line);
    };
    form.AddControlToArea(info, "topclient");
    auto* position = new TSkinTrackBar(&window, &main, "positionbar");
    position->SetValue(38);
    form.AddControlToArea(position, "positionbararea");
    auto* volume = new TSkinTrackBar(&window, &main, "volumebar");
    volume->SetValue(80);
    form.AddControlToArea(volume, "volumebararea");
    auto* search = new TSkinEdit(&window, &main, "searchedit");
    search->setText(QString::fromUtf8("输入歌曲或歌手名"));
    search->SetFontColor(Qt::darkGray);
    form.AddControlToArea(search, "searcheditarea");

    auto* desktop = new TSkinPanel(&window, &main, "panel");
    form.AddControlToArea(desktop, "mainclient");
    auto* split = new TSkinSplitter(Qt::Horizontal, desktop, &full, "vsplitter");
    split->setGeometry(desktop->contentsRect());
    TVirtualStringTree* catalog = new TVirtualStringTree;
    catalog->AddColumn("Title", 170);
    catalog->OnGetText = [](TObject*, PVirtualNode node, int, TVSTTextType, std::string& text) {
        static const char* const names[] = {"热门推荐", "华语流行", "欧美经典", "轻音乐"};
        // Rows cycle through the four names by node index; QStringToAnsi turns the UTF-8 text into
        // the narrow text the tree takes.
        text = QStringToAnsi(QString::fromUtf8(names[node->Index % 4]));
    };
    catalog->SetRootNodeCount(4);
    split->addWidget(catalog);
    auto* right = new QWidget;
    auto* toolbar = new TSkinPanel(right, &full, "panel");
    toolbar->setGeometry(0, 0, 560, 36);
    const char* tools[] = {"刷新", "上一页", "下一页"};
    int x = 12;
    for (const char* t : tools) {
        auto* b = new TSkinButton(toolbar, &full, "toolbutton");
        b->setText(QString::fromUtf8(t));
        b->setGeometry(x, 5, 61, 25);
        x += 68;
    }
    auto* page = new TSkinEdit(toolbar, &full, "edit");
    page->setText("1");
    page->setAlignment(Qt::AlignCenter);
    page->setGeometry(x, 8, 41, 18);
    TVirtualStringTree* songs = new TVirtualStringTree(right);
    songs->AddColumn("", 24);
    songs->AddColumn("Title", 221);
    songs->SetAutoSizeIndex(1);
    songs->setGeometry(0, 36, 560, 480);
    songs->OnGetText = [](TObject*, PVirtualNode node, int column, TVSTTextType, std::string& text) {
        if (column == 1)
            text = QStringToAnsi(QString::fromUtf8("歌曲 ") + QString::number(node->Index + 1));
    };
    songs->OnPaintText = [](TObject*, QFont& font, QColor&, PVirtualNode node, int, TVSTTextType) {
        // Only the third row, index 2, is drawn bold.
        font.setBold(node->Index == 2);
    };
    songs->SetRootNodeCount(20);
    split->addWidget(right);
    split->SetMinSize(120);
    split->setSizes({181, 560});
    form.SetSkinData(&main);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The splitter is fitted again after the window is shown, since the panel's contents rectangle
    // can change once the skin is applied and the window is laid out.
    split->setGeometry(desktop->contentsRect());
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The picture is saved one folder above the binaries, for viewing.
    const std::string path = BinDir() + "/../skin-sample.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path)));
    // A point inside the caption band.
    const QColor caption = shot.pixelColor(300, 12);
    EXPECT_LT(caption.lightness(), 80) << "the dark caption of the frame picture";
    EXPECT_EQ(info->geometry().right(), 760 - 700 + 516 - 1) << "the display stretches with the window";
}

}  // namespace
