#pragma once

#include "Transfer/abstractfiletransfercommand.h"
#include "Transfer/framereader.h"
#include "records/sessionuserinfo.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>

class DocInfo;
class QDomElement;
class QSqlDatabase;

// What a document search asks for. Every numeric criterion reads 0 when the
// request leaves it out, which is a real filter value: clients send -1 for
// those they leave open. An invalid date leaves its bound open.
struct FindDocCriteria
{
    // A numeric criterion that is left open.
    static constexpr qint64 kAny = -1;

    qint64 id_vid = 0;
    qint64 owner_id = 0;
    qint64 responsible_id = 0;
    qint64 checker_id = 0;
    qint64 status_id = 0;
    // 0 everywhere; -2, -3, -4 the documents cache's special lists; any
    // other id the direct children of that folder.
    qint64 cur_folder_id = 0;
    qint8 type = 0;
    bool check_part_of_code = false;
    QString code;
    QString name;
    QDate date_create_start;
    QDate date_create_finish;
    QDate check_date_start;
    QDate check_date_finish;
    QDate status_date_start;
    QDate status_date_finish;
    // Attribute id -> text that the document's value must contain.
    QMap<qint64, QString> attr_values;

    // The root element's attributes and "attr_value" children; a null
    // element gives the values of empty texts.
    static FindDocCriteria fromRequest(const QDomElement& root);
};

// The SELECT of a search: the text, whose every value from the request is a
// named parameter, and the values to bind.
struct FindDocQuery
{
    QString sql;
    QVariantMap values;

    // scopeIds: the documents a special list (cur_folder_id -2, -3 or -4)
    // restricts the search to; ignored for any other scope. isGroup tells
    // the owner, checker and responsible ids that stand for a group's
    // members.
    static FindDocQuery build(const FindDocCriteria& criteria, const QList<qint64>& scopeIds,
                              const std::function<bool(qint64)>& isGroup);
    // The words of a name criterion: split at blanks, repeats dropped
    // (case counts), lower-cased.
    static QStringList nameWords(const QString& name);
    // text as a LIKE pattern's literal part, "\" being the escape.
    static QString escapeLike(const QString& text);
};

// The document search of the file channel (opening type 13): the request's
// criteria select documents and folders of the storage database, on a
// connection of this thread; what the session's user may not see is dropped
// as pages are written. The first page of at most find_page_size items (a
// setting) is the answer to the request, each next one the answer to the
// client's [14][1]; once nothing is left, [14][2] says so, again on every
// later request. Links, conclusions, attachments and message files are
// never found. A request without a live session gets [14][2] alone and
// runs no query; one refused at its user's cap of file connections is
// closed unanswered. The command lives until the client goes away, holding what
// is not sent yet.
class FindDocCommand : public AbstractFileTransferCommand
{
    Q_OBJECT

public:
    // The client's follow-up frame.
    static constexpr qint16 kNextPageRequest = 14;

    FindDocCommand(QIODevice* socket, QObject* parent = nullptr);
    ~FindDocCommand() override;

    void execute(QDataStream& opening) override;

    // The path shown for a document whose parent folder's path (from the
    // top, with a trailing "/" unless empty) is folderPath, for a user whose
    // root is root: the part below the root. False when the folder lies
    // outside the root. An empty root or "/" is the whole tree.
    static bool pathBelowRoot(const QString& folderPath, const QString& root, QString* shown);

public slots:
    // Takes the client's frames whole; frames other than the next-page
    // request are read and dropped.
    void readData() override;
    void slotDisconnected() override;

private:
    void parseRequest(const QString& text);
    void runQuery();
    bool selectRows(QSqlDatabase* db, const FindDocQuery& query);
    void filterByAttributes();
    void sendNextPage();
    void sendPage(const QString& page);
    void sendEndOfResults();
    // One row as the SELECT gave it, the columns a page shows; held until
    // its page is written, so it keeps no more than that.
    struct Row
    {
        qint64 id = 0;
        qint64 parent_id = 0;
        qint64 owner = 0;
        qint64 status = 0;
        qint64 checker_id = 0;
        qint64 responsible_id = 0;
        qint64 id_vid = 0;
        qint8 type = 0;
        QString name;
        QString code;
        QString date;
        QString date_changed;
        QString desc;
        QString status_date;
        QString status_date_finish;
        QString sum;
    };

    // The document of the row as the user is shown it; false when the user
    // may not see it.
    bool prepareItem(const Row& row, DocInfo& document) const;

    FindDocCriteria criteria;
    QString sessionId;
    SessionUserInfo session;
    // What is left to send, in ascending id.
    std::deque<Row> results;
    int pageSize = 0;
    FrameReader m_frames;
};
