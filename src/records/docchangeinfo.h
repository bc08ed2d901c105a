#pragma once

#include <QString>

class QDomElement;

// One changed attribute of an edit request ("change_info" element).
struct DocChangeInfo
{
    enum AttrType { ConclusionName = 1, ConclusionMailList = 2 };

    // The family (attr_type) of the changes of a document's check fields,
    // and their codes (attr).
    static constexpr int kCheckFields = 2;
    enum CheckField { Status = 0, StatusDate = 1, StatusEnd = 2, Checker = 3, Responsible = 4, StatusComment = 5 };

    // A change of one check field.
    static DocChangeInfo checkChange(int field, const QString& oldValue, const QString& newValue)
    {
        DocChangeInfo change;
        change.attr = field;
        change.attr_type = kCheckFields;
        change.old_value = oldValue;
        change.new_value = newValue;
        return change;
    }

    // attr_type, attr (decimal; 0 when missing or malformed), old_value and
    // new_value.
    void fromXml(const QDomElement& element);

    int attr = 0;
    int attr_type = 0;
    QString old_value;
    QString new_value;
};
