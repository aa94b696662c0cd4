#include "os2/display/qt/containerview.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace os2::display::qt {

// ---- Model --------------------------------------------------------------------------------

void ContainerModel::setColumns(std::vector<ContainerColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

namespace {

// The relative luminance of a colour as the contrast ratio of WCAG 2 takes it.
double luminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A little more than the 1.3 to 1 the shading must reach, so that rounding to 8-bit channels
// never takes it below.
constexpr double kShadeContrast = 1.35;

}  // namespace

QColor ContainerModel::groupShade() {
    const QPalette palette = QGuiApplication::palette();
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor alternate = palette.color(QPalette::Active, QPalette::AlternateBase);
    if (contrast(base, alternate) >= kShadeContrast) return alternate;
    // The plain rows' colour taken towards the text's, step by step, until the groups stand
    // apart at a glance: a neutral grey on white rows, which no selection colour is mistaken for.
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    QColor shade = base;
    for (int step = 1; step <= 50 && contrast(base, shade) < kShadeContrast; ++step) {
        const double t = step / 50.0;
        shade = QColor::fromRgbF(static_cast<float>(base.redF() + (text.redF() - base.redF()) * t),
                                 static_cast<float>(base.greenF() + (text.greenF() - base.greenF()) * t),
                                 static_cast<float>(base.blueF() + (text.blueF() - base.blueF()) * t));
    }
    return shade;
}

std::vector<bool> ContainerModel::shadingOf(const std::vector<ContainerRow>& rows) {
    std::vector<bool> shaded(rows.size(), false);
    bool grouped = std::any_of(rows.begin(), rows.end(), [](const ContainerRow& r) { return r.groupStart; });
    if (!grouped) return shaded;
    bool odd = true;  // the first group is plain
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].groupStart || i == 0) odd = !odd;
        shaded[i] = odd;
    }
    return shaded;
}

bool ContainerModel::setRows(std::vector<ContainerRow> rows) {
    bool sameRecords = rows.size() == rows_.size();
    for (std::size_t i = 0; sameRecords && i < rows.size(); ++i) sameRecords = rows[i].record == rows_[i].record;
    std::vector<bool> shaded = shadingOf(rows);
    if (!sameRecords) {
        beginResetModel();
        rows_ = std::move(rows);
        shaded_ = std::move(shaded);
        endResetModel();
        return true;
    }
    // The same records in the same order: tell the views which rows changed, so that
    // their current row, selection anchor and scroll position stay.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool changed = rows[i].cells != rows_[i].cells || shaded[i] != shaded_[i];
        rows_[i] = std::move(rows[i]);
        shaded_[i] = shaded[i];
        if (changed) {
            int r = static_cast<int>(i);
            emit dataChanged(index(r, 0), index(r, columnCount() - 1));
        }
    }
    return false;
}

int ContainerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ContainerModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ContainerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const ContainerRow& r = rows_[static_cast<std::size_t>(index.row())];
    auto column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return column < static_cast<std::size_t>(r.cells.size()) ? r.cells[index.column()] : QString();
    case Qt::TextAlignmentRole: return QVariant::fromValue(columns_[column].alignment | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (shaded_[static_cast<std::size_t>(index.row())]) return QBrush(groupShade());
        return {};
    default: return {};
    }
}

QVariant ContainerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].title;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// ---- View ---------------------------------------------------------------------------------

namespace {

// A pane of the list, selecting as the container's style has it.
class PaneView : public QTreeView {
public:
    using QTreeView::QTreeView;
    void setToggling(bool toggling) { toggling_ = toggling; }

protected:
    // Multiple selection: a click or the space bar toggles the row; shift extends from the row
    // clicked last, leaving the rows toggled before; the arrows and drags move the cursor only.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        if (!toggling_) return QTreeView::selectionCommand(index, event);
        const QItemSelectionModel::SelectionFlags rows = QItemSelectionModel::Rows;
        if (!event || !index.isValid()) return QItemSelectionModel::NoUpdate;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return QItemSelectionModel::NoUpdate;
            if (mouse->modifiers() & Qt::ShiftModifier) return QItemSelectionModel::SelectCurrent | rows;
            return QItemSelectionModel::Toggle | rows;
        }
        case QEvent::MouseMove:
            if (static_cast<const QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier)
                return QItemSelectionModel::SelectCurrent | rows;
            return QItemSelectionModel::NoUpdate;
        case QEvent::KeyPress: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) return QItemSelectionModel::Toggle | rows;
            if (key->modifiers() & Qt::ShiftModifier) return QItemSelectionModel::SelectCurrent | rows;
            return QItemSelectionModel::NoUpdate;
        }
        default: return QItemSelectionModel::NoUpdate;
        }
    }

private:
    bool toggling_ = false;
};

QTreeView* makePane(QWidget* parent, ContainerModel* model) {
    auto* view = new PaneView(parent);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);  // also keeps both panes' rows level
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideNone);
    view->header()->setDefaultAlignment(Qt::AlignCenter);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
    // Every column is at least as wide as its widest text on the whole page, so that no path,
    // size, date or time is ever cut; a pane's first column also takes what the others leave
    // of it. A path wider than its pane scrolls the pane sideways, and shows whole as a tool
    // tip.
    view->header()->setResizeContentsPrecision(-1);
    // Both panes keep a horizontal scroll bar so that their viewports have the same height
    // and their rows stay level when scrolled to the end.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No frame of their own: the panes' rows stay level, and the narrow right pane keeps
    // every pixel for its columns.
    view->setFrameShape(QFrame::NoFrame);
    view->setAlternatingRowColors(false);  // the rows' groups are shaded instead
    return view;
}

}  // namespace

ContainerView::ContainerView(QWidget* parent) : QWidget(parent) {
    model_ = new ContainerModel(this);
    selection_ = new QItemSelectionModel(model_, this);

    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);
    titleSeparator_ = new QFrame(this);
    titleSeparator_->setFrameShape(QFrame::HLine);
    titleSeparator_->setFrameShadow(QFrame::Sunken);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    left_ = makePane(splitter_, model_);
    right_ = makePane(splitter_, model_);
    left_->setSelectionModel(selection_);
    right_->setSelectionModel(selection_);
    // One vertical scroll bar moves both panes. It stands at the split, in the left pane, whose
    // names give up the room: the right pane's date and time then stand whole in the narrow
    // strip the split bar leaves them.
    right_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    left_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(left_->verticalScrollBar(), &QScrollBar::valueChanged, right_->verticalScrollBar(), &QScrollBar::setValue);
    connect(right_->verticalScrollBar(), &QScrollBar::valueChanged, left_->verticalScrollBar(), &QScrollBar::setValue);
    splitter_->addWidget(left_);
    splitter_->addWidget(right_);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        splitMovedByUser_ = true;
        fillPanes();
    });
    // The two panes are one list: the right pane's clicks and keys go to the left pane, so
    // that a shift-click extends from the same anchor wherever the person clicks.
    right_->setFocusProxy(left_);
    left_->installEventFilter(this);
    right_->viewport()->installEventFilter(this);
    left_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(title_);
    layout->addWidget(titleSeparator_);
    layout->addWidget(splitter_, 1);

    connect(selection_, &QItemSelectionModel::selectionChanged, this, &ContainerView::selectionChanged);
    setTitle({}, false, false);
}

void ContainerView::setTitle(const QString& title, bool shown, bool separator) {
    title_->setText(title);
    title_->setVisible(shown);
    titleSeparator_->setVisible(shown && separator);
}

void ContainerView::setSelectionStyle(SelectionStyle style) {
    const auto mode =
        style == SelectionStyle::single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection;
    for (QTreeView* view : {left_, right_}) {
        view->setSelectionMode(mode);
        static_cast<PaneView*>(view)->setToggling(style == SelectionStyle::multiple);
    }
}

void ContainerView::setColumns(std::vector<ContainerColumn> columns, int lastLeftColumn, int splitPosition) {
    model_->setColumns(std::move(columns));
    lastLeftColumn_ = lastLeftColumn;
    splitPosition_ = splitPosition;
    applyPanes();
}

void ContainerView::applyPanes() {
    int count = model_->columnCount();
    bool split = lastLeftColumn_ >= 0 && lastLeftColumn_ < count - 1;
    for (int c = 0; c < count; ++c) {
        left_->setColumnHidden(c, split && c > lastLeftColumn_);
        right_->setColumnHidden(c, !split || c <= lastLeftColumn_);
    }
    right_->setVisible(split);
    applySplit();
    sizeColumns();
}

void ContainerView::applySplit() {
    // The split bar stands splitPosition_ pixels from the left edge until the person drags it.
    if (!right_->isVisibleTo(this) || splitMovedByUser_ || splitter_->width() <= 0) return;
    int rest = splitter_->width() - splitter_->handleWidth() - splitPosition_;
    splitter_->setSizes({splitPosition_, std::max(rest, 1)});
}

void ContainerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout()->activate();  // the splitter's new width first
    applySplit();
    fillPanes();
}

void ContainerView::fillPanes() {
    // A pane's first column takes what its other columns leave of the pane, so that the
    // names stand in one plain table, as wide as the pane, rather than before an empty strip
    // or past its edge. Only the names may be shortened: the right pane's first column keeps
    // at least the width of its texts.
    for (QTreeView* view : {left_, right_}) {
        QHeaderView* header = view->header();
        int first = -1;
        int others = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (view->isColumnHidden(c)) continue;
            if (first < 0)
                first = c;
            else
                others += header->sectionSize(c);
        }
        if (first < 0) continue;
        int rest = view->viewport()->width() - others;
        int least = view == right_ ? rightFirstWidth_ : leftFirstWidth_;
        header->resizeSection(first, std::max({rest, least, header->sectionSizeHint(first)}));
    }
}

void ContainerView::sizeColumns() {
    rightFirstWidth_ = 0;
    leftFirstWidth_ = 0;
    for (QTreeView* view : {left_, right_}) {
        bool first = true;
        for (int c = 0; c < model_->columnCount(); ++c) {
            if (view->isColumnHidden(c)) continue;
            view->resizeColumnToContents(c);  // its title and every row's text
            if (first) (view == right_ ? rightFirstWidth_ : leftFirstWidth_) = view->header()->sectionSize(c);
            first = false;
        }
    }
    fillPanes();
}

bool ContainerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == left_ && event->type() == QEvent::KeyPress && deleteHandler_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            deleteHandler_();
            return true;
        }
    }
    if (event->type() == QEvent::Resize && (watched == left_->viewport() || watched == right_->viewport())) fillPanes();
    if (watched == right_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The same row in the left pane: the panes scroll together, so y is the same.
            QPointF at(1, mouse->position().y());
            QMouseEvent forwarded(mouse->type(), at, left_->viewport()->mapToGlobal(at), mouse->button(),
                                  mouse->buttons(), mouse->modifiers());
            QCoreApplication::sendEvent(left_->viewport(), &forwarded);
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ContainerView::setRows(std::vector<ContainerRow> rows) {
    applyingModel_ = true;
    // The row at the top of the list before, for a page filled again; an empty list on the way
    // (the rows removed before the same page comes back) keeps the one from before it.
    if (const int top = left_->indexAt(QPoint(1, 1)).row(); top >= 0) lastTopRow_ = top;
    const bool wasCursored = cursoredRow_ >= 0;
    bool otherRecords = model_->setRows(std::move(rows));
    // Make the view's selection the model's, row by row where they differ.
    QItemSelection select, deselect;
    int columns = model_->columnCount();
    for (int r = 0; r < model_->rowCount(); ++r) {
        bool wanted = model_->row(r).selected;
        if (selection_->isRowSelected(r) == wanted) continue;
        QItemSelection& target = wanted ? select : deselect;
        target.select(model_->index(r, 0), model_->index(r, columns - 1));
    }
    if (!deselect.isEmpty()) selection_->select(deselect, QItemSelectionModel::Deselect);
    if (!select.isEmpty()) selection_->select(select, QItemSelectionModel::Select);
    applyingModel_ = false;
    int cursored = -1;
    for (int r = 0; r < model_->rowCount() && cursored < 0; ++r)
        if (model_->row(r).cursored) cursored = r;
    const int cursoredBefore = cursoredRow_;
    cursoredRow_ = cursored;
    if (!otherRecords) {
        // The program put the cursor on a row of the list shown: it comes into view.
        if (cursored >= 0 && (!wasCursored || cursored != cursoredBefore)) {
            const QModelIndex cursor = model_->index(cursored, 0);
            left_->scrollTo(cursor, QAbstractItemView::EnsureVisible);
            selection_->setCurrentIndex(cursor, QItemSelectionModel::NoUpdate);
        }
        return;
    }
    if (model_->rowCount() == 0) return;  // what comes next tells where the list stands
    sizeColumns();                        // the columns fit what the list now shows
    if (cursored < 0) {
        // The rows were all removed and others came: the list starts again at its top.
        left_->scrollToTop();
        right_->scrollToTop();
        left_->horizontalScrollBar()->setValue(0);
        right_->horizontalScrollBar()->setValue(0);
        return;
    }
    // The same page again, less some rows: the rows above the cursor stand where they stood,
    // and the cursor's row is brought into view (it is already, unless rows above it went).
    left_->scrollTo(model_->index(std::min(lastTopRow_, model_->rowCount() - 1), 0), QAbstractItemView::PositionAtTop);
    const QModelIndex cursor = model_->index(cursored, 0);
    left_->scrollTo(cursor, QAbstractItemView::EnsureVisible);
    selection_->setCurrentIndex(cursor, QItemSelectionModel::NoUpdate);
}

void ContainerView::onSelectionChanged(std::function<void(std::uintptr_t, bool)> handler) {
    selectionHandler_ = std::move(handler);
}

void ContainerView::onDeletePressed(std::function<void()> handler) { deleteHandler_ = std::move(handler); }

void ContainerView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (applyingModel_ || !selectionHandler_) return;
    auto rowsOf = [](const QItemSelection& s) {
        std::set<int> rows;
        for (const QItemSelectionRange& range : s)
            for (int r = range.top(); r <= range.bottom(); ++r) rows.insert(r);
        return rows;
    };
    for (int r : rowsOf(deselected))
        if (!selection_->isRowSelected(r)) selectionHandler_(model_->row(r).record, false);
    for (int r : rowsOf(selected)) selectionHandler_(model_->row(r).record, true);
}

}  // namespace os2::display::qt
