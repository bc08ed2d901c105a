#pragma once

#include <QHash>
#include <QList>
#include <QSet>

// A table of documents by id that can hide some of them. A large deletion
// takes its records out a batch at a time; meanwhile every lookup and walk
// of the table passes over what it hides, as if it were gone already. The
// set of hidden ids belongs to the table's owner, who guards it with the
// same lock as the table.
template <typename T>
class HidingTable
{
public:
    using Table = QHash<qint64, T>;
    using iterator = typename Table::iterator;
    using const_iterator = typename Table::const_iterator;

    void setHidden(const QSet<qint64>* hidden) { m_hidden = hidden; }
    bool isHidden(qint64 id) const { return m_hidden && !m_hidden->isEmpty() && m_hidden->contains(id); }

    const_iterator constFind(qint64 id) const { return isHidden(id) ? m_table.cend() : m_table.constFind(id); }
    const_iterator cend() const { return m_table.cend(); }
    iterator find(qint64 id) { return isHidden(id) ? m_table.end() : m_table.find(id); }
    iterator end() { return m_table.end(); }
    bool contains(qint64 id) const { return !isHidden(id) && m_table.contains(id); }
    T value(qint64 id) const { return isHidden(id) ? T() : m_table.value(id); }
    // Hidden ones included.
    int size() const { return m_table.size(); }

    void insert(qint64 id, const T& item) { m_table.insert(id, item); }
    void remove(qint64 id) { m_table.remove(id); }
    iterator erase(iterator it) { return m_table.erase(it); }
    void swap(Table& other) { m_table.swap(other); }
    void reserve(int size) { m_table.reserve(size); }

    // Every record, hidden ones included: for taking the hidden ones out.
    Table& all() { return m_table; }
    const Table& all() const { return m_table; }

    // The visible records in the table's order, for a range-for.
    class Visible
    {
    public:
        class Iterator
        {
        public:
            Iterator(const_iterator at, const HidingTable* table)
                : m_at(at)
                , m_table(table)
            {
                skipHidden();
            }
            const T& operator*() const { return *m_at; }
            qint64 key() const { return m_at.key(); }
            Iterator& operator++()
            {
                ++m_at;
                skipHidden();
                return *this;
            }
            bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

        private:
            void skipHidden()
            {
                while (m_at != m_table->m_table.cend() && m_table->isHidden(m_at.key()))
                    ++m_at;
            }

            const_iterator m_at;
            const HidingTable* m_table;
        };

        explicit Visible(const HidingTable* table)
            : m_table(table)
        {
        }
        Iterator begin() const { return Iterator(m_table->m_table.cbegin(), m_table); }
        Iterator end() const { return Iterator(m_table->m_table.cend(), m_table); }

    private:
        const HidingTable* m_table;
    };

    Visible visible() const { return Visible(this); }

    QList<qint64> keys() const
    {
        if (!m_hidden || m_hidden->isEmpty())
            return m_table.keys();
        QList<qint64> ids;
        ids.reserve(m_table.size());
        for (auto it = m_table.cbegin(); it != m_table.cend(); ++it) {
            if (!m_hidden->contains(it.key()))
                ids.append(it.key());
        }
        return ids;
    }

private:
    Table m_table;
    const QSet<qint64>* m_hidden = nullptr;
};
