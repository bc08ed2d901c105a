#pragma once

#include <QString>
#include <QStringList>

// One letter on its way out: a plain copyable record whose members producers
// fill directly. The mail thread queues copies and counts the attempts.
class mail
{
public:
    QStringList recipients;
    QString subject;
    // HTML in every letter the server builds.
    QString body;
    // Paths of the files to attach.
    QStringList attachments;
    // The names the files carry in the letter, parallel to attachments; a
    // missing or empty one shows the file's own name.
    QStringList attachmentNames;
    // Set by a producer that hands its attachment files over: the mail thread
    // deletes them once the letter is sent or given up.
    bool deleteAttachments = false;
    int attempts = 0;

    // Empties texts and lists, clears the flag and the attempt count.
    void clear();
    // Nothing to send: no recipient, or neither subject, body nor attachment.
    bool isEmpty() const;
};
