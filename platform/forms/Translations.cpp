// Qt's own texts (a text box's context menu, standard buttons) in the user's
// language, as the rest of the desktop shows them.
#include "Forms.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

QStringList QtTranslationFolders() {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // A program that ships without an installed Qt (the Windows zip) carries
    // the files beside itself.
    const QString programDir = QCoreApplication::applicationDirPath();
    if (!programDir.isEmpty())
        folders << QDir(programDir).filePath(QStringLiteral("translations"));
    return folders;
}

QString LoadQtTranslations(const QStringList &folders) {
    static QPointer<QTranslator> loaded;
    if (!QCoreApplication::instance())
        return QString();
    delete loaded;
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // The locale's languages in the user's order of preference, each
        // tried as cs_CZ, then cs.
        if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            loaded = translator;
            return translator->filePath();
        }
        delete translator;
    }
    return QString();
}
