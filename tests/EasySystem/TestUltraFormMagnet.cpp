/*
 * Tests a magnet that edits the rectangle carried by a WM_MOVING message, so a dragged form snaps
 * to the work area's edges and to the main form's outer edges, and touching forms are carried
 * along. The fixture makes a fresh form with an active magnet and replaces the magnet's clock with
 * the fixture's `now`, so each test decides how much time has passed. It also reads the work area
 * once. Drag sets the start bounds, sends the message and returns the rectangle as the handler
 * left it. Rows in a table advance `now` before each drag, so rules that depend on timing also
 * depend on the order of the rows.
 */
#include <gtest/gtest.h>

#include <memory>

#include "EasySystem/UltraFormMagnet.h"
#include "tests/common/FormsTestApp.h"

namespace {

// Every fixture and test reaches the main form and creates forms through this one application,
// looked up by the suite's name.
TApplication& App()
{
    return FormsTestApplication("test_easysystem_forms");
}

class FormMagnet : public ::testing::Test {
protected:
    // A main form is made first if none exists, so the form under test is an ordinary form. The
    // main-form test skips itself when it is not. The assertions make sure the work area can hold
    // the 200x100 rectangles the rows place up to 300 px in from its edges.
    void SetUp() override
    {
        // A main form of its own, so the magnet form is an ordinary one.
        if (!App().MainForm())
            App().CreateForm<TForm>();
        form = App().CreateForm<TForm>();
        magnet = new TUltraFormMagnet(form);
        magnet->Active = true;
        // The lambda captures this and reads `now` at each call, so every later `now +=` is seen
        // at the magnet's next query.
        magnet->Clock = [this] { return now; };
        // Every rectangle in the tests is an offset from this work area. It is read once, so it
        // must not change during a test.
        T = magnet->WorkArea();
        ASSERT_GT(T.Width(), 400);
        ASSERT_GT(T.Height(), 300);
    }
    void TearDown() override { delete form; }

    // Drags the form from O to the proposed rectangle P, as the skin form does.
    TRect Drag(const TRect& O, TRect P)
    {
        // The start bounds come first, so the magnet sees where the form was before the proposed
        // move. The row names tell apart moving left, right, up and down.
        form->SetBounds(O.Left, O.Top, O.Width(), O.Height());
        // P is passed by address, and the handler edits it in place. The edited P is what Drag
        // returns.
        form->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&P));
        const TRect placed{form->Left(), form->Top(), form->Left() + form->Width(), form->Top() + form->Height()};
        // The form's real bounds are only compared with the edited rectangle while the magnet is
        // active.
        if (magnet->Active) {
            EXPECT_EQ(P, placed) << "the form stands where the message says";
        }
        return P;
    }
    // For example, At(10, 20) gives {10, 20, 210, 120}, which is 200 wide and 100 high.
    static TRect At(int left, int top, int w = 200, int h = 100) { return {left, top, left + w, top + h}; }

    TForm* form = nullptr;
    TUltraFormMagnet* magnet = nullptr;
    int64_t now = 1'000'000;
    TRect T;
};

TEST_F(FormMagnet, SnapsToTheWorkAreasEdgesWithTheRecentEdgeRules)
{
    // Rows that move sideways keep their top 100 px below the work area's top, so no top-edge snap
    // mixes in.
    const int y = T.Top + 100;
    struct Row {
        const char* what;
        int64_t advanceMs;
        TRect from, proposed;
        int expectLeft, expectTop;
    } const rows[] = {
        {"moving left to 10 px from the edge snaps to it", 1000, At(T.Left + 50, y), At(T.Left + 10, y), T.Left, y},
        {"1 px from the edge snaps to it", 1000, At(T.Left + 50, y), At(T.Left + 1, y), T.Left, y},
        {"within 250 ms, 14 px beyond still holds at the edge", 100, At(T.Left, y), At(T.Left - 14, y), T.Left, y},
        {"250 ms is still recent", 250, At(T.Left, y), At(T.Left - 14, y), T.Left, y},
        {"after 250 ms, 5 px beyond jumps to Area beyond", 251, At(T.Left, y), At(T.Left - 5, y), T.Left - 15, y},
        {"16 px away does not snap", 1000, At(T.Left + 50, y), At(T.Left + 16, y), T.Left + 16, y},
        {"moving right snaps the right edge", 1000, At(T.Right - 300, y), At(T.Right - 210, y), T.Right - 200, y},
        {"moving up snaps the top edge", 1000, At(T.Left + 100, T.Top + 50), At(T.Left + 100, T.Top + 3), T.Left + 100,
         T.Top},
        {"moving down, bottom 10 px above the area's bottom snaps to it", 1000, At(T.Left + 100, T.Bottom - 150),
         At(T.Left + 100, T.Bottom - 110), T.Left + 100, T.Bottom - 100},
        {"then within 250 ms, less than 15 px from it puts the bottom 15 px below", 100,
         At(T.Left + 100, T.Bottom - 100), At(T.Left + 100, T.Bottom - 95), T.Left + 100, T.Bottom - 85},
        {"moving down near the top snaps the top Area below it", 1000, At(T.Left + 100, T.Top - 40),
         At(T.Left + 100, T.Top + 5), T.Left + 100, T.Top + 15},
    };
    // Rows run in order against one clock. A row with 100, 250 or 251 ms measures from the
    // previous row's snap. The 250 ms row still holds at the edge, while the 251 ms row with 5 px
    // beyond is placed at T.Left - 15. In the right-edge row, the proposed right edge is T.Right -
    // 10, so it snaps to T.Right and Left becomes T.Right - 200.
    for (const Row& r : rows) {
        now += r.advanceMs;
        const TRect got = Drag(r.from, r.proposed);
        EXPECT_EQ(got.Left, r.expectLeft) << r.what;
        EXPECT_EQ(got.Top, r.expectTop) << r.what;
        // Snapping only shifts the form: every row must keep the 200x100 size.
        EXPECT_EQ(got.Width(), 200) << r.what;
        EXPECT_EQ(got.Height(), 100) << r.what;
    }
}

TEST_F(FormMagnet, InactiveOrWithoutScreenMagnetLeavesTheProposalAlone)
{
    // The first pass is inactive with ScreenMagnet on, and the second is active with ScreenMagnet
    // off. Both propose a corner 3 and 4 px inside the area, well within snap distance, and expect
    // it back unchanged.
    for (bool active : {false, true}) {
        magnet->Active = active;
        magnet->ScreenMagnet = active ? false : true;
        const TRect proposed = At(T.Left + 3, T.Top + 4);
        EXPECT_EQ(Drag(At(T.Left + 50, T.Top + 50), proposed), proposed) << "active " << active;
    }
}

TEST_F(FormMagnet, TouchingFormsMoveAlong)
{
    // The magnet form is shown, because the expectations tie the moving along to visibility: the
    // hidden touching form must stay put.
    const TRect O = At(T.Left + 100, T.Top + 100);
    form->SetBounds(O.Left, O.Top, O.Width(), O.Height());
    form->show();
    struct Other {
        const char* what;
        TRect at;
        bool visible;
        bool moves;
    } const others[] = {
        {"left edge on the magnet form's right edge, far below", At(O.Right, O.Top + 400, 50, 50), true, true},
        {"top on the magnet form's bottom", At(O.Left + 30, O.Bottom, 50, 50), true, true},
        {"right edge on the magnet form's left edge", At(O.Left - 50, O.Top, 50, 50), true, true},
        {"one pixel apart", At(O.Right + 1, O.Top, 50, 50), true, false},
        {"touching but hidden", At(O.Right, O.Top, 50, 50), false, false},
    };
    std::vector<TForm*> forms;
    for (const Other& o : others) {
        auto* f = App().CreateForm<TForm>();
        f->SetBounds(o.at.Left, o.at.Top, o.at.Width(), o.at.Height());
        if (o.visible)
            f->show();
        forms.push_back(f);
    }
    // The expected rule is that a visible form moves along when it shares an edge line exactly,
    // even with no overlap, as in the row 400 px below. A 1 px gap or a hidden form stays where it
    // was.
    Drag(O, At(O.Left + 40, O.Top + 30));  // far from every work-area edge
    for (size_t i = 0; i < forms.size(); ++i) {
        const int dx = others[i].moves ? 40 : 0, dy = others[i].moves ? 30 : 0;
        EXPECT_EQ(forms[i]->Left(), others[i].at.Left + dx) << others[i].what;
        EXPECT_EQ(forms[i]->Top(), others[i].at.Top + dy) << others[i].what;
        delete forms[i];
    }
    form->hide();
}

TEST_F(FormMagnet, SnapsToTheMainFormsOuterEdges)
{
    TForm* main = App().MainForm();
    ASSERT_NE(main, nullptr);
    if (main == form)
        GTEST_SKIP() << "the magnet form is the main form here";
    // Screen and glue rules are turned off, so only the main-form rule can change the proposals.
    magnet->ScreenMagnet = false;
    magnet->FormGlue = false;
    magnet->MainFormMagnet = true;
    const TRect M = At(T.Left + 300, T.Top + 200, 200, 200);
    main->SetBounds(M.Left, M.Top, M.Width(), M.Height());
    // Moving left with the left edge 10 px right of the main form's right edge.
    EXPECT_EQ(Drag(At(M.Right + 40, M.Top + 20), At(M.Right + 10, M.Top + 20)).Left, M.Right);
    // Moving up with the top 5 px below the main form's bottom.
    now += 1000;
    EXPECT_EQ(Drag(At(M.Left + 20, M.Bottom + 40), At(M.Left + 20, M.Bottom + 5)).Top, M.Bottom);
    // No overlap on the other axis: no snap.
    now += 1000;
    // The top is 300 px below the main form's bottom, so the forms share no vertical range. The
    // left edge stays at M.Right + 10 even though it is 10 px from the edge.
    EXPECT_EQ(Drag(At(M.Right + 40, M.Bottom + 300), At(M.Right + 10, M.Bottom + 300)).Left, M.Right + 10);
}

}  // namespace
