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
// at a time), its pages kept in memory while they are few, then spooled
// within the spool's budget; the turn, the rows and the room all within one
// wait. The count and the byte length lead the items, so they are made
// first; the answer is then the header and the envelope's start, the items
// and the envelope's end, as one text would have been. An answer not begun
// when the service stops is dropped.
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
            answerBusy("too many answers wait to be made (a few are made at once and a few dozen wait, the "
                       "addresses in turn: the outside systems ask for more at once; ask them to space their "
                       "requests)");
            return;
        case AnswerTurns::Outcome::TimedOut:
            answerBusy("no turn to make its answer in time (raise soap_wait_ms to let answers wait longer)");
            return;
        }
    }
    Items items;
    // Its disk comes back before its charge, so that an answer waiting for
    // room finds it, and both before a client that is only told hears it.
    const auto giveBack = [&] {
        items.spool.reset();
        m_spoolCharge.reset();
    };
    Made made = findDocuments(parameters, &items, deadline);
    turn.reset();
    if (made == Made::Whole && m_spoolCharge && !m_spoolCharge->holdAs(SpoolBudget::Stage::SentAtPace))
        made = Made::GaveWay;
    if (made != Made::Whole) {
        const SpoolBudget::Claim takenFor = m_spoolCharge ? m_spoolCharge->takenFor() : SpoolBudget::Claim::Volume;
        giveBack();
        refuseAnswer(made, takenFor);
        return;
    }
    const QByteArray start = (soapEnvelopeStart()
                              + QStringLiteral("<ns:getDocumentsResponse><result SOAP-ENC:arrayType=\"ns:DocInfo[%1]\">")
                                    .arg(items.count))
                                 .toUtf8();
    const QByteArray end = (QStringLiteral("</result></ns:getDocumentsResponse>") + soapEnvelopeEnd()).toUtf8();
    const qint64 length = start.size() + items.text.size() + (items.spool ? items.spool->size() : 0) + end.size();
    const QByteArray head = soapHeader("HTTP/1.1 200 OK", length) + start;
    const bool sent = items.spool ? sendAnswer(head, items.spool.get(), end) : sendAnswer(head + items.text + end);
    if (!sent && spoolTakenBack())
        logReaderTakenBack(m_spoolCharge->takenFor());
    // Cut short by the server while its client still read (its place or its
    // spool taken back, the reply budget's room): its address's next answers
    // wait behind those of addresses that take theirs. A client that closes
    // as it takes the last bytes is not told from one that left early, so
    // its own close counts for nothing here.
    if (!sent && m_letGo && m_limits.turns)
        m_limits.turns->noteCut(m_peer);
    giveBack();
}

void ServerThread::refuseAnswer(Made made, SpoolBudget::Claim takenFor)
{
    switch (made) {
    case Made::Whole:
    case Made::Ended:
        return;
    case Made::NoRoom:
        answerBusyForRoom();
        return;
    case Made::GaveWay:
        answerBusy(takenFor == SpoolBudget::Claim::Volume
                       ? "its spool given back while it was made, as the data disk kept less free than "
                         "upload_free_space_reserve_mb and the uploads under way (a user's upload, the databases "
                         "or a backup took it; free space on the data disk)"
                       : "its spool given back while it was made to an answer of another address, this one "
                         "holding more of soap_spool_budget_mib (raise soap_spool_budget_mib for more answers "
                         "at once)");
        return;
    case Made::TimedOut:
        answerBusy("its answer not made in time (raise soap_wait_ms to let answers wait longer)");
        return;
    case Made::TooLarge:
        refuseLargeAnswer();
        return;
    case Made::Failed:
        writeFault(false, QStringLiteral("The documents cannot be read now."));
        return;
    }
}

// Pages run in id order, each after the last id of the one before: no row
// is read twice or passed over, and no page rescans the ones before it.
ServerThread::Made ServerThread::findDocuments(const Parameters& parameters, Items* items,
                                               const QDeadlineTimer& deadline)
{
    QVariantMap values;
    const QString sql =
        selectStatement(parameters, values) + QStringLiteral(" AND id > :after ORDER BY id LIMIT :rows");
    values.insert(QStringLiteral("after"), std::numeric_limits<qint64>::min());
    values.insert(QStringLiteral("rows"), m_limits.pageRows);
    for (;;) {
        SqlTextRows rows;
        if (ended())
            return Made::Ended;
        if (spoolTakenBack())
            return Made::GaveWay;
        // Its turn came as its wait ended.
        if (deadline.hasExpired())
            return Made::TimedOut;
        if (!readTextRows(sql, values, &rows, deadline)) {
            if (ended())
                return Made::Ended;
            if (spoolTakenBack())
                return Made::GaveWay;
            return deadline.hasExpired() ? Made::TimedOut : Made::Failed;
        }
        QByteArray page;
        for (int row = 0; row < rows.count(); ++row)
            page += itemOf(rows, row).toXml().toUtf8();
        if (!items->spool && items->text.size() + page.size() <= m_limits.inMemoryBytes) {
            items->text += page;
        } else {
            if (!items->spool) {
                const Made spooled = spoolItems(items, deadline);
                if (spooled != Made::Whole)
                    return spooled;
            }
            const Made charged = chargePage(page.size(), deadline);
            if (charged != Made::Whole)
                return charged;
            QString failure;
            if (!items->spool->append(page, &failure)) {
                LOG_ERR << FS_ERR << "SOAP: an answer cannot be spooled:" << failure;
                return Made::Failed;
            }
        }
        items->count += rows.count();
        if (rows.count() < m_limits.pageRows)
            return Made::Whole;
        values.insert(QStringLiteral("after"), rows.value(rows.count() - 1, Id).toLongLong());
    }
}

// What was kept in memory goes first, charged at once: the budget's room is
// asked for it as for any page.
ServerThread::Made ServerThread::spoolItems(Items* items, const QDeadlineTimer& deadline)
{
    auto spool = std::make_unique<AnswerSpool>();
    QString failure;
    if (!spool->open(m_limits.spoolFolder, &failure)) {
        LOG_ERR << FS_ERR << "SOAP: an answer cannot be spooled:" << failure;
        return Made::Failed;
    }
    if (m_limits.spoolBudget)
        m_spoolCharge =
            m_limits.spoolBudget->charge(m_peer, [this](SpoolBudget::Stage stage) { spoolTaken(stage); });
    items->spool = std::move(spool);
    if (items->text.isEmpty())
        return Made::Whole;
    const Made charged = chargePage(items->text.size(), deadline);
    if (charged != Made::Whole)
        return charged;
    if (!items->spool->append(items->text, &failure)) {
        LOG_ERR << FS_ERR << "SOAP: an answer cannot be spooled:" << failure;
        return Made::Failed;
    }
    items->text.clear();
    return Made::Whole;
}

ServerThread::Made ServerThread::chargePage(qint64 bytes, const QDeadlineTimer& deadline)
{
    if (!m_spoolCharge)
        return Made::Whole;
    switch (m_spoolCharge->take(bytes, deadline, [this] { return ended(); }, m_limits.waitStepMs)) {
    case SpoolBudget::Outcome::Taken:
        return Made::Whole;
    case SpoolBudget::Outcome::TooLarge:
        return Made::TooLarge;
    case SpoolBudget::Outcome::TimedOut:
        return Made::NoRoom;
    case SpoolBudget::Outcome::Ended:
        return Made::Ended;
    case SpoolBudget::Outcome::GaveWay:
        return Made::GaveWay;
    }
    return Made::Failed;
}
