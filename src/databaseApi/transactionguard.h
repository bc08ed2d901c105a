#pragma once

#include "databaseApi/api/icommonbasedb.h"

// Holds a transaction of a database API object for its scope: begun when
// made, rolled back when the scope ends without a commit.
class TransactionGuard
{
public:
    explicit TransactionGuard(ICommonBaseDb& db)
        : m_db(db)
        , m_open(db.begin())
    {
    }
    ~TransactionGuard()
    {
        if (m_open)
            m_db.rollback();
    }

    // Whether the transaction could be begun.
    bool isOpen() const { return m_open; }
    // False when the transaction was not open or the commit failed (it is
    // rolled back then).
    bool commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        if (m_db.commit())
            return true;
        m_db.rollback();
        return false;
    }

private:
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    ICommonBaseDb& m_db;
    bool m_open;
};
