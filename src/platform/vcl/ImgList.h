#pragma once
// An image list: pictures picked by index (tree rows, tray icons). Main
// thread only.

#include <QIcon>

#include <vector>

class TImageList {
public:
    int Add(const QIcon& icon)
    {
        FImages.push_back(icon);
        return Count() - 1;
    }
    int Count() const { return static_cast<int>(FImages.size()); }
    // An empty icon for an index out of range.
    QIcon Icon(int index) const { return index >= 0 && index < Count() ? FImages[index] : QIcon(); }
    void Clear() { FImages.clear(); }

private:
    std::vector<QIcon> FImages;
};
