// The notification letters: each kind's subject and body word for word, and
// who gets one (mail bit, deleted users, blank addresses, the approver rule,
// the user left out, incomplete mail settings).
#include "Cache/historyentry.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/newsinfo.h"
#include "records/conclusioninfo.h"
#include "records/docinfo.h"
#include "records/historytypes.h"

#include "cachedstorage.h"
#include "mailfixture.h"
#include "testprogramdir.h"

#include <QtTest>

using namespace MailFixture;

namespace {

// One value per call made in letters(). The table holds them as int, so each row casts its kind.
enum Kind {
    LetterTestLetter,
    LetterDeadlineResponsible,
    LetterDeadlineChecker,
    LetterDeadlineOtherRole,
    LetterConclusion,
    LetterConclusionWithoutApprovers,
    LetterReconcile,
    LetterReconciled,
    LetterDocChange,
    LetterCheckChangeForChecker,
    LetterCheckChangeForResponsible,
    LetterDeleted,
    LetterAgreementStarted,
};

// The bodies are HTML, so the quotation marks are escaped. The constants below are built from this
// one and are initialised in the order they stand, so it has to stay first.
const QString kTitle = QStringLiteral("&quot;Кевра:Велонта&quot;");
const QString kGreeting = QStringLiteral("Добрый день.\nЭто письмо сформировано автоматически программой ") + kTitle;
// The names of Root, Sub and the checked document joined by slashes, with "Doc<1>" escaped.
// Subjects are plain text and show the same name unescaped.
const QString kPath = QStringLiteral("Root/Sub/Doc&lt;1&gt;");
// The display name: the name and, in brackets, the login.
const QString kAuthorName = QStringLiteral("Автор &lt;A&amp;B&gt; (author)");

// A conclusion on the checked document, written by Author. With approvers it has one who agreed
// and one who has not answered yet.
ConclusionInfo conclusion(bool withApprovers)
{
    ConclusionInfo c;
    c.id = 50;
    c.parent_id = Checked;
    c.owner = Author;
    c.name = QStringLiteral("Итог <1>");
    c.date = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    if (withApprovers) {
        ReconcilementInfo agreed;
        agreed.user_id = Subscriber;
        agreed.result = ReconcilementInfo::Agreed;
        agreed.comment = QStringLiteral("ок & да");
        agreed.date = QDate(2024, 3, 6);
        // Result, comment and date stay at their defaults. The table shows this as "Ожидание" with
        // two empty cells, and the conclusion as a whole is then waiting too.
        ReconcilementInfo waiting;
        waiting.user_id = Checker;
        c.reconcilements << agreed << waiting;
    }
    return c;
}

// Entries with nothing but the user id set, since only the choice of recipients is being tested.
QList<ReconcilementInfo> approvers(const QList<qint64>& ids)
{
    QList<ReconcilementInfo> list;
    for (qint64 id : ids) {
        ReconcilementInfo entry;
        entry.user_id = id;
        list << entry;
    }
    return list;
}

HistoryEntry passwordChange()
{
    HistoryEntry event;
    event.user_id = Author;
    // Year to seconds without separators: "20240305101010" appears in the letter as 05.03.2024.
    event.date = QStringLiteral("20240305101010");
    event.type = HistoryTypes::PasswordChange;
    return event;
}

// The news part shared by the letters about a password change. Some kinds send it alone, others
// put a greeting and the receiver's role before it.
QString passwordNews()
{
    return "<html><body><p>Документ: " + kPath + "<br/>Пользователь: " + kAuthorName
           + "<br/>Изменил пароль<br/>Дата: 05.03.2024</p></body></html>";
}

// Matches conclusion(true) row by row, in the order the approvers were added. A missing comment or
// date becomes a non-breaking space.
const QString kApproversTable =
    QStringLiteral("Согласующие:\n<table border=1 cellpadding=10 cellspacing=0>"
                   "<tr><td>ФИО</td><td>Результат согласования</td><td>Комментарии</td><td>Дата</td></tr>"
                   "<tr><td>Подписчик (sub)</td><td>Согласовано</td><td>ок &amp; да</td><td>06.03.2024</td></tr>"
                   "<tr><td>Проверяющий Пётр (checker)</td><td>Ожидание</td><td>&nbsp;</td><td>&nbsp;</td></tr></table>");

} // namespace

class tst_MailLetters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void letters_data();
    void letters();

private:
    // Declared before the storage, so it is built first and destroyed last.
    TestProgramDir m_dir;
    CachedStorage m_storage;
};

void tst_MailLetters::initTestCase()
{
    QVERIFY(m_storage.start());
    // The users go in before the documents that refer to them. All rows of the table share this
    // data, so the cases must not change it.
    QVERIFY(m_storage.reset(users() + documents()));
}

void tst_MailLetters::cleanupTestCase()
{
    m_storage.stop();
}

void tst_MailLetters::letters_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QStringList>("recipients"); // one letter each
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    // No letter at all. This differs from a list with one empty string, which stands for one
    // letter that has no recipient filled in.
    const QStringList none;
    QTest::newRow("test letter") << int(LetterTestLetter) << true << QStringList{""} << "Тестовое письмо"
                                 << kGreeting + ".\n\nТест";
    // Both deadline letters show the same document, status and date and differ only in the role
    // named above them. The stored "20240320" is printed as 20.03.2024.
    const QString deadline = "Документ: " + kPath + "\nСтатус: На проверке\nСрок: 20.03.2024";
    QTest::newRow("deadline, responsible")
        << int(LetterDeadlineResponsible) << true << QStringList{"resp@x.ru"} << ""
        << kGreeting + ".\nВы указаны как ''Ответственный''.\n\n" + deadline;
    QTest::newRow("deadline, checker") << int(LetterDeadlineChecker) << true << QStringList{"checker@x.ru"} << ""
                                       << kGreeting + ".\nВы указаны как ''Проверяющий''.\n\n" + deadline;
    // A role that is neither responsible nor checker leaves the letter empty, so it is not counted
    // as filled.
    QTest::newRow("deadline, another role: empty") << int(LetterDeadlineOtherRole) << true << none << "" << "";
    // The common start of both conclusion letters. The status line and the table are added per
    // row, as they depend on the approvers.
    const QString conclusionBody = "Название заключения: Итог &lt;1&gt;\nПуть к документу: " + kPath
                                   + "\nДата создания: 05.03.2024\nАвтор: " + kAuthorName + "\n";
    QTest::newRow("conclusion") << int(LetterConclusion) << true << QStringList{""}
                                << "Заключение о проверке документа \"Doc<1>\""
                                << conclusionBody + "Статус: Ожидание\n" + kApproversTable;
    QTest::newRow("conclusion without approvers: empty state, no table")
        << int(LetterConclusionWithoutApprovers) << true << QStringList{""} << "Заключение о проверке документа \"Doc<1>\""
        << conclusionBody + "Статус: \n";
    // Left out: the acting author; deleted; blank address. The mail bit
    // plays no part for approvers.
    QTest::newRow("request to reconcile: approver rule")
        << int(LetterReconcile) << true << QStringList{"sub@x.ru", "nomail@x.ru"}
        << "Уведомление о необходимости согласования заключения"
        << kGreeting + ". Для согласования Вам направлено заключение \"Итог &lt;1&gt;\".\nПуть к документу: " + kPath
               + "\nДата создания: 05.03.2024\nАвтор: " + kAuthorName + "\n";
    // With no letter expected, the subject and body columns are never compared; the empty
    // recipient list is the whole check.
    QTest::newRow("request to reconcile without mail settings") << int(LetterReconcile) << false << none << "" << "";
    QTest::newRow("reconciled: to the author")
        << int(LetterReconciled) << true << QStringList{"author@x.ru"} << "Уведомление о завершении согласования заключения"
        << kGreeting
               + ". Согласование заключения, автором которого Вы являетесь, завершено.\n"
                 "Название заключения: Итог &lt;1&gt;\nПуть к документу: "
               + kPath + "\nДата создания: 05.03.2024\nСтатус: Ожидание\n" + kApproversTable;
    QTest::newRow("reconciled without mail settings") << int(LetterReconciled) << false << none << "" << "";
    // Without mail bit, deleted, blank address and unknown: no letter.
    QTest::newRow("tracked document changed: notification rule")
        << int(LetterDocChange) << true << QStringList{"sub@x.ru", "checker@x.ru"} << "Изменение отслеживаемого документа"
        << passwordNews();
    // NoMailBit is also in the list handed over, and gets nothing.
    QTest::newRow("check changed, to a checker")
        << int(LetterCheckChangeForChecker) << true << QStringList{"checker@x.ru"} << "Изменение в процессе проверки документа"
        << kGreeting + ".\nВы указаны как ''Проверяющий''.\n\n" + passwordNews();
    QTest::newRow("check changed, to a responsible")
        << int(LetterCheckChangeForResponsible) << true << QStringList{"resp@x.ru"}
        << "Изменение в процессе проверки документа"
        << kGreeting + ".\nВы указаны как ''Ответственный''.\n\n" + passwordNews();
    // The record is gone, so the path comes from the news entry itself: the part of its params
    // before "##", escaped for HTML.
    QTest::newRow("deleted document: no subject")
        << int(LetterDeleted) << true << QStringList{"sub@x.ru"} << ""
        << "<html><body><p>Документ: Root/Sub/&lt;Old&gt;<br/>Пользователь: " + kAuthorName
               + "<br/>Удалил документ<br/>Дата: 05.03.2024</p></body></html>";
    QTest::newRow("deleted document without mail settings") << int(LetterDeleted) << false << none << "" << "";
    // This letter carries the current date, so the expected text is worked out here instead of
    // written down. It names the document alone, without its folders.
    QTest::newRow("agreement started: the document by its name")
        << int(LetterAgreementStarted) << true << QStringList{"sub@x.ru"} << "Запущено согласование по документу"
        << kGreeting + ".\nВас просят согласовать документ.\n\nДокумент: Doc&lt;1&gt;\nПользователь: Автор &lt;A&amp;B&gt;"
                 " (проверка)\nЗапущено согласование.\nДата запроса "
               + QDate::currentDate().toString("dd.MM.yyyy");
}

void tst_MailLetters::letters()
{
    QFETCH(int, kind);
    QFETCH(bool, configured);
    QFETCH(QStringList, recipients);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    // Set for each row, because the settings are process-wide and would otherwise carry over from
    // the row before.
    if (configured)
        configureMail();
    else
        unconfigureMail();

    // Made before the first letter is queued, so that nothing reaches a real sender.
    LetterCapture capture;
    // Letters from the fill functions, which only write into an object. The send functions queue
    // theirs, and those come back through the capture.
    QList<mail> filled;
    mail letter;
    letter.clear();
    DocInfo document = CachedStorage::record(Checked);
    // Every reason for being left out in one list: no mail bit, deleted, blank address and an
    // unknown id, 999. Only Subscriber and Checker remain, in that order.
    const QList<qint64> everybody{Subscriber, NoMailBit, Deleted, BlankAddress, 999, Checker};
    switch (kind) {
    case LetterTestLetter:
        MailUtils::fillTestMail(letter);
        filled << letter;
        break;
    case LetterDeadlineResponsible:
    case LetterDeadlineChecker:
    case LetterDeadlineOtherRole:
        // The role is passed as a number: 1 for the responsible, 2 for the checker, and 3 as one
        // that gets no letter.
        MailUtils::fillCheckNotifyMail(document, kind == LetterDeadlineResponsible ? 1 : kind == LetterDeadlineChecker ? 2 : 3,
                                       letter);
        if (!letter.isEmpty())
            filled << letter;
        break;
    case LetterConclusion:
    case LetterConclusionWithoutApprovers:
        MailUtils::fillConclusionMail(letter, conclusion(kind == LetterConclusion));
        filled << letter;
        break;
    case LetterReconcile:
        // Author is both in the list and the acting user given last, and is left out for being the
        // latter. NoMailBit does get a letter, as approvers are not filtered by the mail bit.
        MailUtils::sendConclusionReconcileMails(conclusion(true),
                                                approvers({Author, Subscriber, NoMailBit, Deleted, BlankAddress}),
                                                Author);
        break;
    case LetterReconciled:
        MailUtils::sendConclusionReconciledMail(conclusion(true));
        break;
    case LetterDocChange:
        MailUtils::sendDocChangeMails(everybody, passwordChange(), Checked, 2,
                                      QStringLiteral("Изменение отслеживаемого документа"), QString());
        break;
    case LetterCheckChangeForChecker:
        MailUtils::sendCheckChangeMails({Checker, NoMailBit}, passwordChange(), Checked, 2);
        break;
    case LetterCheckChangeForResponsible:
        // The role 1 puts "Ответственный" into the body; the case above passes 2 for
        // "Проверяющий". Deleted gets nothing.
        MailUtils::sendCheckChangeMails({Responsible, Deleted}, passwordChange(), Checked, 1);
        break;
    // The braces keep the local news object inside this case, as C++ does not allow a jump to a
    // later label past its initialisation.
    case LetterDeleted: {
        NewsInfo news;
        news.id = 77;
        news.id_user = Author;
        news.action = 12;
        news.date = QStringLiteral("20240305101010");
        news.params = QStringLiteral("Root/Sub/<Old>##1");
        MailUtils::sendDocDeletedMails({Subscriber, NoMailBit, BlankAddress}, news);
        break;
    }
    case LetterAgreementStarted:
        MailUtils::sendAgreementStartedMails({Subscriber, BlankAddress, Deleted}, Checked, Author);
        break;
    }
    // Stops the mail thread and so waits until the queue is worked off. Without that, letters
    // still on their way would be missed.
    const QList<mail> queued = capture.take();
    const QList<mail> letters = filled + queued;
    QStringList seen;
    for (const mail& sent : letters) {
        seen << sent.recipients.value(0);
        // Each recipient gets a letter of their own, so no one sees another's address.
        QVERIFY(sent.recipients.size() <= 1);
        QCOMPARE(sent.subject, subject);
        // Prints both bodies whole, because QCOMPARE shortens long strings and could hide where
        // they differ.
        if (sent.body != body)
            qWarning().noquote() << "body:" << sent.body << "\nexpected:" << body;
        QCOMPARE(sent.body, body);
        QVERIFY(sent.attachments.isEmpty());
    }
    // The loop above checks nothing when no letter came, so this is what notices a missing or an
    // extra one. It also fixes their order and shows that the blanks around Subscriber's address
    // are gone.
    QCOMPARE(seen, recipients);
}

// The letters need no windows, so the test runs on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(tst_MailLetters)
#include "tst_mailletters.moc"
