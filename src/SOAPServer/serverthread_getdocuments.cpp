#include "serverthread.h"

#include "DocMgr/docmgr.h"
#include "SOAPServer/soapitem.h"
#include "Utils/Sql/numberutils.h"
#include "logging.h"
#include "requestlog.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlRecord>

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

SOAPItem itemOf(const QSqlRecord& row)
{
    // subdivision-budget/number-year, split greedily.
    static const QRegularExpression codeParts(QStringLiteral("(.+)-(.+)/(.+)-(.+)"));
    const QString code = row.value(QStringLiteral("code")).toString();
    const QRegularExpressionMatch parts = codeParts.match(code);
    SOAPItem item;
    item.setValue(QStringLiteral("doc_number"), code);
    item.setValue(QStringLiteral("doc_total"),
                  NumberUtils::variantToString(DocMgr::getDocSum(row.value(QStringLiteral("id")).toLongLong())));
    item.setValue(QStringLiteral("doc_name"), row.value(QStringLiteral("name")).toString());
    item.setValue(kBudget, parts.captured(2));
    item.setValue(kSubdivision, parts.captured(1));
    item.setValue(kYear, parts.captured(4));
    item.setValue(QStringLiteral("created"), row.value(QStringLiteral("date")).toString().left(8));
    item.setValue(QStringLiteral("changed"), row.value(QStringLiteral("date_changed")).toString().left(8));
    return item;
}

} // namespace

void ServerThread::getDocuments(const QDomElement& operation)
{
    const Parameters parameters = readParameters(operation);
    logParameters(parameters);
    QList<SOAPItem> items;
    if (!findDocuments(parameters, items)) {
        writeFault(false, QStringLiteral("The documents cannot be read now."));
        return;
    }
    QString content;
    for (const SOAPItem& item : qAsConst(items))
        content += item.toXml();
    const QString response = QStringLiteral("<ns:getDocumentsResponse><result SOAP-ENC:arrayType=\"ns:DocInfo[%1]\">"
                                            "%2</result></ns:getDocumentsResponse>")
                                 .arg(QString::number(items.size()), content);
    writeAnswer(soapAnswer("HTTP/1.1 200 OK", soapEnvelope(response)));
}

bool ServerThread::findDocuments(const Parameters& parameters, QList<SOAPItem>& items)
{
    QVariantMap values;
    const QString sql = selectStatement(parameters, values);
    QList<QSqlRecord> rows;
    if (!readRows(sql, values, &rows))
        return false;
    for (const QSqlRecord& row : qAsConst(rows))
        items.append(itemOf(row));
    return true;
}
