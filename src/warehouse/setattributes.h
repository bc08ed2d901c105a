#pragma once

#include "Utils/Sql/numberutils.h"

#include <QDate>
#include <QDomElement>
#include <QString>

// Sets on an element only the attributes that hold a value, so a warehouse
// row carries only what it has: a number not 0, a text not empty, a date
// valid, a double not zero in the fuzzy sense.
class SetAttributes
{
public:
    explicit SetAttributes(QDomElement& element)
        : m_element(element)
    {
    }

    static bool isSet(double value) { return !qFuzzyCompare(1.0 + value, 1.0); }

    void text(const char* name, const QString& value)
    {
        if (!value.isEmpty())
            m_element.setAttribute(QLatin1String(name), value);
    }
    void number(const char* name, qint64 value)
    {
        if (value != 0)
            m_element.setAttribute(QLatin1String(name), value);
    }
    void unsignedNumber(const char* name, quint64 value)
    {
        if (value != 0)
            m_element.setAttribute(QLatin1String(name), value);
    }
    void floating(const char* name, double value)
    {
        if (isSet(value))
            m_element.setAttribute(QLatin1String(name), NumberUtils::floatingText(value));
    }
    void date(const char* name, const QDate& value)
    {
        if (value.isValid())
            m_element.setAttribute(QLatin1String(name), value.toString(QStringLiteral("yyyyMMdd")));
    }

private:
    QDomElement& m_element;
};
