#pragma once

#include "records/userinfo.h"

class QDomElement;

// A users entry with what only user administration needs: the estimate bases
// the user may open and the password (stored digest, or typed text before it
// is hashed).
class FullUserInfo : public UserInfo
{
public:
    FullUserInfo() = default;

    void clear() override;

    // The users row, then "base_ids" (NULL: no bases) and "password".
    void fromSqlRecord(const QSqlRecord& record);
    // The attributes of the user-administration requests; id, is_deleted and
    // last_news_date keep their values.
    void fromXml(const QDomElement& element);
    // Whether the element's lists (bases, roles) fit what is left of a
    // request's bound (RequestList::takePieces), which they lessen; counted,
    // not read.
    static bool listsFit(const QDomElement& element, int* left);
    // hashPassword: write the MD5 digest of the password instead of its text.
    // "company_id" comes from the users cache: the nearest company at or
    // above the entry, -1 when there is none.
    void toXml(QDomElement& element, bool hashPassword) const;

    // UserInfo::diff followed by the bases triple (code 17).
    static QStringList diff(const FullUserInfo& before, const FullUserInfo& after);

    QList<qint64> bases;
    QString password;
};
