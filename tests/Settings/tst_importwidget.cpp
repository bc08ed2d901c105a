// The import page's run: the author found in the users tree, the import
// made on the storage database under its new root folder.
#include "Settings/importwidget.h"

#include "cachedstorage.h"
#include "netexporttables.h"
#include "dialogwatcher.h"
#include "storageschematestdb.h"
#include "Utils/Sql/sqlutils.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QFile>
#include <QtTest>

class tst_ImportWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void runMakesTheRootFolder_data();
    void runMakesTheRootFolder();

private:
    CachedStorage m_storage;
};

void tst_ImportWidget::initTestCase()
{
    QVERIFY(m_storage.start());
}

void tst_ImportWidget::cleanupTestCase()
{
    m_storage.stop();
}

void tst_ImportWidget::runMakesTheRootFolder_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("author");
    QTest::addColumn<QString>("source"); // "export", "text" or "sqlite"
    QTest::newRow("user in a group") << "ivanov" << qint64(7) << "export";
    // A group without members is a leaf of the tree as well.
    QTest::newRow("group without members") << "empty" << qint64(9) << "export";
    // A file of the export's name that is no export: said, nothing imported.
    QTest::newRow("not a database") << "ivanov" << qint64(7) << "text";
    // Another database of that name: one box, no failed query reported.
    QTest::newRow("another database") << "ivanov" << qint64(7) << "sqlite";
}

void tst_ImportWidget::runMakesTheRootFolder()
{
    QFETCH(QString, login);
    QFETCH(qint64, author);
    QFETCH(QString, source);
    QVERIFY(m_storage.reset());
    QTemporaryDir exportDir;
    const QString path = exportDir.filePath("smetdb_from_net");
    if (source == "text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("Смета;Сумма\n") > 0);
    } else if (source == "sqlite") {
        StorageSchemaTestDb database(path);
        QVERIFY(database.execAll({"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"}));
    } else {
        // An export with nothing in it: the tables the import reads.
        StorageSchemaTestDb database(path);
        QVERIFY(database.execAll(netExportTables()));
    }

    QTreeWidget users;
    auto* group = new QTreeWidgetItem(&users);
    group->setData(0, 256, 5);
    group->setData(0, 258, "builders");
    auto* user = new QTreeWidgetItem(group);
    user->setData(0, 256, 7);
    user->setData(0, 258, "ivanov");
    auto* empty = new QTreeWidgetItem(&users);
    empty->setData(0, 256, 9);
    empty->setData(0, 258, "empty");
    ImportWidget page(&users);
    page.show();
    const QList<QLineEdit*> fields = page.findChildren<QLineEdit*>();
    for (QLineEdit* field : fields) {
        if (field->placeholderText() == "Путь до файла smetdb_from_net")
            field->setText(path);
        else
            field->setText(login);
    }
    QStringList reported;
    const QMetaObject::Connection reports =
        QObject::connect(SqlUtils::instance(false), &SqlUtils::message,
                         [&reported](const QString&, const QString& text) { reported << text; });
    DialogWatcher watcher(&DialogWatcher::dismiss);
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "Загрузить")
            QTest::mouseClick(button, Qt::LeftButton);
    }
    drainSqlQueue();
    QObject::disconnect(reports);
    QCOMPARE(reported, QStringList());
    const QStringList roots =
        m_storage.db().rows("SELECT name, owner, parent_perm FROM documents WHERE parent_id = -1 ORDER BY id");
    if (source != "export") {
        QCOMPARE(watcher.shown(), QStringList{"QMessageBox: Не удалось импортировать данные: файл не является "
                                              "выгрузкой смет сетевой версии (smetdb_from_net)."});
        QCOMPARE(roots, QStringList());
        return;
    }
    // No refusal: only the import's own progress.
    QCOMPARE(watcher.shown(), QStringList{"QProgressDialog: Загрузка смет"});
    QCOMPARE(roots.size(), 1);
    QVERIFY2(QRegularExpression("^загрузка_\\d{14}\\|" + QString::number(author) + "\\|0$").match(roots.first()).hasMatch(),
             qPrintable(roots.first()));
}

QTEST_MAIN(tst_ImportWidget)
#include "tst_importwidget.moc"
