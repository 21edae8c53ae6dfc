#pragma once
// The virtual string tree: a QTreeView whose model holds no texts of its
// own. The window says how many nodes there are; each node is initialised
// (OnInitNode) the first time the view needs it, its children are counted
// (OnInitChildren) the first time it is expanded, and every cell asks
// OnGetText, OnGetImageIndexEx and OnPaintText while it is drawn. Each node
// carries a zero-filled record of NodeDataSize bytes for the window.
// Main thread only; texts are byte strings in the process code page.

#include <QIcon>
#include <QTreeView>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/vcl/ImgList.h"

class QColor;
class QFont;
class TVirtualTreeModel;

struct TVirtualNode {
    TVirtualNode* Parent = nullptr;  // the tree's hidden root for top-level nodes
    unsigned Index = 0;              // position among its siblings
    unsigned ChildCount = 0;
    bool Initialized = false;
    bool ChildrenInitialized = false;
    bool HasChildren = false;
    std::vector<std::unique_ptr<TVirtualNode>> Children;
    std::unique_ptr<std::max_align_t[]> Data;
    size_t DataSize = 0;
};
using PVirtualNode = TVirtualNode*;

enum TVirtualNodeInitState : unsigned { ivsHasChildren = 1, ivsExpanded = 2 };
using TVirtualNodeInitStates = unsigned;
enum TVSTTextType { ttNormal, ttStatic };
enum TVTImageKind { ikNormal, ikSelected, ikState, ikOverlay };

class TVirtualStringTree : public QTreeView, public TComponent {
    SONAVI_CLASS(TVirtualStringTree, TComponent)

public:
    explicit TVirtualStringTree(QWidget* parent = nullptr);
    ~TVirtualStringTree() override;

    // --- Nodes ---
    // Set before nodes exist; later nodes get records of the new size.
    size_t NodeDataSize() const { return FNodeDataSize; }
    void SetNodeDataSize(size_t size) { FNodeDataSize = size; }
    // The node's record (zero-filled at first); null for no node.
    void* GetNodeData(PVirtualNode node) const;
    template <class T>
    T* GetNodeData(PVirtualNode node) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "node records are plain memory");
        return node && sizeof(T) <= NodeDataSize() ? static_cast<T*>(GetNodeData(node)) : nullptr;
    }

    unsigned RootNodeCount() const;
    // Nodes past the new count go; new nodes wait for their initialisation.
    void SetRootNodeCount(unsigned count);
    void SetChildCount(PVirtualNode node, unsigned count);
    unsigned ChildCount(PVirtualNode node);
    void Clear() { SetRootNodeCount(0); }
    // Top-level nodes are at level 0.
    unsigned GetNodeLevel(PVirtualNode node) const;
    // The hidden root every top-level node hangs from.
    PVirtualNode RootNode() const { return FRoot.get(); }
    PVirtualNode GetFirst() const;
    // The top-level node or child at index; null when out of range.
    PVirtualNode NodeAt(PVirtualNode parent, unsigned index) const;

    // Runs the initialisation again for a node that was initialised (and,
    // with recursive, for its initialised descendants); null means every
    // top-level node. Nodes not yet shown stay lazy.
    void ReinitNode(PVirtualNode node, bool recursive);
    // While an update runs the view is not redrawn.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

    bool Expanded(PVirtualNode node) const;
    void SetExpanded(PVirtualNode node, bool expanded);
    PVirtualNode FocusedNode() const;
    void SetFocusedNode(PVirtualNode node);
    bool Selected(PVirtualNode node) const;
    void ScrollIntoView(PVirtualNode node, bool center);
    // Redraws every visible cell (texts and styles are asked again).
    void Invalidate();
    PVirtualNode NodeFromIndex(const QModelIndex& index) const;
    QModelIndex IndexOf(PVirtualNode node, int column = 0) const;

    // --- Columns and images ---
    int AddColumn(const std::string& caption, int width, bool visible = true, const std::string& hint = "");
    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    void SetColumnVisible(int column, bool visible);
    // The column that takes the room left over; -1: none.
    void SetAutoSizeIndex(int column);
    void SetHeaderVisible(bool visible);
    void SetImages(const TImageList* images) { FImages = images; }
    const TImageList* Images() const { return FImages; }
    // Text of nodes OnGetText leaves alone.
    std::string DefaultText;
    // Row height for every node.
    void SetDefaultNodeHeight(int height);

    // --- Events ---
    std::function<void(TObject* sender, PVirtualNode parentNode, PVirtualNode node, TVirtualNodeInitStates& states)>
        OnInitNode;
    std::function<void(TObject* sender, PVirtualNode node, unsigned& childCount)> OnInitChildren;
    std::function<void(TObject* sender, PVirtualNode node, int column, TVSTTextType textType, std::string& cellText)>
        OnGetText;
    std::function<void(TObject* sender, PVirtualNode node, TVTImageKind kind, int column, bool& ghosted,
                       int& imageIndex, const TImageList*& images)>
        OnGetImageIndexEx;
    // Changes the font (bold, italic) and colour of one cell just before it
    // is drawn.
    std::function<void(TObject* sender, QFont& font, QColor& textColor, PVirtualNode node, int column,
                       TVSTTextType textType)>
        OnPaintText;
    std::function<void(TObject* sender)> OnClick;
    std::function<void(TObject* sender)> OnDblClick;
    std::function<void(TObject* sender, PVirtualNode node, int column)> OnFocusChanged;

    // What the cell of node and column is drawn with after OnPaintText.
    void CellStyle(PVirtualNode node, int column, QFont& font, QColor& textColor);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class TVirtualTreeModel;
    struct TColumn {
        std::string Caption;
        std::string Hint;
        int Width = 50;
        bool Visible = true;
    };

    void EnsureInitialized(PVirtualNode node);
    void EnsureChildren(PVirtualNode node);
    void InitNode(PVirtualNode node);
    void ResizeChildren(PVirtualNode parent, unsigned count, bool announce = true);
    void Reinit(PVirtualNode node, bool recursive);
    void ExpandPending();

    std::unique_ptr<TVirtualNode> FRoot;
    TVirtualTreeModel* FModel;
    size_t FNodeDataSize = 0;
    int FUpdateCount = 0;
    std::vector<TColumn> FColumns;
    const TImageList* FImages = nullptr;
    std::vector<PVirtualNode> FPendingExpand;
    bool FExpandQueued = false;
    bool FRelayoutPending = false;
};
