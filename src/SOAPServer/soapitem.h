#pragma once

#include <QList>
#include <QPair>
#include <QString>

// One item of a SOAP answer's result array: named text fields, written in
// the order they were set.
class SOAPItem
{
public:
    // 0 when the name was new and is stored now; -1, and nothing changes,
    // when it is there already.
    int setValue(const QString& name, const QString& value);
    QString value(const QString& name) const;

    // "<item>\n", one "<name>text</name>" line per field joined by "\n",
    // then "</item>"; the texts HTML-escaped. Empty for an item without
    // fields.
    QString toXml() const;

private:
    QList<QPair<QString, QString>> values;
};
