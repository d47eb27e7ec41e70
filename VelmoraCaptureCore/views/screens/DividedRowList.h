#pragma once

#include "VelmoraCaptureCore/views/kit/KeyedRows.h"

#include <QStringList>
#include <QWidget>

#include <functional>

namespace velmora {

/// The secondary screens' lists: the kit's keyed rows, each with a divider above it and one more divider
/// after the last, so that what a row holds of its own (an open delete confirmation) survives a rebuild.
class DividedRowList : public QWidget
{
public:
    /// Makes the row of the key at index.
    using Make = std::function<QWidget *(int index)>;
    /// Brings an existing row up to date with the value at index.
    using Update = std::function<void(QWidget *row, int index)>;

    /// inset: the dividers' distance from each side, where the rows reach out with their highlight.
    explicit DividedRowList(int inset = 0, QWidget *parent = nullptr);

    /// Keys are unique.
    void setKeys(const QStringList &keys, const Make &make, const Update &update);
    QWidget *row(const QString &key) const;
    const QStringList &keys() const { return m_rows.keys(); }
    int dividerCount() const;

private:
    int m_inset;
    QWidget *m_holder;
    KeyedRows<QString> m_rows;
    QWidget *m_last;
};

} // namespace velmora
