#pragma once

#include <QList>
#include <QMap>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora {

/// The rows of a list kept by the identity of what they show: a row made once for a key is updated in
/// place while its key stays listed, moves when the order changes, and goes when its key does, so that
/// whatever a row holds (an open question, typed text) survives a change of the list.
template<typename Key> class KeyedRows
{
public:
    /// The rows are placed in layout, which holds nothing else.
    explicit KeyedRows(QVBoxLayout *layout)
        : m_layout(layout)
    {
    }

    /// Lists one row per key in order: make(key) builds a missing row, update(row, key) refreshes each.
    template<typename Row, typename Make, typename Update> void show(const QList<Key> &keys, Make make, Update update)
    {
        QMap<Key, QWidget *> kept;
        int index = 0;
        for (const Key &key : keys) {
            QWidget *row = m_rows.take(key);
            if (!row)
                row = make(key);
            update(static_cast<Row *>(row), key);
            m_layout->removeWidget(row);
            m_layout->insertWidget(index++, row);
            kept.insert(key, row);
        }
        for (QWidget *gone : std::as_const(m_rows)) {
            gone->hide();
            // Later: the row may be the one whose click led here.
            gone->deleteLater();
        }
        m_rows = kept;
        m_keys = keys;
    }

    QWidget *row(const Key &key) const { return m_rows.value(key); }
    const QList<Key> &keys() const { return m_keys; }

private:
    QVBoxLayout *m_layout;
    QMap<Key, QWidget *> m_rows;
    QList<Key> m_keys;
};

} // namespace velmora
