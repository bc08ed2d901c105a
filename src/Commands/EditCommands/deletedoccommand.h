#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Notifications/newsinfo.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

#include <QList>
#include <QSharedPointer>

// Documents, folders and links deleted in one request: attachments (kinds 8
// and 24) with what lies below them, recorded on the document they belong
// to; anything else with its sub-tree and the links into it, under full
// control of the user and outside every status that forbids deletion.
// Every id is checked before anything is deleted, and all of it is deleted
// in one transaction; the news are filed once every id has passed, the
// subscribers' letters once the deletion is stored. Each attempt is
// journalled.
class DeleteDocCommand : public Command
{
    Q_OBJECT

public:
    explicit DeleteDocCommand(const QList<qint64>& ids);

    void execute() override;

private:
    // Checks one requested id and collects what its deletion takes; false
    // when the request is refused.
    bool collect(qint64 id);
    bool collectAttachment(const DocInfo& doc);
    bool collectTree(const DocInfo& doc);
    // Who is told of the document's deletion.
    QList<qint64> recipients(const DocInfo& doc) const;
    void stored(QueuedWrite::Outcome outcome);

    // A deletion's letter, sent once the deletion is stored.
    struct Letter
    {
        QList<qint64> recipients;
        NewsInfo news;
    };

    QList<qint64> m_ids;
    QList<QSharedPointer<DocInfo>> m_attachments;
    QList<qint64> m_treeIds;
    QList<qint64> m_newsRemoved;
    QList<NewsInfo> m_news;
    QList<Letter> m_letters;
};

class DeleteDocCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
