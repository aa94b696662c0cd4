// The multi-line entry field: a plain text editor that shows the layer's MLE and reports what
// the user does to it, without changing the text on its own.
//
// The layer's MLE is the truth. Typing is not applied here: the typed text goes to the layer
// as input and comes back as a text change. Caret moves (mouse, arrow keys) are applied here
// at once and reported, so the program sees each one in order before a later click.
#pragma once

#include <QPlainTextEdit>

#include <functional>
#include <string>

namespace os2::display::qt {

class MleView : public QPlainTextEdit {
public:
    explicit MleView(QWidget* parent = nullptr);

    // Shows the text (bytes, a line feed ends a line). Appends only the new tail when the
    // text grew at its end, so that a log pane fed line by line stays cheap.
    void setModelText(const std::string& bytes);
    // Anchor and caret as byte offsets into the text; the caret is scrolled into view.
    void setModelSelection(long anchor, long caret);
    void setModelReadOnly(bool readOnly);
    void setModelWrap(bool wrap);
    void setModelColors(const QColor& text, const QColor& background);
    void setFirstLine(long firstCharOffset);
    const std::string& modelText() const { return text_; }

    void onCaretMoved(std::function<void(long anchor, long caret)> handler);
    void onTyped(std::function<void(const std::string& bytes)> handler);
    // Backspace (backwards) or Delete: the selection, or the character before or after the caret.
    void onErase(std::function<void(bool backwards)> handler);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void cursorMoved();

    std::string text_;
    bool readOnly_ = false;
    bool applyingModel_ = false;
    std::function<void(long, long)> caretHandler_;
    std::function<void(const std::string&)> typedHandler_;
    std::function<void(bool)> eraseHandler_;
};

}  // namespace os2::display::qt
