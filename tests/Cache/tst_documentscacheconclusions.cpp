// Conclusions and their approvals in the documents cache.
#include "Cache/documentscache.h"

#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

namespace {

// Checks how the documents cache keeps conclusions and the approvals attached to them, by calling
// its public methods and comparing what they return. The tests share one cache instance and one
// storage file, so init() rewrites the file and loads the cache from it again before each test. A
// test then builds conclusions with conclusionUnder() and approval(), adds them, and reads them
// back by conclusion id or by parent document id. The exact lists compared here hold only if
// nothing cached by an earlier test survives that reload.
DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

ReconcilementInfo approval(qint64 userId, qint8 result, const QString& comment = QString())
{
    ReconcilementInfo reconcilement;
    reconcilement.user_id = userId;
    reconcilement.result = result;
    reconcilement.comment = comment;
    return reconcilement;
}

// The id is not set here: addConclusion() writes it into the object it is given, so tests keep the
// conclusion in a named variable and read its id afterwards.
ConclusionInfo conclusionUnder(qint64 parentId, const QList<ReconcilementInfo>& approvals)
{
    ConclusionInfo conclusion;
    conclusion.parent_id = parentId;
    conclusion.name = QStringLiteral("conclusion under %1").arg(parentId);
    conclusion.mail_list = QStringList{"a@x"};
    conclusion.reconcilements = approvals;
    return conclusion;
}

// Keeps the order of the list, so comparing the result checks the order of the approvals as well
// as their users.
QList<qint64> usersOf(const QList<ReconcilementInfo>& approvals)
{
    QList<qint64> users;
    for (const ReconcilementInfo& reconcilement : approvals)
        users << reconcilement.user_id;
    return users;
}

} // namespace

class TestDocumentsCacheConclusions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addedConclusionsShareTheDocumentIds();
    void laterApprovalOfAUserWins();
    void withoutApprovals();
    void setReconcilementOnlyReplaces();
    void getConclusionKeepsTheCallersApprovals();
    void updateReplacesRecordAndApprovals();
    void removeConclusions();
    void conclusionsOfADocument();

private:
    // One file for the whole class: built once, then renewed before each test and removed after
    // it.
    StorageDbFile m_file;
};

void TestDocumentsCacheConclusions::initTestCase()
{
    QVERIFY(m_file.build());
}

// A conclusion's approvals are loaded even when the conclusion itself is
// not (it has no delivery row).
void TestDocumentsCacheConclusions::init()
{
    // Order matters: the rows have to be in the renewed file before the cache is initialised from
    // it, or the tests would start without document 1 and the approval under 77.
    QVERIFY(m_file.renew());
    QVERIFY(StorageDocRows::addDocument(m_file.db(), 1, -1, StorageDocRows::Document, "doc"));
    QVERIFY(m_file.db().exec("INSERT INTO doc_reconcilement (doc_id, user_id, result, comment, date) "
                             "VALUES (77, 3, 1, '', '20240301')"));
    QVERIFY(cache()->init(m_file.db().db()));
}

// Qt Test calls this after a failed test too, so a check that returns early still gets its file
// removed.
void TestDocumentsCacheConclusions::cleanup()
{
    m_file.remove();
}

void TestDocumentsCacheConclusions::addedConclusionsShareTheDocumentIds()
{
    ConclusionInfo first = conclusionUnder(1, {});
    cache()->addConclusion(first);
    DocInfo document;
    cache()->addDocument(document);
    ConclusionInfo second = conclusionUnder(1, {});
    cache()->addConclusion(second);
    // Conclusions and documents draw ids from one sequence: if the first conclusion gets 10, the
    // document gets 11 and the second conclusion 12.
    QCOMPARE(document.id, first.id + 1);
    QCOMPARE(second.id, document.id + 1);
}

void TestDocumentsCacheConclusions::laterApprovalOfAUserWins()
{
    ConclusionInfo conclusion = conclusionUnder(1, {approval(5, 0), approval(3, 2, "first"), approval(3, 1, "later")});
    cache()->addConclusion(conclusion);
    const QList<ReconcilementInfo> stored = cache()->getReconcilements(conclusion.id);
    // Given in the order 5, 3, 3, the approvals come back by ascending user id with one entry for
    // user 3. The extra parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(usersOf(stored), (QList<qint64>{3, 5}));
    QCOMPARE(stored[0].comment, QStringLiteral("later"));
    QCOMPARE(int(stored[0].result), 1);
}

void TestDocumentsCacheConclusions::withoutApprovals()
{
    ConclusionInfo conclusion = conclusionUnder(1, {});
    cache()->addConclusion(conclusion);
    QVERIFY(cache()->getReconcilements(conclusion.id).isEmpty());
    // With no approval of user 3 to replace, the call reports false and must not add one.
    QVERIFY(!cache()->setReconcilement(conclusion.id, approval(3, 1)));
    QVERIFY(cache()->getReconcilements(conclusion.id).isEmpty());
}

void TestDocumentsCacheConclusions::setReconcilementOnlyReplaces()
{
    ConclusionInfo conclusion = conclusionUnder(1, {approval(3, 0)});
    cache()->addConclusion(conclusion);
    QVERIFY(cache()->setReconcilement(conclusion.id, approval(3, 2, "refused")));
    QVERIFY(!cache()->setReconcilement(conclusion.id, approval(4, 1)));
    // No conclusion has the id 555, so this fails for want of the conclusion, while the call
    // before it fails for want of the user.
    QVERIFY(!cache()->setReconcilement(555, approval(3, 1)));
    const QList<ReconcilementInfo> stored = cache()->getReconcilements(conclusion.id);
    QCOMPARE(usersOf(stored), QList<qint64>{3});
    QCOMPARE(stored[0].comment, QStringLiteral("refused"));
}

void TestDocumentsCacheConclusions::getConclusionKeepsTheCallersApprovals()
{
    ConclusionInfo conclusion = conclusionUnder(1, {approval(3, 1)});
    cache()->addConclusion(conclusion);

    ConclusionInfo read;
    // User 9 is not among the stored approvals, so its survival shows that getConclusion() left
    // the list alone, and its disappearance that the second getter replaced the list rather than
    // appending to it.
    read.reconcilements = {approval(9, 0)};
    QVERIFY(cache()->getConclusion(conclusion.id, read));
    QCOMPARE(read.name, conclusion.name);
    QCOMPARE(read.mail_list, conclusion.mail_list);
    QCOMPARE(usersOf(read.reconcilements), QList<qint64>{9});
    QVERIFY(cache()->getConclusionWithReconcilements(conclusion.id, read));
    QCOMPARE(usersOf(read.reconcilements), QList<qint64>{3});

    // A failed read returns false and leaves the caller's object as it was.
    ConclusionInfo untouched;
    untouched.name = "mine";
    QVERIFY(!cache()->getConclusion(555, untouched));
    QVERIFY(!cache()->getConclusionWithReconcilements(555, untouched));
    QCOMPARE(untouched.name, QStringLiteral("mine"));
}

// The parent index keeps the old parent: moving a conclusion is not an
// update.
void TestDocumentsCacheConclusions::updateReplacesRecordAndApprovals()
{
    ConclusionInfo conclusion = conclusionUnder(1, {approval(3, 1), approval(4, 0)});
    cache()->addConclusion(conclusion);
    // Differs in parent, name and approvals at once; the empty list has to clear both stored
    // approvals, not merge with them.
    ConclusionInfo changed = conclusionUnder(2, {});
    changed.name = "renamed";
    cache()->updateConclusion(conclusion.id, changed);
    QVERIFY(cache()->getReconcilements(conclusion.id).isEmpty());
    ConclusionInfo read;
    QVERIFY(cache()->getConclusion(conclusion.id, read));
    QCOMPARE(read.name, QStringLiteral("renamed"));
    QCOMPARE(cache()->getDocConclusions(1), QList<qint64>{conclusion.id});
    QVERIFY(cache()->getDocConclusions(2).isEmpty());

    // Unlike setReconcilement(), an update can bring in a user who had no approval before.
    cache()->updateConclusion(conclusion.id, conclusionUnder(1, {approval(5, 2)}));
    QCOMPARE(usersOf(cache()->getReconcilements(conclusion.id)), QList<qint64>{5});
}

void TestDocumentsCacheConclusions::removeConclusions()
{
    ConclusionInfo kept = conclusionUnder(1, {approval(3, 1)});
    ConclusionInfo removed = conclusionUnder(1, {approval(3, 1)});
    cache()->addConclusion(kept);
    cache()->addConclusion(removed);
    // Makes sure the approval loaded for 77 is there, so that finding it gone later proves the
    // removal.
    QCOMPARE(cache()->getReconcilements(77).size(), 1);
    // One call mixes a full conclusion, an id with approvals only and an unknown id; the last must
    // not stop the others from being removed.
    cache()->removeConclusions({removed.id, 77, 555});
    ConclusionInfo read;
    QVERIFY(!cache()->getConclusion(removed.id, read));
    QVERIFY(cache()->getReconcilements(removed.id).isEmpty());
    QVERIFY(cache()->getReconcilements(77).isEmpty());
    QCOMPARE(cache()->getDocConclusions(1), QList<qint64>{kept.id});
    QCOMPARE(cache()->getReconcilements(kept.id).size(), 1);
}

void TestDocumentsCacheConclusions::conclusionsOfADocument()
{
    QVERIFY(cache()->getDocConclusionsInfo(1).isEmpty());
    ConclusionInfo older = conclusionUnder(1, {approval(4, 0), approval(3, 1)});
    ConclusionInfo newer = conclusionUnder(1, {});
    cache()->addConclusion(older);
    cache()->addConclusion(newer);
    // The conclusion added last comes first.
    QCOMPARE(cache()->getDocConclusions(1), (QList<qint64>{newer.id, older.id}));
    const QList<ConclusionInfo> listed = cache()->getDocConclusionsInfo(1);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].id, newer.id);
    QVERIFY(listed[0].reconcilements.isEmpty());
    QCOMPARE(listed[1].id, older.id);
    // Each listed conclusion carries its own approvals, again sorted by user: added as 4, 3 and
    // read as 3, 4.
    QCOMPARE(usersOf(listed[1].reconcilements), (QList<qint64>{3, 4}));
}

QTEST_GUILESS_MAIN(TestDocumentsCacheConclusions)
#include "tst_documentscacheconclusions.moc"
