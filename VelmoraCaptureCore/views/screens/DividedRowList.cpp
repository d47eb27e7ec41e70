/*
 * Builds a column of keyed rows with dividers between them. Each row sits in a holder widget with
 * a divider above it, and the holders live in an inner layout run by KeyedRows. One more divider
 * under that layout closes the list. The real row is stored on its holder as a dynamic property,
 * so lookups and updates reach the row and not the holder.
 */
#include "VelmoraCaptureCore/views/screens/DividedRowList.h"

#include "VelmoraCaptureCore/views/kit/Divider.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The dynamic property under which a holder keeps a pointer to its row.
constexpr char rowProperty[] = "dividedRow";

QVBoxLayout *stack(QWidget *owner)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QWidget *divider(int inset)
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("divider"));
    auto *line = new QHBoxLayout(holder);
    // The inset applies on both sides, so the divider is narrower than the row by twice the inset.
    line->setContentsMargins(inset, 0, inset, 0);
    line->addWidget(new Divider);
    return holder;
}

QWidget *rowIn(QWidget *holder)
{
    // An unknown key gives a null holder, and so a null row.
    return holder ? holder->property(rowProperty).value<QWidget *>() : nullptr;
}

} // namespace

DividedRowList::DividedRowList(int inset, QWidget *parent)
    : QWidget(parent)
    , m_inset(inset)
    , m_holder(new QWidget)
    // The kit's keyed rows own this layout alone; the last divider stands below it.
    , m_rows(stack(m_holder))
    , m_last(divider(inset))
{
    auto *column = stack(this);
    column->addWidget(m_holder);
    column->addWidget(m_last);
    // The trailing divider stays hidden until setKeys gets at least one key.
    m_last->hide();
}

void DividedRowList::setKeys(const QStringList &keys, const Make &make, const Update &update)
{
    m_rows.show<QWidget>(
        keys,
        [&](const QString &key) -> QWidget * {
            auto *holder = new QWidget;
            auto *layout = stack(holder);
            layout->addWidget(divider(m_inset));
            // The index is looked up in the new keys each time, so make and update see the key's
            // current position; in {a, b, c}, b is 1.
            QWidget *row = make(int(keys.indexOf(key)));
            layout->addWidget(row);
            holder->setProperty(rowProperty, QVariant::fromValue(row));
            return holder;
        },
        [&](QWidget *holder, const QString &key) { update(rowIn(holder), int(keys.indexOf(key))); });
    // An empty list shows no divider at all.
    m_last->setVisible(!keys.isEmpty());
}

QWidget *DividedRowList::row(const QString &key) const
{
    return rowIn(m_rows.row(key));
}

int DividedRowList::dividerCount() const
{
    // One divider above each row plus the trailing one: three keys give 4, and no keys give 0.
    return m_rows.keys().isEmpty() ? 0 : int(m_rows.keys().size()) + 1;
}

} // namespace velmora
