// The estimate table's colours and their "colors.ini" in the current folder.
#include "estimates/smettablecolors.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Exercises the process-wide colour table by reading colours by id and by passing them through
// "colors.ini" in both directions. init() makes a new temporary folder the current one, so the
// relative file name resolves there, and cleanup() goes back. The file therefore does not outlive
// a test, but the colours in memory do. That makes the slot order part of the test: the first two
// slots need the built-in defaults and must stay ahead of the slots that call load().
class tst_SmetTableColors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsAndMissingIds();
    void saveWritesTheSixNamedDefaults();
    void loadOfMissingFileLeavesSixInvalidColours();
    void loadReadsNamesAndRejectsNonColours();

private:
    QTemporaryDir* m_dir = nullptr;
    QString m_oldDir;
};

void tst_SmetTableColors::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void tst_SmetTableColors::cleanup()
{
    QDir::setCurrent(m_oldDir);
    // The folder is deleted after the process has left it, since some platforms refuse to remove a
    // current folder.
    delete m_dir;
    m_dir = nullptr;
}

// Runs first: the object is process-wide and load() drops the defaults.
void tst_SmetTableColors::defaultsAndMissingIds()
{
    const SmetTableColors& colors = SmetTableColors::instance();
    QCOMPARE(colors.color(0), QColor(255, 255, 255));
    QCOMPARE(colors.color(12), QColor(1, 56, 111));
    QCOMPARE(colors.color(23), QColor(184, 205, 225));
    // Id 6 is a gap inside the range, while 24 and -1 lie just outside it.
    QVERIFY(!colors.color(6).isValid());
    QVERIFY(!colors.color(24).isValid());
    QVERIFY(!colors.color(-1).isValid());
}

void tst_SmetTableColors::saveWritesTheSixNamedDefaults()
{
    SmetTableColors::instance().save();
    QSettings ini(QStringLiteral("colors.ini"), QSettings::IniFormat);
    // The count catches extra keys, which the lookups by name below would not notice.
    QCOMPARE(ini.allKeys().size(), 6);
    QCOMPARE(ini.value("EditableCellColor").toString(), QStringLiteral("#ffffff"));
    QCOMPARE(ini.value("ItogoCellColor").toString(), QStringLiteral("#97b9db"));
    QCOMPARE(ini.value("ResourceHeaderColor").toString(), QStringLiteral("#ffffff"));
    QCOMPARE(ini.value("RazdelHeaderColor").toString(), QStringLiteral("#ffffff"));
    QCOMPARE(ini.value("RascWithUidonResColor").toString(), QStringLiteral("#ff0000"));
    // 0x01, 0x38, 0x6f is 1, 56, 111, the default that id 12 shows in the first test.
    QCOMPARE(ini.value("EditableCellTextColor").toString(), QStringLiteral("#01386f"));
}

void tst_SmetTableColors::loadOfMissingFileLeavesSixInvalidColours()
{
    SmetTableColors& colors = SmetTableColors::instance();
    colors.load();
    // The range covers every id, not just the six with a key, so colours that are never stored
    // lose their defaults too.
    for (int id = 0; id <= 23; ++id)
        QVERIFY2(!colors.color(id).isValid(), qPrintable(QString::number(id)));
    // An invalid colour is written as black.
    colors.save();
    QSettings ini(QStringLiteral("colors.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value("EditableCellColor").toString(), QStringLiteral("#000000"));
}

void tst_SmetTableColors::loadReadsNamesAndRejectsNonColours()
{
    {
        // The inner block destroys the writer, which flushes the keys to disk before load() reads
        // them.
        QSettings ini(QStringLiteral("colors.ini"), QSettings::IniFormat);
        ini.setValue("EditableCellColor", "#102030");
        ini.setValue("ItogoCellColor", "no colour");
        ini.setValue("RazdelHeaderColor", "red");
    }
    SmetTableColors& colors = SmetTableColors::instance();
    colors.load();
    QCOMPARE(colors.color(1), QColor(0x10, 0x20, 0x30));
    // A text that names no colour and a key that is absent both end as an invalid colour, whereas
    // a name such as "red" is accepted just like "#102030".
    QVERIFY(!colors.color(2).isValid());
    QVERIFY(!colors.color(3).isValid());
    QCOMPARE(colors.color(4), QColor(Qt::red));
    QVERIFY(!colors.color(0).isValid());
}

QTEST_GUILESS_MAIN(tst_SmetTableColors)
#include "tst_smettablecolors.moc"
