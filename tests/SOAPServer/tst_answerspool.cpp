// The spool of an answer: what is appended is read back by range, the
// folder is made when missing, and no file of it is ever seen in the folder,
// whether the file system gives unnamed files or a named one is unlinked.
#include "SOAPServer/answerspool.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(AnswerSpool::Naming)

class tst_AnswerSpool : public QObject
{
    Q_OBJECT

private slots:
    void readsBackWhatWasAppended_data();
    void readsBackWhatWasAppended();
    void aFolderThatCannotBeMadeIsAFailure();
};

void tst_AnswerSpool::readsBackWhatWasAppended_data()
{
    QTest::addColumn<AnswerSpool::Naming>("naming");
    QTest::newRow("unnamed") << AnswerSpool::Naming::Unnamed;
    QTest::newRow("named and unlinked") << AnswerSpool::Naming::Unlinked;
}

void tst_AnswerSpool::readsBackWhatWasAppended()
{
    QFETCH(AnswerSpool::Naming, naming);
    QTemporaryDir top;
    const QString folder = top.filePath(QStringLiteral("storage/temp"));
    QString failure;
    {
        AnswerSpool spool;
        QVERIFY2(spool.open(folder, &failure, naming), qPrintable(failure));
        const QByteArray first = QStringLiteral("<item>\nСмета</item>").toUtf8();
        const QByteArray second(100000, 'x');
        QVERIFY(spool.append(first, &failure));
        QVERIFY(spool.append(QByteArray(), &failure));
        QVERIFY(spool.append(second, &failure));
        QCOMPARE(spool.size(), qint64(first.size() + second.size()));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());

        QByteArray bytes;
        QVERIFY(spool.read(0, first.size() + 3, &bytes, &failure));
        QCOMPARE(bytes, first + "xxx");
        QVERIFY(spool.read(spool.size() - 10, 4096, &bytes, &failure));
        QCOMPARE(bytes, QByteArray(10, 'x'));
        QVERIFY(spool.read(spool.size(), 4096, &bytes, &failure));
        QCOMPARE(bytes, QByteArray());
    }
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

// A file where the folder should be: the reason is given, nothing is made.
void tst_AnswerSpool::aFolderThatCannotBeMadeIsAFailure()
{
    QTemporaryDir top;
    QFile blocker(top.filePath(QStringLiteral("storage")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AnswerSpool spool;
    QString failure;
    QVERIFY(!spool.open(top.filePath(QStringLiteral("storage/temp")), &failure));
    QVERIFY(!spool.isOpen());
    QVERIFY2(failure.contains(QStringLiteral("storage")), qPrintable(failure));
}

QTEST_GUILESS_MAIN(tst_AnswerSpool)
#include "tst_answerspool.moc"
