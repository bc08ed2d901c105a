#pragma once

#include <QtGlobal>

class QDomElement;
class RecordSources;

// The DVK checking state of one document (table doc_dvk_checking).
struct DvkCheckingInfo
{
    // from_id, from_login, from_fio, from_profession, from_group, from_type,
    // from_parent_id of the sender, the same seven with "to_" of the checker
    // (users cache records; the empty record's for an unknown id), then
    // status_on.
    void toXml(QDomElement& element, const RecordSources& sources) const;

    qint64 id_from = 0;
    qint64 id_to = 0;
    bool checking_on = false;
};
