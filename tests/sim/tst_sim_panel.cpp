// The virtual display's panel controller: bytes in, the four rows and the
// backlight out; and the Telnet layer of its RFC 2217 port.
#include "ComPortServer.h"
#include "LineSettings.h"
#include "Panel.h"
#include "PanelWindow.h"
#include "SaidLines.h"
#include "TerminalPanel.h"

#include <QLabel>
#include <QRegularExpression>
#include <QToolTip>
#include <QtTest>

#include <cmath>

namespace {
QString row(const QString &text) {
    // Panel::Rows() gives rows of full width, so expected texts are padded with spaces to match.
    return text.leftJustified(Panel::kColumns);
}

QStringList rows(const QStringList &top) {
    // Rows missing from `top` come out blank, because value() gives an empty string past the end:
    // rows({"new"}) is "new" and then blank rows.
    QStringList all;
    for (int i = 0; i < Panel::kRows; ++i)
        all << row(top.value(i));
    return all;
}

// A short name for the tables below, where it stands for each byte that takes a cell but has no
// character to show.
const QChar kNo = Panel::kNoGlyph;

// WCAG 2's contrast ratio of two colours, from 1:1 to 21:1.
double contrast(const QColor &one, const QColor &other) {
    const auto luminance = [](const QColor &colour) {
        // Undoes the sRGB curve, since luminance is a weighted sum of linear light. Near black the
        // curve is a straight line, hence the two cases.
        const auto linear = [](double c) {
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double a = luminance(one), b = luminance(other);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A colour of xterm's 256: the 16 system ones are the terminal's own.
QColor xterm256(int code) {
    // The 24 greys run from 8 at code 232 to 238 at code 255, the same in all three channels.
    if (code >= 232)
        return QColor::fromRgb(8 + 10 * (code - 232), 8 + 10 * (code - 232), 8 + 10 * (code - 232));
    // The code must be 16 or more here. The cube counts in base 6, red first: 208 gives 192, which
    // is steps 5, 2 and 0, so the colour is 255, 135, 0.
    const int cube = code - 16;
    const auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
    return QColor::fromRgb(level(cube / 36), level(cube / 6 % 6), level(cube % 6));
}

// The panel's characters against what lies behind them, as the view paints
// them: for each colour a character is painted over (the glass, an unlit dot),
// the contrast of its most contrasting pixel there, the ink itself.
QMap<QRgb, double> inkContrasts(bool backlight) {
    // The two panels must differ in their characters alone, so whatever is done to the backlight
    // of one is done to the other.
    Panel empty, full;
    if (!backlight) {
        // The backlight byte toggles, and a new panel is lit, so one byte makes it dim.
        empty.Feed(QByteArray(1, Panel::kBacklight));
        full.Feed(QByteArray(1, Panel::kBacklight));
    }
    full.Feed(QByteArray(Panel::kColumns * Panel::kRows, 'M'));
    // Both pictures are taken at the same size and in the same format, so they can be compared
    // pixel by pixel.
    const QImage before = PanelView(empty).grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage after = PanelView(full).grab().toImage().convertToFormat(QImage::Format_RGB32);
    QMap<QRgb, double> best;
    // A pixel that changed was painted by a character, and its colour before is what lies behind.
    // Smoothed edges contrast less than the ink, so the highest value for each background is kept;
    // value() gives 0 for a background not met before.
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                best[before.pixel(x, y)] =
                    std::max(best.value(before.pixel(x, y)),
                             contrast(before.pixelColor(x, y), after.pixelColor(x, y)));
    return best;
}

// Takes unsigned values, so that Telnet codes such as 255 can be written as they are, and keeps
// zeros, which would end a string literal.
QByteArray bytesOf(std::initializer_list<unsigned char> list) {
    QByteArray out;
    for (const unsigned char byte : list)
        out.append(char(byte));
    return out;
}

// What a client's bytes come to at an RFC 2217 port fed `pieces` at a time:
// the data as "SETTINGS:hex" runs, and the server's replies after its offer.
std::pair<QString, QByteArray> throughComPort(const QByteArray &sent, qsizetype pieces) {
    ComPortServer server;
    // Start() comes before the first bytes and adds nothing to `replies`, so a table row lists
    // just what Feed() answers.
    server.Start();
    QStringList runs;
    QByteArray replies;
    QString lastSettings;
    // `pieces` must be at least 1 unless `sent` is empty; mid() shortens the last piece where the
    // bytes run out.
    for (qsizetype at = 0; at < sent.size(); at += pieces)
        replies += server.Feed(sent.mid(at, pieces), [&](const QByteArray &data) {
            // The settings are read while the data is handed over, so they are those in force for
            // these bytes. A new run starts only when they change, which lets byte-by-byte feeding
            // join up to the same text as one whole piece.
            const QString settings = server.Settings().Text();
            if (runs.isEmpty() || settings != lastSettings)
                runs << settings + QLatin1Char(':');
            runs.last() += QString::fromLatin1(data.toHex());
            lastSettings = settings;
        });
    return {runs.join(QLatin1Char('|')), replies};
}
} // namespace

// Most slots here run once for each row that the slot of the same name ending in _data adds. Each
// run builds its own Panel, server or line store, so no state passes from one to the next.
class PanelTest : public QObject {
    Q_OBJECT
private slots:
    void shows_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("backlight");

        // Exactly one row long; the rows below that test the row end depend on this length.
        const QByteArray twenty("ABCDEFGHIJKLMNOPQRST");
        QTest::newRow("nothing yet") << QByteArray() << rows({}) << true;
        QTest::newRow("text") << QByteArray("Ahoj svete") << rows({"Ahoj svete"}) << true;
        QTest::newRow("a full row stays on its row")
            << twenty << rows({QString::fromLatin1(twenty)}) << true;
        QTest::newRow("the row end runs on to the next row")
            << twenty + "UV" << rows({QString::fromLatin1(twenty), "UV"}) << true;
        // Eighty characters fill the panel. The next two overwrite cells 1 and 2 of the first row
        // and the other 78 stay, so nothing scrolls.
        QTest::newRow("the last row runs out into the first cell")
            << twenty + twenty + twenty + twenty + "xy"
            << rows({"xy" + QString::fromLatin1(twenty).mid(2), QString::fromLatin1(twenty),
                     QString::fromLatin1(twenty), QString::fromLatin1(twenty)})
            << true;
        // The zero is added as a one-byte array, because a zero inside an appended literal would
        // end it.
        QTest::newRow("clear empties the panel and homes the cursor")
            << twenty + "more" + QByteArray(1, '\0') + "new" << rows({"new"}) << true;
        // The length is given because the text would otherwise stop before the zero byte.
        QTest::newRow("clear leaves the backlight")
            << QByteArray("\x01\x00", 2) << rows({}) << false;
        QTest::newRow("backlight once: off") << QByteArray("ab\x01") << rows({"ab"}) << false;
        // The a and z stand side by side, which shows that a backlight byte takes no cell.
        QTest::newRow("backlight twice: on again, nothing written")
            << QByteArray("a\x01\x01z") << rows({"az"}) << true;
        QTest::newRow("Windows-1250 letters")
            << QByteArray("\x9e\x6c\x75\x9d \x8a\xe8\xf8\xd9\xbe\xb9\xa5")
            << rows({QStringLiteral("žluť ŠčřŮľąĄ")}) << true;
        // Carriage return and line feed are among these five, so they do not move to another row.
        // The literal is split because b is a hex digit and would be read as part of \x7f.
        QTest::newRow("other control bytes take a cell each")
            << QByteArray("a\x02\x0a\x0d\x1f\x7f"
                          "b")
            << rows({QString(QLatin1Char('a')) + QString(5, kNo) + QLatin1Char('b')}) << true;
        QTest::newRow("codes the code page leaves unassigned")
            << QByteArray("\x81\x83\x88\x90\x98") << rows({QString(5, kNo)}) << true;
        // The no-break space stays U+00A0 in the row, while the soft hyphen becomes an ordinary
        // hyphen.
        QTest::newRow("no-break space and soft hyphen")
            << QByteArray("a\xa0"
                          "b\xad"
                          "c")
            << rows({QStringLiteral("a\u00a0b-c")}) << true;
    }
    void shows() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, shown);
        QFETCH(bool, backlight);
        Panel panel;
        panel.Feed(bytes);
        QCOMPARE(panel.Rows(), shown);
        QCOMPARE(panel.Backlight(), backlight);
    }

    // The line delivers bytes in chunks of any size; the picture must not depend on it.
    void bytesOneByOneShowTheSame() {
        // Thirty characters cross a row end, then come a clear, a letter above 0x7F, a backlight
        // toggle and a byte without a character, so each kind of step is also met when it arrives
        // alone.
        const QByteArray bytes = QByteArray(30, 'x') + QByteArray("\x00\x9e\x01\x02", 4) + "end";
        Panel whole;
        whole.Feed(bytes);
        Panel single;
        for (const char byte : bytes)
            single.Feed(QByteArray(1, byte));
        QCOMPARE(single.Rows(), whole.Rows());
        QCOMPARE(single.Backlight(), whole.Backlight());
        QCOMPARE(single.LastBytes(), whole.LastBytes());
    }

    void theStripKeepsTheLatestBytes() {
        Panel panel;
        panel.Feed("0123456789");
        panel.Feed(QByteArray("abcdefgh\x00\x01", 10));
        // Twenty bytes went in and the last 16 remain, so 0 to 3 are gone. The strip runs across
        // both calls, includes the command bytes and is not emptied by the clear.
        QCOMPARE(HexBytes(panel.LastBytes()),
                 QStringLiteral("34 35 36 37 38 39 61 62 63 64 65 66 67 68 00 01"));
    }

    // What the module, at 9600 8N1, reads of bytes sent with other settings.
    void theModuleReadsOnly9600_8N1_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("frame"); // data bits, parity, stop bits
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("read"); // empty: anything but what was sent
        // clang-format off
        QTest::newRow("9600 8N1: as sent")           << 9600 << "8N1" << QByteArray("Ahoj") << QByteArray("Ahoj");
        // The second stop bit has the level of an idle line, so the module sees just a longer
        // pause.
        QTest::newRow("9600 8N2: an idle bit more")  << 9600 << "8N2" << QByteArray("Ahoj") << QByteArray("Ahoj");
        // The parity bit lands in the eighth data bit: C (three ones) gains it.
        QTest::newRow("9600 7E1")                    << 9600 << "7E1" << QByteArray("AC") << QByteArray("A\xC3");
        // The parity bit stands where the stop bit should: A's (0) loses A.
        QTest::newRow("9600 8E1")                    << 9600 << "8E1" << QByteArray("AC") << QByteArray("C");
        // The sender's stop bit falls where the module expects the eighth data bit.
        QTest::newRow("9600 7N1")                    << 9600 << "7N1" << QByteArray("Ahoj") << QByteArray();
        // A whole character of ten bits takes about 87 µs here, less than the 104 µs of a single
        // bit at 9600.
        QTest::newRow("115200 8N1")                  << 115200 << "8N1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("115200 7E1")                  << 115200 << "7E1" << QByteArray("Ahoj") << QByteArray();
        // Each bit sent lasts as long as two of the module's bits.
        QTest::newRow("4800 8N1")                    << 4800 << "8N1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("an unknown speed")            << 0 << "8N1" << QByteArray("Ahoj") << QByteArray();
        // QByteArray("") is empty but not null, so this row demands an exactly empty result. The
        // QByteArray() of the rows above is null and means any result other than what was sent.
        QTest::newRow("nothing sent")                << 115200 << "7E1" << QByteArray() << QByteArray("");
        // clang-format on
    }
    void theModuleReadsOnly9600_8N1() {
        QFETCH(int, speed);
        QFETCH(QString, frame);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, read);
        LineSettings line;
        line.Speed = speed;
        // The frame is taken apart by position: "7E1" gives 7 data bits, parity E and 1 stop bit.
        line.DataBits = frame.mid(0, 1).toInt();
        line.Parity = frame.at(1).toLatin1();
        line.StopBits = frame.mid(2, 1).toInt();
        // 8N2 is read without loss and yet does not count as the module's own setting.
        QCOMPARE(line.IsModules(), speed == 9600 && frame == QLatin1String("8N1"));
        const QByteArray got = AsTheModuleReads(sent, line);
        // isNull() and not isEmpty(), or the row with nothing sent would be taken for one of the
        // "anything else" rows.
        if (read.isNull())
            QVERIFY2(got != sent, got.toHex(' ').constData());
        else
            QCOMPARE(got, read);
        // A faster sender's characters are fewer at the module, never more.
        if (speed > 9600 && !sent.isEmpty())
            QVERIFY2(got.size() < sent.size(), got.toHex(' ').constData());
    }

    void theSettingsInWords() {
        // A LineSettings as constructed already holds the module's 9600 8N1.
        LineSettings line;
        QCOMPARE(line.Text(), QStringLiteral("9600 8N1"));
        line.Speed = 115200;
        line.DataBits = 7;
        line.Parity = 'E';
        QCOMPARE(line.Text(), QStringLiteral("115200 7E1"));
    }

    // The Telnet layer of the RFC 2217 port comes off the same however TCP
    // cuts the bytes up: each run of data with the settings it was sent with.
    void theComPortsTelnetLayer_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("replies");
        const QByteArray binary = bytesOf({255, 251, 0}); // WILL BINARY, an answer to the offer
        QTest::newRow("a doubled IAC is one 0xFF")
            << bytesOf({'A', 255, 255, 'B'}) << "9600 8N1:41ff42" << QByteArray();
        QTest::newRow("NOP and GA are dropped")
            << bytesOf({'A', 255, 241, 255, 249, 'B'}) << "9600 8N1:4142" << QByteArray();
        // The first zero belongs to the carriage return and is dropped; the second is data and
        // stays.
        QTest::newRow("outside binary mode CR NUL is a bare CR")
            << bytesOf({'\r', 0, 0}) << "9600 8N1:0d00" << QByteArray();
        // The same pair comes through whole once the client has agreed to binary mode, and that
        // agreement gets no reply.
        QTest::newRow("in binary mode CR NUL is kept")
            << binary + bytesOf({'\r', 0}) << "9600 8N1:0d00" << QByteArray();
        // WILL 1 is refused with DONT 1 and DO 6 with WONT 6. WONT 3 and DO 3 bring no reply.
        QTest::newRow("unwanted options are refused, an answer is not answered")
            << bytesOf({255, 251, 1, 255, 253, 6, 255, 252, 3, 255, 253, 3}) << QString()
            << bytesOf({255, 254, 1, 255, 252, 6});
        // One refusal for each option, however often it is asked for; answering every repeat could
        // keep two ends replying to each other without end.
        QTest::newRow("a refused option asked for again is not refused again")
            << bytesOf({255, 251, 1, 255, 251, 1, 255, 253, 6, 255, 253, 6, 255, 251, 1})
            << QString() << bytesOf({255, 254, 1, 255, 252, 6});
        // The first DO 0 agrees to the offer and gets no reply. DONT 0 is answered with WONT 0,
        // and the second DO 0 with WILL 0.
        QTest::newRow("an option turned off is answered, then on again")
            << bytesOf({255, 253, 0, 255, 254, 0, 255, 253, 0}) << QString()
            << bytesOf({255, 252, 0, 255, 251, 0});
        // The speed is four bytes, high byte first: 0, 0, 255, 255 is 65535, with each 255 doubled
        // on the line and again in the reply. Command 3 with value 3 sets even parity. A reply
        // carries the command's number plus 100, so 1 is answered by 101 and 3 by 103.
        QTest::newRow("settings between the bytes, a doubled IAC in a value")
            << bytesOf({'a', 255, 250, 44,  1,   0,  0, 255, 255, 255, 255,
                        255, 240, 'b', 255, 250, 44, 3, 3,   255, 240, 'c'})
            << "9600 8N1:61|65535 8N1:62|65535 8E1:63"
            << bytesOf({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240, 255, 250, 44, 103, 3,
                        255, 240});
        // The client asks for 49. The reply holds 37 * 256 + 128 = 9600, and the x after it still
        // arrives at 9600 8N1.
        QTest::newRow("a speed out of range is answered with the one kept")
            << bytesOf({255, 250, 44, 1, 0, 0, 0, 49, 255, 240, 'x'}) << "9600 8N1:78"
            << bytesOf({255, 250, 44, 101, 0, 0, 37, 128, 255, 240});
    }
    void theComPortsTelnetLayer() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, data);
        QFETCH(QByteArray, replies);
        // Single bytes cut every Telnet sequence at each possible place, pairs cut it at every
        // other one, and the results must equal those of the whole.
        for (const qsizetype pieces : {sent.size(), qsizetype(1), qsizetype(2)}) {
            const auto [gotData, gotReplies] = throughComPort(sent, pieces);
            QCOMPARE(gotData, data);
            QCOMPARE(gotReplies, replies);
        }
    }

    // What a program prints shows under the panel as text only: nothing of
    // it can move the cursor, recolour or retitle the terminal.
    void theProgramsLinesAreTextOnly_data() {
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR LF line ends")
            << QByteArray("one\r\ntwo\r\n") << QStringList{"one", "two"};
        // The last line counts although no line feed has ended it yet.
        QTest::newRow("a line still being written")
            << QByteArray("done\nhalf") << QStringList{"done", "half"};
        // A carriage return before a line feed is part of the line end; before other text it
        // discards what the line held.
        QTest::newRow("a carriage return writes the line anew")
            << QByteArray("10%\r20%\r\n") << QStringList{"20%"};
        // Besides the bracketed sequences this has the two-character ones, ESC 7 and ESC 8. Their
        // digits stand in literals of their own, or they would be read as part of \x1b.
        QTest::newRow("colours and cursor moves left out")
            << QByteArray("\x1b[1;31mred\x1b[0m\x1b[2J\x1b[10;1Hx\x1b"
                          "7\x1b"
                          "8\n")
            << QStringList{"redx"};
        QTest::newRow("a window title left out, ended by BEL or ST")
            << QByteArray("\x1b]0;title\aa\x1b]2;t\x1b\\b\n") << QStringList{"ab"};
        QTest::newRow("control bytes and DEL left out, a tab as a space")
            << QByteArray("a\x07\x08\x7f\tb\n") << QStringList{"a b"};
        // C2 9B is U+009B, the one-character form of ESC [. The control alone is dropped, so "2J"
        // stays as harmless text, and á, also two bytes long, must survive.
        QTest::newRow("C1 controls in UTF-8 left out") << QByteArray("a\xc2\x9b"
                                                                     "2Jb\xc3\xa1\n")
                                                       << QStringList{QStringLiteral("a2Jbá")};
    }
    void theProgramsLinesAreTextOnly() {
        QFETCH(QByteArray, said);
        QFETCH(QStringList, lines);
        SaidLines kept;
        // Whole and a byte at a time: a sequence split between reads is still one.
        kept.Add(said);
        QCOMPARE(kept.Lines(), lines);
        SaidLines bytewise;
        // This also splits the two bytes of a UTF-8 character between calls.
        for (const char c : said)
            bytewise.Add(QByteArray(1, c));
        QCOMPARE(bytewise.Lines(), lines);
    }

    // A program that writes without end cannot make the simulator hold more
    // than its kept lines of bounded length.
    void theProgramsLinesAreBounded() {
        SaidLines kept;
        // No line feed comes, so the length has to be limited while the line is still open.
        kept.Add(QByteArray(100000, 'x'));
        QCOMPARE(kept.Lines().value(0).size(), SaidLines::kLongest);
        // Three times as many lines as are kept, so the oldest must have been dropped; the last
        // number shows that the newest remain.
        for (int i = 0; i < 3 * SaidLines::kKept; ++i)
            kept.Add(QByteArray::number(i) + '\n');
        const QStringList lines = kept.Lines();
        QCOMPARE(lines.size(), SaidLines::kKept);
        QCOMPARE(lines.last(), QString::number(3 * SaidLines::kKept - 1));
    }

    // Every text the simulator shows can be read: a contrast of at least
    // 4.5:1 (WCAG's AA for text), lit and dim.
    void theWindowsTextsHaveContrast_data() {
        QTest::addColumn<bool>("backlight");
        QTest::newRow("lit") << true;
        QTest::newRow("dim") << false;
    }
    void theWindowsTextsHaveContrast() {
        QFETCH(bool, backlight);
        const QMap<QRgb, double> inks = inkContrasts(backlight);
        // With no colours found the loop below would check nothing and pass.
        QVERIFY2(inks.size() >= 2, "characters over the glass and over the dots");
        for (auto ink = inks.cbegin(); ink != inks.cend(); ++ink)
            QVERIFY2(ink.value() >= 4.5, qPrintable(QStringLiteral("%1:1 on %2")
                                                        .arg(ink.value(), 0, 'f', 2)
                                                        .arg(QColor(ink.key()).name())));

        Panel panel;
        // The added \x01 switches the backlight off, so the window's labels are measured in both
        // states.
        panel.Feed(backlight ? QByteArray("Ahoj") : QByteArray("Ahoj\x01"));
        panel.SetLineNote(QStringLiteral("sent at 115200 8N1; the module expects 9600 8N1"));
        PanelWindow window(panel, QStringLiteral("COM1 = /dev/pts/1, lcdrx"));
        window.Refresh();
        const QList<QLabel *> labels = window.findChildren<QLabel *>();
        // Makes sure that the heading is among the labels found, so the loop below has something
        // to measure.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
            return label->text().startsWith(QLatin1String("COM1 = "));
        }));
        for (const QLabel *label : labels) {
            // A disabled label is drawn in the palette's disabled colours, so those are the ones
            // to measure.
            const QPalette::ColorGroup group =
                label->isEnabled() ? QPalette::Active : QPalette::Disabled;
            // The text colour is the label's own, while the background is taken from the window
            // behind it.
            const double ratio = contrast(label->palette().color(group, label->foregroundRole()),
                                          window.palette().color(group, window.backgroundRole()));
            QVERIFY2(ratio >= 4.5,
                     qPrintable(
                         QStringLiteral("\"%1\": %2:1").arg(label->text()).arg(ratio, 0, 'f', 2)));
            // Tooltips have a palette of their own, separate from that of the label they belong
            // to.
            if (!label->toolTip().isEmpty())
                QVERIFY(contrast(QToolTip::palette().color(QPalette::ToolTipText),
                                 QToolTip::palette().color(QPalette::ToolTipBase)) >= 4.5);
        }
    }

    // In the terminal, the cells' colours (the rest is in the terminal's own).
    void theTerminalsCellsHaveContrast() {
        // Captures the text colour and the background colour of a cell run, both as numbers among
        // xterm's 256.
        const QRegularExpression colours(QStringLiteral("\x1b\\[38;5;(\\d+);48;5;(\\d+)m"));
        for (const bool backlight : {true, false}) {
            Panel panel;
            if (!backlight)
                panel.Feed(QByteArray(1, Panel::kBacklight));
            int pairs = 0;
            for (const QString &line : TerminalPanel(panel)) {
                for (const QRegularExpressionMatch &pair : colours.globalMatch(line)) {
                    ++pairs;
                    // xterm256() works for codes from 16 up, so both colours must come from the
                    // fixed part of the palette.
                    const double ratio = contrast(xterm256(pair.captured(1).toInt()),
                                                  xterm256(pair.captured(2).toInt()));
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                          .arg(pair.captured(1), pair.captured(2))
                                                          .arg(ratio, 0, 'f', 2)));
                }
            }
            // One colour pair is expected for each row. The count also fails the test when the
            // pattern matches nothing, which would otherwise leave no contrast checked.
            QCOMPARE(pairs, Panel::kRows);
        }
    }
};

// Views and windows are painted here, which needs a QApplication; this macro creates one when Qt
// Widgets is in use.
QTEST_MAIN(PanelTest)
#include "tst_sim_panel.moc"
