#pragma once

#include <QList>
#include <QString>

class QDomElement;
class RecordSources;

// One file attached to a document message (a documents row linked through
// doc_message_files).
struct AttachmentInfo
{
    // id, date, name, extension, descr.
    void toXml(QDomElement& element) const;

    qint64 id = 0;
    QString date;
    QString name;
    QString extension;
    QString descr;
};

// One row of doc_messages with its attached files. A value: the files are
// held by value and copied with the record.
struct DocMessageInfo
{
    // id, the sender's from_* and the receiver's to_* attributes (id,
    // parent_id, type, login, fio, profession, group; users cache records),
    // date and message. The files are written by the answer builders.
    void toXml(QDomElement& element, const RecordSources& sources) const;

    qint64 id = 0;
    qint64 id_from = 0;
    qint64 id_to = 0;
    QString date; // as stored
    QString message;
    QList<AttachmentInfo> files;
};
