#include "shell/ConsoleTask.h"

#include "shell/WidgetSinks.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QSet>
#include <QTreeWidget>

namespace quorvex {

// Hands every line a list gets to `print`, as it gets it.
void echoList(QListWidget *list, std::function<void(const QByteArray &)> print) {
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list,
                     [list, print](const QModelIndex &, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             if (QListWidgetItem *item = list->item(r))
                                 print(item->text().toLocal8Bit());
                     });
}

// A row's icon is set just after the row is added, so the rows are looked at when their data changes.
void echoEventErrors(QTreeWidget *tree, std::function<void(const QByteArray &)> print) {
    auto printed = std::make_shared<QSet<QTreeWidgetItem *>>();
    QObject::connect(tree->model(), &QAbstractItemModel::dataChanged, tree,
                     [tree, printed, print](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                         if (topLeft.parent().isValid())
                             return;
                         for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
                             QTreeWidgetItem *item = tree->topLevelItem(r);
                             if (!item || printed->contains(item) || item->data(0, kImageIndexRole).toInt() != IconError)
                                 continue;
                             printed->insert(item);
                             print("error: " + item->text(1).toLocal8Bit());
                         }
                     });
}

} // namespace quorvex
