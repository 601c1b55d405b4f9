// The mirror: a plain text box whose cost stays flat as its text grows, so
// that a long session never slows the window down. Its paragraphs are held as
// blocks of a few rows each (see TMemo in Forms.h); everything here keeps those
// cuts out of the user's sight.
#include "Forms.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace {
// A block's state says how it meets its neighbours: whether a cut (no line
// break) lies before it and after it. Both sides are kept so that the blocks
// that Qt makes when the user splits or joins paragraphs can be told apart
// from ours: a block Qt makes fresh carries -1.
constexpr int kFresh = -1;
constexpr int kCutBefore = 1;
constexpr int kCutAfter = 2;

bool CutBefore(const QTextBlock &block) {
    return block.userState() != kFresh && (block.userState() & kCutBefore);
}

void SetCuts(QTextBlock block, bool before, bool after) {
    block.setUserState((before ? kCutBefore : 0) | (after ? kCutAfter : 0));
}

// A paragraph longer than this, in one block, is cut up after an edit.
constexpr int kLongBlock = 2048;

// Where each row after the first begins when `text` is laid out as one
// paragraph `width` wide. Qt takes, for each row of a word longer than a row,
// time in proportion to the rest of the word, so the text is laid out a
// window at a time; how a row ends depends only on the rows that follow it
// within the window, so every row but the last two of a window is final.
// `stop`, asked at each row start, can end the walk there.
std::vector<int> RowStarts(const QString &text, const QFont &font, const QTextOption &option,
                           qreal width, const std::function<bool(int)> &stop) {
    std::vector<int> starts;
    if (width <= 0 || text.isEmpty())
        return starts;
    int begin = 0;
    int window = 512;
    std::vector<int> lines;
    for (;;) {
        const int end = int(std::min<qsizetype>(text.size(), qsizetype(begin) + window));
        const bool last = end == text.size();
        QTextLayout layout(text.mid(begin, end - begin), font);
        layout.setTextOption(option);
        layout.beginLayout();
        lines.clear();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.push_back(begin + line.textStart());
        }
        layout.endLayout();
        if (!last && lines.size() < 3) {
            window *= 2;
            continue;
        }
        const size_t keep = last ? lines.size() : lines.size() - 2;
        const size_t upTo = last ? keep : keep + 1;
        for (size_t i = 1; i < upTo; ++i) {
            starts.push_back(lines[i]);
            if (stop && stop(lines[i]))
                return starts;
        }
        if (last)
            return starts;
        begin = lines[keep];
    }
}

// A paragraph's text from one of its blocks on, and where its blocks meet
// (offsets into the text, ascending).
struct Paragraph {
    QString text;
    std::vector<int> cuts;
};

Paragraph ParagraphFrom(const QTextBlock &first) {
    Paragraph paragraph{first.text(), {}};
    for (QTextBlock block = first.next(); block.isValid() && CutBefore(block);
         block = block.next()) {
        paragraph.cuts.push_back(int(paragraph.text.size()));
        paragraph.text += block.text();
    }
    return paragraph;
}

// The cuts a paragraph should have: a row start every kChunkRows rows, up to
// the first old cut past the change where the rows agree again (`limit`);
// the old cuts past it stay as they are.
struct WantedCuts {
    std::vector<int> at;
    int limit = std::numeric_limits<int>::max();
};

WantedCuts CutsWanted(const Paragraph &paragraph, int start, int changedUpTo, const QFont &font,
                      const QTextOption &option, qreal width) {
    WantedCuts wanted;
    int rows = 0;
    const std::vector<int> &old = paragraph.cuts;
    RowStarts(paragraph.text, font, option, width, [&](int rowStart) {
        ++rows;
        if (start + rowStart > changedUpTo &&
            std::binary_search(old.begin(), old.end(), rowStart)) {
            wanted.limit = rowStart;
            wanted.at.push_back(rowStart);
            return true;
        }
        if (rows % TMemo::kChunkRows == 0)
            wanted.at.push_back(rowStart);
        return false;
    });
    return wanted;
}

// Joins the blocks at old cuts that are no longer wanted and splits them at
// new ones, from the end backwards so that the positions before stay as they
// are; gives the number of cuts after.
int MoveCuts(QTextCursor &edit, int start, const std::vector<int> &old, const WantedCuts &wanted) {
    std::vector<int> offsets;
    for (int cut : old)
        if (cut <= wanted.limit)
            offsets.push_back(cut);
    offsets.insert(offsets.end(), wanted.at.begin(), wanted.at.end());
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    int cuts = int(old.size());
    for (auto at = offsets.rbegin(); at != offsets.rend(); ++at) {
        const bool had = std::binary_search(old.begin(), old.end(), *at);
        const bool want = std::binary_search(wanted.at.begin(), wanted.at.end(), *at);
        const int before = int(std::lower_bound(old.begin(), old.end(), *at) - old.begin());
        edit.setPosition(start + *at + before);
        if (had && !want) {
            edit.deleteChar();
            --cuts;
        } else if (!had && want) {
            edit.insertBlock();
            ++cuts;
        }
    }
    return cuts;
}
} // namespace

TMemo::TMemo(TForm *owner) : QPlainTextEdit(owner->ClientArea()) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChange, this, &TMemo::Changed);
    owner->Register(this);
}

void TMemo::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

void TMemo::SetFont(const TFontSpec &spec) {
    setFont(MakeFont(spec));
    RecutAll();
}

qreal TMemo::RowWidth() const {
    // As Qt's plain text layout has it: the viewport's width less the margins.
    // Before the box has its size there are no rows to cut yet.
    const int width = sized ? viewport()->width() : 0;
    return width > 0 ? width - 2 * document()->documentMargin() : -1;
}

QString TMemo::Text() const {
    return TextBetween(0, document()->characterCount() - 1);
}

QString TMemo::TextBetween(int from, int to) const {
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !CutBefore(block))
            text += QLatin1Char('\n');
        const int begin = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        text += QStringView(block.text()).mid(begin, std::max(end - begin, 0));
    }
    return text;
}

void TMemo::SetText(const QString &value) {
    const QScopedValueRollback<bool> ownEdit(cutting, true);
    document()->setUndoRedoEnabled(false);
    QTextCursor edit(document());
    edit.beginEditBlock();
    edit.select(QTextCursor::Document);
    edit.removeSelectedText();
    SetCuts(document()->firstBlock(), false, false);
    AppendText(value);
    edit.endEditBlock();
    document()->setUndoRedoEnabled(true);
}

void TMemo::AppendText(const QString &more) {
    if (more.isEmpty())
        return;
    const QScopedValueRollback<bool> ownEdit(cutting, true);
    // Like a new text, an appended one starts a fresh undo history.
    document()->setUndoRedoEnabled(false);
    QTextCursor edit(document());
    edit.beginEditBlock();
    edit.movePosition(QTextCursor::End);
    const QTextBlock last = edit.block();
    const bool lastCutBefore = CutBefore(last);
    const int lastNumber = last.blockNumber();
    // The cursors at the end move along, as with any text added there.
    edit.insertText(more);
    // The line breaks in the new text begin paragraphs of their own.
    for (QTextBlock block = document()->findBlockByNumber(lastNumber); block.isValid();
         block = block.next())
        SetCuts(block, block.blockNumber() == lastNumber && lastCutBefore, false);
    RecutFrom(edit, document()->findBlockByNumber(lastNumber), document()->characterCount());
    edit.endEditBlock();
    document()->setUndoRedoEnabled(true);
}

void TMemo::RecutFrom(QTextCursor &edit, QTextBlock block, int to) {
    while (block.isValid() && block.position() <= to) {
        const int number = block.blockNumber();
        Recut(edit, block, to);
        // Past the paragraph's blocks to the next paragraph.
        block = document()->findBlockByNumber(number + 1);
        while (block.isValid() && CutBefore(block))
            block = block.next();
    }
}

void TMemo::Recut(QTextCursor &edit, QTextBlock first, int changedUpTo) {
    const int start = first.position();
    const bool firstCutBefore = CutBefore(first);
    const Paragraph paragraph = ParagraphFrom(first);
    const WantedCuts wanted = CutsWanted(paragraph, start, changedUpTo, document()->defaultFont(),
                                         document()->defaultTextOption(), RowWidth());
    cutWidth = RowWidth();
    const int cuts = MoveCuts(edit, start, paragraph.cuts, wanted);
    QTextBlock block = document()->findBlock(start);
    for (int i = 0; i <= cuts; ++i, block = block.next())
        SetCuts(block, i == 0 ? firstCutBefore : true, i < cuts);
}

void TMemo::RecutAll() {
    const QScopedValueRollback<bool> ownEdit(cutting, true);
    QTextCursor edit(document());
    edit.beginEditBlock();
    RecutFrom(edit, document()->firstBlock(), document()->characterCount());
    edit.endEditBlock();
}

void TMemo::Changed(int position, int removed, int added) {
    if (cutting)
        return;
    const bool scheduled = pendingFrom >= 0;
    const int to = position + std::max(removed, added);
    pendingFrom = scheduled ? std::min(pendingFrom, position) : position;
    pendingTo = scheduled ? std::max(pendingTo, to) : to;
    if (!scheduled)
        QTimer::singleShot(0, this, [this] { Settle(); });
}

void TMemo::Settle() {
    const int from = pendingFrom;
    const int to = pendingTo;
    pendingFrom = pendingTo = -1;
    if (from < 0)
        return;
    const QScopedValueRollback<bool> ownEdit(cutting, true);
    QTextCursor edit(document());
    edit.joinPreviousEditBlock();
    Settle(edit, from, to);
    edit.endEditBlock();
}

void TMemo::Settle(QTextCursor &edit, int from, int to) {
    to = std::min(to, document()->characterCount() - 1);
    // Where the user split a block, the new one is a paragraph of its own;
    // where the user joined two, the joined block took the later one's state,
    // which its neighbour before still contradicts.
    QTextBlock first = document()->findBlock(from);
    if (first.blockNumber() > 0)
        first = first.previous();
    const int lastNumber = document()->findBlock(to).blockNumber() + 1;
    // Each meeting is judged on the states as the edit left them, then set.
    std::vector<bool> meetings;
    for (QTextBlock block = first; block.isValid() && block.blockNumber() < lastNumber;
         block = block.next()) {
        const QTextBlock next = block.next();
        if (!next.isValid())
            break;
        if (next.userState() == kFresh)
            meetings.push_back(false);
        else if (block.userState() == kFresh)
            meetings.push_back(CutBefore(next));
        else
            meetings.push_back((block.userState() & kCutAfter) != 0);
    }
    bool cuts = false;
    QTextBlock block = first;
    bool before = CutBefore(first);
    for (const bool cut : meetings) {
        SetCuts(block, before, cut);
        block = block.next();
        before = cut;
        cuts = cuts || cut;
    }
    if (!meetings.empty())
        SetCuts(block, before, block.userState() != kFresh && (block.userState() & kCutAfter));
    if (document()->lastBlock().userState() == kFresh)
        SetCuts(document()->lastBlock(), false, false);
    // Only a paragraph held as several blocks, or one grown long, is cut anew;
    // from the block before the change, whose last row may now take more.
    QTextBlock begin = document()->findBlock(from);
    if (CutBefore(begin))
        begin = begin.previous();
    const bool several = cuts || CutBefore(begin.next());
    if (!several && begin.length() <= kLongBlock && begin.blockNumber() + 1 >= lastNumber)
        return;
    RecutFrom(edit, begin, to);
}

void TMemo::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    sized = true;
    // Rows are cut for one width: at another, cut anew.
    if (RowWidth() != cutWidth)
        RecutAll();
}

void TMemo::paintEvent(QPaintEvent *event) {
    QPlainTextEdit::paintEvent(event);
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return;
    // A selected cut would show as a selected line break, a space wide at the
    // end of its row; at a row's end without a break there is nothing.
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    const QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > viewport()->height())
            break;
        const int end = block.position() + block.length() - 1;
        if (!CutBefore(block.next()) || end < cursor.selectionStart() ||
            end >= cursor.selectionEnd() || block.layout()->lineCount() == 0)
            continue;
        const QTextLine last = block.layout()->lineAt(block.layout()->lineCount() - 1);
        const qreal x = last.cursorToX(last.textStart() + last.textLength());
        painter.fillRect(
            QRectF(box.left() + x, box.top() + last.y(), viewport()->width(), last.height()),
            palette().brush(QPalette::Base));
    }
}

void TMemo::keyPressEvent(QKeyEvent *event) {
    // A cut is no character: the keys that step over or delete one character
    // step over the cut as well.
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const bool atStart = cursor.positionInBlock() == 0 && CutBefore(block);
    const bool atEnd = cursor.atBlockEnd() && CutBefore(block.next());
    const bool plain = (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    const auto mode = (event->modifiers() & Qt::ShiftModifier) ? QTextCursor::KeepAnchor
                                                               : QTextCursor::MoveAnchor;
    if (plain && !cursor.hasSelection()) {
        if ((event->key() == Qt::Key_Backspace && atStart) ||
            (event->key() == Qt::Key_Left && atStart)) {
            cursor.movePosition(QTextCursor::PreviousCharacter, mode);
            setTextCursor(cursor);
        } else if ((event->key() == Qt::Key_Delete && atEnd) ||
                   (event->key() == Qt::Key_Right && atEnd)) {
            cursor.movePosition(QTextCursor::NextCharacter, mode);
            setTextCursor(cursor);
        }
    } else if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) &&
               (event->modifiers() & Qt::ShiftModifier)) {
        if ((event->key() == Qt::Key_Left && atStart) || (event->key() == Qt::Key_Right && atEnd)) {
            cursor.movePosition(event->key() == Qt::Key_Left ? QTextCursor::PreviousCharacter
                                                             : QTextCursor::NextCharacter,
                                QTextCursor::KeepAnchor);
            setTextCursor(cursor);
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData *TMemo::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void TMemo::insertFromMimeData(const QMimeData *source) {
    if (!source || !source->hasText())
        return;
    // Cut into rows before Qt lays it out, so that a long paste costs no more
    // than a long send.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    const int from = cursor.selectionStart();
    cursor.insertText(source->text());
    {
        // The paste itself was the user's edit; the cuts that follow are ours.
        const QScopedValueRollback<bool> ownEdit(cutting, true);
        QTextCursor edit(document());
        Settle(edit, from, cursor.position());
        cursor.endEditBlock();
    }
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TMemo::SetColor(TColor value) {
    color = value;
    QPalette shades = palette();
    const QColor shade = ColorToQColor(value);
    // A fixed colour keeps the text it was designed with, the classic desktop's
    // black window text, whatever the desktop's palette: a dark theme's white
    // text would hardly show on lime. A system colour keeps the system's text.
    const bool fixed = (value & 0xFF000000u) == 0;
    const QColor text = fixed ? QColor(Qt::black) : QApplication::palette().color(QPalette::Text);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        shades.setColor(group, QPalette::Base, shade);
        shades.setColor(group, QPalette::Text, text);
    }
    setPalette(shades);
    // The colour is what the box says, so no application style sheet (a dark
    // theme's "QWidget { background-color: ... }") may paint over it: a sheet
    // of the box's own wins over the application's. Its selector keeps it off
    // the box's children, its context menu among them.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }")
                      .arg(shade.name(), text.name()));
}
