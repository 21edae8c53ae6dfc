/*
 * A QTreeView whose nodes exist as counts first and are initialised only when the view reaches
 * them. TVirtualTreeModel maps each QModelIndex's internal pointer to a TVirtualNode and calls
 * back into the tree for initialisation, child lists and cell texts, while TVirtualTreeDelegate
 * asks the tree for each cell's font and colour. All structure changes go through ResizeChildren,
 * which announces inserted and removed rows only for parents whose children the view has already
 * seen. Relayouts and expansions requested during initialisation are queued and run by
 * ExpandPending after the current event.
 */
#include "platform/tree/VirtualTree.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstring>

#include "platform/rtl/QtText.h"

// The model asks the tree, which asks the window's handlers. It never holds
// a text; a node is initialised the first time the view asks for it.
class TVirtualTreeModel : public QAbstractItemModel {
public:
    explicit TVirtualTreeModel(TVirtualStringTree* tree) : QAbstractItemModel(tree), FTree(tree) {}

    // The invalid index stands for the hidden root; every valid index carries its node as the
    // internal pointer.
    PVirtualNode Node(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<PVirtualNode>(index.internalPointer()) : FTree->RootNode();
    }

    // The root and null both give the invalid index Qt uses for the top level; the row is the
    // node's Index, so Index must equal its position in Children.
    QModelIndex IndexFor(PVirtualNode node, int column) const
    {
        if (!node || node == FTree->RootNode())
            return {};
        return createIndex(static_cast<int>(node->Index), column, node);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        const PVirtualNode p = Node(parent);
        if (row < 0 || column < 0 || column >= columnCount(parent) || static_cast<size_t>(row) >= p->Children.size())
            return {};
        // The child node itself is stored in the index, so parent() can walk back through its
        // Parent pointer.
        return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        return IndexFor(Node(child)->Parent, 0);
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // Only column 0 has children.
        if (parent.column() > 0)
            return 0;
        const PVirtualNode p = Node(parent);
        // Asking for a node's rows builds its child list, which may run OnInitNode and
        // OnInitChildren; the root's list is built by SetRootNodeCount instead.
        if (p != FTree->RootNode())
            FTree->EnsureChildren(p);
        return static_cast<int>(p->Children.size());
    }

    // At least one column even before AddColumn, so rows can show.
    int columnCount(const QModelIndex&) const override { return std::max(1, FTree->ColumnCount()); }

    bool hasChildren(const QModelIndex& parent) const override
    {
        if (parent.column() > 0)
            return false;
        const PVirtualNode p = Node(parent);
        if (p == FTree->RootNode())
            return !p->Children.empty();
        // The view asks this of every row when it lays them out: answering must
        // not initialise the node. Until it is initialised, a node has children
        // when a count was set; its initialisation lays the rows out again.
        if (p->ChildrenInitialized)
            return !p->Children.empty();
        return p->Initialized ? p->HasChildren : p->ChildCount > 0;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        const PVirtualNode node = Node(index);
        // Initialised before any handler sees the node, so OnGetText can rely on what OnInitNode
        // stored.
        FTree->EnsureInitialized(node);
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole: {
            // DefaultText is used unless OnGetText overwrites it.
            std::string text = FTree->DefaultText;
            if (FTree->OnGetText)
                FTree->OnGetText(FTree, node, column, ttNormal, text);
            return AnsiToQString(text);
        }
        case Qt::DecorationRole: {
            if (!FTree->OnGetImageIndexEx)
                return {};
            bool ghosted = false;
            int image = -1;
            const TImageList* images = FTree->Images();
            // The handler may swap the image list as well as pick the index; no list or an index
            // below zero gives no icon.
            FTree->OnGetImageIndexEx(FTree, node, ikNormal, column, ghosted, image, images);
            if (!images || image < 0)
                return {};
            const QIcon icon = images->Icon(image);
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Before any AddColumn the lone default column has no caption.
        if (orientation != Qt::Horizontal || section < 0 || section >= FTree->ColumnCount())
            return {};
        const auto& column = FTree->FColumns[static_cast<size_t>(section)];
        if (role == Qt::DisplayRole)
            return AnsiToQString(column.Caption);
        if (role == Qt::ToolTipRole && !column.Hint.empty())
            return AnsiToQString(column.Hint);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Structure changes, announced to the view.
    void BeginInsertRows(PVirtualNode parent, int first, int last)
    {
        // Begin and End calls must pair; they expose the protected QAbstractItemModel
        // notifications to the tree.
        beginInsertRows(IndexFor(parent, 0), first, last);
    }
    void EndInsertRows() { endInsertRows(); }
    void BeginRemoveRows(PVirtualNode parent, int first, int last)
    {
        beginRemoveRows(IndexFor(parent, 0), first, last);
    }
    void EndRemoveRows() { endRemoveRows(); }
    void BeginInsertColumns(int first) { beginInsertColumns({}, first, first); }
    void EndInsertColumns() { endInsertColumns(); }
    // Covers every column of the node's row, so texts, icons and the expand indicator are asked
    // again.
    void RowChanged(PVirtualNode node) { emit dataChanged(IndexFor(node, 0), IndexFor(node, columnCount({}) - 1)); }

private:
    TVirtualStringTree* FTree;
};

namespace {

// Asks OnPaintText for each cell's font and colour as it is drawn.
class TVirtualTreeDelegate : public QStyledItemDelegate {
public:
    explicit TVirtualTreeDelegate(TVirtualStringTree* tree) : QStyledItemDelegate(tree), FTree(tree) {}

    // Zero keeps the height the style gives.
    int RowHeight = 0;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (RowHeight > 0)
            size.setHeight(RowHeight);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const PVirtualNode node = FTree->NodeFromIndex(index);
        if (!node)
            return;
        QColor color = option->palette.color(QPalette::Text);
        // OnPaintText may change the font and colour; the font metrics are rebuilt so text
        // measured after a change, such as to bold, fits.
        FTree->CellStyle(node, index.column(), option->font, color);
        option->fontMetrics = QFontMetrics(option->font);
        option->palette.setColor(QPalette::Text, color);
    }

private:
    TVirtualStringTree* FTree;
};

}  // namespace

const TClassInfo& TVirtualStringTree::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TVirtualStringTree>("TVirtualStringTree");
    return info;
}

// The root is marked initialised so InitNode never runs for it.
TVirtualStringTree::TVirtualStringTree(QWidget* parent)
    : QTreeView(parent), FRoot(std::make_unique<TVirtualNode>()), FModel(new TVirtualTreeModel(this))
{
    FRoot->Initialized = FRoot->ChildrenInitialized = true;
    setModel(FModel);
    setItemDelegate(new TVirtualTreeDelegate(this));
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    connect(this, &QTreeView::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
    // A cleared current index reports a null node and column -1.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (OnFocusChanged)
            OnFocusChanged(this, NodeFromIndex(current), current.isValid() ? current.column() : -1);
    });
}

TVirtualStringTree::~TVirtualStringTree()
{
    // The view must let go of the model before the nodes go.
    setModel(nullptr);
}

void* TVirtualStringTree::GetNodeData(PVirtualNode node) const
{
    // The root has no record, and a size of zero gives none to any node.
    if (!node || node == FRoot.get() || FNodeDataSize == 0)
        return nullptr;
    // Records grow lazily and are rounded up to whole max_align_t cells: with 20 bytes asked and a
    // 16-byte max_align_t, 2 cells of 32 bytes. Old bytes are copied, so raising the size keeps
    // earlier contents; a record never shrinks.
    if (node->DataSize < FNodeDataSize) {
        const size_t cells = (FNodeDataSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        // Value-initialising max_align_t leaves the unused bytes of its long
        // double alone: zero every byte, not every member.
        auto data = std::make_unique_for_overwrite<std::max_align_t[]>(cells);
        std::memset(data.get(), 0, cells * sizeof(std::max_align_t));
        if (node->Data)
            std::memcpy(data.get(), node->Data.get(), node->DataSize);
        node->Data = std::move(data);
        node->DataSize = cells * sizeof(std::max_align_t);
    }
    return node->Data.get();
}

unsigned TVirtualStringTree::RootNodeCount() const
{
    return FRoot->ChildCount;
}

void TVirtualStringTree::SetRootNodeCount(unsigned count)
{
    ResizeChildren(FRoot.get(), count);
}

void TVirtualStringTree::SetChildCount(PVirtualNode node, unsigned count)
{
    // Null means the root.
    if (!node)
        node = FRoot.get();
    // OnInitNode runs before the count is set, so its answer cannot override it afterwards;
    // ResizeChildren also marks the children initialised, so OnInitChildren is not asked for this
    // node.
    if (node != FRoot.get())
        EnsureInitialized(node);
    ResizeChildren(node, count);
}

unsigned TVirtualStringTree::ChildCount(PVirtualNode node)
{
    if (!node)
        node = FRoot.get();
    // Builds the child list first, so the count includes what OnInitChildren chose.
    EnsureChildren(node);
    return node->ChildCount;
}

void TVirtualStringTree::ResizeChildren(PVirtualNode parent, unsigned count, bool announce)
{
    // Grows by appending nodes whose Index is their position, and shrinks by dropping the tail
    // with its whole subtrees. Going from 3 to 5 announces rows 3 to 4; from 5 to 2, rows 2 to 4.
    const unsigned old = static_cast<unsigned>(parent->Children.size());
    // Children the view has not asked for yet are made silently.
    const bool known = parent->ChildrenInitialized;
    if (count > old) {
        if (known)
            FModel->BeginInsertRows(parent, static_cast<int>(old), static_cast<int>(count) - 1);
        parent->Children.reserve(count);
        for (unsigned i = old; i < count; ++i) {
            auto node = std::make_unique<TVirtualNode>();
            node->Parent = parent;
            node->Index = i;
            parent->Children.push_back(std::move(node));
        }
        // Set inside the insert bracket, so the view sees the new count when the insert ends.
        parent->ChildCount = count;
        if (known)
            FModel->EndInsertRows();
    } else if (count < old) {
        if (known)
            FModel->BeginRemoveRows(parent, static_cast<int>(count), static_cast<int>(old) - 1);
        parent->Children.resize(count);
        parent->ChildCount = count;
        if (known)
            FModel->EndRemoveRows();
    }
    // Marked even when the count did not change, so OnInitChildren is not asked again.
    parent->ChildrenInitialized = true;
    if (parent != FRoot.get()) {
        // HasChildren follows the real count; RowChanged redraws the parent's expand indicator.
        parent->HasChildren = count > 0;
        if (announce)
            FModel->RowChanged(parent);
    }
}

unsigned TVirtualStringTree::GetNodeLevel(PVirtualNode node) const
{
    unsigned level = 0;
    // Counts ancestors below the root; null and top-level nodes give 0.
    for (PVirtualNode p = node ? node->Parent : nullptr; p && p != FRoot.get(); p = p->Parent)
        ++level;
    return level;
}

PVirtualNode TVirtualStringTree::GetFirst() const
{
    return NodeAt(nullptr, 0);
}

PVirtualNode TVirtualStringTree::NodeAt(PVirtualNode parent, unsigned index) const
{
    if (!parent)
        parent = FRoot.get();
    // Does not build child lists: a node whose children were never built gives null here.
    return index < parent->Children.size() ? parent->Children[index].get() : nullptr;
}

void TVirtualStringTree::InitNode(PVirtualNode node)
{
    node->Initialized = true;
    // The handler starts from ivsHasChildren when a count exists and gets a null parent for
    // top-level nodes.
    TVirtualNodeInitStates states = node->ChildCount > 0 ? unsigned(ivsHasChildren) : 0u;
    // Marked first: a handler that asks the tree about this node again finds
    // it initialised.
    if (OnInitNode)
        OnInitNode(this, node->Parent == FRoot.get() ? nullptr : node->Parent, node, states);
    // What hasChildren reported before initialisation; if the handler answered differently, the
    // view's expand indicators are stale and need a relayout.
    const bool answered = node->ChildCount > 0;
    node->HasChildren = (states & ivsHasChildren) != 0;
    if (node->HasChildren != answered)
        FRelayoutPending = true;
    if (states & ivsExpanded)
        FPendingExpand.push_back(node);
    // The view may be in the middle of drawing: lay out and expand after it.
    if ((FRelayoutPending || !FPendingExpand.empty()) && !FExpandQueued) {
        FExpandQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { ExpandPending(); }, Qt::QueuedConnection);
    }
}

void TVirtualStringTree::EnsureInitialized(PVirtualNode node)
{
    if (!node->Initialized)
        InitNode(node);
}

void TVirtualStringTree::EnsureChildren(PVirtualNode node)
{
    if (node->ChildrenInitialized)
        return;
    EnsureInitialized(node);
    unsigned count = 0;
    // OnInitChildren is asked only when the node has children, starting from ChildCount; a node
    // with ChildCount 0 whose handler answers 4 gets 4 children.
    if (node->HasChildren) {
        count = node->ChildCount;
        if (OnInitChildren)
            OnInitChildren(this, node, count);
    }
    // Called while the view asks for the rows: no signals then.
    ResizeChildren(node, count, false);
}

void TVirtualStringTree::ExpandPending()
{
    // Cleared first, so initialisations caused by the layout or by expanding can queue another
    // round.
    FExpandQueued = false;
    if (FRelayoutPending) {
        FRelayoutPending = false;
        // Rebuilds the rows so hasChildren is asked again with the handlers' answers.
        doItemsLayout();
    }
    std::vector<QPersistentModelIndex> indexes;
    // Persistent indexes: a node removed meanwhile drops out by itself.
    for (PVirtualNode node : FPendingExpand)
        indexes.emplace_back(IndexOf(node));
    FPendingExpand.clear();
    for (const QPersistentModelIndex& index : indexes)
        if (index.isValid())
            expand(index);
}

void TVirtualStringTree::Reinit(PVirtualNode node, bool recursive)
{
    // Nodes never initialised are left for lazy initialisation.
    if (!node->Initialized)
        return;
    // The record is zeroed but kept, so OnInitNode sees it as it did the first time.
    if (node->Data)
        std::memset(node->Data.get(), 0, node->DataSize);
    const bool childrenKnown = node->ChildrenInitialized;
    InitNode(node);
    // Children are recounted only if the view had already seen them; ResizeChildren keeps existing
    // children when the count is unchanged, and the recursion then reinitialises them.
    if (childrenKnown) {
        unsigned count = 0;
        if (node->HasChildren) {
            count = node->ChildCount;
            if (OnInitChildren)
                OnInitChildren(this, node, count);
        }
        ResizeChildren(node, count);
    }
    if (recursive)
        for (auto& child : node->Children)
            Reinit(child.get(), true);
    // Makes the view ask the row's texts and images again.
    FModel->RowChanged(node);
}

void TVirtualStringTree::ReinitNode(PVirtualNode node, bool recursive)
{
    // Null or the root means each top-level node.
    if (!node || node == FRoot.get()) {
        for (auto& child : FRoot->Children)
            Reinit(child.get(), recursive);
    } else {
        Reinit(node, recursive);
    }
    viewport()->update();
}

void TVirtualStringTree::BeginUpdate()
{
    // Nested calls only count; the outermost pair switches drawing off and on.
    if (FUpdateCount++ == 0)
        setUpdatesEnabled(false);
}

void TVirtualStringTree::EndUpdate()
{
    // An EndUpdate without a BeginUpdate is ignored.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

bool TVirtualStringTree::Expanded(PVirtualNode node) const
{
    return isExpanded(IndexOf(node));
}

void TVirtualStringTree::SetExpanded(PVirtualNode node, bool expanded)
{
    setExpanded(IndexOf(node), expanded);
}

PVirtualNode TVirtualStringTree::FocusedNode() const
{
    return NodeFromIndex(currentIndex());
}

void TVirtualStringTree::SetFocusedNode(PVirtualNode node)
{
    // Null or the root gives an invalid index, which clears the current node.
    const QModelIndex index = IndexOf(node);
    if (index.isValid())
        setCurrentIndex(index);
    else
        selectionModel()->clearCurrentIndex();
}

bool TVirtualStringTree::Selected(PVirtualNode node) const
{
    const QModelIndex index = IndexOf(node);
    // Selection is by rows, so the row's state is checked under its parent.
    return index.isValid() && selectionModel()->isRowSelected(index.row(), index.parent());
}

void TVirtualStringTree::ScrollIntoView(PVirtualNode node, bool center)
{
    const QModelIndex index = IndexOf(node);
    if (index.isValid())
        scrollTo(index, center ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
}

void TVirtualStringTree::Invalidate()
{
    viewport()->update();
}

PVirtualNode TVirtualStringTree::NodeFromIndex(const QModelIndex& index) const
{
    // Indexes from another model give null, so their pointers are never read as nodes.
    if (!index.isValid() || index.model() != FModel)
        return nullptr;
    return static_cast<PVirtualNode>(index.internalPointer());
}

QModelIndex TVirtualStringTree::IndexOf(PVirtualNode node, int column) const
{
    return FModel->IndexFor(node, column);
}

int TVirtualStringTree::AddColumn(const std::string& caption, int width, bool visible, const std::string& hint)
{
    const int column = ColumnCount();
    // The model always shows one column; the first one added takes its place.
    if (column > 0)
        FModel->BeginInsertColumns(column);
    FColumns.push_back({caption, hint, width, visible});
    if (column > 0)
        FModel->EndInsertColumns();
    // The section is sized and hidden as asked, and the header is told to fetch the caption.
    header()->resizeSection(column, width);
    setColumnHidden(column, !visible);
    FModel->headerDataChanged(Qt::Horizontal, column, column);
    return column;
}

void TVirtualStringTree::SetColumnVisible(int column, bool visible)
{
    if (column < 0 || column >= ColumnCount())
        return;
    FColumns[static_cast<size_t>(column)].Visible = visible;
    setColumnHidden(column, !visible);
}

void TVirtualStringTree::SetAutoSizeIndex(int column)
{
    // Only sections that exist now are set; -1 leaves every one interactive.
    for (int i = 0; i < header()->count(); ++i)
        header()->setSectionResizeMode(i, i == column ? QHeaderView::Stretch : QHeaderView::Interactive);
}

void TVirtualStringTree::SetHeaderVisible(bool visible)
{
    setHeaderHidden(!visible);
}

void TVirtualStringTree::SetDefaultNodeHeight(int height)
{
    // Clamped to 0 to 1000, 0 meaning the style's height; the relayout applies it to uniform rows.
    static_cast<TVirtualTreeDelegate*>(itemDelegate())->RowHeight = std::clamp(height, 0, 1000);
    doItemsLayout();
}

void TVirtualStringTree::CellStyle(PVirtualNode node, int column, QFont& font, QColor& textColor)
{
    if (OnPaintText)
        OnPaintText(this, font, textColor, node, column, ttNormal);
}

void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first, then OnDblClick only for the left button.
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
}
