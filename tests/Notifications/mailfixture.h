/*
 * Supplies the database rows, mail settings and letter capture that tests of outgoing mail build
 * on. users() and documents() return SQL statements to be run in list order, and the enum values
 * are the ids in those rows. Some ids are written into the SQL as plain numbers, so a changed enum
 * value has to be changed there too. LetterCapture puts its own sender into the process-wide mail
 * thread: queued letters pass through that sender into a list guarded by a mutex, and take() hands
 * the list over and empties it. The mail settings are process-wide as well and stay until the next
 * call changes them.
 */
#pragma once

// The people, folders and statuses the letter and scheduler tests share, and
// a capture of what the mail thread would send.
#include "Notifications/mailthread.h"
#include "serversettings.h"
#include "smtp/smtpsender.h"

#include <QMutex>
#include <QStringList>

#include <memory>
#include <utility>

namespace MailFixture {

// Company 100; groups 101 (estimates) and 102 (checkers).
enum User : qint64 {
    Author = 110,      // group 101, takes mail
    Subscriber = 111,  // group 101, takes mail, address with blanks around it
    NoMailBit = 112,   // without bit 0x100
    Deleted = 113,
    BlankAddress = 114,
    Checker = 115,     // group 102
    Responsible = 116, // group 101
    Assigner = 117,    // group 102, right 12
    Other = 118,       // group 102, takes mail
    CheckerGroup = 102,
};

enum Doc : qint64 {
    Root = 1,   // folder
    Sub = 2,    // folder in Root
    Checked = 3, // document in Sub, status 905 (receiver: the checker)
    Plain = 4,  // document in Sub, status 906 (receiver: the responsible)
};

inline QStringList users()
{
    // A role mask is a string with one character per right. Setting index 12 gives the role right
    // 12, and the user_roles row below gives that role to Assigner (117).
    QString assigner(64, '0');
    assigner[12] = '1';
    QStringList rows{"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM subscribe",
                     "INSERT INTO roles (id, name, mask) VALUES (2, 'assigner', '" + assigner + "')",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
                     "VALUES (100, -1, 2, 'Trust', 'trust', '', 0, -1)",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
                     "VALUES (101, 100, 1, 'Смета', 'смета', '', 0, -1)",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, fio, is_deleted, domain_id) "
                     "VALUES (102, 100, 1, 'Проверка', 'проверка', '', 0, -1)",
                     "INSERT INTO user_roles VALUES (117, 2)"};
    struct Row
    {
        qint64 id;
        qint64 group;
        const char* login;
        const char* fio;
        const char* email;
        int mask;
        int deleted;
    };
    const Row people[] = {
        {Author, 101, "author", "Автор <A&B>", "author@x.ru", 0x1ff, 0},
        {Subscriber, 101, "sub", "Подписчик", "  sub@x.ru ", 0x100, 0},
        {NoMailBit, 101, "nomail", "Без почты", "nomail@x.ru", 0xff, 0},
        {Deleted, 101, "gone", "Удалённый", "gone@x.ru", 0x100, 1},
        {BlankAddress, 101, "blank", "Пустой", "   ", 0x100, 0},
        {Checker, 102, "checker", "Проверяющий Пётр", "checker@x.ru", 0x100, 0},
        {Responsible, 101, "resp", "Ответственный Иван", "resp@x.ru", 0x100, 0},
        {Assigner, 102, "assigner", "Назначающий", "assign@x.ru", 0x100, 0},
        {Other, 102, "other", "Другой", "other@x.ru", 0x100, 0},
    };
    // The login fills both login and login_lower through the repeated %3, so it has to be in lower
    // case already. The texts go between single quotes as they are and must not contain one.
    for (const Row& p : people)
        rows << QStringLiteral("INSERT INTO users (id, parent_id, type, login, login_lower, fio, email, mask, "
                               "is_deleted, domain_id) VALUES (%1, %2, 0, '%3', '%3', '%4', '%5', %6, %7, -1)")
                    .arg(p.id)
                    .arg(p.group)
                    .arg(QString::fromUtf8(p.login), QString::fromUtf8(p.fio), QString::fromUtf8(p.email))
                    .arg(p.mask)
                    .arg(p.deleted);
    return rows;
}

// deadline: the checked document's status_date_finish ("yyyyMMdd").
inline QStringList documents(const QString& deadline = QStringLiteral("20240320"))
{
    // Only the two statuses are deleted first. The documents are inserted with the fixed ids 1 to
    // 4, which have to be free. The deadline goes into both documents, and the default stands for
    // 20 March 2024.
    return {"DELETE FROM statuses WHERE id IN (905, 906)",
            "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema, remind_day_count) "
            "VALUES (905, 'На проверке', 2, 0, 1, 0, 3)",
            "INSERT INTO statuses (id, name, receiver, abilities, type, id_schema, remind_day_count) "
            "VALUES (906, 'Доработка', 1, 0, 1, 0, 3)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (1, -1, 0, 'Root', 0, 1, 0)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
            "VALUES (2, 1, 0, 'Sub', 0, 1, 0)",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, "
            "responsible_id, status_date, status_date_finish, code) "
            "VALUES (3, 2, 1, 'Doc<1>', 0, 1, 905, 115, 116, '20240301', '" + deadline + "', '')",
            "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, checker_id, "
            "responsible_id, status_date, status_date_finish, code) "
            "VALUES (4, 2, 1, 'Plain', 0, 1, 906, 115, 116, '20240301', '" + deadline + "', '')"};
}

// A test that listens on a port of its own can pass it here; the other settings are the same for
// all.
inline void configureMail(quint16 port = 25)
{
    ServerSettings::setHost(QStringLiteral("127.0.0.1"));
    ServerSettings::setPort(port);
    ServerSettings::setLogin(QStringLiteral("robot"));
    ServerSettings::setPass(QStringLiteral("secret"));
    ServerSettings::setAddress(QStringLiteral("robot@x.ru"));
    ServerSettings::setSmtpAuthMode(1);
    ServerSettings::setSmtpSecureMode(1);
}

inline void unconfigureMail()
{
    // An empty host is enough to make the settings incomplete. The other values stay as they were.
    ServerSettings::setHost(QString());
}

// What the process-wide mail thread is handed, in order, in place of
// sending it.
class LetterCapture
{
public:
    LetterCapture()
    {
        // The factory keeps a pointer to this object, so the capture has to live until the thread
        // has stopped using it.
        MailThread::instance()->setSenderFactory([this] { return std::make_unique<Sender>(this); });
    }
    ~LetterCapture()
    {
        // The thread is stopped first, so that no sender writes to this object while it goes away.
        // The factory is then cleared, since it would otherwise keep a dangling pointer, and the
        // last stop ends the instance fetched for that.
        MailThread::stopInstance();
        MailThread::instance()->setSenderFactory(nullptr);
        MailThread::stopInstance();
    }

    // Everything queued so far, once the thread has gone through it.
    QList<mail> take()
    {
        // Has to come before the lock. The sender takes the same mutex on the mail thread, so
        // waiting for that thread while holding it could block both for good.
        MailThread::stopInstance();
        QMutexLocker locker(&m_mutex);
        // Leaves the list empty, so a second call returns only letters captured since.
        return std::exchange(m_letters, {});
    }

private:
    class Sender : public SmtpSender
    {
    public:
        explicit Sender(LetterCapture* capture)
            : m_capture(capture)
        {
        }
        void send(mail& letter, bool) override
        {
            QMutexLocker locker(&m_capture->m_mutex);
            m_capture->m_letters << letter;
            // Set as after a successful delivery, so the letter does not count as failed.
            status = StatusSent;
        }

    private:
        LetterCapture* m_capture;
    };

    // Guards m_letters, which the mail thread fills and the test's thread reads.
    QMutex m_mutex;
    QList<mail> m_letters;
};

} // namespace MailFixture
