/*
 * Answers the SOAP request getLotInfo: for the lot numbers asked for, it tells whether a folder
 * exists, its path and the documents in it. process runs the steps in order: parseLots reduces the
 * request to digits and matches them to folder names through the caller's RowReader,
 * collectLotDocuments adds names and paths from the documents cache, and writeResponse builds the
 * HTTP answer. The steps share one list of entries, in which an empty folderId means that no
 * folder was found.
 */
#include "SOAPServer/SOAP/SOAPLotInfo/soaplotinfo.h"

#include "Cache/documentscache.h"
#include "SOAPServer/serverthread.h"
#include "logging.h"
#include "records/docinfo.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamWriter>

namespace SOAPLotInfo {

namespace {

// Kinds that are no documents of the lot: folders, links, conclusions,
// message files, and the unset kind.
bool isListedKind(int kind)
{
    return kind != -1 && kind != DocInfo::Folder && kind != DocInfo::Link && kind != DocInfo::Conclusion
           && kind != DocInfo::MessageFile;
}

// The digits of every LOT, each number once, in request order. False when
// there are more than kMaxLots of them.
bool readNumbers(const QDomElement& lots, QStringList& numbers)
{
    // The class takes out backslashes and everything that is no digit, so separate groups run
    // together: "12-34" becomes 1234.
    static const QRegularExpression noDigit(QStringLiteral("[\\\\\\D]"));
    QSet<QString> seen;
    for (QDomElement lot = lots.firstChildElement(QStringLiteral("LOT")); !lot.isNull();
         lot = lot.nextSiblingElement(QStringLiteral("LOT"))) {
        QString number = lot.text().trimmed();
        number.remove(noDigit);
        // Compared after stripping, so "12" and "No. 12" are one number. Skipped ones do not count
        // towards the limit, which is checked only for a new number.
        if (number.isEmpty() || seen.contains(number))
            continue;
        if (numbers.size() == kMaxLots)
            return false;
        seen.insert(number);
        numbers << number;
    }
    return true;
}

// The folders whose names contain one of the numbers anywhere; the exact
// test is the caller's.
QString batchStatement(const QStringList& batch, QVariantMap& values)
{
    // Placeholders are numbered from 0 within the batch: for 12 and 34 the conditions are "name
    // LIKE :lot0 OR name LIKE :lot1", with the values %12% and %34%.
    QStringList conditions;
    for (int i = 0; i < batch.size(); ++i) {
        const QString name = QStringLiteral("lot%1").arg(i);
        conditions << QStringLiteral("name LIKE :") + name;
        values.insert(name, QLatin1Char('%') + batch.at(i) + QLatin1Char('%'));
    }
    return QStringLiteral("SELECT id, name FROM documents WHERE type = %1 AND (%2)")
        .arg(int(DocInfo::Folder))
        .arg(conditions.join(QStringLiteral(" OR ")));
}

// A number not claimed yet, with the test of a name that holds it as a
// number of its own.
struct Unclaimed
{
    // Digits only, which is why it can go into the pattern without escaping.
    QString number;
    QRegularExpression inName;
};

// The pattern wants a non-digit or the end of the name on both sides: 12 is found in "Lot 12" and
// "12-A", but not in "112" or "123", which LIKE also returns. Each pattern is made once and tried
// on the rows of all batches.
QList<Unclaimed> unclaimed(const QStringList& numbers)
{
    QList<Unclaimed> list;
    for (const QString& number : numbers)
        list.append({number, QRegularExpression(QStringLiteral("(^|\\D)%1(\\D|$)").arg(number),
                                                QRegularExpression::CaseInsensitiveOption)});
    return list;
}

// A row claims the first number still unclaimed that its name holds, and
// each number goes to the first row that holds it.
void claimNumbers(const QList<QSqlRecord>& rows, QList<Unclaimed>& numbers, QList<LotInfoEntry>& entries)
{
    for (const QSqlRecord& row : rows) {
        const QString name = row.value(1).toString();
        for (int i = 0; i < numbers.size(); ++i) {
            if (!numbers.at(i).inName.match(name).hasMatch())
                continue;
            LotInfoEntry entry;
            entry.folderId = row.value(0).toString();
            // takeAt removes the number, so later folders cannot claim it again. The break keeps a
            // row to one number: with 12 and 34 requested, "12-34" claims 12 and leaves 34 to
            // another row.
            entry.lotNumber = numbers.takeAt(i).number;
            entries.append(entry);
            break;
        }
    }
}

} // namespace

// The caller must look at result first: the bytes are empty unless it is Answered.
QByteArray process(const QDomElement& operation, const RowReader& read, Result* result)
{
    QList<LotInfoEntry> entries;
    *result = parseLots(entries, operation, read);
    if (*result != Answered)
        return QByteArray();
    collectLotDocuments(entries);
    return writeResponse(entries);
}

// Answered does not mean that a lot was found: a request without LOTS or without any digits also
// ends so, with no entries.
Result parseLots(QList<LotInfoEntry>& entries, const QDomElement& operation, const RowReader& read)
{
    const QDomElement lots = operation.firstChildElement(QStringLiteral("LOTS"));
    if (lots.isNull())
        return Answered;
    QStringList numbers;
    // Its line is the caller's, paced per peer.
    if (!readNumbers(lots, numbers))
        return TooManyLots;
    LOG_DBG_DATED << "SOAP request: getLotInfo" << numbers.join(QLatin1Char(','));
    if (numbers.isEmpty()) {
        LOG_ERR << "empty list";
        return Answered;
    }

    QElapsedTimer timer;
    timer.start();
    // Lives across the batches, so what remains after the last one are the numbers without a
    // folder.
    QList<Unclaimed> unmatched = unclaimed(numbers);
    for (int first = 0; first < numbers.size(); first += kBatchSize) {
        QVariantMap values;
        const QString sql = batchStatement(numbers.mid(first, kBatchSize), values);
        QList<QSqlRecord> rows;
        // Entries from earlier batches are dropped too, so a failed read cannot pass for lots that
        // do not exist.
        if (!read(sql, values, &rows)) {
            entries.clear();
            return ReadFailed;
        }
        claimNumbers(rows, unmatched, entries);
    }
    LOG_DBG_DATED << "Total soap time: " << timer.elapsed();

    // The numbers left over follow the found ones, so the entries are not in request order.
    for (const Unclaimed& left : qAsConst(unmatched)) {
        LotInfoEntry entry;
        entry.lotNumber = left.number;
        entries.append(entry);
    }
    return Answered;
}

void collectLotDocuments(QList<LotInfoEntry>& entries)
{
    const DocumentsCache* cache = DocumentsCache::instance();
    for (LotInfoEntry& entry : entries) {
        if (entry.folderId.isEmpty())
            continue;
        const qint64 folderId = entry.folderId.toLongLong();
        QList<DocInfo> records;
        cache->getChildren(folderId, records);
        for (const DocInfo& record : qAsConst(records)) {
            if (!isListedKind(record.type))
                continue;
            // Without an extension no dot is added: "plan" with "pdf" gives "plan.pdf", alone it
            // stays "plan".
            entry.docNames << (record.extension.isEmpty() ? record.name
                                                          : record.name + QLatin1Char('.') + record.extension);
        }
        cache->getPath(folderId, entry.path, false);
    }
}

QByteArray writeResponse(const QList<LotInfoEntry>& entries)
{
    // The declared array size must equal the number of LOT elements, and lotInfoXml writes one per
    // entry. The count is filled in before the lots are appended, so a percent sign in a name is
    // not taken for a placeholder.
    QString content = QStringLiteral("<ns:getLotInfoResponse><LOT_RES SOAP-ENC:arrayType=\"ns:LotInfo[%1]\">")
                          .arg(entries.size());
    for (const LotInfoEntry& entry : entries)
        content += lotInfoXml(entry);
    content += QLatin1String("</LOT_RES></ns:getLotInfoResponse>");
    return ServerThread::soapAnswer("HTTP/1.1 200 OK", ServerThread::soapEnvelope(content));
}

// Writes a bare element without an XML declaration, so it can be put inside the envelope; the
// writer escapes special characters in names and paths. A lot without a folder gets only ID and
// EXIST.
QString lotInfoXml(const LotInfoEntry& entry)
{
    const bool exists = !entry.folderId.isEmpty();
    const bool hasDocs = !entry.docNames.isEmpty();
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("LOT"));
    xml.writeTextElement(QStringLiteral("ID"), entry.lotNumber);
    xml.writeTextElement(QStringLiteral("EXIST"), exists ? QStringLiteral("YES") : QStringLiteral("NO"));
    if (exists) {
        xml.writeTextElement(QStringLiteral("PATH"), entry.path);
        xml.writeTextElement(QStringLiteral("FOLDER_DOCS"), hasDocs ? QStringLiteral("YES") : QStringLiteral("NO"));
        if (hasDocs) {
            xml.writeStartElement(QStringLiteral("DOCS"));
            for (const QString& name : entry.docNames)
                xml.writeTextElement(QStringLiteral("DOC_NAME"), name);
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();
    return text;
}

} // namespace SOAPLotInfo
