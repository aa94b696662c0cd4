#include "os2/display/qt/mleview.h"

#include "os2/display/qt/textformat.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

namespace os2::display::qt {

MleView::MleView(QWidget* parent) : QPlainTextEdit(parent) {
    // Qt never edits the text itself (no cut, undo, drag-move or context-menu edits behind
    // the layer's back): it only shows it, moves the caret and selects. What the person
    // types goes to the layer.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &MleView::cursorMoved);
    connect(this, &QPlainTextEdit::selectionChanged, this, &MleView::cursorMoved);
}

void MleView::setModelText(const std::string& bytes) {
    if (bytes == text_) return;
    applyingModel_ = true;
    bool grewAtEnd = !text_.empty() && bytes.size() > text_.size() && bytes.compare(0, text_.size(), text_) == 0;
    // A tail that starts inside a multi-byte character is shown whole again.
    if (grewAtEnd && (static_cast<unsigned char>(bytes[text_.size()]) & 0xC0) == 0x80) grewAtEnd = false;
    if (grewAtEnd) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(displayText(std::string_view(bytes).substr(text_.size())));
    } else {
        setPlainText(displayText(bytes));
    }
    text_ = bytes;
    applyingModel_ = false;
}

void MleView::setModelSelection(long anchor, long caret) {
    applyingModel_ = true;
    QTextCursor cursor(document());
    cursor.setPosition(positionOfByteOffset(text_, anchor));
    cursor.setPosition(positionOfByteOffset(text_, caret), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    // A caret at the very end (a log just appended to) shows the bottom of the text whole.
    if (cursor.atEnd()) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    applyingModel_ = false;
}

void MleView::setModelReadOnly(bool readOnly) { readOnly_ = readOnly; }

void MleView::setModelWrap(bool wrap) { setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap); }

void MleView::setModelColors(const QColor& text, const QColor& background) {
    // An invalid colour (the layer's default) leaves the desktop's own.
    QPalette p = palette();
    const QPalette desktop = QApplication::palette(this);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, text.isValid() ? text : desktop.color(group, QPalette::Text));
        p.setColor(group, QPalette::Base, background.isValid() ? background : desktop.color(group, QPalette::Base));
    }
    setPalette(p);
}

void MleView::setFirstLine(long firstCharOffset) {
    QTextBlock block = document()->findBlock(positionOfByteOffset(text_, firstCharOffset));
    verticalScrollBar()->setValue(block.isValid() ? block.blockNumber() : 0);
}

void MleView::onCaretMoved(std::function<void(long, long)> handler) { caretHandler_ = std::move(handler); }
void MleView::onTyped(std::function<void(const std::string&)> handler) { typedHandler_ = std::move(handler); }
void MleView::onErase(std::function<void(bool backwards)> handler) { eraseHandler_ = std::move(handler); }

void MleView::cursorMoved() {
    if (applyingModel_ || !caretHandler_) return;
    QTextCursor c = textCursor();
    caretHandler_(byteOffsetOfPosition(text_, c.anchor()), byteOffsetOfPosition(text_, c.position()));
}

void MleView::keyPressEvent(QKeyEvent* event) {
    // Moving, selecting and copying work here; anything that would change the text is input
    // for the layer (refused there when the field is read-only).
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        if (const QMimeData* clip = QGuiApplication::clipboard()->mimeData()) insertFromMimeData(clip);
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        event->accept();
        if (!readOnly_ && eraseHandler_) eraseHandler_(event->key() == Qt::Key_Backspace);
        return;
    }
    std::string typed;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: typed = "\n"; break;
    default: {
        QString text = event->text();
        bool printable =
            !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (printable) typed = text.toStdString();
    }
    }
    if (typed.empty()) {
        QPlainTextEdit::keyPressEvent(event);  // moves, selections, copy, Tab to the next field
        return;
    }
    event->accept();
    if (!readOnly_ && typedHandler_) typedHandler_(typed);
}

void MleView::inputMethodEvent(QInputMethodEvent* event) {
    if (!readOnly_ && typedHandler_ && !event->commitString().isEmpty())
        typedHandler_(event->commitString().toStdString());
    event->accept();
}

void MleView::insertFromMimeData(const QMimeData* source) {
    if (!readOnly_ && typedHandler_ && source->hasText()) typedHandler_(source->text().toStdString());
}

}  // namespace os2::display::qt
