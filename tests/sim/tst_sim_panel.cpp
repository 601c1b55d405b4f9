// The virtual display's panel controller: bytes in, the four rows and the
// backlight out; and the Telnet layer of its RFC 2217 port.
#include "ComPortServer.h"
#include "LineSettings.h"
#include "Panel.h"
#include "TerminalPanel.h"

#include <QtTest>

namespace {
QString row(const QString &text) {
    return text.leftJustified(Panel::kColumns);
}

QStringList rows(const QStringList &top) {
    QStringList all;
    for (int i = 0; i < Panel::kRows; ++i)
        all << row(top.value(i));
    return all;
}

const QChar kNo = Panel::kNoGlyph;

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
    server.Start();
    QStringList runs;
    QByteArray replies;
    QString lastSettings;
    for (qsizetype at = 0; at < sent.size(); at += pieces)
        replies += server.Feed(sent.mid(at, pieces), [&](const QByteArray &data) {
            const QString settings = server.Settings().Text();
            if (runs.isEmpty() || settings != lastSettings)
                runs << settings + QLatin1Char(':');
            runs.last() += QString::fromLatin1(data.toHex());
            lastSettings = settings;
        });
    return {runs.join(QLatin1Char('|')), replies};
}
} // namespace

class PanelTest : public QObject {
    Q_OBJECT
private slots:
    void shows_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("backlight");

        const QByteArray twenty("ABCDEFGHIJKLMNOPQRST");
        QTest::newRow("nothing yet") << QByteArray() << rows({}) << true;
        QTest::newRow("text") << QByteArray("Ahoj svete") << rows({"Ahoj svete"}) << true;
        QTest::newRow("a full row stays on its row")
            << twenty << rows({QString::fromLatin1(twenty)}) << true;
        QTest::newRow("the row end runs on to the next row")
            << twenty + "UV" << rows({QString::fromLatin1(twenty), "UV"}) << true;
        QTest::newRow("the last row runs out into the first cell")
            << twenty + twenty + twenty + twenty + "xy"
            << rows({"xy" + QString::fromLatin1(twenty).mid(2), QString::fromLatin1(twenty),
                     QString::fromLatin1(twenty), QString::fromLatin1(twenty)})
            << true;
        QTest::newRow("clear empties the panel and homes the cursor")
            << twenty + "more" + QByteArray(1, '\0') + "new" << rows({"new"}) << true;
        QTest::newRow("clear leaves the backlight")
            << QByteArray("\x01\x00", 2) << rows({}) << false;
        QTest::newRow("backlight once: off") << QByteArray("ab\x01") << rows({"ab"}) << false;
        QTest::newRow("backlight twice: on again, nothing written")
            << QByteArray("a\x01\x01z") << rows({"az"}) << true;
        QTest::newRow("Windows-1250 letters")
            << QByteArray("\x9e\x6c\x75\x9d \x8a\xe8\xf8\xd9\xbe\xb9\xa5")
            << rows({QStringLiteral("žluť ŠčřŮľąĄ")}) << true;
        QTest::newRow("other control bytes take a cell each")
            << QByteArray("a\x02\x0a\x0d\x1f\x7f"
                          "b")
            << rows({QString(QLatin1Char('a')) + QString(5, kNo) + QLatin1Char('b')}) << true;
        QTest::newRow("codes the code page leaves unassigned")
            << QByteArray("\x81\x83\x88\x90\x98") << rows({QString(5, kNo)}) << true;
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
        QTest::newRow("9600 8N2: an idle bit more")  << 9600 << "8N2" << QByteArray("Ahoj") << QByteArray("Ahoj");
        // The parity bit lands in the eighth data bit: C (three ones) gains it.
        QTest::newRow("9600 7E1")                    << 9600 << "7E1" << QByteArray("AC") << QByteArray("A\xC3");
        // The parity bit stands where the stop bit should: A's (0) loses A.
        QTest::newRow("9600 8E1")                    << 9600 << "8E1" << QByteArray("AC") << QByteArray("C");
        QTest::newRow("9600 7N1")                    << 9600 << "7N1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("115200 8N1")                  << 115200 << "8N1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("115200 7E1")                  << 115200 << "7E1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("4800 8N1")                    << 4800 << "8N1" << QByteArray("Ahoj") << QByteArray();
        QTest::newRow("an unknown speed")            << 0 << "8N1" << QByteArray("Ahoj") << QByteArray();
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
        line.DataBits = frame.mid(0, 1).toInt();
        line.Parity = frame.at(1).toLatin1();
        line.StopBits = frame.mid(2, 1).toInt();
        QCOMPARE(line.IsModules(), speed == 9600 && frame == QLatin1String("8N1"));
        const QByteArray got = AsTheModuleReads(sent, line);
        if (read.isNull())
            QVERIFY2(got != sent, got.toHex(' ').constData());
        else
            QCOMPARE(got, read);
        // A faster sender's characters are fewer at the module, never more.
        if (speed > 9600 && !sent.isEmpty())
            QVERIFY2(got.size() < sent.size(), got.toHex(' ').constData());
    }

    void theSettingsInWords() {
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
        QTest::newRow("outside binary mode CR NUL is a bare CR")
            << bytesOf({'\r', 0, 0}) << "9600 8N1:0d00" << QByteArray();
        QTest::newRow("in binary mode CR NUL is kept")
            << binary + bytesOf({'\r', 0}) << "9600 8N1:0d00" << QByteArray();
        QTest::newRow("unwanted options are refused, an answer is not answered")
            << bytesOf({255, 251, 1, 255, 253, 6, 255, 252, 3, 255, 253, 3}) << QString()
            << bytesOf({255, 254, 1, 255, 252, 6});
        QTest::newRow("a refused option asked for again is not refused again")
            << bytesOf({255, 251, 1, 255, 251, 1, 255, 253, 6, 255, 253, 6, 255, 251, 1})
            << QString() << bytesOf({255, 254, 1, 255, 252, 6});
        QTest::newRow("an option turned off is answered, then on again")
            << bytesOf({255, 253, 0, 255, 254, 0, 255, 253, 0}) << QString()
            << bytesOf({255, 252, 0, 255, 251, 0});
        QTest::newRow("settings between the bytes, a doubled IAC in a value")
            << bytesOf({'a', 255, 250, 44,  1,   0,  0, 255, 255, 255, 255,
                        255, 240, 'b', 255, 250, 44, 3, 3,   255, 240, 'c'})
            << "9600 8N1:61|65535 8N1:62|65535 8E1:63"
            << bytesOf({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240, 255, 250, 44, 103, 3,
                        255, 240});
        QTest::newRow("a speed out of range is answered with the one kept")
            << bytesOf({255, 250, 44, 1, 0, 0, 0, 49, 255, 240, 'x'}) << "9600 8N1:78"
            << bytesOf({255, 250, 44, 101, 0, 0, 37, 128, 255, 240});
    }
    void theComPortsTelnetLayer() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, data);
        QFETCH(QByteArray, replies);
        for (const qsizetype pieces : {sent.size(), qsizetype(1), qsizetype(2)}) {
            const auto [gotData, gotReplies] = throughComPort(sent, pieces);
            QCOMPARE(gotData, data);
            QCOMPARE(gotReplies, replies);
        }
    }
};

QTEST_GUILESS_MAIN(PanelTest)
#include "tst_sim_panel.moc"
