// The mirror's cost against the text it holds: a send touches only the last
// rows, a word of a megabyte is cut into blocks of whole rows, and the rows a
// user sees are the ones Qt lays out for the whole text in one piece.
#include "support/Rig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <ctime>

namespace {
// The rows on screen: every line of every block, laid out if it was not yet.
QStringList rows(QPlainTextEdit *box) {
    QStringList all;
    QTextDocument *document = box->document();
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        // A plain text document lays out its blocks lazily. Asking for the rectangle forces the
        // layout; without it, a block that was not yet shown could report no lines.
        document->documentLayout()->blockBoundingRect(block);
        QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            all << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    return all;
}

// A box like the mirror that holds its text as Qt does, in one block per
// paragraph: what the mirror must look like.
struct Reference {
    // The box shares the mirror's parent, geometry, font, wrapping, palette and style sheet, so
    // that a difference in rows or pixels can come only from how the text is held. Create it once
    // the mirror has its final size, as later changes are not followed.
    explicit Reference(TMemo *memo) : box(memo->parentWidget()) {
        box.setGeometry(memo->geometry());
        box.setFont(memo->font());
        box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box.setPalette(memo->palette());
        box.setStyleSheet(memo->styleSheet());
        // The reference must not take the focus from the mirror, which would change how the
        // mirror's cursor and selection are drawn.
        box.setFocusPolicy(Qt::NoFocus);
        // A child added to a window that is already visible stays hidden until it is shown itself.
        box.show();
    }
    void Append(const QString &more) {
        // A separate cursor does the insertion, so the end of the document is found afresh and the
        // box's own selection plays no part.
        QTextCursor end(box.document());
        end.movePosition(QTextCursor::End);
        end.insertText(more);
    }
    QPlainTextEdit box;
};

QString repeated(const QString &piece, int times) {
    QString all;
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
}

// Counts the rows of one block, forcing its layout first as rows() does, so a huge document need
// not be laid out as a whole.
int rowsOf(const QTextBlock &block) {
    block.document()->documentLayout()->blockBoundingRect(block);
    return block.layout()->lineCount();
}
} // namespace

class CostTest : public QObject {
    Q_OBJECT
private slots:
    void theTextBoxLooksAsQtsOwn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor"); // -1: all selected
        QTest::addColumn<bool>("focused");
        // 40 times 14 characters make 560, meant to be longer than the box is wide so that the
        // cursor's place decides the scrolling.
        const QString line = repeated(QStringLiteral("ahoj displeji "), 40);
        QTest::newRow("empty") << QString() << 0 << true;
        QTest::newRow("inside a word") << QStringLiteral("Ahoj") << 2 << true;
        QTest::newRow("at the end") << QStringLiteral("žluťoučký kůň") << 13 << true;
        QTest::newRow("scrolled to the end") << line << int(line.size()) << true;
        QTest::newRow("back at the start") << line << 0 << true;
        QTest::newRow("all selected") << line << -1 << true;
        QTest::newRow("not focused") << QStringLiteral("Ahoj") << 2 << false;
    }
    void theTextBoxLooksAsQtsOwn() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(bool, focused);
        Rig rig;
        TForm1 *form = rig.Start();
        QLineEdit reference(form->ClientArea());
        // The same size and parent, 100 pixels lower: the two boxes can be compared pixel by
        // pixel.
        reference.setGeometry(form->Edit1->geometry().translated(0, 100));
        reference.setMaxLength(form->Edit1->maxLength());
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        const auto shown = [&](QLineEdit *box) {
            // The text goes in before the cursor is set, because setText moves the cursor to the
            // end.
            box->setText(text);
            if (cursor < 0)
                box->selectAll();
            else
                box->setCursorPosition(cursor);
            if (focused)
                box->setFocus();
            else
                form->Button1->setFocus();
            // Focus and paint events that are still waiting run before the picture is taken.
            QCoreApplication::processEvents();
            return box->grab().toImage();
        };
        // Each just focused, so that both show the cursor.
        const QImage ours = shown(form->Edit1);
        const QImage qts = shown(&reference);
        QCOMPARE(ours, qts);
    }

    void aBlinkCostsTheSameHoweverLongTheLine() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        const int flash = QApplication::cursorFlashTime();
        // The flash time covers one cycle of on and off, so 20 ms gives two repaints in that time
        // and about fifty in the 500 ms measured below.
        QApplication::setCursorFlashTime(20);
        // CPU time of this thread over some fifty blinks.
        const auto blinks = [form](int length) {
            form->Edit1->SetText(QString(length, QChar(u'x')));
            form->Edit1->setFocus();
            // The first layout and painting of the new text happen in this pause, outside the
            // measured time.
            QTest::qWait(100);
            timespec begin{}, end{};
            // The thread's CPU clock stands still while the event loop sleeps, so the waiting
            // itself does not count.
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
            QTest::qWait(500);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            // The nanosecond part may be negative: from 1.9 s to 2.1 s it is 1 - 0.8 = 0.2 s.
            return double(end.tv_sec - begin.tv_sec) + double(end.tv_nsec - begin.tv_nsec) / 1e9;
        };
        const double shortLine = blinks(1024);
        // This line is 256 times as long as the first, yet it may cost at most four times as much,
        // plus 10 ms for noise.
        const double longLine = blinks(256 * 1024);
        // The flash time belongs to the whole application. It is put back before the check,
        // because a failing QVERIFY2 leaves the function at once.
        QApplication::setCursorFlashTime(flash);
        // Qt's own box repaints the whole line at each blink: some fifty times more.
        QVERIFY2(longLine < 4 * shortLine + 0.01,
                 qPrintable(QStringLiteral("%1 s against %2 s").arg(longLine).arg(shortLine)));
    }

    void theRowsAreQtsOwn_data() {
        QTest::addColumn<QStringList>("sends");
        const QString word(3000, QChar(u'x'));
        QTest::newRow("many short sends") << QStringList(400, QStringLiteral("ahoj lcd 0123"));
        QTest::newRow("a long word") << QStringList{word};
        QTest::newRow("words, a long word, words")
            << QStringList{repeated(QStringLiteral("ahoj displeji "), 30) + word +
                           repeated(QStringLiteral(" tady lcdrx"), 40)};
        // The same length as the long word, 300 times 10 letters, but grown piece by piece, so the
        // rows must come out right whatever the text was when a cut was made.
        QTest::newRow("a long word in pieces") << QStringList(300, QStringLiteral("abcdefghij"));
        QTest::newRow("line breaks and accents")
            << QStringList{repeated(QStringLiteral("žluťoučký kůň\n"), 50),
                           repeated(QStringLiteral("úpěl ďábelské ódy "), 60),
                           QStringLiteral("\n\n"), word.left(700)};
    }
    void theRowsAreQtsOwn() {
        QFETCH(QStringList, sends);
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // Made after the window is exposed, when the mirror's geometry is settled.
        Reference reference(form->Memo1);
        for (const QString &text : sends) {
            form->Memo1->AppendText(text);
            reference.Append(text);
        }
        QCoreApplication::processEvents();
        // The texts are compared first, so that a difference in the rows below points to the
        // wrapping and not to the content.
        QCOMPARE(form->Memo1->Text(), reference.box.toPlainText());
        const QStringList shown = rows(form->Memo1);
        QCOMPARE(shown, rows(&reference.box));
        // Equal rows could still be painted in other places or scrolled differently; the pictures
        // cover that.
        QCOMPARE(form->Memo1->viewport()->grab().toImage(),
                 reference.box.viewport()->grab().toImage());
    }

    void aSelectionOverACutLooksTheSame() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        const QString text = repeated(QStringLiteral("abcdefghij"), 40);
        form->Memo1->SetText(text);
        Reference reference(form->Memo1);
        reference.box.setPlainText(text);
        // If there is no second block, next() is invalid and its position is 0, which the check
        // below reports.
        const int cut = form->Memo1->document()->firstBlock().next().position();
        QVERIFY2(cut > 0, "the text is held in more than one block");
        QTextCursor span = form->Memo1->textCursor();
        span.setPosition(cut - 25);
        span.setPosition(cut + 5, QTextCursor::KeepAnchor);
        form->Memo1->setTextCursor(span);
        QTextCursor same = reference.box.textCursor();
        same.setPosition(cut - 25);
        // A cut takes up one position in the mirror's document but none in the reference. The
        // mirror's 30 positions from cut - 25 to cut + 5 hold 29 letters, so the reference ends at
        // cut + 4. The start needs no shift, as no cut lies before it.
        same.setPosition(cut + 4, QTextCursor::KeepAnchor);
        reference.box.setTextCursor(same);
        for (QPlainTextEdit *box : {static_cast<QPlainTextEdit *>(form->Memo1), &reference.box}) {
            // Without a visible cursor, the blinking cannot make the two pictures differ.
            box->setCursorWidth(0);
            box->ensureCursorVisible();
        }
        QCoreApplication::processEvents();
        QCOMPARE(form->Memo1->viewport()->grab().toImage(),
                 reference.box.viewport()->grab().toImage());
    }

    void aSendTouchesOnlyTheLastRows() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QString text = QStringLiteral("ahoj lcd 0123");
        for (int i = 0; i < 5000; ++i)
            form->Memo1->AppendText(text);
        // Qt lays out anew every block that a change reaches, as a whole.
        QTextDocument *document = form->Memo1->document();
        int touched = 0;
        // Connected after the 5000 sends, so it counts the changes of the one send below. It adds
        // up the full length of every block from the start of the change to its end, since a block
        // is laid out again as a whole.
        connect(document, &QTextDocument::contentsChange, [&](int from, int, int added) {
            for (QTextBlock block = document->findBlock(from);
                 block.isValid() && block.position() <= from + added; block = block.next())
                touched += block.length();
        });
        form->Memo1->AppendText(text);
        // The last block of rows and the new text, however long the mirror.
        const int bound = TMemo::kChunkRows * 20 + 1 + int(text.size());
        QVERIFY2(touched <= bound, qPrintable(QStringLiteral("%1 > %2").arg(touched).arg(bound)));
        // 5001 sends of 13 characters make 65013; the cuts between blocks must not show up in the
        // text.
        QCOMPARE(form->Memo1->Text().size(), 5001 * text.size());
    }

    void aMegabyteWordIsCutIntoBlocksOfRows() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        const QString word(1024 * 1024, QChar(u'x'));
        form->Memo1->AppendText(QStringLiteral("ahoj "));
        form->Memo1->AppendText(word);
        QCoreApplication::processEvents();
        QTextDocument *document = form->Memo1->document();
        // Twenty columns a row: "ahoj " alone, then the word in rows of 20.
        const int wordRows = (word.size() + 19) / 20;
        // With at most kChunkRows rows in a block, all the rows together need at least this many
        // blocks.
        QVERIFY2(document->blockCount() >= (1 + wordRows) / TMemo::kChunkRows,
                 qPrintable(QString::number(document->blockCount())));
        // The first, middle and last blocks stand for the rest, so that the test does not have to
        // lay out the whole megabyte.
        for (int number : {0, document->blockCount() / 2, document->blockCount() - 1}) {
            const QTextBlock block = document->findBlockByNumber(number);
            QVERIFY2(rowsOf(block) <= TMemo::kChunkRows, qPrintable(QString::number(number)));
        }
        // The long word does not start beside "ahoj ": the first row ends after the space, and the
        // word is broken from the second row on.
        QCOMPARE(document->firstBlock().layout()->lineAt(0).textLength(), 5);
        QCOMPARE(document->firstBlock().layout()->lineAt(1).textLength(), 20);
        QCOMPARE(form->Memo1->Text(), QStringLiteral("ahoj ") + word);
    }

    void editingAcrossACut() {
        Rig rig;
        TForm1 *form = rig.Start();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        TMemo *memo = form->Memo1;
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += QChar(u'a' + i % 26);
        memo->SetText(text);
        // The tests below work around the first cut, where document positions before it are also
        // indexes into Text().
        const QTextBlock second = memo->document()->firstBlock().next();
        QVERIFY2(second.isValid(), "the text is held in more than one block");
        const int cut = second.position();
        memo->setFocus();
        const auto at = [memo](int position) {
            QTextCursor cursor = memo->textCursor();
            cursor.setPosition(position);
            memo->setTextCursor(cursor);
        };
        // A cut is no character: one step left goes over a letter.
        at(cut);
        // The positions cut - 1 and cut are the same place to the user, the end of one block and
        // the start of the next. One key press must cross both the cut and a letter, and so land
        // on cut - 2.
        QTest::keyClick(memo, Qt::Key_Left);
        QCOMPARE(memo->textCursor().position(), cut - 2);
        // Two steps right pass the letter before the cut and the one after it, which ends at cut +
        // 1.
        QTest::keyClick(memo, Qt::Key_Right);
        QTest::keyClick(memo, Qt::Key_Right);
        QCOMPARE(memo->textCursor().position(), cut + 1);
        // Backspace at the cut takes the letter before it.
        at(cut);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QCoreApplication::processEvents();
        QString expected = text;
        // The letter before the cut has index cut - 2, because position cut - 1 is the separator,
        // which Text() leaves out.
        expected.remove(cut - 2, 1);
        QCOMPARE(memo->Text(), expected);
        // Copying over a cut copies letters only.
        const int recut = memo->document()->firstBlock().next().position();
        QTextCursor span = memo->textCursor();
        span.setPosition(recut - 8);
        span.setPosition(recut + 8, QTextCursor::KeepAnchor);
        memo->setTextCursor(span);
        memo->copy();
        // The 16 selected positions include the cut, so 15 letters are copied, with no line break
        // among them.
        QCOMPARE(QGuiApplication::clipboard()->text(), memo->Text().mid(recut - 8, 15));
        // Enter in the middle is a line break; typing reflows the rows after it.
        at(300);
        QTest::keyClicks(memo, QStringLiteral("ahoj displeji "));
        QTest::keyClick(memo, Qt::Key_Return);
        QCoreApplication::processEvents();
        expected = memo->Text();
        // The expected text is taken from the mirror itself, so this check is what proves that the
        // words and the real line break went in.
        QVERIFY2(expected.contains(QStringLiteral("ahoj displeji \n")),
                 qPrintable(expected.left(400)));
        Reference reference(memo);
        // The reference lays out the edited text from scratch, so the mirror's rows after the edit
        // must match a fresh layout.
        reference.box.setPlainText(expected);
        QCOMPARE(rows(memo), rows(&reference.box));
        // Backspace joins the lines again.
        QTest::keyClick(memo, Qt::Key_Backspace);
        QCoreApplication::processEvents();
        // The text had letters only, so once the typed break is gone there is no newline left; a
        // cut that leaked out as one would be found here.
        QVERIFY(!memo->Text().contains(QLatin1Char('\n')));
        reference.box.setPlainText(memo->Text());
        QCOMPARE(rows(memo), rows(&reference.box));
    }
};

QTEST_MAIN(CostTest)
#include "tst_cost.moc"
