#include "InputText.h"

#include <QStringDecoder>

std::optional<QString> StrictUtf8(QByteArrayView line) {
    if (line.startsWith("\xEF\xBB\xBF"))
        line = line.sliced(3);
    // Stateless: a sequence cut short at the end is an error, not held back.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(line);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}
