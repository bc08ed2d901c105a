#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/trackinfo.h"

#include <QList>

// Checking time reported by the client: each entry's time is added to its
// user_activity row when the reporting user is the checker of the document's
// governing status (the document, or its nearest ancestor out of the start
// status). An entry is "tracking_updated" only when a row took the time,
// else "tracking_canceled". Answers once the rows are written; the governing
// statuses are found on a worker.
class SendTrackingKeyCmd : public Command
{
    Q_OBJECT

public:
    explicit SendTrackingKeyCmd(const QList<TrackInfo>& entries);

    void execute() override;
    const QList<TrackInfo>& entries() const { return m_entries; }

private:
    // The places of the entries whose governing status userId checks. Any
    // thread.
    static QList<int> checkedBy(const QList<TrackInfo>& entries, qint64 userId);
    void write(const QList<int>& countedAt);

    QList<TrackInfo> m_entries;
};

// Reads every "track_info" child. An entry whose version or checking time
// does not fit its field is dropped with a log line, never wrapped: a wrapped
// number would add time to another version's row, or take time away.
class SendTrackingKeyCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
