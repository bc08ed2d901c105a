#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QDomDocument;
class QDomElement;
class QSqlRecord;
class RecordSources;
class XmlSink;

// One approver's answer to a conclusion (a row of doc_reconcilement).
class ReconcilementInfo
{
public:
    enum Result { Waiting = 0, Agreed = 1, Refused = 2 };

    // user_id, result (kept in 8 bits), comment and date ("yyyyMMdd"; a
    // missing or bad date stays invalid). Missing numbers read as 0.
    void fromXml(const QDomElement& element);
    // user_id, result (unsigned), comment and date ("yyyyMMdd", empty when
    // invalid).
    void toXml(QDomElement& element) const;
    // One "reconc_info" child: the approver's user_* attributes from the users
    // cache (the empty record's for a removed user), then result, comment and
    // date.
    void writeTo(XmlSink& sink, const RecordSources& sources) const;
    // Columns user_id, result, comment and date ("yyyyMMdd").
    void fromSqlRecord(const QSqlRecord& record);
    // The doc_reconcilement row of this answer to the conclusion docId:
    // doc_id, user_id, result, comment, date.
    void toSqlFields(qint64 docId, QStringList& names, QVariantList& values) const;

    // "Согласовано", "Отказано", "Ожидание" for 1, 2, 3 (a result or a
    // conclusion's State); 0 is "Ожидание" only with showWaiting; anything
    // else is empty.
    static QString resultText(int result, bool showWaiting);

    bool operator==(const ReconcilementInfo& other) const;

    qint64 user_id = 0;
    qint8 result = Waiting;
    QString comment;
    QDate date; // invalid when the answer carries none
};

// A checking conclusion: a document of kind 11 under the checked document,
// with the addresses it is delivered to and, where it travels with them, the
// approvers' answers.
class ConclusionInfo
{
public:
    // The cache's row of a conclusion: the documents columns id, parent_id,
    // name, extension, owner, date ("yyyyMMddhhmmss") and the doc_delivery
    // column emails (split at ";", empty pieces kept). The answers are left
    // as they are.
    void fromSqlRecord(const QSqlRecord& record);
    // The documents row: id, parent_id, type 11, name, owner, date, extension.
    void toDocumentFields(QStringList& names, QVariantList& values) const;
    // The doc_delivery row: doc_id and emails.
    void toDeliveryFields(QStringList& names, QVariantList& values) const;
    // The addresses joined with ";".
    QString mailListText() const;

    enum State { NoApprovers = 0, AllAgreed = 1, SomeRefused = 2, AwaitingAnswers = 3 };
    // One refusal decides at once; agreed only when every approver agreed.
    int reconcilementState() const;

    // id, parent_id, date, the author's owner_* attributes, name, extension,
    // mail_list, then one "reconc_info" child per answer with the approver's
    // user_* attributes, result, comment and date.
    void toXml(QDomElement& element, QDomDocument& document, const RecordSources& sources) const;

    qint64 id = 0;
    qint64 parent_id = 0; // the checked document or folder
    QDateTime date;
    qint64 owner = 0; // the author
    QString name;
    QString extension; // without a dot
    QStringList mail_list;
    QList<ReconcilementInfo> reconcilements;
};
