#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmora {

/// A list of rows with a divider above each and one after the last. Rows are kept by key across
/// updates, so that what a row holds of its own (an open delete confirmation) survives a rebuild; a
/// key that leaves the list takes its row with it.
class KeyedRowList : public QWidget
{
public:
    /// Makes the row of the key at index.
    using Make = std::function<QWidget *(int index)>;
    /// Brings an existing row up to date with the value at index.
    using Update = std::function<void(QWidget *row, int index)>;

    /// inset: the dividers' distance from each side, where the rows reach out with their highlight.
    explicit KeyedRowList(int inset = 0, QWidget *parent = nullptr);

    void setKeys(const QStringList &keys, const Make &make, const Update &update);
    QWidget *row(const QString &key) const { return m_rows.value(key); }
    const QStringList &keys() const { return m_keys; }
    int dividerCount() const { return m_dividers.size(); }

private:
    QWidget *makeDivider();

    int m_inset;
    QVBoxLayout *m_column;
    QStringList m_keys;
    QHash<QString, QWidget *> m_rows;
    QList<QWidget *> m_dividers;
};

} // namespace velmora
