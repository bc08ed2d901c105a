/*
 * Writes a document's checking state as XML attributes, resolving the stored sender and checker
 * ids to full user records through RecordSources as it goes.
 */
#include "records/dvkcheckinginfo.h"

#include "records/recordsources.h"
#include "records/userinfo.h"
#include "records/xmlsink.h"

void DvkCheckingInfo::toXml(QDomElement& element, const RecordSources& sources) const
{
    DomXmlSink sink(element);
    sink.user(QStringLiteral("from"), sources.getUser(id_from),
              XmlSink::UserOrder::IdTextsTypeParent);
    sink.user(QStringLiteral("to"), sources.getUser(id_to), XmlSink::UserOrder::IdTextsTypeParent);
    sink.flag("status_on", checking_on);
}
