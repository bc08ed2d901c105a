#pragma once

#include <QList>
#include <QString>

class ConclusionInfo;
class ReconcilementInfo;
class mail;
class DocInfo;
struct HistoryEntry;
struct NewsInfo;

// The server's notification letters. Each letter goes to one address; users
// who may not be written to are skipped without a word. The operations that
// queue their letters hand them to the mail thread in one list; the fill
// operations leave sending to their caller.
namespace MailUtils {

// The program's name as the greetings show it, quotes as HTML entities.
QString programTitle();

// Subject and body of the mail page's test letter.
void fillTestMail(mail& letter);

// One deadline letter, without a subject: role 1 writes to the document's
// responsible person, role 2 to its checker. The letter stays empty for any
// other role or a user who takes no notification mail.
void fillCheckNotifyMail(const DocInfo& document, int role, mail& letter);

// Appends the table of a conclusion's approvers and their answers.
void approversTable(const QList<ReconcilementInfo>& reconcilements, QString& text);

// Appends the subject and body of the letter that sends a conclusion; the
// caller sets the recipients and the attachments.
void fillConclusionMail(mail& letter, const ConclusionInfo& conclusion);

// Asks each approver but skipUserId to reconcile the conclusion. Nothing
// without complete mail settings.
void sendConclusionReconcileMails(const ConclusionInfo& conclusion,
                                  const QList<ReconcilementInfo>& reconcilements, qint64 skipUserId);

// Tells the conclusion's author that reconciling has ended. Nothing without
// complete mail settings.
void sendConclusionReconciledMail(const ConclusionInfo& conclusion);

// One letter per user about a change of a tracked document. Mode 2 composes
// the news text for nobody in particular, any other mode for the recipient.
void sendDocChangeMails(const QList<qint64>& userIds, const HistoryEntry& event, qint64 docId, int mode,
                        const QString& subject, const QString& prefix);

// One letter per user about a change in a document's check: role 2 for
// checkers, any other role for responsible persons (who see the checker
// hidden where the status says so).
void sendCheckChangeMails(const QList<qint64>& userIds, const HistoryEntry& event, qint64 docId, int role);

// One letter per user about a deleted document, without a subject. Nothing
// without complete mail settings.
void sendDocDeletedMails(const QList<qint64>& userIds, const NewsInfo& news);

// One letter per approver that an approval of the document has started.
void sendAgreementStartedMails(const QList<qint64>& approverIds, qint64 docId, qint64 starterId);

} // namespace MailUtils
