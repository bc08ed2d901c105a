// Conclusions: their rows, their version-1 file and their approvals.
#include "Cache/documentscache.h"
#include "DocMgr/docmgr.h"
#include "zimpath.h"

#include "cachedstorage.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Lets QTest carry a QList of ReconcilementInfo as a column of create_data(); Qt derives the
// list's metatype from that of its element. The macro has to stand outside any namespace and
// before the first use of the type in a column.
Q_DECLARE_METATYPE(ReconcilementInfo)

namespace {

// A successful createConclusion() takes this file away, so it has to be written again before each
// further creation.
const QString kUpload = QStringLiteral("storage/temp/upload.tmp");

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// The date is fixed; it shows up as 20240312 in the rows that the tests expect.
ReconcilementInfo approval(qint64 userId, qint8 result, const QString& comment)
{
    ReconcilementInfo info;
    info.user_id = userId;
    info.result = result;
    info.comment = comment;
    info.date = QDate(2024, 3, 12);
    return info;
}

// Leaves the id alone, because createConclusion() writes it into the object it is given. That is
// why the tests keep the result in a variable that is not const. The date is read back from the
// file as 20240311094500.
ConclusionInfo conclusion(const QStringList& mails, const QList<ReconcilementInfo>& approvals)
{
    ConclusionInfo made;
    made.parent_id = 2;
    made.date = QDateTime(QDate(2024, 3, 11), QTime(9, 45));
    made.owner = 5;
    made.name = "Заключение";
    made.extension = "pdf";
    made.mail_list = mails;
    made.reconcilements = approvals;
    return made;
}

} // namespace

// The tests share one storage but no rows: init() leaves a single document, 2, as the parent for
// new conclusions, together with a fresh upload. Most checks go through rowsOf() for the database
// file and through cache() for the cache, as the two have to agree.
class TestDocMgrConclusions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void create_data();
    void create();
    void createReplacesAnOldFile();
    void uploadOutsideTheTemporaryFolderIsRefused();
    void failedRowsTakeTheConclusionBack();
    void edit();
    void emptyEditChangesNothing();
    void setReconcilement();
    void deleteConclusions();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    QString rowsOf(qint64 id) const;

    CachedStorage m_storage;
};

void TestDocMgrConclusions::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrConclusions::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrConclusions::init()
{
    QVERIFY(m_storage.reset({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                             "VALUES (2, -1, 1, 'Checked', 0, 1, 0)"}));
    // mkpath() also succeeds when the folder is already there, so this holds for each test and not
    // only for the first.
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::StorageTempDir)));
    QVERIFY(writeFile(kUpload, "conclusion file"));
}

// documents | doc_delivery | doc_reconcilement rows of the conclusion.
QString TestDocMgrConclusions::rowsOf(qint64 id) const
{
    // Rows within a part are joined by ";" and the parts by " / ", so a conclusion without any
    // rows reads " /  / ". The addresses are themselves separated by ";": "a@x;b@x" is one
    // delivery row and not two. Sorting by user keeps the text independent of the order in which
    // approvals were inserted.
    const QString key = QString::number(id);
    return db().rows("SELECT parent_id, type, name, owner, date, extension FROM documents WHERE id = " + key)
               .join(';')
           + " / " + db().rows("SELECT emails FROM doc_delivery WHERE doc_id = " + key).join(';') + " / "
           + db().rows("SELECT user_id, result, comment, date FROM doc_reconcilement WHERE doc_id = " + key
                       + " ORDER BY user_id")
                 .join(';');
}

void TestDocMgrConclusions::create_data()
{
    QTest::addColumn<QStringList>("mails");
    QTest::addColumn<QList<ReconcilementInfo>>("approvals");
    QTest::addColumn<QString>("rows");
    // The 11 in the second field is not set by conclusion(): it is the type that DocMgr stores for
    // a conclusion.
    QTest::newRow("two approvers")
        << QStringList{"a@x", "b@x"} << QList<ReconcilementInfo>{approval(7, 0, ""), approval(8, 1, "ok")}
        << "2|11|Заключение|5|20240311094500|pdf / a@x;b@x / 7|0||20240312;8|1|ok|20240312";
    // The middle part would read the same for no delivery row and for a row with empty addresses,
    // so this case does not tell the two apart.
    QTest::newRow("no approvers, no mail")
        << QStringList() << QList<ReconcilementInfo>() << "2|11|Заключение|5|20240311094500|pdf /  / ";
}

void TestDocMgrConclusions::create()
{
    QFETCH(QStringList, mails);
    QFETCH(QList<ReconcilementInfo>, approvals);
    QFETCH(QString, rows);
    ConclusionInfo made = conclusion(mails, approvals);
    QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
    // The new id comes back through the object passed in, and the checks below all depend on it.
    QVERIFY(made.id > 0);
    QCOMPARE(rowsOf(made.id), rows);
    QCOMPARE(readFile(DocMgr::versionFilePath(made.id, 1)), QByteArray("conclusion file"));
    // The upload is moved, not copied: its content is now version 1 of the conclusion and nothing
    // is left at the old path.
    QVERIFY(!QFile::exists(kUpload));
    QCOMPARE(cache()->getDocConclusions(2), QList<qint64>{made.id});
    QCOMPARE(cache()->getReconcilements(made.id).size(), approvals.size());
}

void TestDocMgrConclusions::createReplacesAnOldFile()
{
    ConclusionInfo made = conclusion({}, {});
    // The id the cache gives next, where a file of that name is left over.
    ConclusionInfo probe;
    // Adding a conclusion to the cache is a way to learn the current id. It is removed at once,
    // but its number is not given out again, so the next conclusion gets probe.id + 1.
    cache()->addConclusion(probe);
    cache()->removeConclusions({probe.id});
    QVERIFY(writeFile(DocMgr::versionFilePath(probe.id + 1, 1), "left over"));
    QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
    // Without this check the test could pass for the wrong reason: had the conclusion got another
    // id, the left-over file would not have been in its way at all.
    QCOMPARE(made.id, probe.id + 1);
    QCOMPARE(readFile(DocMgr::versionFilePath(made.id, 1)), QByteArray("conclusion file"));
}

// The source path decides here: the file exists, but not in the temporary folder. A refusal must
// leave no trace, so the cache, the rows and the version file are checked, and the source file has
// to stay where it is.
void TestDocMgrConclusions::uploadOutsideTheTemporaryFolderIsRefused()
{
    QVERIFY(writeFile("storage/elsewhere.tmp", "not an upload"));
    LogCapture log;
    ConclusionInfo made = conclusion({}, {});
    QVERIFY(!DocMgr::createConclusion(made, "storage/elsewhere.tmp", nullptr));
    QCOMPARE(cache()->getDocConclusions(2), QList<qint64>());
    QVERIFY(QFile::exists("storage/elsewhere.tmp"));
    QVERIFY(!QFile::exists(DocMgr::versionFilePath(made.id, 1)));
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE type = 11").toInt(), 0);
}

void TestDocMgrConclusions::failedRowsTakeTheConclusionBack()
{
    // The trigger makes the insert of an approval fail, so the conclusion below needs at least one
    // approver; without one the trigger would not fire and the creation would succeed.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_reconcilement BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    ConclusionInfo made = conclusion({"a@x"}, {approval(7, 0, "")});
    QVERIFY(!DocMgr::createConclusion(made, kUpload, nullptr));
    ConclusionInfo found;
    // The cache must not keep a conclusion whose rows were refused.
    QVERIFY(!cache()->getConclusion(made.id, found));
    // Three empty parts: the document row and the delivery row have to go as well, although only
    // the approval was refused.
    QCOMPARE(rowsOf(made.id), QString(" /  / "));
    QVERIFY(!QFile::exists(DocMgr::versionFilePath(made.id, 1)));
}

void TestDocMgrConclusions::edit()
{
    ConclusionInfo made = conclusion({"a@x"}, {approval(7, 0, ""), approval(8, 0, "")});
    QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
    DocChangeInfo name;
    // Type 1 changes the name and type 2 the addresses; type 3 is passed over without making the
    // edit fail.
    name.attr_type = 1;
    name.new_value = "Новое";
    DocChangeInfo mails;
    mails.attr_type = 2;
    mails.attr = 9;
    mails.new_value = "c@x;d@x";
    DocChangeInfo other;
    other.attr_type = 3;
    other.new_value = "skipped";
    DocMgr::ConclusionEdit edit;
    // 99 is no approver of this conclusion. Removing such a user is no error and does not stop the
    // removal of 7.
    edit.removedUsers = {7, 99};
    edit.changes = {name, mails, other};
    edit.added = {approval(9, 2, "no")};
    QVERIFY(DocMgr::editConclusion(made.id, edit));
    // Approver 7 is gone, 8 is untouched and 9 is new, while parent, owner, date and extension
    // stay as created.
    QCOMPARE(rowsOf(made.id), QString("2|11|Новое|5|20240311094500|pdf / c@x;d@x / 8|0||20240312;9|2|no|20240312"));
}

void TestDocMgrConclusions::emptyEditChangesNothing()
{
    ConclusionInfo made = conclusion({"a@x"}, {approval(7, 0, "")});
    QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
    const QString before = rowsOf(made.id);
    LogCapture log;
    // An edit with no removals, changes or additions counts as a success: it returns true, leaves
    // the rows alone and logs no error.
    QVERIFY(DocMgr::editConclusion(made.id, DocMgr::ConclusionEdit()));
    QCOMPARE(rowsOf(made.id), before);
    QCOMPARE(log.errors(), QStringList());
}

void TestDocMgrConclusions::setReconcilement()
{
    ConclusionInfo made = conclusion({}, {approval(7, 0, ""), approval(8, 0, "")});
    QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
    // The answer is matched by user id: only the row of user 8 takes the new result, comment and
    // date, while user 7 keeps the old ones. The date differs from the one approval() sets, so the
    // test can see that it is stored too.
    ReconcilementInfo answer = approval(8, 1, "agreed");
    answer.date = QDate(2024, 3, 20);
    QVERIFY(DocMgr::setReconcilement(made.id, answer));
    QCOMPARE(db().rows("SELECT user_id, result, comment, date FROM doc_reconcilement ORDER BY user_id"),
             (QStringList{"7|0||20240312", "8|1|agreed|20240320"}));
}

void TestDocMgrConclusions::deleteConclusions()
{
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        // The creation in the previous round moved the upload away, so each round needs a new one.
        QVERIFY(writeFile(kUpload, "file"));
        ConclusionInfo made = conclusion({"a@x"}, {approval(7, 0, "")});
        QVERIFY(DocMgr::createConclusion(made, kUpload, nullptr));
        ids << made.id;
    }
    // The first and the last are deleted and the middle one is kept, so each check below shows
    // both that the rows of the deleted ones are gone and that a neighbour's are not touched.
    QVERIFY(DocMgr::deleteConclusions({ids[0], ids[2]}, nullptr));
    QCOMPARE(cache()->getDocConclusions(2), QList<qint64>{ids[1]});
    QCOMPARE(db().rows("SELECT id FROM documents WHERE type = 11"), QStringList{QString::number(ids[1])});
    QCOMPARE(db().rows("SELECT doc_id FROM doc_delivery"), QStringList{QString::number(ids[1])});
    QCOMPARE(db().rows("SELECT doc_id FROM doc_reconcilement"), QStringList{QString::number(ids[1])});
    // The files may disappear only after the call has returned, so this check is repeated for a
    // while instead of being made once. The rows and the cache are checked directly.
    QTRY_VERIFY(!QFile::exists(DocMgr::versionFilePath(ids[0], 1)) && !QFile::exists(DocMgr::versionFilePath(ids[2], 1)));
    QVERIFY(QFile::exists(DocMgr::versionFilePath(ids[1], 1)));
}

QTEST_GUILESS_MAIN(TestDocMgrConclusions)
#include "tst_docmgrconclusions.moc"
