#include "KevraWidgets/ToolLook/russiantexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's Russian catalogue leaves the standard button "OK" as it is; a Russian
// dialog reads "ОК".
class StandardButtonTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        const bool buttonContext = qstrcmp(context, "QPlatformTheme") == 0 || qstrcmp(context, "QDialogButtonBox") == 0
                                   || qstrcmp(context, "QMessageBox") == 0;
        if (buttonContext && (qstrcmp(sourceText, "OK") == 0 || qstrcmp(sourceText, "&OK") == 0))
            return QStringLiteral("ОК");
        return QString();
    }
};

} // namespace

bool installRussianTexts()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Both live as long as the application that uses them.
    static QTranslator* const qtTexts = new QTranslator(QCoreApplication::instance());
    static const bool loaded =
        qtTexts->load(QStringLiteral("qtbase_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(qtTexts)
        && QCoreApplication::installTranslator(new StandardButtonTexts(QCoreApplication::instance()));
    return loaded;
}
