/*
 * Loads one act from a database row and writes it as XML through an abstract sink. toXml and
 * writeXml only pick the sink, a DOM or a stream one, so both forms share the attribute order set
 * in writeTo. The estimate's name is looked up through RecordSources at writing time.
 */
#include "records/docactinfo.h"

#include "Utils/Sql/numberutils.h"
#include "records/recordsources.h"
#include "records/xmlsink.h"

#include <QSqlRecord>
#include <QVariant>

DocActInfo::DocActInfo(int act_no, const QString& date_create, const QString& period_begin,
                       const QString& period_end, double sum, const QString& smet_name,
                       qint64 smet_id)
    : act_no(act_no)
    , date_create(date_create)
    , period_begin(period_begin)
    , period_end(period_end)
    , sum(sum)
    , smet_name(smet_name)
    , smet_id(smet_id)
{
}

void DocActInfo::fromSqlRecord(const QSqlRecord& record)
{
    act_no = record.value(QStringLiteral("act_no")).toInt();
    date_create = record.value(QStringLiteral("date_create")).toString();
    period_begin = record.value(QStringLiteral("period_begin")).toString();
    period_end = record.value(QStringLiteral("period_end")).toString();
    sum = NumberUtils::parseDouble(record.value(QStringLiteral("sum")).toString());
    smet_id = record.value(QStringLiteral("smet_id")).toLongLong();
}

void DocActInfo::toXml(QDomElement& element, QDomDocument& document,
                       const RecordSources& sources) const
{
    DomXmlSink sink(document, element);
    writeTo(sink, sources);
}

void DocActInfo::writeXml(QXmlStreamWriter& writer, const RecordSources& sources) const
{
    StreamXmlSink sink(writer);
    writeTo(sink, sources);
}

void DocActInfo::writeTo(XmlSink& sink, const RecordSources& sources) const
{
    // The attributes belong to the element opened here, so they must all stand between startChild
    // and endChild.
    sink.startChild(QStringLiteral("act_value"));
    sink.attribute("act_no", act_no);
    sink.attribute("date_create", date_create);
    sink.attribute("period_begin", period_begin);
    sink.attribute("period_end", period_end);
    sink.attribute("sum", NumberUtils::formatGrouped(sum, 2, false));
    // fromSqlRecord leaves smet_name unset, so the id is what leads to a name here.
    sink.attribute("smet_name", sources.getDocumentName(smet_id));
    sink.attribute("smet_id", smet_id);
    sink.endChild();
}
