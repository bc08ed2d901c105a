/*
 * Writes one document message, or one attached file, as attributes on an XML element that the
 * caller supplies. The message holds its sender and receiver only as ids; their details are
 * fetched through RecordSources while writing, so they reflect the users cache at that moment.
 */
#include "records/docmessageinfo.h"

#include "records/recordsources.h"
#include "records/userinfo.h"
#include "records/xmlsink.h"

void AttachmentInfo::toXml(QDomElement& element) const
{
    DomXmlSink sink(element);
    sink.attribute("id", id);
    sink.attribute("date", date);
    sink.attribute("name", name);
    sink.attribute("extension", extension);
    sink.attribute("descr", descr);
}

void DocMessageInfo::toXml(QDomElement& element, const RecordSources& sources) const
{
    DomXmlSink sink(element);
    sink.attribute("id", id);
    sink.user(QStringLiteral("from"), sources.getUser(id_from),
              XmlSink::UserOrder::IdParentTypeTexts);
    sink.user(QStringLiteral("to"), sources.getUser(id_to), XmlSink::UserOrder::IdParentTypeTexts);
    sink.attribute("date", date);
    sink.attribute("message", message);
}
