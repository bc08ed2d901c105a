#pragma once

#include "SOAPServer/SOAP/SOAPLotInfo/lotinfoentry.h"

#include <QByteArray>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDomElement;

// The SOAP operation getLotInfo: which tender lots have a folder in the
// document tree and which documents lie in it. A lot is named by a number; its
// folder is a folder whose name holds that number as a run of digits of its
// own ("Лот 125" for lot 125, not "Лот 1125"). Reads the documents table and
// the documents cache; changes nothing.
namespace SOAPLotInfo {

// A request naming more lots than this is refused.
constexpr int kMaxLots = 1000;
// Lots asked for in one statement.
constexpr int kBatchSize = 100;

// Reads the rows of a statement with its bound values; false when they could
// not be read.
using RowReader = std::function<bool(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* rows)>;

enum Result {
    Answered,
    TooManyLots, // more than kMaxLots distinct numbers
    ReadFailed,  // a statement could not be read: no answer rather than a wrong "no lot"
};

// The whole answer, HTTP header included; empty unless result is Answered.
QByteArray process(const QDomElement& operation, const RowReader& read, Result* result);

// The distinct numbers of the request's LOTS/LOT elements, digits only, in
// request order; entries gets the found lots in row order, then the others.
Result parseLots(QList<LotInfoEntry>& entries, const QDomElement& operation, const RowReader& read);
// The path and the document names of every entry that has a folder.
void collectLotDocuments(QList<LotInfoEntry>& entries);
QByteArray writeResponse(const QList<LotInfoEntry>& entries);
// One LOT element.
QString lotInfoXml(const LotInfoEntry& entry);

} // namespace SOAPLotInfo
