#pragma once

#include <QDate>
#include <QString>

class QDomElement;
class QSqlRecord;

// One material-value line of the warehouse (a row of wealth): a request or
// plan line (operation_type 1) or a row made from one (2, 3, 4, 6, which keep
// their source in depend_id). A plain value.
struct WealthInfo
{
    WealthInfo() = default;
    // A row made from source as operationType (a request line 1, a
    // movement 2, 3, 4 or 6 that keeps its source in depend_id); id and
    // timestamp are the new row's to set.
    WealthInfo(const WealthInfo& source, int operationType);
    WealthInfo(const WealthInfo&) = default;
    WealthInfo& operator=(const WealthInfo&) = default;

    // The row's attributes under their XML names, each only when set (a
    // number not 0, a text not empty, a date valid), then always
    // "plan_unit_price_valid". Three names differ from the columns: "group"
    // (group_name), "plan_resource_name" (resource_name) and "plan_date"
    // (delivery_date); the clients rely on them.
    void toXml(QDomElement& element) const;
    // Every field that has an attribute name; an absent or unreadable one
    // reads empty, 0 or an invalid date, "plan_unit_price_valid" true
    // unless it is not exactly "1".
    void fromXml(const QDomElement& element);

    // The four dates' attributes as sent ("yyyyMMdd").
    struct DateTexts
    {
        QString date;
        QString plan_date;
        QString request_date;
        QString deliv_approved_date;
    };
    // fromXml but for the dates, left invalid, whose texts go to *dates
    // for readDates. Qt reads a date text through the local time zone, some
    // microseconds apiece: the rows of a long list are read where that is
    // cheap, their dates where it may take a while.
    void fromXml(const QDomElement& element, DateTexts* dates);
    // The dates as fromXml reads them.
    void readDates(const DateTexts& dates);
    // Appends the stored columns: for an insert (allFields false) only the
    // set ones; for an update every one, the three dates NULL when invalid.
    // deliv_approved_date only when valid (an update never clears it), and
    // plan_unit_price_valid always.
    void toSqlRecord(QSqlRecord& record, bool allFields) const;
    // The fields whose columns the record holds, storage_name included.
    void fromSqlRecord(const QSqlRecord& record);

    // The key by which equal rows share a wealth group (with the delivery
    // date) or their groups a request group (without it).
    QString rowHash(bool withDeliveryDate, bool withDate) const;
    // The key under which stock states are totalled (wealth_states.hash).
    QString stateHash() const;
    // The statement that selects rows by their row key: "%%what%",
    // "%%table%" and "%%hash%" are the caller's to fill. Its SQL side writes
    // every column as rowHash() does, so a stored row matches its own key.
    static QString rowHashQuery(bool withDeliveryDate);
    // That SQL side: the row key of a row of wealth, unqualified columns.
    static QString rowHashColumn(bool withDeliveryDate);

    QDate date;
    QDate delivery_date;
    QDate request_date;
    int operation_type = 0;
    int resource_type = 0;
    QString group_name;
    QString user; // the display name of user_id; never stored
    QString construction;
    QString plan_name;
    QString resource_code;
    QString resource_name;
    QString plan_unit;
    QString work;
    QString fact_unit;
    QString producer_consumer;
    QString fact_resource_name;
    QString storage_name; // from the storage joined by the list query; never stored
    QString depend_hash;
    qint64 id = 0;
    qint64 plan_id = 0;
    qint64 work_id = 0;
    qint64 storage_id = 0;
    qint64 depend_id = 0;
    qint64 user_id = 0;
    quint64 timestamp = 0;
    double plan_quantity = 0;
    double plan_unit_price = 0;
    QDate deliv_approved_date;
    double fact_quantity = 0;
    double fact_unit_price = 0;
    bool plan_unit_price_valid = true;
};
