#include "ui/tree_node.h"

#include <cwctype>

namespace {

// Guards walks up a corrupted parent chain.
constexpr int kMaxDepth = 1 << 20;

char32_t FoldCase(char16_t c)
{
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

void CTreeNode::DeleteChildren()
{
    std::vector<CTreeNode*> list;
    list.swap(children);
    for (CTreeNode* child : list) {
        child->Clear();
        delete child;
    }
}

void CTreeNode::Clear()
{
    DeleteChildren();
    expanded = 0;
    text.reset();
    FreePixelBuffer(textImage);
}

CTreeNode::~CTreeNode()
{
    CTreeNode::Clear();
}

void CTreeNode::ClearTree()
{
    // An explicit stack: a chain of a million nodes must not exhaust the thread's stack.
    std::vector<CTreeNode*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        CTreeNode* node = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        node->children.clear();
        delete node;
    }
    expanded = 0;
    text.reset();
    FreePixelBuffer(textImage);
}

void CTreeNode::FreeSubtreeTextImages()
{
    std::vector<CTreeNode*> pending(children.begin(), children.end());
    while (!pending.empty()) {
        CTreeNode* node = pending.back();
        pending.pop_back();
        FreePixelBuffer(node->textImage);
        pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
}

void CTreeNode::SetText(std::u16string_view newText)
{
    text = std::u16string(newText);
    FreePixelBuffer(textImage);
}

int CTreeNode::Depth() const
{
    int depth = 0;
    for (const CTreeNode* p = parent; p && depth < kMaxDepth; p = p->parent)
        ++depth;
    return depth;
}

bool CompareTreeNodesByText(const CTreeNode* a, const CTreeNode* b)
{
    if (!a->text || !b->text)
        return !a->text && b->text;
    const std::u16string& x = *a->text;
    const std::u16string& y = *b->text;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const char32_t cx = FoldCase(x[i]);
        const char32_t cy = FoldCase(y[i]);
        if (cx != cy)
            return cx < cy;
    }
    return x.size() < y.size();
}

bool CompareTreeNodesByKey(const CTreeNode* a, const CTreeNode* b)
{
    return a->sortKey < b->sortKey;
}

bool CTreeNode::HoldsDescendant(const CTreeNode* node) const
{
    if (!node)
        return false;
    std::vector<const CTreeNode*> pending(children.begin(), children.end());
    while (!pending.empty()) {
        const CTreeNode* next = pending.back();
        pending.pop_back();
        if (next == node)
            return true;
        pending.insert(pending.end(), next->children.begin(), next->children.end());
    }
    return false;
}
