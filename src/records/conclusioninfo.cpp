/*
 * Moves conclusions and their approvers' answers between SQL rows, XML and memory, and sums the
 * answers up into one state. Dates are kept as QDate or QDateTime and turned into fixed-format
 * text at the edges, with the formats below used for both reading and writing. A conclusion is
 * stored as two rows, one for the document and one for its delivery, but is read back from a
 * single joined record. Its answers have their own row and XML forms, and ConclusionInfo::toXml
 * writes them as children through ReconcilementInfo::writeTo.
 */
#include "records/conclusioninfo.h"

#include "records/docinfo.h"
#include "records/recordsources.h"
#include "records/userinfo.h"
#include "records/xmlsink.h"

#include <QDomElement>
#include <QSqlRecord>
#include <QVariant>

namespace {

const QLatin1String DateFormat("yyyyMMdd");
// Without an AM/PM mark hh is the 24-hour clock: 3 March 2024, 14:05:09 becomes 20240303140509.
const QLatin1String TimeFormat("yyyyMMddhhmmss");
const QLatin1Char MailSeparator(';');

QString dateText(const QDate& date)
{
    return date.isValid() ? date.toString(DateFormat) : QString();
}

// result, comment and date of an answer, after the caller's user attributes.
void writeAnswer(XmlSink& sink, const ReconcilementInfo& answer)
{
    // The cast writes a negative result as an unsigned byte: -1 goes out as 255, and fromXml
    // narrows 255 back to -1.
    sink.attribute("result", QString::number(quint8(answer.result)));
    sink.attribute("comment", answer.comment);
    sink.attribute("date", dateText(answer.date));
}

} // namespace

void ReconcilementInfo::fromXml(const QDomElement& element)
{
    user_id = element.attribute(QStringLiteral("user_id")).toLongLong();
    result = qint8(element.attribute(QStringLiteral("result")).toInt());
    comment = element.attribute(QStringLiteral("comment"));
    date = QDate::fromString(element.attribute(QStringLiteral("date")), DateFormat);
}

void ReconcilementInfo::toXml(QDomElement& element) const
{
    DomXmlSink sink(element);
    sink.attribute("user_id", user_id);
    writeAnswer(sink, *this);
}

void ReconcilementInfo::writeTo(XmlSink& sink, const RecordSources& sources) const
{
    sink.startChild(QStringLiteral("reconc_info"));
    sink.user(QStringLiteral("user"), sources.getUser(user_id),
              XmlSink::UserOrder::IdParentTypeTexts);
    writeAnswer(sink, *this);
    sink.endChild();
}

void ReconcilementInfo::fromSqlRecord(const QSqlRecord& record)
{
    user_id = record.value(QStringLiteral("user_id")).toLongLong();
    result = qint8(record.value(QStringLiteral("result")).toInt());
    comment = record.value(QStringLiteral("comment")).toString();
    date = QDate::fromString(record.value(QStringLiteral("date")).toString(), DateFormat);
}

void ReconcilementInfo::toSqlFields(qint64 docId, QStringList& names, QVariantList& values) const
{
    // Names and values are parallel lists: the order here must match the order of the values
    // below. Both are appended to, so entries the caller already put there stay.
    names << QStringLiteral("doc_id") << QStringLiteral("user_id") << QStringLiteral("result")
          << QStringLiteral("comment") << QStringLiteral("date");
    values << docId << user_id << int(result) << comment << dateText(date);
}

QString ReconcilementInfo::resultText(int result, bool showWaiting)
{
    // The argument is a plain int because the cases come from two enums: 1 and 2 mean the same in
    // Result and State, while 3 exists only in State.
    switch (result) {
    case Agreed: return QStringLiteral("Согласовано");
    case Refused: return QStringLiteral("Отказано");
    case ConclusionInfo::AwaitingAnswers: return QStringLiteral("Ожидание");
    case Waiting: return showWaiting ? QStringLiteral("Ожидание") : QString();
    default: return QString();
    }
}

bool ReconcilementInfo::operator==(const ReconcilementInfo& other) const
{
    return user_id == other.user_id && result == other.result && comment == other.comment
        && date == other.date;
}

void ConclusionInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    parent_id = record.value(QStringLiteral("parent_id")).toLongLong();
    name = record.value(QStringLiteral("name")).toString();
    extension = record.value(QStringLiteral("extension")).toString();
    owner = record.value(QStringLiteral("owner")).toLongLong();
    date = QDateTime::fromString(record.value(QStringLiteral("date")).toString(), TimeFormat);
    // An empty text splits into a list of one empty string, so mail_list is then not isEmpty(),
    // though it still joins back into an empty text.
    mail_list = record.value(QStringLiteral("emails")).toString().split(MailSeparator);
}

void ConclusionInfo::toDocumentFields(QStringList& names, QVariantList& values) const
{
    names << QStringLiteral("id") << QStringLiteral("parent_id") << QStringLiteral("type")
          << QStringLiteral("name") << QStringLiteral("owner") << QStringLiteral("date")
          << QStringLiteral("extension");
    values << id << parent_id << int(DocInfo::Conclusion) << name << owner << date.toString(TimeFormat)
           << extension;
}

void ConclusionInfo::toDeliveryFields(QStringList& names, QVariantList& values) const
{
    names << QStringLiteral("doc_id") << QStringLiteral("emails");
    // No addresses are an empty text, not NULL.
    values << id << (mail_list.isEmpty() ? QStringLiteral("") : mailListText());
}

QString ConclusionInfo::mailListText() const
{
    return mail_list.join(MailSeparator);
}

int ConclusionInfo::reconcilementState() const
{
    // Without this return an empty list would compare 0 with 0 below and count as agreed by
    // everyone.
    if (reconcilements.isEmpty())
        return NoApprovers;
    int agreed = 0;
    // Answers 1, 1, 0 give two agreed out of three, hence AwaitingAnswers; 1, 0, 2 end at the
    // third answer with SomeRefused, whatever is still open.
    for (const ReconcilementInfo& answer : reconcilements) {
        if (answer.result == ReconcilementInfo::Refused)
            return SomeRefused;
        if (answer.result == ReconcilementInfo::Agreed)
            ++agreed;
    }
    return agreed == reconcilements.size() ? AllAgreed : AwaitingAnswers;
}

void ConclusionInfo::toXml(QDomElement& element, QDomDocument& document,
                           const RecordSources& sources) const
{
    // This sink also gets the document, since the answers below are written as child elements;
    // ReconcilementInfo::toXml sets attributes only and does without it.
    DomXmlSink sink(document, element);
    sink.attribute("id", id);
    sink.attribute("parent_id", parent_id);
    sink.attribute("date", date.isNull() ? QString() : date.toString(TimeFormat));
    sink.user(QStringLiteral("owner"), sources.getUser(owner),
              XmlSink::UserOrder::IdParentTypeTexts);
    sink.attribute("name", name);
    sink.attribute("extension", extension);
    sink.attribute("mail_list", mailListText());
    for (const ReconcilementInfo& answer : reconcilements)
        answer.writeTo(sink, sources);
}
