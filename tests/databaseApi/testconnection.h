#pragma once

#include <QAtomicInt>
#include <QScopedPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// An in-memory SQLite connection under a name of its own. close() ends it the
// way the connection manager does: close, delete the object, remove the name.
class TestConnection
{
public:
    TestConnection()
        : m_name(QStringLiteral("tst_connection_%1").arg(counter().fetchAndAddRelaxed(1)))
        , m_db(new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name)))
    {
        m_db->setDatabaseName(QStringLiteral(":memory:"));
        m_db->open();
    }
    ~TestConnection() { close(); }

    QSqlDatabase* db() const { return m_db.data(); }
    QString name() const { return m_name; }

    bool exec(const QString& sql)
    {
        QSqlQuery query(*m_db);
        return query.exec(sql);
    }

    int count(const QString& table)
    {
        QSqlQuery query(*m_db);
        if (!query.exec(QStringLiteral("SELECT count(*) FROM ") + table) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    void close()
    {
        if (!m_db)
            return;
        m_db->close();
        m_db.reset();
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    static QAtomicInt& counter()
    {
        static QAtomicInt value(1);
        return value;
    }

    QString m_name;
    QScopedPointer<QSqlDatabase> m_db;
};
