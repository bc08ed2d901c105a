/*
 * Moves values from doc_params into a new sum column of documents. Rows named "smet_konc" hold a
 * packed text that sumFromKonc reduces to one number; other rows are copied as they are. The old
 * table goes last, once every update has succeeded.
 */
#include "smetkonctodocsumconverter.h"

#include <QHash>
#include <QMap>
#include <QSqlRecord>
#include <QStringList>

#include "Utils/Sql/numberutils.h"
#include "databaseApi/api/ismetadb.h"
#include "storageschema.h"

namespace {

using Group = QHash<QString, double>;

// One ";"-separated group of "name=number" items; its number is its "typ".
int readGroup(const QString& piece, Group* group)
{
    // Stays 0 when the group has no "typ" item. For "typ=112;pzT=1500" the result is 112 and the
    // group holds both items.
    int number = 0;
    const QStringList items = piece.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        // Only the first "=" splits an item. An item without one, or with a text that is no
        // number, counts as 0.
        const int eq = item.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? item : item.left(eq);
        const double value = eq < 0 ? 0.0 : item.mid(eq + 1).toDouble();
        group->insert(name, value);
        if (name == QLatin1String("typ"))
            number = static_cast<int>(value);
    }
    return number;
}

} // namespace

QString SmetKoncToDocSumConverter::sumFromKonc(const QString& text)
{
    bool koncRZ = false;
    QMap<int, Group> groups;
    const QStringList pieces = text.split(QLatin1Char('#'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece.startsWith(QLatin1String("koncRZ="))) {
            koncRZ = piece == QLatin1String("koncRZ=1");
            continue;
        }
        Group group;
        const int number = readGroup(piece, &group);
        // A later group with the same number replaces the earlier one.
        groups.insert(number, group);
    }
    // A missing group or item reads as 0. With pzT 1500 in group 112 and rzT 200 in group 108 the
    // sum is 1300, or 1500 when the text has "koncRZ=1".
    double sum = groups.value(112).value(QStringLiteral("pzT"));
    if (!koncRZ)
        sum -= groups.value(108).value(QStringLiteral("rzT"));
    return NumberUtils::toString(sum, 2);
}

bool SmetKoncToDocSumConverter::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    // A documents table that already has the column is fine: only the fill matters.
    sdb->exec(QStringLiteral("ALTER TABLE documents ADD COLUMN sum VARCHAR(255)"));

    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(QStringLiteral("SELECT * FROM doc_params"), &rows))
        return false;
    for (const QSqlRecord& row : rows) {
        QString value = row.value(QStringLiteral("value")).toString();
        if (row.value(QStringLiteral("name")).toString().trimmed() == QLatin1String("smet_konc"))
            value = sumFromKonc(value);
        // Several rows for one document overwrite each other, so the last one read stays.
        const QString where = QStringLiteral("id=%1").arg(row.value(QStringLiteral("doc_id")).toLongLong());
        if (!sdb->updateField(QStringLiteral("documents"), QStringLiteral("sum"), value, where))
            return false;
    }
    // Must stay last: an earlier failure returns with the source rows still in place.
    return sdb->exec(QStringLiteral("DROP TABLE doc_params"));
}
