/*
 * Pins down how user records are read from SQL rows and XML requests, written back to XML,
 * cleared, named for display and compared. FullUserInfo derives from UserInfo and adds bases and a
 * password, so several tests go through the base type to show which part of the work belongs to
 * which class. Most tests start from sampleUser or an empty record, change a few fields and check
 * what the call did and what it left alone. The diff tests expect a flat string list in groups of
 * three, each opening with a numeric field code.
 */
#include "records/fulluserinfo.h"
#include "records/userinfo.h"

#include "sqlrecords.h"

#include <QCryptographicHash>
#include <QDomDocument>
#include <QSqlField>
#include <QSqlRecord>
#include <QtTest>


namespace {

// A complete row for fromSqlRecord. The column names are part of what is tested: lists arrive as
// text split by semicolons, and flags as the numbers 0 and 1.
QVariantMap fullUserRow()
{
    return {
        {"id", qlonglong(42)},
        {"parent_id", qlonglong(3)},
        {"domain_id", qlonglong(-1)},
        {"mask", 257},
        {"type", 0},
        {"is_deleted", 0},
        {"is_disabled", 1},
        {"save_with_exit", 1},
        {"login", "ivanov"},
        {"fio", "Иванов Иван"},
        {"profession", "инженер"},
        {"division", "ПТО"},
        {"desc", "описание"},
        {"email", "ivanov@example.org"},
        {"date_create", "20240101120000"},
        {"date_disabled", "20240201"},
        {"disabled_message", "отпуск"},
        {"root", "Объекты"},
        {"base_ids", "5;7"},
        {"password", "0123abcd"},
    };
}

// Nearly every field differs from its default, so a field lost on the way is noticed. is_deleted
// and last_news_date stay at their defaults, and tests that need them set them. Setting is_deleted
// here would break toXmlRoundTrip, because fromXml does not read it while diff compares it.
FullUserInfo sampleUser()
{
    FullUserInfo user;
    user.id = 42;
    user.parent_id = 3;
    user.domain_id = 2;
    user.mask = 258;
    user.type = 0;
    user.is_disabled = true;
    user.save_with_exit = true;
    user.login = "ivanov";
    user.fio = "Иванов Иван";
    user.profession = "инженер";
    user.division = "ПТО";
    user.desc = "описание";
    user.email = "ivanov@example.org";
    user.date_create = "20240101120000";
    user.date_disabled = "20240201";
    user.disabled_message = "отпуск";
    user.root = "Объекты";
    user.roles = {1, 4};
    user.bases = {5, 7};
    user.password = "пароль";
    return user;
}

// The element becomes part of the caller's document, which is why the document is passed in rather
// than created here.
QDomElement emptyElement(QDomDocument& document)
{
    QDomElement element = document.createElement("command::create_user");
    document.appendChild(element);
    return element;
}

} // namespace

class TestUserInfo : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void copiesShareNothing();
    void clearKeepsDatesRootAndRoles();
    void fullClearEmptiesPasswordAndBases();

    void fromSqlRecordReadsEveryColumn();
    void fromSqlRecordFlags_data();
    void fromSqlRecordFlags();
    void fromSqlRecordMissingColumns();
    void baseIdsColumn_data();
    void baseIdsColumn();

    void fromXmlReadsAttributes();
    void fromXmlLists_data();
    void fromXmlLists();
    void fromXmlFlags_data();
    void fromXmlFlags();

    void toXmlOfDefaultRecord();
    void toXmlRoundTrip_data();
    void toXmlRoundTrip();

    void displayName_data();
    void displayName();
    void nameOrLogin();

    void diffOfEqualRecordsIsEmpty();
    void diffSingleFields_data();
    void diffSingleFields();
    void diffKeepsCodeOrder();
    void diffOfRoleLists_data();
    void diffOfRoleLists();
    void fullDiffAddsBasesLast();
};

void TestUserInfo::defaults()
{
    const FullUserInfo user;
    QCOMPARE(user.id, qint64(0));
    QCOMPARE(user.parent_id, qint64(0));
    QCOMPARE(user.domain_id, qint64(-1));
    QCOMPARE(user.mask, 0);
    // 255 is the largest value the one-byte type can hold. As the default it leaves 0 free to be a
    // real type, the one sampleUser uses.
    QCOMPARE(int(user.type), 255);
    QVERIFY(!user.is_deleted && !user.is_disabled && !user.save_with_exit);
    QVERIFY(user.login.isEmpty() && user.fio.isEmpty() && user.root.isEmpty());
    QVERIFY(user.last_news_date.isEmpty() && user.date_create.isEmpty());
    QVERIFY(user.roles.isEmpty());
    QVERIFY(user.bases.isEmpty());
    QVERIFY(user.password.isEmpty());
}

void TestUserInfo::copiesShareNothing()
{
    FullUserInfo original = sampleUser();
    FullUserInfo copy = original;
    // Changes both lists and a string in the copy, so storage shared with the original would show
    // in any of the three checks below.
    copy.roles << 9;
    copy.bases << 9;
    copy.login += "x";
    QCOMPARE(original.roles, QList<int>({1, 4}));
    QCOMPARE(original.bases, QList<qint64>({5, 7}));
    QCOMPARE(original.login, QStringLiteral("ivanov"));

    UserInfo plain;
    // Assigning to the base type keeps only the UserInfo part; bases and password have no place in
    // plain.
    plain = original;
    QCOMPARE(plain.fio, original.fio);
    QCOMPARE(plain.roles, original.roles);
}

void TestUserInfo::clearKeepsDatesRootAndRoles()
{
    UserInfo user = sampleUser();
    // sampleUser leaves these two unset. Without values here, the test could not tell whether
    // clear() reset the flag or kept the date.
    user.is_deleted = true;
    user.last_news_date = "20240305101010";
    user.clear();

    QCOMPARE(user.id, qint64(0));
    QCOMPARE(user.parent_id, qint64(0));
    QCOMPARE(int(user.type), 255);
    QCOMPARE(user.domain_id, qint64(-1));
    QCOMPARE(user.mask, 0);
    QVERIFY(user.login.isEmpty() && user.fio.isEmpty() && user.profession.isEmpty());
    QVERIFY(user.division.isEmpty() && user.desc.isEmpty() && user.email.isEmpty());
    QVERIFY(!user.is_deleted && !user.is_disabled && !user.save_with_exit);

    // clear() does not touch the fields from here down. Code that reuses a cleared record must
    // overwrite them itself, or the previous user's dates, root and roles stay in it.
    QCOMPARE(user.date_create, QStringLiteral("20240101120000"));
    QCOMPARE(user.date_disabled, QStringLiteral("20240201"));
    QCOMPARE(user.disabled_message, QStringLiteral("отпуск"));
    QCOMPARE(user.last_news_date, QStringLiteral("20240305101010"));
    QCOMPARE(user.root, QStringLiteral("Объекты"));
    QCOMPARE(user.roles, QList<int>({1, 4}));
}

void TestUserInfo::fullClearEmptiesPasswordAndBases()
{
    FullUserInfo user = sampleUser();
    UserInfo& base = user;
    // Called through a base reference on purpose. Password and bases are emptied only if clear()
    // is virtual and the FullUserInfo version runs; a plain base call would leave both behind.
    base.clear();
    QVERIFY(user.password.isEmpty());
    QVERIFY(user.bases.isEmpty());
    QVERIFY(user.login.isEmpty());
    QCOMPARE(user.roles, QList<int>({1, 4}));
}

void TestUserInfo::fromSqlRecordReadsEveryColumn()
{
    FullUserInfo user;
    // Filled before the read so that the last two checks can tell a field left alone from one
    // reset to empty.
    user.last_news_date = "20240305000000";
    user.roles = {3};
    user.fromSqlRecord(sqlRecord(fullUserRow()));

    QCOMPARE(user.id, qint64(42));
    QCOMPARE(user.parent_id, qint64(3));
    QCOMPARE(user.domain_id, qint64(-1));
    QCOMPARE(user.mask, 257);
    QCOMPARE(int(user.type), 0);
    QVERIFY(!user.is_deleted);
    QVERIFY(user.is_disabled);
    QVERIFY(user.save_with_exit);
    QCOMPARE(user.login, QStringLiteral("ivanov"));
    QCOMPARE(user.fio, QStringLiteral("Иванов Иван"));
    QCOMPARE(user.profession, QStringLiteral("инженер"));
    QCOMPARE(user.division, QStringLiteral("ПТО"));
    QCOMPARE(user.desc, QStringLiteral("описание"));
    QCOMPARE(user.email, QStringLiteral("ivanov@example.org"));
    QCOMPARE(user.date_create, QStringLiteral("20240101120000"));
    QCOMPARE(user.date_disabled, QStringLiteral("20240201"));
    QCOMPARE(user.disabled_message, QStringLiteral("отпуск"));
    QCOMPARE(user.root, QStringLiteral("Объекты"));
    // Read from the text "5;7" in the base_ids column.
    QCOMPARE(user.bases, QList<qint64>({5, 7}));
    // The column text is taken over unchanged; reading a row does no hashing.
    QCOMPARE(user.password, QStringLiteral("0123abcd"));
    // Not columns of the users row.
    QCOMPARE(user.last_news_date, QStringLiteral("20240305000000"));
    QCOMPARE(user.roles, QList<int>({3}));
}

void TestUserInfo::fromSqlRecordFlags_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("flag");

    // Only the value 1, as a number or as text, sets a flag. QVariant::toBool would follow a
    // different rule and turn both 2 and "true" into true, so it cannot replace the comparison.
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("text 1") << QVariant("1") << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("2") << QVariant(2) << false;
    QTest::newRow("text true") << QVariant("true") << false;
    QTest::newRow("NULL") << sqlNull() << false;
}

void TestUserInfo::fromSqlRecordFlags()
{
    QFETCH(QVariant, value);
    QFETCH(bool, flag);

    UserInfo user;
    // Each flag starts as the opposite of what is expected. In the NULL row they start as true and
    // must be overwritten with false, so a skipped column would fail.
    user.is_deleted = !flag;
    user.is_disabled = !flag;
    user.save_with_exit = !flag;
    user.fromSqlRecord(sqlRecord(
        {{"is_deleted", value}, {"is_disabled", value}, {"save_with_exit", value}}));
    QCOMPARE(user.is_deleted, flag);
    QCOMPARE(user.is_disabled, flag);
    QCOMPARE(user.save_with_exit, flag);
}

void TestUserInfo::fromSqlRecordMissingColumns()
{
    // Starts from a filled record, so the checks below show that a column missing from the row
    // resets its field instead of keeping the old value.
    UserInfo user = sampleUser();
    user.fromSqlRecord(sqlRecord({{"id", qlonglong(9)}, {"type", 258}, {"login", sqlNull()}}));
    QCOMPARE(user.id, qint64(9));
    QCOMPARE(int(user.type), 2); // the low 8 bits
    QVERIFY(user.login.isEmpty());
    QCOMPARE(user.parent_id, qint64(0));
    // A missing domain_id gives 0, not the -1 that a new or cleared record has. A query that
    // leaves the column out therefore does not produce the default record.
    QCOMPARE(user.domain_id, qint64(0));
    QCOMPARE(user.mask, 0);
    QVERIFY(user.fio.isEmpty() && user.root.isEmpty() && user.date_create.isEmpty());
    QVERIFY(!user.is_disabled && !user.save_with_exit);
}

void TestUserInfo::baseIdsColumn_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QList<qint64>>("bases");

    // Only NULL gives an empty list. Otherwise there is one entry for each piece between
    // semicolons, and a piece that is not a number counts as 0: "5;;7" gives 5, 0, 7 and "5;x"
    // gives 5, 0.
    QTest::newRow("NULL") << sqlNull() << QList<qint64>();
    QTest::newRow("empty text") << QVariant("") << QList<qint64>({0});
    QTest::newRow("one") << QVariant("12") << QList<qint64>({12});
    QTest::newRow("empty piece") << QVariant("5;;7") << QList<qint64>({5, 0, 7});
    QTest::newRow("not a number") << QVariant("5;x") << QList<qint64>({5, 0});
    // Does not fit in 32 bits, so each piece has to be parsed as a 64-bit number.
    QTest::newRow("64-bit") << QVariant("9000000000") << QList<qint64>({9000000000LL});
}

void TestUserInfo::baseIdsColumn()
{
    QFETCH(QVariant, value);
    QFETCH(QList<qint64>, bases);

    FullUserInfo user;
    user.bases = {99}; // a reused record does not keep the bases of its last row
    user.fromSqlRecord(sqlRecord({{"base_ids", value}}));
    QCOMPARE(user.bases, bases);
}

void TestUserInfo::fromXmlReadsAttributes()
{
    QDomDocument document;
    QDomElement element = emptyElement(document);
    // Some attribute names differ from the fields they fill: group goes to division, domainId to
    // domain_id and user_roles to roles. user_id and is_deleted are included only to show that
    // they are ignored.
    const QVector<QPair<QString, QString>> attributes{
        {"parent_id", "3"}, {"login", "petrov"}, {"fio", "Петров"}, {"profession", "прораб"},
        {"group", "Участок 2"}, {"desc", "d"}, {"email", "p@example.org"}, {"mask", "4"},
        {"bases", "1;2"}, {"password", "secret"}, {"type", "1"}, {"is_disabled", "1"},
        {"user_roles", "3;5"}, {"root", "Корень"}, {"domainId", "2"},
        {"date_create", "20240101"}, {"date_disabled", "20240202"},
        {"disabled_message", "причина"}, {"save_with_exit", "1"},
        {"user_id", "77"}, {"is_deleted", "1"}};
    for (const auto& attribute : attributes)
        element.setAttribute(attribute.first, attribute.second);

    FullUserInfo user;
    // Differs from the user_id of 77 in the element, so the id check below proves that the
    // attribute was not used.
    user.id = 5;
    user.last_news_date = "20240101000000";
    user.fromXml(element);

    QCOMPARE(user.parent_id, qint64(3));
    QCOMPARE(user.login, QStringLiteral("petrov"));
    QCOMPARE(user.fio, QStringLiteral("Петров"));
    QCOMPARE(user.profession, QStringLiteral("прораб"));
    QCOMPARE(user.division, QStringLiteral("Участок 2"));
    QCOMPARE(user.desc, QStringLiteral("d"));
    QCOMPARE(user.email, QStringLiteral("p@example.org"));
    QCOMPARE(user.mask, 4);
    QCOMPARE(user.bases, QList<qint64>({1, 2}));
    QCOMPARE(user.password, QStringLiteral("secret"));
    QCOMPARE(int(user.type), 1);
    QVERIFY(user.is_disabled);
    QCOMPARE(user.roles, QList<int>({3, 5}));
    QCOMPARE(user.root, QStringLiteral("Корень"));
    QCOMPARE(user.domain_id, qint64(2));
    QCOMPARE(user.date_create, QStringLiteral("20240101"));
    QCOMPARE(user.date_disabled, QStringLiteral("20240202"));
    QCOMPARE(user.disabled_message, QStringLiteral("причина"));
    QVERIFY(user.save_with_exit);
    // Never taken from a request.
    QCOMPARE(user.id, qint64(5));
    QVERIFY(!user.is_deleted);
    QCOMPARE(user.last_news_date, QStringLiteral("20240101000000"));
}

void TestUserInfo::fromXmlLists_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<QList<qint64>>("bases");

    // Roles and bases treat the same input differently. With no text, roles become a list holding
    // one 0, while bases stay empty. A record without roles therefore does not survive toXml
    // followed by fromXml: the empty user_roles attribute is read back as {0}.
    QTest::newRow("missing") << false << QString() << QList<int>({0}) << QList<qint64>();
    QTest::newRow("empty") << true << QString() << QList<int>({0}) << QList<qint64>();
    // Once there is text, both lists follow the same rule as the base_ids column: "3;;5" gives 3,
    // 0, 5, with the empty piece kept as 0.
    QTest::newRow("empty piece") << true << "3;;5" << QList<int>({3, 0, 5})
                                 << QList<qint64>({3, 0, 5});
    QTest::newRow("not a number") << true << "x;7" << QList<int>({0, 7}) << QList<qint64>({0, 7});
}

void TestUserInfo::fromXmlLists()
{
    QFETCH(bool, present);
    QFETCH(QString, text);
    QFETCH(QList<int>, roles);
    QFETCH(QList<qint64>, bases);

    QDomDocument document;
    QDomElement element = emptyElement(document);
    // QDomElement::attribute returns an empty string for an absent attribute too, and the
    // "missing" and "empty" rows expect the same lists.
    if (present) {
        element.setAttribute("user_roles", text);
        element.setAttribute("bases", text);
    }
    FullUserInfo user;
    user.fromXml(element);
    QCOMPARE(user.roles, roles);
    QCOMPARE(user.bases, bases);
}

void TestUserInfo::fromXmlFlags_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("flag");

    // The same strict rule as for SQL rows: only "1" means true, so "true" and "2" both read as
    // false.
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUserInfo::fromXmlFlags()
{
    QFETCH(QString, value);
    QFETCH(bool, flag);

    QDomDocument document;
    QDomElement element = emptyElement(document);
    element.setAttribute("is_disabled", value);
    element.setAttribute("save_with_exit", value);
    FullUserInfo user;
    // Starting from the opposite value means that fromXml must assign the flag in every row, even
    // when the text is not recognised.
    user.is_disabled = !flag;
    user.save_with_exit = !flag;
    user.fromXml(element);
    QCOMPARE(user.is_disabled, flag);
    QCOMPARE(user.save_with_exit, flag);
}

void TestUserInfo::toXmlOfDefaultRecord()
{
    QDomDocument document;
    QDomElement element = emptyElement(document);
    FullUserInfo().toXml(element, false);

    // The one-byte type must be written as the digits 255, not as a single character.
    QCOMPARE(element.attribute("type"), QStringLiteral("255"));
    QCOMPARE(element.attribute("user_id"), QStringLiteral("0"));
    QCOMPARE(element.attribute("domainId"), QStringLiteral("-1"));
    QCOMPARE(element.attribute("parent_id"), QStringLiteral("0"));
    QCOMPARE(element.attribute("is_disabled"), QStringLiteral("0"));
    QCOMPARE(element.attribute("save_with_exit"), QStringLiteral("0"));
    // attribute() alone cannot tell an empty attribute from a missing one, so hasAttribute is
    // checked as well. Empty lists are still written.
    QVERIFY(element.hasAttribute("bases") && element.attribute("bases").isEmpty());
    QVERIFY(element.hasAttribute("user_roles") && element.attribute("user_roles").isEmpty());
    // No company above an entry the users cache does not hold.
    QCOMPARE(element.attribute("company_id"), QStringLiteral("-1"));
    // is_deleted is neither written here nor read by fromXml, so the flag does not travel through
    // XML in either direction.
    QVERIFY(!element.hasAttribute("is_deleted"));
}

void TestUserInfo::toXmlRoundTrip_data()
{
    QTest::addColumn<bool>("hashPassword");
    QTest::newRow("plain password") << false;
    QTest::newRow("hashed password") << true;
}

void TestUserInfo::toXmlRoundTrip()
{
    QFETCH(bool, hashPassword);

    const FullUserInfo original = sampleUser();
    QDomDocument document;
    QDomElement element = emptyElement(document);
    original.toXml(element, hashPassword);
    QCOMPARE(element.attribute("user_id"), QStringLiteral("42"));
    QCOMPARE(element.attribute("group"), QStringLiteral("ПТО"));

    FullUserInfo copy;
    copy.fromXml(element);
    // fromXml left the id at 0 although toXml wrote user_id, so it is copied by hand.
    copy.id = original.id;
    // The hashed form is the MD5 of the password's UTF-8 bytes in lower-case hex. The sample
    // password is Cyrillic, so another encoding would give another digest.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("пароль").toUtf8(), QCryptographicHash::Md5)
            .toHex());
    // This is the only check on the password in the round trip, because diff does not compare it.
    QCOMPARE(copy.password, hashPassword ? digest : original.password);
    copy.password = original.password;
    // An empty list means that all the compared fields, including roles and bases, came back
    // unchanged.
    QCOMPARE(FullUserInfo::diff(original, copy), QStringList());
}

void TestUserInfo::displayName_data()
{
    QTest::addColumn<QString>("fio");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("profession");
    QTest::addColumn<QString>("division");
    QTest::addColumn<QString>("name");

    // The name begins with fio, or with the login when fio is empty. The brackets hold the
    // non-empty details joined by commas, and the login is among them only when fio comes first:
    // "adm (engineer)" does not repeat adm.
    QTest::newRow("fio, login and division")
        << "Ivanov" << "ivanov" << "" << "PTO" << "Ivanov (ivanov,PTO)";
    QTest::newRow("login and profession") << "" << "adm" << "engineer" << "" << "adm (engineer)";
    // With fio the brackets appear even when there is nothing to put in them, giving "Ivanov ()";
    // a login alone gets none.
    QTest::newRow("fio alone") << "Ivanov" << "" << "" << "" << "Ivanov ()";
    QTest::newRow("login alone") << "" << "adm" << "" << "" << "adm";
    QTest::newRow("everything")
        << "Ivanov" << "ivanov" << "engineer" << "PTO" << "Ivanov (ivanov,engineer,PTO)";
    QTest::newRow("nothing") << "" << "" << "" << "" << "";
}

void TestUserInfo::displayName()
{
    QFETCH(QString, fio);
    QFETCH(QString, login);
    QFETCH(QString, profession);
    QFETCH(QString, division);
    QFETCH(QString, name);

    UserInfo user;
    user.fio = fio;
    user.login = login;
    user.profession = profession;
    user.division = division;
    QCOMPARE(user.displayName(), name);
}

void TestUserInfo::nameOrLogin()
{
    UserInfo user;
    user.login = "adm";
    QCOMPARE(user.nameOrLogin(), QStringLiteral("adm"));
    // The login is still set, so this shows that fio wins whenever it is not empty.
    user.fio = "Администратор";
    QCOMPARE(user.nameOrLogin(), QStringLiteral("Администратор"));
}

void TestUserInfo::diffOfEqualRecordsIsEmpty()
{
    // Each argument comes from its own sampleUser() call, so equality has to be found by comparing
    // values.
    QCOMPARE(UserInfo::diff(sampleUser(), sampleUser()), QStringList());
    QCOMPARE(FullUserInfo::diff(sampleUser(), sampleUser()), QStringList());
    QCOMPARE(UserInfo::diff(UserInfo(), UserInfo()), QStringList());
}

void TestUserInfo::diffSingleFields_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QStringList>("expected");

    // The first column selects the case in diffSingleFields and is also the code that diff
    // reports. After the code come the old and the new value as text, with flags written as 0 or
    // 1.
    QTest::newRow("parent_id") << 0 << QStringList({"0", "3", "4"});
    QTest::newRow("type") << 1 << QStringList({"1", "0", "255"});
    QTest::newRow("login") << 2 << QStringList({"2", "ivanov", "ivanov2"});
    QTest::newRow("is_deleted") << 8 << QStringList({"8", "0", "1"});
    QTest::newRow("is_disabled") << 9 << QStringList({"9", "1", "0"});
    QTest::newRow("root") << 10 << QStringList({"10", "Объекты", ""});
    QTest::newRow("domain_id") << 11 << QStringList({"11", "2", "-1"});
    QTest::newRow("mask") << 15 << QStringList({"15", "258", "2"});
    QTest::newRow("save_with_exit") << 18 << QStringList({"18", "1", "0"});
    // -1 matches no case and lands in the default branch, which changes the id as well, so the
    // empty result covers both fields.
    QTest::newRow("last_news_date is not compared") << -1 << QStringList();
}

void TestUserInfo::diffSingleFields()
{
    QFETCH(int, field);
    QFETCH(QStringList, expected);

    const UserInfo before = sampleUser();
    UserInfo after = before;
    // Each row changes one reported field only, so any extra triple in the result means that diff
    // mixed up two fields.
    switch (field) {
    case 0: after.parent_id = 4; break;
    case 1: after.type = 255; break;
    case 2: after.login = "ivanov2"; break;
    case 8: after.is_deleted = true; break;
    case 9: after.is_disabled = false; break;
    case 10: after.root.clear(); break;
    case 11: after.domain_id = -1; break;
    case 15: after.mask = 2; break;
    case 18: after.save_with_exit = false; break;
    default: after.last_news_date = "20250101000000"; after.id = 1; break;
    }
    QCOMPARE(UserInfo::diff(before, after), expected);
}

void TestUserInfo::diffKeepsCodeOrder()
{
    const UserInfo before = sampleUser();
    UserInfo after = before;
    // The changes are made out of order on purpose; the result must still list the codes as 3, 7,
    // 14, 16, 18.
    after.save_with_exit = false;
    after.email = "new@example.org";
    after.disabled_message = "";
    after.fio = "Иванов И.";
    after.roles = {1};

    const QStringList expected{
        "3",  "Иванов Иван", "Иванов И.",
        "7",  "ivanov@example.org", "new@example.org",
        "14", "отпуск", "",
        "16", "", "4",
        "18", "1", "0"};
    QCOMPARE(UserInfo::diff(before, after), expected);
}

void TestUserInfo::diffOfRoleLists_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("added") << QList<int>({1}) << QList<int>({1, 2, 3})
                           << QStringList({"16", "2;3", ""});
    QTest::newRow("removed") << QList<int>({1, 2}) << QList<int>() << QStringList({"16", "", "1;2"});
    // Going from {1, 2} to {2, 5}, 5 is added and 1 removed; 2 is on both sides and is not
    // mentioned.
    QTest::newRow("both") << QList<int>({1, 2}) << QList<int>({2, 5})
                          << QStringList({"16", "5", "1"});
    // Lists are compared by which ids they contain, so reordering alone is not a change.
    QTest::newRow("same ids, other order") << QList<int>({1, 2}) << QList<int>({2, 1})
                                           << QStringList();
    // A removed id is listed as often as it occurred, so {4, 1, 4} against {1} gives "4;4" and not
    // a single 4.
    QTest::newRow("duplicates keep their order")
        << QList<int>({4, 1, 4}) << QList<int>({1}) << QStringList({"16", "", "4;4"});
}

void TestUserInfo::diffOfRoleLists()
{
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    QFETCH(QStringList, expected);

    UserInfo first;
    first.roles = before;
    UserInfo second;
    second.roles = after;
    QCOMPARE(UserInfo::diff(first, second), expected);
}

void TestUserInfo::fullDiffAddsBasesLast()
{
    const FullUserInfo before = sampleUser();
    FullUserInfo after = before;
    // Against the sample's {5, 7}, base 8 is added and base 5 removed, while 7 stays and is not
    // reported.
    after.bases = {7, 8};
    after.save_with_exit = false;
    after.password = "другой"; // the password is not part of the change list
    // Code 17 comes after 18: the entry for bases follows everything UserInfo::diff reports.
    // Readers of the list must not expect ascending codes throughout.
    QCOMPARE(FullUserInfo::diff(before, after),
             QStringList({"18", "1", "0", "17", "8", "5"}));
    // The base version sees only the UserInfo part of both records, so the changed bases go
    // unreported.
    QCOMPARE(UserInfo::diff(before, after), QStringList({"18", "1", "0"}));
}

QTEST_GUILESS_MAIN(TestUserInfo)
#include "tst_userinfo.moc"
