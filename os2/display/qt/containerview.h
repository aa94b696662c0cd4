// The container control in details view: a title over a table of rows, split into two panes.
//
// One model holds the rows as the text they show; two tree views share it and one selection
// model, the left pane showing the columns up to the split, the right pane the rest, scrolled
// together. The rows carry the layer's record handle, so a selection made here goes back to
// the right record whatever the row shows.
//
// Selection follows the container's style: in a multiple-selection container a click or the
// space bar toggles one row and leaves the others, the arrows move the cursor alone, and a
// shift-click or shift-arrow extends from the last row clicked; an extended-selection
// container selects as desktop lists do (a plain click replaces the selection).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QFrame;
class QItemSelection;
class QItemSelectionModel;
class QLabel;
class QSplitter;
class QTreeView;

namespace os2::display::qt {

struct ContainerColumn {
    QString title;
    Qt::Alignment alignment = Qt::AlignLeft;
};

struct ContainerRow {
    std::uintptr_t record = 0;  // the layer's handle for the record
    QStringList cells;          // one text per column
    bool selected = false;
    bool groupStart = false;  // the row begins a group; alternate groups are shaded
    bool cursored = false;    // the row carries the cursor, which the view keeps in view
};

enum class SelectionStyle { single, extended, multiple };

class ContainerModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(std::vector<ContainerColumn> columns);
    // Returns true when the rows are other records than before (the views were reset).
    bool setRows(std::vector<ContainerRow> rows);
    const ContainerRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // True for the rows of every second group, when the rows come in groups at all.
    bool isShaded(int index) const { return shaded_[static_cast<std::size_t>(index)]; }
    // The background of the shaded rows: set apart from the plain rows (the palette's base)
    // by a contrast ratio of at least 1.3 to 1.
    static QColor groupShade();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static std::vector<bool> shadingOf(const std::vector<ContainerRow>& rows);

    std::vector<ContainerColumn> columns_;
    std::vector<ContainerRow> rows_;
    std::vector<bool> shaded_;
};

class ContainerView : public QWidget {
public:
    explicit ContainerView(QWidget* parent = nullptr);

    void setTitle(const QString& title, bool shown, bool separator);
    void setSelectionStyle(SelectionStyle style);
    // Columns 0 to lastLeftColumn stand in the left pane; the split bar starts splitPosition
    // pixels from the left edge. lastLeftColumn < 0 means one pane.
    void setColumns(std::vector<ContainerColumn> columns, int lastLeftColumn, int splitPosition);
    // Replaces every row, taking the selection from the rows. The same records again keep
    // the user's scroll position; other records start at the top (a new page), unless a row
    // carries the cursor (the page filled again after a Delete): then the list stays where it
    // was and brings that row into view.
    void setRows(std::vector<ContainerRow> rows);

    // Told of every record whose selection the user changed, in row order.
    void onSelectionChanged(std::function<void(std::uintptr_t record, bool selected)> handler);
    // Told of the Delete key pressed in the list.
    void onDeletePressed(std::function<void()> handler);

    ContainerModel* model() const { return model_; }
    QTreeView* leftView() const { return left_; }
    QTreeView* rightView() const { return right_; }
    QSplitter* splitter() const { return splitter_; }
    QLabel* titleLabel() const { return title_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyPanes();
    void applySplit();
    void fillPanes();
    void sizeColumns();
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    ContainerModel* model_;
    QItemSelectionModel* selection_;
    QLabel* title_;
    QFrame* titleSeparator_;
    QSplitter* splitter_;
    QTreeView* left_;
    QTreeView* right_;
    int lastLeftColumn_ = -1;
    int splitPosition_ = 0;
    int rightFirstWidth_ = 0;  // the widest text of the right pane's first column
    int leftFirstWidth_ = 0;   // the widest path: the names are never cut
    int lastTopRow_ = 0;       // the row at the top of the list when it last had rows
    int cursoredRow_ = -1;     // the row carrying the cursor, -1 for none
    bool splitMovedByUser_ = false;
    bool applyingModel_ = false;  // selection changes made from the model are not reported back
    std::function<void(std::uintptr_t, bool)> selectionHandler_;
    std::function<void()> deleteHandler_;
};

}  // namespace os2::display::qt
