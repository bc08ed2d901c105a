// Qt's own texts in the administration tools, under an English process
// locale: the standard buttons, a file dialog's captions and the calendar's
// day names read Russian.
#include "KevraWidgets/ToolLook/russiantexts.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class tst_RussianTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtons_data();
    void standardButtons();
    void fileDialogCaptions();
    void dayNames();
};

// Runs before the other tests, so the translations are in place before a widget reads its texts.
void tst_RussianTexts::initTestCase()
{
    // English first, so that Russian texts cannot come from the locale of the machine running the
    // test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY2(installRussianTexts(), "Qt's Russian catalogue (qttranslations5-l10n) is missing");
}

void tst_RussianTexts::standardButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("ok") << int(QDialogButtonBox::Ok) << "ОК";
    QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << "Отмена";
    QTest::newRow("yes") << int(QDialogButtonBox::Yes) << "Да";
    QTest::newRow("no") << int(QDialogButtonBox::No) << "Нет";
    QTest::newRow("close") << int(QDialogButtonBox::Close) << "Закрыть";
    QTest::newRow("save") << int(QDialogButtonBox::Save) << "Сохранить";
}

void tst_RussianTexts::standardButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    QDialogButtonBox box{QDialogButtonBox::StandardButton(button)};
    // The ampersand marks the mnemonic and is no part of the visible word, so it is removed before
    // comparing.
    QCOMPARE(box.button(QDialogButtonBox::StandardButton(button))->text().remove('&'), text);
    QMessageBox message(QMessageBox::Question, "Вопрос", "Текст", QMessageBox::StandardButton(button));
    QCOMPARE(message.button(QMessageBox::StandardButton(button))->text().remove('&'), text);
}

void tst_RussianTexts::fileDialogCaptions()
{
    QFileDialog dialog;
    // Only Qt's own dialog has label widgets to read; a native one would leave nothing to search.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    QStringList captions;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        captions << label->text().remove('&');
    // Checks that no English caption remains. A failure prints all the captions found.
    QVERIFY2(!captions.filter("Look in").size() && !captions.filter("File name").size(),
             qPrintable(captions.join(", ")));
    // In directory mode the name field may be labelled as a folder instead of a file, so either
    // caption will do.
    QVERIFY2(captions.contains("Имя файла:") || captions.contains("Каталог:"), qPrintable(captions.join(", ")));
}

void tst_RussianTexts::dayNames()
{
    QCalendarWidget calendar;
    // The calendar takes its day names from its locale, not from the catalogue, so the locale has
    // to have become Russian despite the English default set at the start.
    QCOMPARE(calendar.locale().language(), QLocale::Russian);
    QCOMPARE(calendar.locale().dayName(1), QString("понедельник"));
}

QTEST_MAIN(tst_RussianTexts)
#include "tst_russiantexts.moc"
