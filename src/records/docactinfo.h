#pragma once

#include <QString>

class QDomDocument;
class QDomElement;
class QSqlRecord;
class QXmlStreamWriter;
class RecordSources;
class XmlSink;

// One act of an estimate (a row of doc_acts_info without its id and doc_id):
// its number, date, covered period and sum. Held by value.
class DocActInfo
{
public:
    DocActInfo() = default;
    DocActInfo(int act_no, const QString& date_create, const QString& period_begin,
               const QString& period_end, double sum, const QString& smet_name, qint64 smet_id);

    // act_no, the three dates, sum (a text with "," or blanks is accepted) and
    // smet_id; smet_name stays null.
    void fromSqlRecord(const QSqlRecord& record);

    // One "act_value" element: act_no, date_create, period_begin, period_end,
    // sum ("1 234.50", two decimals, Russian grouping), smet_name (the cached
    // name of the estimate smet_id, not the record's own; empty when not
    // cached) and smet_id. toXml appends it to element; writeXml writes it
    // whole at the writer's position.
    void toXml(QDomElement& element, QDomDocument& document, const RecordSources& sources) const;
    void writeXml(QXmlStreamWriter& writer, const RecordSources& sources) const;
    void writeTo(XmlSink& sink, const RecordSources& sources) const;

    int act_no = 0;
    QString date_create;
    QString period_begin;
    QString period_end;
    double sum = 0;
    QString smet_name;
    qint64 smet_id = 0;
};
