/*
 * Drives TVirtualStringTree as a shown widget and checks the callbacks that feed it. OnInitNode
 * fills each node's data record, OnInitChildren reports child counts, and OnGetText, OnPaintText
 * and OnGetImageIndexEx supply what the Qt model returns and what gets painted. Each test creates
 * the shared application through App() before building a tree and waits for the window to be
 * exposed. It then checks which callbacks ran, what model() returns, the pixels grabbed from the
 * viewport, and how mouse events reach OnClick and OnDblClick. TListTree builds a flat list and
 * records which rows were initialised and which were asked for text.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/common/QtTestApp.h"
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "platform/tree/VirtualTree.h"

namespace {

// Every test reaches this before building a widget, directly or through TListTree, because a
// QApplication must exist before any QWidget.
QApplication& App()
{
    return TestApplication("test_platform_tree");
}

// The per-node record; its size goes to SetNodeDataSize so that GetNodeData<TRowData> can view
// each node's data as one.
struct TRowData {
    int Row;
};

// A list tree whose handlers count what they are asked.
struct TListTree {
    // Declared before tree, so member initialisation creates the application before the
    // TVirtualStringTree widget is constructed.
    struct TAppFirst {
        TAppFirst() { App(); }
    } appFirst;
    TVirtualStringTree tree;
    // Root indexes; being sets, repeated callbacks for one row count once, so size() is the number
    // of distinct rows.
    std::set<unsigned> inited;
    std::set<unsigned> textAsked;
    explicit TListTree(unsigned rows)
    {
        // Set before SetRootNodeCount creates the nodes, so each record is sized for TRowData.
        tree.SetNodeDataSize(sizeof(TRowData));
        tree.AddColumn("Title", 200);
        // The list is flat, so every node's parent is null. Row is stored here and read by
        // OnGetText, so "row N" only appears if initialisation ran before the text request.
        tree.OnInitNode = [this](TObject*, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates&) {
            EXPECT_EQ(parent, nullptr);
            inited.insert(node->Index);
            tree.GetNodeData<TRowData>(node)->Row = static_cast<int>(node->Index);
        };
        tree.OnGetText = [this](TObject*, PVirtualNode node, int, TVSTTextType, std::string& text) {
            textAsked.insert(node->Index);
            text = "row " + std::to_string(tree.GetNodeData<TRowData>(node)->Row);
        };
        // A 200-pixel-high view shows only a handful of rows, which bounds how many nodes get
        // initialised.
        tree.resize(300, 200);
        tree.SetRootNodeCount(rows);
    }
    // Reads back through the Qt model: NodeAt picks the root-level node, IndexOf maps it to a
    // QModelIndex, and data() returns the text produced by OnGetText.
    QString Text(unsigned row) { return tree.model()->data(tree.IndexOf(tree.NodeAt(nullptr, row))).toString(); }
};

TEST(VirtualTree, NodesAreInitialisedOnlyWhenShown)
{
    // 100000 rows with a few visible; the wait lasts until painting has asked for some text.
    TListTree t(100000);
    t.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.tree));
    QTRY_VERIFY_WITH_TIMEOUT(!t.textAsked.empty(), 5000);
    EXPECT_LT(t.inited.size(), 200u) << "a hundred thousand rows, a handful visible";
    for (unsigned row : t.textAsked)
        EXPECT_TRUE(t.inited.count(row)) << "text asked before the node was initialised";
    EXPECT_EQ(t.Text(3), "row 3");
    EXPECT_FALSE(t.inited.count(99999));

    // Fetching the last node and scrolling to it must eventually run OnInitNode for index 99999
    // without changing the root count.
    PVirtualNode last = t.tree.NodeAt(nullptr, 99999);
    t.tree.ScrollIntoView(last, false);
    QTRY_VERIFY_WITH_TIMEOUT(t.inited.count(99999), 5000);
    EXPECT_EQ(t.tree.RootNodeCount(), 100000u);
}

TEST(VirtualTree, ChildrenAreCountedWhenExpandedAndReinitialisationFollowsTheSource)
{
    App();
    TVirtualStringTree tree;
    struct TData {
        const char* Title;
        int Index;
    };
    tree.SetNodeDataSize(sizeof(TData));
    tree.AddColumn("Title", 250);
    // Catalogs with their song lists; the second catalog has none.
    std::vector<std::vector<std::string>> catalogs{{"a1", "a2"}, {}, {"c1", "c2"}};
    std::vector<unsigned> childrenAsked;
    std::vector<PVirtualNode> parentsSeen;
    // A root whose catalog is empty returns early, leaving its record zeroed (Title null) and
    // without ivsHasChildren. Other roots are flagged as having children and expanded. Child nodes
    // skip the flags and only fill Index and Title.
    tree.OnInitNode = [&](TObject*, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states) {
        parentsSeen.push_back(parent);
        auto* d = tree.GetNodeData<TData>(node);
        if (!parent) {
            if (catalogs[node->Index].empty())
                return;
            states |= ivsHasChildren | ivsExpanded;
        }
        d->Index = static_cast<int>(node->Index);
        d->Title = "set";
    };
    tree.OnInitChildren = [&](TObject*, PVirtualNode node, unsigned& count) {
        childrenAsked.push_back(node->Index);
        count = static_cast<unsigned>(catalogs[node->Index].size());
    };
    tree.OnGetText = [&](TObject*, PVirtualNode node, int, TVSTTextType, std::string& text) {
        auto* d = tree.GetNodeData<TData>(node);
        // Title is still null only for a node that OnInitNode left untouched; its text then stays
        // as DefaultText.
        if (!d->Title)
            return;
        // Level 0 shows "catalog N". Level 1 looks up its own name by its parent's index and its
        // own, e.g. parent 2, index 0 gives "c1".
        text = tree.GetNodeLevel(node) == 0 ? "catalog " + std::to_string(d->Index)
                                            : catalogs[node->Parent->Index][node->Index];
    };
    tree.DefaultText = "";
    tree.resize(300, 300);
    tree.SetRootNodeCount(3);
    // Runs before show(), so the roots are already initialised and flagged when the first paint
    // happens.
    tree.ReinitNode(nullptr, true);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    PVirtualNode c0 = tree.NodeAt(nullptr, 0), c1 = tree.NodeAt(nullptr, 1), c2 = tree.NodeAt(nullptr, 2);
    QTRY_VERIFY_WITH_TIMEOUT(tree.Expanded(c0) && tree.Expanded(c2), 5000);
    EXPECT_FALSE(tree.Expanded(c1));
    EXPECT_EQ(tree.ChildCount(c0), 2u);
    EXPECT_EQ(tree.ChildCount(c1), 0u);
    // Catalog 1 never set ivsHasChildren, so OnInitChildren must not be called for it.
    EXPECT_EQ(std::count(childrenAsked.begin(), childrenAsked.end(), 1u), 0) << "a node without children is not asked";
    PVirtualNode a2 = tree.NodeAt(c0, 1);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(tree.GetNodeLevel(a2), 1u);
    EXPECT_EQ(tree.model()->data(tree.IndexOf(a2)).toString(), "a2");
    // Catalog 1's Title stayed null, so the model shows the empty DefaultText.
    EXPECT_EQ(tree.model()->data(tree.IndexOf(c1)).toString(), "") << "no data, no text of its own";
    EXPECT_NE(std::find(parentsSeen.begin(), parentsSeen.end(), c0), parentsSeen.end()) << "children see their parent";

    // The source changes: a list more in the first catalog, one in the second.
    tree.SetFocusedNode(c2);
    // Catalog 0 grows to three songs and catalog 1 gains its first, so the re-initialisation below
    // must add a row under c0 and make c1 report children.
    catalogs[0].push_back("a3");
    catalogs[1].push_back("b1");
    // The re-initialisation is wrapped in an update bracket; the checks run after EndUpdate.
    tree.BeginUpdate();
    tree.ReinitNode(nullptr, true);
    tree.EndUpdate();
    EXPECT_EQ(tree.ChildCount(c0), 3u);
    EXPECT_EQ(tree.model()->rowCount(tree.IndexOf(c0)), 3);
    EXPECT_EQ(tree.model()->data(tree.IndexOf(tree.NodeAt(c0, 2))).toString(), "a3");
    EXPECT_EQ(tree.FocusedNode(), c2) << "re-initialising keeps the focus";
    // On this pass c1's OnInitNode no longer returns early, so it is flagged ivsHasChildren.
    EXPECT_TRUE(tree.model()->hasChildren(tree.IndexOf(c1)));

    // Clear drops every node, leaving the model with no root rows and no focused node.
    tree.Clear();
    EXPECT_EQ(tree.model()->rowCount({}), 0);
    EXPECT_EQ(tree.FocusedNode(), nullptr);
}

// A window keeps pointers in its node records and reads them back as
// "absent" when zero, so every byte of a fresh record must be zero, even
// when the allocator hands back memory a previous owner scribbled on.
TEST(VirtualTree, FreshNodeRecordsAreZeroEvenInReusedMemory)
{
    App();
    struct TWide {
        char Bytes[40];
    };
    TVirtualStringTree tree;
    tree.SetNodeDataSize(sizeof(TWide));
    tree.SetRootNodeCount(2);
    PVirtualNode node = tree.NodeAt(nullptr, 0);
    for (int round = 0; round < 3; ++round) {
        // The record takes whole 16-byte-aligned cells: dirty a block of that
        // size and free it, so the record's allocation is likely to reuse it.
        const size_t cells = (sizeof(TWide) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        const size_t bytes = cells * sizeof(std::max_align_t);
        void* dirty = ::operator new[](bytes);
        std::memset(dirty, 0xA5, bytes);
        ::operator delete[](dirty);
        node = tree.NodeAt(nullptr, static_cast<unsigned>(round % 2));
        node->Data.reset();
        node->DataSize = 0;
        const auto* record = static_cast<const unsigned char*>(tree.GetNodeData(node));
        ASSERT_NE(record, nullptr);
        for (size_t i = 0; i < node->DataSize; ++i)
            ASSERT_EQ(record[i], 0) << "byte " << i << " of round " << round;
    }
}

// Counts the pixels in r that match the predicate; bottom and right are inclusive, so a 2×3
// rectangle tests 6 pixels. r must lie inside img, which rowRect ensures by intersecting with the
// shot's rect.
int Ink(const QImage& img, const QRect& r, const std::function<bool(QColor)>& is)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (is(img.pixelColor(x, y)))
                ++n;
    return n;
}

TEST(VirtualTree, PaintTextStyleAndImagesReachTheDrawnCells)
{
    TListTree t(3);
    TImageList images;
    QPixmap marker(16, 16);
    marker.fill(Qt::blue);
    images.Add(QIcon(marker));
    t.tree.SetImages(&images);
    // Every row gets the same text, so differences in ink come only from the font, the colour and
    // the image.
    t.tree.OnGetText = [](TObject*, PVirtualNode, int, TVSTTextType, std::string& text) { text = "WWWWWWWW MMMMMM"; };
    // Row 0 is black and regular, row 1 red and bold, row 2 black and bold.
    t.tree.OnPaintText = [](TObject*, QFont& font, QColor& color, PVirtualNode node, int, TVSTTextType) {
        font.setBold(node->Index >= 1);
        color = node->Index == 1 ? QColor(255, 0, 0) : QColor(0, 0, 0);
    };
    t.tree.OnGetImageIndexEx = [](TObject*, PVirtualNode node, TVTImageKind, int, bool&, int& index,
                                  const TImageList*&) { index = node->Index == 2 ? 0 : -1; };
    // A white background keeps the theme's colours out of the red, dark and blue thresholds.
    t.tree.setStyleSheet("QTreeView { background: white; }");
    t.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.tree));
    const QImage shot = t.tree.viewport()->grab().toImage();
    auto rowRect = [&](unsigned row) {
        return t.tree.visualRect(t.tree.IndexOf(t.tree.NodeAt(nullptr, row))).intersected(shot.rect());
    };
    auto red = [](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    auto dark = [](QColor c) { return c.lightness() < 128; };
    auto blue = [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    EXPECT_GT(Ink(shot, rowRect(1), red), 20) << "the colour set in OnPaintText is drawn";
    EXPECT_EQ(Ink(shot, rowRect(0), red), 0);
    // Row 2 must exceed row 0 by more than 10%; e.g. 300 dark pixels in row 0 requires more than
    // 330 (300*11/10) in row 2.
    EXPECT_GT(Ink(shot, rowRect(2), dark), Ink(shot, rowRect(0), dark) * 11 / 10) << "bold text carries more ink";
    EXPECT_GT(Ink(shot, rowRect(2), blue), 50) << "image 0 of the list in row 2";
    EXPECT_EQ(Ink(shot, rowRect(0), blue), 0);
}

TEST(VirtualTree, ClicksAndDoubleClicksReachTheHandlersWithTheFocusedNode)
{
    TListTree t(5);
    std::vector<std::string> events;
    t.tree.OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, static_cast<TObject*>(&t.tree));
        // 99 marks "no focused node", so a click handled before focus moved would show up as
        // "click 99".
        events.push_back("click " + std::to_string(t.tree.FocusedNode() ? t.tree.FocusedNode()->Index : 99));
    };
    t.tree.OnDblClick = [&](TObject*) {
        events.push_back("dbl " + std::to_string(t.tree.FocusedNode() ? t.tree.FocusedNode()->Index : 99));
    };
    t.tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.tree));
    // Clicks at the centre of row 3's visual rect, which has to be inside the viewport.
    const QPoint row3 = t.tree.visualRect(t.tree.IndexOf(t.tree.NodeAt(nullptr, 3))).center();
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, row3);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "click 3");
    const QPoint row1 = t.tree.visualRect(t.tree.IndexOf(t.tree.NodeAt(nullptr, 1))).center();
    QTest::mouseDClick(t.tree.viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(events.back(), "dbl 1");
    EXPECT_TRUE(t.tree.Selected(t.tree.NodeAt(nullptr, 1)));
}

}  // namespace
