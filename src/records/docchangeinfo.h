#pragma once

#include <QString>

class QDomElement;

// One changed attribute of an edit request ("change_info" element).
struct DocChangeInfo
{
    enum AttrType { ConclusionName = 1, ConclusionMailList = 2 };

    // attr_type, attr (decimal; 0 when missing or malformed), old_value and
    // new_value.
    void fromXml(const QDomElement& element);

    int attr = 0;
    int attr_type = 0;
    QString old_value;
    QString new_value;
};
