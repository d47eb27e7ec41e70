/*
 * Keeps a column of rows keyed by string, reusing the row of any key that stays and putting
 * dividers, inset from each side, between and around them. setKeys does all the work: it sorts the
 * old rows into kept and dropped, then lays the column out again in the new key order.
 */
#include "VelmoraCaptureCore/views/screens/KeyedRowList.h"

#include "VelmoraCaptureCore/views/kit/Divider.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

KeyedRowList::KeyedRowList(int inset, QWidget *parent)
    : QWidget(parent)
    , m_inset(inset)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

QWidget *KeyedRowList::makeDivider()
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("divider"));
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(m_inset, 0, m_inset, 0);
    line->addWidget(new Divider);
    return holder;
}

void KeyedRowList::setKeys(const QStringList &keys, const Make &make, const Update &update)
{
    QHash<QString, QWidget *> rows;
    for (int index = 0; index < keys.size(); ++index) {
        const QString &key = keys[index];
        if (rows.contains(key))
            continue; // a repeated key shows once
        // take removes the key from m_rows, so what is left after the loop is exactly the rows
        // whose keys went away.
        QWidget *row = m_rows.take(key);
        if (row)
            update(row, index);
        else
            row = make(index);
        rows.insert(key, row);
    }
    for (QWidget *gone : std::as_const(m_rows)) {
        // Later: the update may come from inside one of the row's own handlers.
        gone->hide();
        gone->deleteLater();
    }
    m_rows = std::move(rows);

    // Emptying the layout only removes its items; the row and divider widgets stay alive and are
    // added back below.
    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    // One divider above each row plus one after the last: 3 distinct keys want 4, and an empty
    // list wants none.
    const int wanted = m_rows.isEmpty() ? 0 : int(m_rows.size()) + 1;
    while (m_dividers.size() > wanted)
        delete m_dividers.takeLast();
    while (m_dividers.size() < wanted)
        m_dividers.append(makeDivider());

    m_keys.clear();
    int divider = 0;
    for (const QString &key : keys) {
        if (m_keys.contains(key))
            continue;
        m_keys.append(key);
        m_column->addWidget(m_dividers[divider++]);
        m_column->addWidget(m_rows.value(key));
    }
    if (!m_dividers.isEmpty())
        m_column->addWidget(m_dividers[divider]);
}

} // namespace velmora
