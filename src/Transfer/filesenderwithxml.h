#pragma once

#include "Transfer/filesenderbysessionid.h"

// A download (opening type 18) whose header also carries the check-tracking
// text: when the user is the checker of the document, or of its nearest
// ancestor in a status of its own, holds the checking right and the status
// waits for the checker, the checking of that version starts being tracked
// (one user_activity row) and the header says so.
class FileSenderWithXml : public FileSenderBySessionId
{
    Q_OBJECT

public:
    FileSenderWithXml(QIODevice* socket, QObject* parent = nullptr);

protected:
    // [count][17][int64 size of file][text tracking, possibly empty].
    void sendFileHeader() override;

private:
    QString trackingText();
};
