/*
 * Turns a copied journal record into the texts and colour of one displayed row. The concrete event
 * supplies the additional information through getAddInfo(), often from the helpers here that read
 * add_info as a flat item list. getAddInfoForTable() and getAddInfoForClients() then split off the
 * count note with PacedOutput::takeNote and reword it in countText(), the table putting it first
 * and the clients' reply leaving it at the end. The getters here only read the copied fields, so
 * they can be called in any order.
 */
#include "accessMonitoring/Events/event.h"

#include "Cache/userscache.h"
#include "DocMgr/docmgr.h"
#include "Utils/Sql/paramslist.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/userinfo.h"
#include "serversettings.h"
#include "utils.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Trails the address in getIp(); getDate() carries the same three blanks inside its format string.
const QString kBlanks = QStringLiteral("   ");
// The leading line break puts each value on its own line below the title, so callers add no
// separator before it.
const QString kOldValue = QStringLiteral("\nСтарое значение: %1");
const QString kNewValue = QStringLiteral("\nНовое значение: %1");

void logIncorrectParams()
{
    LOG_ERR << "incorrect params!";
}

// Text that is not a number converts to 0 and is looked up as kind 0.
QString docKindLine(const QString& kind)
{
    return QStringLiteral("Тип документа:\n%1").arg(Utils::getDocKindName(kind.toInt()));
}

// An unknown code gives an empty title; getDocParamsText() still prints the old and new values
// below it.
QString docChangeTitle(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Название");
    case 1:
        return QStringLiteral("Описание");
    case 5:
        return QStringLiteral("Код");
    case 6:
        return QStringLiteral("Сумма");
    case 8:
        return QStringLiteral("Вид документа");
    default:
        return QString();
    }
}

// -1 has to be caught before permissionText(), because as a mask it would have every bit set. Text
// that is not a number becomes 0 and goes on as an empty mask.
QString maskText(const QString& item)
{
    const int mask = item.toInt();
    return mask == -1 ? QStringLiteral("Не задан") : DocMgr::permissionText(mask);
}

// The other objects a count names: "по другим учётным записям", "ещё
// учётных записей"; empty for a noun the pacers do not give.
struct ObjectsNoun
{
    QString others;
    QString more;
};

// The empty result for an unknown noun is a signal: countText() then gives back the stored note if
// it has other objects to name. The wording is repeated in countPattern(), so a new noun has to be
// added in both places.
ObjectsNoun objectsNoun(const QString& objects)
{
    if (objects == QLatin1String("accounts"))
        return {QStringLiteral("по другим учётным записям"), QStringLiteral("ещё учётных записей")};
    if (objects == QLatin1String("documents"))
        return {QStringLiteral("по другим документам"), QStringLiteral("ещё документов")};
    return {};
}

// Empty means the noun is unknown and makes countText() keep the note as stored. These words also
// appear in countPattern() and must match it.
QString countNoun(const QString& entries)
{
    if (entries == QLatin1String("rows"))
        return QStringLiteral("записей");
    if (entries == QLatin1String("lines"))
        return QStringLiteral("строк");
    return QString();
}

} // namespace

// "(пропущено ещё таких же записей: 354, с 71 адреса)": the number after a
// colon needs no agreement of the noun with it. The preposition and the
// number stay on the line of the address they belong to (no-break spaces).
// The other accounts' counts follow as written, their names being names:
// "(пропущено ещё таких же записей: 3; по другим учётным записям: ivanov 40,
// ещё учётных записей: 196, записей по ним: 3000)", or "(пропущено записей
// по другим учётным записям: ivanov 40)" alone. A note of another noun than
// the pacers give stays as it is stored.
QString Event::countText(const QString& note)
{
    PacedOutput::LeftOut leftOut;
    // A note that cannot be read and a note with an unknown noun both end up as an empty noun, so
    // one test below covers the two.
    const QString noun = PacedOutput::readNote(note, &leftOut) ? countNoun(leftOut.entries) : QString();
    const ObjectsNoun objects = objectsNoun(leftOut.objects);
    // The noun for objects matters only when other objects are listed; a plain count is reworded
    // without it.
    if (noun.isEmpty() || (!leftOut.otherObjects.isEmpty() && objects.others.isEmpty()))
        return note;
    QString text;
    if (leftOut.count > 0) {
        text = QStringLiteral("пропущено ещё таких же %1: %2").arg(noun).arg(leftOut.count);
        // With no address count the phrase ends after the number of rows.
        if (leftOut.addresses > 0) {
            const int n = leftOut.addresses;
            // Picks the Russian singular for numbers ending in 1 but not in 11: 1, 21 and 71 give
            // "адреса", while 11, 111 and 12 give "адресов".
            const bool one = n % 10 == 1 && n % 100 != 11;
            text += QStringLiteral(", с\u00A0%1\u00A0%2")
                        .arg(n)
                        .arg(one ? QStringLiteral("адреса") : QStringLiteral("адресов"));
        }
    }
    if (!leftOut.otherObjects.isEmpty()) {
        QString others = leftOut.otherObjects;
        // The listed names may be only part of the objects; the remainder is added as a number of
        // objects and a number of their rows.
        if (leftOut.moreObjects > 0)
            others += QStringLiteral(", %1: %2, %3 по ним: %4")
                          .arg(objects.more)
                          .arg(leftOut.moreObjects)
                          .arg(noun)
                          .arg(leftOut.moreCount);
        // Without a count of the row's own, this part opens the sentence and must bring the verb
        // and noun itself; otherwise it continues after a semicolon. The arg() overload with
        // several strings replaces all markers in one pass, so a "%1" inside an account name stays
        // as written.
        text += text.isEmpty() ? QStringLiteral("пропущено %1 %2: %3").arg(noun, objects.others, others)
                               : QStringLiteral("; %1: %2").arg(objects.others, others);
    }
    return QLatin1Char('(') + text + QLatin1Char(')');
}

namespace {

// Every text countText() makes of a note it reads.
const QRegularExpression& countPattern()
{
    // Compiled once, on the first call. The anchors demand that the whole line be a count, so
    // ordinary text that merely quotes one does not match. Names of other objects are free text,
    // hence ".+" up to the closing bracket. Any change to the wording in countText() has to be
    // repeated here, or isCount() stops recognising the new text.
    static const QRegularExpression count(QStringLiteral(
        "^\\(пропущено (?:ещё таких же (?:записей|строк): \\d+(?:, с\u00A0\\d+\u00A0адрес(?:а|ов))?"
        "(?:; по другим (?:учётным записям|документам): .+)?|(?:записей|строк) по другим (?:учётным записям|документам): "
        ".+)\\)$"));
    return count;
}

} // namespace

// Copies the fields by value, so the record need not outlive the event.
Event::Event(const AccessHistoryRecord& record)
    : user_id(record.user_id)
    , userLabel(record.userLabel)
    , action(record.action)
    , event_type(record.event_type)
    , date(record.date)
    , client_type(record.client_type)
    , params(record.params)
    , full_name(record.full_name)
    , tag(record.tag)
    , ip(record.ip)
    , add_info(record.add_info)
{
}

Event::~Event() = default;

QString Event::getDate() const
{
    // Case matters in the format: MM is the month, mm the minutes. An invalid date gives an empty
    // string, without the trailing blanks.
    return date.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss   "));
}

QString Event::getUser(bool* skip) const
{
    *skip = false;
    // For this action the name comes from the first parameter instead of userLabel. With no
    // parameters there is no name to show, so the row is marked to be skipped. The flag is written
    // on every call, so the caller need not initialise it, but the pointer must be valid.
    if (action == 2) {
        if (params.isEmpty()) {
            *skip = true;
            return QString();
        }
        return params.first();
    }
    return userLabel;
}

QString Event::getAccessObject() const
{
    // The slash is added only to a real name, so a row without an object shows an empty cell and
    // not a lone "/".
    return full_name.isEmpty() ? QString() : QStringLiteral("/%1").arg(full_name);
}

QString Event::getIp() const
{
    return ip + kBlanks;
}

// A paced row ends with its count, after as many lines as its kind has; the
// cell shows three, and the count is what an administrator looks for.
QString Event::getAddInfoForTable() const
{
    QString text = getAddInfo();
    // Has to run before countFirst(): it takes the note out of text, which would otherwise show
    // the count twice.
    const QString note = PacedOutput::takeNote(&text);
    return countFirst(note, text);
}

// The blanks before the note stay: a login's count has a line of its own.
QString Event::getAddInfoForClients() const
{
    const QString text = getAddInfo();
    QString withoutNote = text;
    // takeNote() works on a copy because only the note's length is needed. The original is cut by
    // that length, so a text of 50 characters with a note of 20 keeps its first 30, blanks
    // included. This relies on the note being the very end of the text.
    const QString note = PacedOutput::takeNote(&withoutNote);
    return note.isEmpty() ? text : text.left(text.size() - note.size()) + countText(note);
}

QString Event::countFirst(const QString& note, const QString& text)
{
    // A row without a note passes through unchanged, with no blank first line.
    return note.isEmpty() ? text : countText(note) + QLatin1Char('\n') + text;
}

bool Event::isCount(const QString& line)
{
    PacedOutput::LeftOut stored;
    // The pattern finds counts reworded by countText(); readNote() finds those it left in their
    // stored form because of an unknown noun. The parsed values are not used, only whether parsing
    // succeeded.
    return countPattern().match(line).hasMatch() || PacedOutput::readNote(line, &stored);
}

QColor Event::getColor() const
{
    // The colour depends on the event type and the action together.
    return AccessMonitoringMgr::getEventColor(event_type, action);
}

QString Event::getLoginErrorText(int code)
{
    switch (code) {
    case 2: {
        QString text = QStringLiteral("Учетная запись пользователя отсутствует в базе данных\n"
                                      "Учетная запись пользователя отсутствует в списке пользователей базы данных.");
        // The setting is read when the text is built, so the same stored code can read differently
        // after the setting changes.
        if (ServerSettings::getUseDomainAuth())
            text += QStringLiteral(" Необходимо произвести синхронизацию списка пользователей с контроллером домена.");
        return text;
    }
    case 3:
        return QStringLiteral("Пользователь уже подключен\nПользователь с этой учетной записью уже подключен к серверу.");
    case 4:
        return QStringLiteral("Пользователь заблокирован\nУчетная запись пользователя заблокирована в настройках сервера.");
    case 5:
        return QStringLiteral("Попытка входа в систему (не совпадает пароль)");
    case 6:
        return QStringLiteral("Попытка входа в систему\n(Авторизация с использованием учетной записи выключена)");
    case 7:
    // Two codes share one text, so the displayed row does not tell them apart.
    case 10:
        return QStringLiteral("Пользователь отключен (потеря связи)");
    default:
        return QString();
    }
}

QString Event::getCatalogParam(const QString& text, int n)
{
    // For "id=5;catalog=k;action=2" the captures are "5", "k" and "2". The groups are greedy, so
    // if ";catalog=" occurs twice, the id runs up to the last one that still lets the rest match.
    static const QRegularExpression pattern(QStringLiteral("id=(.*);catalog=(.*);action=(.*)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        LOG_ERR << QStringLiteral("Некорректный формат строки для парсинга id и catalog:%1").arg(text);
        return QString();
    }
    // A value that is present but empty also returns an empty string; only a mismatch writes the
    // error line. Capture 0 would be the whole matched text.
    return match.captured(n);
}

QString Event::wrapText(const QString& text)
{
    QString wrapped;
    Utils::wrapWords(text, wrapped, 6);
    return wrapped;
}

QString Event::getRecordTypeName(const QString& code)
{
    // Built once and searched by exact, case-sensitive key: "Struct" is found, "struct" is not.
    static const QHash<QString, QString> names{
        {QStringLiteral("i"), QStringLiteral("Индекс")},
        {QStringLiteral("g"), QStringLiteral("Группа индексов")},
        {QStringLiteral("FolderKoeffs"), QStringLiteral("Раздел коэффициентов")},
        {QStringLiteral("surFolderKoeffs"), QStringLiteral("Раздел коэффициентов СУР")},
        {QStringLiteral("Konckoeffs"), QStringLiteral("Раздел коэффициентов на начисления")},
        {QStringLiteral("TR_Folder"), QStringLiteral("Папка типовых разбивок")},
        {QStringLiteral("TR_Item"), QStringLiteral("Разбивка")},
        {QStringLiteral("TR_Razdel_PD"), QStringLiteral("Раздел ПД")},
        {QStringLiteral("TR_Stage"), QStringLiteral("Стадия")},
        {QStringLiteral("TR_RPD_in_Stage"), QStringLiteral("РПД в стадии")},
        {QStringLiteral("TR_Stavka_GU"), QStringLiteral("Ставка генподрядных услуг")},
        {QStringLiteral("TR_Sokr_SBC"), QStringLiteral("Сокращение СБЦ")},
        {QStringLiteral("TR_Sokr_RPD"), QStringLiteral("Сокращение РПД")},
        {QStringLiteral("TR_Sokr_SS"), QStringLiteral("Сокращение состава сооружений")},
        {QStringLiteral("TR_Partners"), QStringLiteral("Наименование")},
        {QStringLiteral("TR_Dolgnost"), QStringLiteral("Должность")},
        {QStringLiteral("TR_SubOtdel"), QStringLiteral("Подотдел")},
        {QStringLiteral("TR_Otdel"), QStringLiteral("Отдел")},
        {QStringLiteral("Folder"), QStringLiteral("Папка")},
        {QStringLiteral("sostavproekta"), QStringLiteral("Группа рпд")},
        {QStringLiteral("sostav"), QStringLiteral("Раздел")},
        {QStringLiteral("subsostav"), QStringLiteral("Подраздел")},
        {QStringLiteral("structGroup"), QStringLiteral("Группа сооружений")},
        {QStringLiteral("Struct"), QStringLiteral("Сооружение")},
        {QStringLiteral("koeff"), QStringLiteral("Коэффициент")},
        {QStringLiteral("rasc"), QStringLiteral("Расценка")},
        {QStringLiteral("razdel"), QStringLiteral("Раздел")},
        {QStringLiteral("firm_razdel"), QStringLiteral("Раздел")},
        {QStringLiteral("firm_sborniks"), QStringLiteral("Сборник")},
    };
    // An unlisted code is shown as it is stored, so the reader still sees something.
    return names.value(code, code);
}

QString Event::getEditorText(int code)
{
    QString text = QStringLiteral("Редактор: ");
    switch (code) {
    case 1:
        return text + QStringLiteral("Внутренний редактор программы");
    case 2:
        return text + QStringLiteral("MS Excel");
    case 3:
        return text + QStringLiteral("MS Word");
    // An unknown editor leaves the label with nothing after it, whereas the other code tables here
    // mostly return an empty text.
    default:
        return text;
    }
}

QString Event::getErrorKindText(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("Ошибка базы данных");
    case 1:
        return QStringLiteral("Ошибка файловой системы");
    case 2:
        return QStringLiteral("Ошибка формирования печатных форм");
    case 3:
        return QStringLiteral("Внутренняя ошибка");
    case 4:
        return QStringLiteral("Ошибка работы с контроллером домена");
    case 5:
        return QStringLiteral("Ошибка работы с почтовым сервером");
    default:
        return QString();
    }
}

// A value stored with an escaped "\##" stays one item and is shown with
// "##", so it cannot shift the triples after it.
QString Event::getDocParamsText(bool changeList) const
{
    const QStringList items = ParamsList::readItems(add_info);
    const int n = items.size();
    if (!changeList) {
        // The kind is the second item in lists of two or three, and the first in lists of other
        // lengths.
        const QString& kind = (n == 2 || n == 3) ? items.at(1) : items.at(0);
        QString text = docKindLine(kind);
        // The third item is extra text on its own line; skipping an empty one avoids a trailing
        // line break.
        if (n == 3 && !items.at(2).isEmpty())
            text += QLatin1Char('\n') + items.at(2);
        return text;
    }
    // Two items hold a kind but no changes, so even a change list shows just the kind line.
    if (n == 2)
        return docKindLine(items.at(1));
    // One item cannot form a triple of code, old value and new value.
    if (n == 1) {
        logIncorrectParams();
        return QString();
    }
    QString text;
    // Walks the triples and leaves from inside the loop. With 7 items, the triples at 0 and 3 are
    // shown, then one item is left over: that is logged and the text built so far is returned.
    for (int k = 0;;) {
        text += docChangeTitle(items.at(k).toInt());
        // Each value is put into its own template before joining, so a "%1" inside a stored value
        // is not replaced by the next one.
        text += kOldValue.arg(items.at(k + 1)) + kNewValue.arg(items.at(k + 2));
        k += 3;
        if (k >= n)
            return text;
        // Must come before the next round, which reads the items at k + 1 and k + 2.
        if (n - k < 3) {
            logIncorrectParams();
            return text;
        }
        // Added only when another full triple follows, so the text does not end in a line break.
        text += QLatin1Char('\n');
    }
}

QString Event::nameOrRefusal(const QString& name) const
{
    return isAccessRefusal(action) ? name + QStringLiteral(": отказано") : name;
}

QString Event::textOrRefusal(const QString& text) const
{
    if (!isAccessRefusal(action))
        return text;
    QString reason;
    // The action is tested before the event type, so a wrong password gives the password reason
    // even for a CreateVer row.
    if (action == int(AccessRefusal::WrongPassword))
        reason = QStringLiteral("Неверный пароль документа");
    else if (event_type == int(AccessEventType::CreateVer))
        reason = QStringLiteral("Нет прав на запись в документ");
    else
        reason = QStringLiteral("Нет прав на чтение документа");
    QString shown = text.isEmpty() ? reason : text + QLatin1Char('\n') + reason;
    // The tag has to stay last: when it holds a count, getAddInfoForClients() cuts the note off
    // the end of the text.
    if (!tag.isEmpty())
        shown += QLatin1Char('\n') + tag;
    return shown;
}

QString Event::getPermissionChangesText() const
{
    QStringList items = ParamsList::readItems(add_info);
    // Taking the kind off the front leaves only triples of user id, old mask and new mask, so the
    // index below starts at 0 and m does not count the kind.
    QString text = docKindLine(items.takeFirst()) + QLatin1Char('\n');
    const int m = items.size();
    // A kind alone is accepted without an error line: there are simply no changes to list.
    if (m == 0)
        return text;
    if (m < 3) {
        logIncorrectParams();
        return text;
    }
    // Steps as in getDocParamsText(): with m = 5, the first triple is shown, then the two leftover
    // items are logged and dropped.
    for (int k = 0;;) {
        // The record stores only the id; the name is looked up when the text is built, so it is
        // the one the cache holds at that moment.
        const UserInfo user = UsersCache::instance()->getUser(items.at(k).toLongLong());
        // A user who is not found, has no type or has no login adds no name, but the old and new
        // permissions are still listed.
        if (user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty())
            text += user.displayName();
        text += QStringLiteral("\nСтарое значение: ") + maskText(items.at(k + 1));
        text += QStringLiteral("\nНовое значение: ") + maskText(items.at(k + 2));
        k += 3;
        if (k >= m)
            return text;
        if (m - k < 3) {
            logIncorrectParams();
            return text;
        }
        text += QLatin1Char('\n');
    }
}
