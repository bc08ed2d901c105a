#include "serverthread.h"

#include "DocMgr/docmgr.h"
#include "SOAPServer/answerspool.h"
#include "SOAPServer/soapitem.h"
#include "SQL/sqlcommand.h"
#include "Utils/Sql/numberutils.h"
#include "logging.h"
#include "requestlog.h"

#include <QDate>
#include <QRegularExpression>
#include <QScopeGuard>

#include <limits>

namespace {

const QString kBudget = QStringLiteral("doc_budget");
const QString kSubdivision = QStringLiteral("subdivision");
const QString kYear = QStringLiteral("year");
const QString kNumber = QStringLiteral("doc_number");
const QString kCreatedFrom = QStringLiteral("doc_created_from");
const QString kCreatedTo = QStringLiteral("doc_created_to");
const QString kChangedFrom = QStringLiteral("doc_changed_from");
const QString kChangedTo = QStringLiteral("doc_changed_to");

const QStringList& parameterNames()
{
    static const QStringList names{kBudget,      kSubdivision, kYear,        kNumber,
                                   kCreatedFrom, kCreatedTo,   kChangedFrom, kChangedTo};
    return names;
}

// The direct children with the parameters' names; a later one wins.
ServerThread::Parameters readParameters(const QDomElement& operation)
{
    ServerThread::Parameters parameters;
    for (const QString& name : parameterNames())
        parameters.insert(name, QString());
    for (QDomNode child = operation.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement element = child.toElement();
        if (parameters.contains(element.tagName()))
            parameters.insert(element.tagName(), element.text());
    }
    for (const QString& part : {kBudget, kSubdivision, kYear, kNumber}) {
        if (parameters.value(part).isEmpty())
            parameters.insert(part, QStringLiteral("%"));
    }
    return parameters;
}

void logParameters(const ServerThread::Parameters& p)
{
    LOG_DBG_DATED << Utils::requestTextForLog(QStringLiteral("SOAP request: budget=%1, number=%2, subdivision=%3, year=%4")
                                                  .arg(p.value(kBudget), p.value(kNumber), p.value(kSubdivision),
                                                       p.value(kYear)));
    LOG_DBG_DATED << Utils::requestTextForLog(
        QStringLiteral("SOAP request: date_created_from=%1, date_created_to=%2, date_changed_from=%3, "
                       "date_changed_to=%4")
            .arg(p.value(kCreatedFrom), p.value(kCreatedTo), p.value(kChangedFrom), p.value(kChangedTo)));
}

// The statement and its bound values. Bounds are strict comparisons of the
// stored "yyyyMMddhhmmss" texts; without a lower creation bound (and no
// upper change bound) only the last month's documents are listed. A day
// not written "yyyyMMdd" ("2019-01-10", "2019") is compared as it is, as
// outside systems expect: bound, it is only ever a text.
QString selectStatement(const ServerThread::Parameters& p, QVariantMap& values)
{
    QStringList conditions{QStringLiteral("code LIKE :code")};
    values.insert(QStringLiteral("code"), QStringLiteral("%1-%2/%3-%4").arg(p.value(kSubdivision), p.value(kBudget),
                                                                            p.value(kNumber), p.value(kYear)));
    auto bound = [&](const QString& condition, const QString& name, const QString& value) {
        conditions << condition;
        values.insert(name, value);
    };
    if (!p.value(kCreatedFrom).isEmpty())
        bound(QStringLiteral("date > :createdFrom"), QStringLiteral("createdFrom"),
              p.value(kCreatedFrom) + QStringLiteral("000000"));
    else if (p.value(kChangedTo).isEmpty())
        bound(QStringLiteral("date > :createdFrom"), QStringLiteral("createdFrom"),
              QDate::currentDate().addMonths(-1).toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("000000"));
    if (!p.value(kCreatedTo).isEmpty())
        bound(QStringLiteral("date < :createdTo"), QStringLiteral("createdTo"),
              p.value(kCreatedTo) + QStringLiteral("235959"));
    if (!p.value(kChangedFrom).isEmpty())
        bound(QStringLiteral("date_changed > :changedFrom"), QStringLiteral("changedFrom"),
              p.value(kChangedFrom) + QStringLiteral("000000"));
    if (!p.value(kChangedTo).isEmpty())
        bound(QStringLiteral("date_changed < :changedTo"), QStringLiteral("changedTo"),
              p.value(kChangedTo) + QStringLiteral("235959"));
    return QStringLiteral("SELECT id, code, name, date, date_changed FROM documents WHERE ")
           + conditions.join(QStringLiteral(" AND "));
}

// The columns of the statement, by their place in it.
enum Column { Id, Code, Name, Created, Changed };

SOAPItem itemOf(const SqlTextRows& rows, int row)
{
    // subdivision-budget/number-year, split greedily.
    static const QRegularExpression codeParts(QStringLiteral("(.+)-(.+)/(.+)-(.+)"));
    const QString code = rows.value(row, Code);
    const QRegularExpressionMatch parts = codeParts.match(code);
    SOAPItem item;
    item.setValue(QStringLiteral("doc_number"), code);
    item.setValue(QStringLiteral("doc_total"),
                  NumberUtils::variantToString(DocMgr::getDocSum(rows.value(row, Id).toLongLong())));
    item.setValue(QStringLiteral("doc_name"), rows.value(row, Name));
    item.setValue(kBudget, parts.captured(2));
    item.setValue(kSubdivision, parts.captured(1));
    item.setValue(kYear, parts.captured(4));
    item.setValue(QStringLiteral("created"), rows.value(row, Created).left(8));
    item.setValue(QStringLiteral("changed"), rows.value(row, Changed).left(8));
    return item;
}

} // namespace

// The answer is made in its turn (the SQL command thread reads for a few
// at a time) and its pages spooled within the spool's budget, the turn, the
// rows and the room all within one wait. The count and the byte length lead
// the items, so they are spooled first; the answer is then the header and
// the envelope's start, the spool and the envelope's end, as one text would
// have been. An answer not begun when the service stops is dropped.
void ServerThread::getDocuments(const QDomElement& operation)
{
    const Parameters parameters = readParameters(operation);
    logParameters(parameters);
    const QDeadlineTimer deadline(m_limits.waitMs);
    const auto isEnded = [this] { return ended(); };
    std::unique_ptr<AnswerTurns::Turn> turn;
    if (m_limits.turns) {
        switch (m_limits.turns->take(m_peer, deadline, isEnded, m_limits.waitStepMs, &turn)) {
        case AnswerTurns::Outcome::Taken:
            break;
        case AnswerTurns::Outcome::Ended:
            return;
        case AnswerTurns::Outcome::Busy:
            answerBusy("too many answers wait to be made");
            return;
        case AnswerTurns::Outcome::TimedOut:
            answerBusy("no turn to make its answer in time");
            return;
        }
    }
    auto spool = std::make_unique<AnswerSpool>();
    QString failure;
    if (!spool->open(m_limits.spoolFolder, &failure)) {
        turn.reset();
        LOG_ERR << FS_ERR << "SOAP: an answer cannot be spooled:" << failure;
        writeFault(false, QStringLiteral("The documents cannot be read now."));
        return;
    }
    const auto charged = qScopeGuard([this] { m_spoolCharge.reset(); });
    if (m_limits.spoolBudget)
        m_spoolCharge = m_limits.spoolBudget->charge();
    qint64 count = 0;
    const Made made = findDocuments(parameters, *spool, &count, deadline);
    turn.reset();
    if (made != Made::Whole) {
        // Its disk comes back before the client is told, however long that
        // client takes to hear it.
        spool.reset();
        m_spoolCharge.reset();
    }
    switch (made) {
    case Made::Whole:
        break;
    case Made::Ended:
        return;
    case Made::NoRoom:
        answerBusy("no room to spool its answer in time");
        return;
    case Made::TimedOut:
        answerBusy("its answer not made in time");
        return;
    case Made::TooLarge:
        refuseLargeAnswer();
        return;
    case Made::Failed:
        writeFault(false, QStringLiteral("The documents cannot be read now."));
        return;
    }
    const QByteArray start = (soapEnvelopeStart()
                              + QStringLiteral("<ns:getDocumentsResponse><result SOAP-ENC:arrayType=\"ns:DocInfo[%1]\">")
                                    .arg(count))
                                 .toUtf8();
    const QByteArray end = (QStringLiteral("</result></ns:getDocumentsResponse>") + soapEnvelopeEnd()).toUtf8();
    sendAnswer(soapHeader("HTTP/1.1 200 OK", start.size() + spool->size() + end.size()) + start, spool.get(), end);
}

// Pages run in id order, each after the last id of the one before: no row
// is read twice or passed over, and no page rescans the ones before it.
ServerThread::Made ServerThread::findDocuments(const Parameters& parameters, AnswerSpool& spool, qint64* count,
                                               const QDeadlineTimer& deadline)
{
    QVariantMap values;
    const QString sql =
        selectStatement(parameters, values) + QStringLiteral(" AND id > :after ORDER BY id LIMIT :rows");
    values.insert(QStringLiteral("after"), std::numeric_limits<qint64>::min());
    values.insert(QStringLiteral("rows"), m_limits.pageRows);
    const auto isEnded = [this] { return ended(); };
    *count = 0;
    for (;;) {
        SqlTextRows rows;
        if (ended())
            return Made::Ended;
        // Its turn came as its wait ended.
        if (deadline.hasExpired())
            return Made::TimedOut;
        if (!readTextRows(sql, values, &rows, deadline)) {
            if (ended())
                return Made::Ended;
            return deadline.hasExpired() ? Made::TimedOut : Made::Failed;
        }
        QByteArray items;
        for (int row = 0; row < rows.count(); ++row)
            items += itemOf(rows, row).toXml().toUtf8();
        if (m_spoolCharge) {
            switch (m_spoolCharge->take(items.size(), deadline, isEnded, m_limits.waitStepMs)) {
            case SpoolBudget::Outcome::Taken:
                break;
            case SpoolBudget::Outcome::TooLarge:
                return Made::TooLarge;
            case SpoolBudget::Outcome::TimedOut:
                return Made::NoRoom;
            case SpoolBudget::Outcome::Ended:
                return Made::Ended;
            }
        }
        QString failure;
        if (!spool.append(items, &failure)) {
            LOG_ERR << FS_ERR << "SOAP: an answer cannot be spooled:" << failure;
            return Made::Failed;
        }
        *count += rows.count();
        if (rows.count() < m_limits.pageRows)
            return Made::Whole;
        values.insert(QStringLiteral("after"), rows.value(rows.count() - 1, Id).toLongLong());
    }
}
