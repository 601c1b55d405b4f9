// Text to the display's bytes: the Windows-1250 table against the code page as
// the system defines it (Qt's ICU codec on Linux, the system's own conversion
// on Windows), every character of the Basic Multilingual Plane through it.
#include "Ansi.h"
#include "InputText.h"

#include <QtTest>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QStringDecoder>
#endif

namespace {
// The character that the code page gives a byte, as the system decodes it;
// nothing for a byte that the code page leaves unassigned.
std::optional<QChar> systemDecoding(unsigned char byte) {
    const char raw = char(byte);
#ifdef Q_OS_WIN
    wchar_t wide[2] = {};
    if (MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, &raw, 1, wide, 2) != 1)
        return std::nullopt;
    const QChar character{char16_t(wide[0])};
#else
    QStringDecoder decoder("windows-1250");
    const QString decoded = decoder.decode(QByteArrayView(&raw, 1));
    if (decoded.size() != 1)
        return std::nullopt;
    const QChar character = decoded[0];
#endif
    // Unassigned bytes come back as a replacement or as the C1 control of the
    // same number, depending on the system.
    if (character == QChar::ReplacementCharacter || character.category() == QChar::Other_Control)
        return std::nullopt;
    return character;
}
} // namespace

class TextTest : public QObject {
    Q_OBJECT
private slots:
    void theSystemDefinesTheCodePage() {
#ifndef Q_OS_WIN
        QVERIFY2(QStringDecoder("windows-1250").isValid(),
                 "Qt here has no windows-1250 codec to check the table against");
#endif
        // The five bytes the code page leaves out, and one it has.
        for (const unsigned char byte : {0x81, 0x83, 0x88, 0x90, 0x98})
            QVERIFY2(!systemDecoding(byte), qPrintable(QString::number(byte, 16)));
        QCOMPARE(systemDecoding(0x9E), std::optional<QChar>(QChar(0x017E)));
    }

    // Each byte the code page assigns (but the controls) goes out for its
    // character and comes back as it; every other character of the plane,
    // composed first, goes out as "?" for each character it composes to.
    void everyCharacterAsTheCodePageDefinesIt() {
        QHash<char16_t, char> bytes;
        for (int byte = 0x20; byte <= 0xFF; ++byte) {
            const auto character = systemDecoding(static_cast<unsigned char>(byte));
            if (!character)
                continue;
            bytes.insert(character->unicode(), char(byte));
            const QByteArray raw(1, char(byte));
            QCOMPARE(AnsiToText(raw), QString(*character));
        }
        // 95 printable ASCII characters and 123 of the upper half.
        QCOMPARE(bytes.size(), 218);
        int failures = 0;
        for (int code = 0; code <= 0xFFFF; ++code) {
            if (QChar::isSurrogate(char32_t(code)))
                continue;
            const QString text{QChar(char16_t(code))};
            QByteArray expected;
            for (const char32_t character : text.normalized(QString::NormalizationForm_C).toUcs4())
                expected += character > 0xFFFF ? '?' : bytes.value(char16_t(character), '?');
            const QByteArray sent = TextToAnsi(text);
            if (sent != expected && ++failures <= 10)
                qWarning("U+%04X goes out as %s, not %s", code, sent.toHex().constData(),
                         expected.toHex().constData());
        }
        QCOMPARE(failures, 0);
    }

    void textsAsTheyArrive_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("line");
        // clang-format off
        QTest::newRow("Czech with quotes and euro") << QString::fromUtf16(u"Příliš žluťoučký kůň úpěl ďábelské ódy „€“")
            << QByteArray::fromHex("50f8ed6c699a209e6c759d6f75e86bfd206bf9f220fa70ec6c20efe162656c736be920f3647920848093");
        QTest::newRow("decomposed (NFD)")   << QString::fromUtf16(u"z\u030Clut\u030Couc\u030Cky\u0301 ku\u030An\u030C")
            << QByteArray::fromHex("9e6c759d6f75e86bfd206bf9f2");
        QTest::newRow("an accent alone")    << QString::fromUtf16(u"a\u0301\u0302") << QByteArray("\xe1?");
        QTest::newRow("outside the plane")  << QString::fromUtf16(u"A\U0001F600B") << QByteArray("A?B");
        QTest::newRow("a lone surrogate")   << QString(QChar(0xD800)) << QByteArray("?");
        QTest::newRow("commands stay out")  << QString::fromUtf16(u"\u0000\u0001\t\u007F", 4) << QByteArray("????");
        // clang-format on
    }
    void textsAsTheyArrive() {
        QFETCH(QString, text);
        QFETCH(QByteArray, line);
        QCOMPARE(TextToAnsi(text), line);
    }

    void unassignedBytesReadAsReplacements() {
        QCOMPARE(AnsiToText(QByteArray::fromHex("41815a")), QString::fromUtf16(u"A\uFFFDZ"));
    }

    // A line of standard input is taken as UTF-8 only where every byte of it
    // is: anything else is left for the system's code page.
    void inputIsUtf8OnlyWhereItIsValid_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("Czech")               << QByteArray("P\xc5\x99\xc3\xadli\xc5\xa1 \xe2\x80\x9e\xe2\x82\xac\xe2\x80\x9c")
                                             << true << QString::fromUtf16(u"Příliš „€“");
        QTest::newRow("a BOM skipped")       << QByteArray("\xef\xbb\xbf\xc5\xbe") << true << QString::fromUtf16(u"ž");
        QTest::newRow("a BOM alone")         << QByteArray("\xef\xbb\xbf") << true << QString();
        QTest::newRow("beyond the plane")    << QByteArray("A\xf0\x9f\x98\x80") << true << QString::fromUtf16(u"A\U0001F600");
        QTest::newRow("a NUL")               << QByteArray("a\0b", 3) << true << QString::fromUtf16(u"a\u0000b", 3);
        QTest::newRow("Windows-1252")        << QByteArray("\xc7" "a \xf1") << false << QString();
        QTest::newRow("cut short at the end")<< QByteArray("ko\xc5") << false << QString();
        QTest::newRow("overlong")            << QByteArray("\xc0\x80") << false << QString();
        QTest::newRow("a surrogate")         << QByteArray("\xed\xa0\x80") << false << QString();
        QTest::newRow("beyond U+10FFFF")     << QByteArray("\xf4\x90\x80\x80") << false << QString();
        // clang-format on
    }
    void inputIsUtf8OnlyWhereItIsValid() {
        QFETCH(QByteArray, line);
        QFETCH(bool, utf8);
        QFETCH(QString, text);
        const std::optional<QString> got = StrictUtf8(line);
        QCOMPARE(got.has_value(), utf8);
        if (got)
            QCOMPARE(*got, text);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
