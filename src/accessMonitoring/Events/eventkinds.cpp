#include "accessMonitoring/Events/eventkinds.h"

#include "Utils/Sql/paramslist.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/docinfo.h"
#include "utils.h"

#include <QRegularExpression>

namespace {

QString loginText(int clientType, bool failure, const QString& error)
{
    QString text = QStringLiteral("Клиент: %1").arg(Utils::getProductTypeName(clientType));
    if (failure)
        text += QLatin1Char('\n') + error;
    return text;
}

// A refused upload of a message file is the row of the document whose
// message lists it; its params name the file: its kind and number.
QString messageFileText(const QStringList& params)
{
    if (params.size() != 2 || params.at(0).toInt() != DocInfo::MessageFile)
        return QString();
    return QStringLiteral("\nФайл сообщения: %1").arg(params.at(1));
}

// The document kind and the version of a version view.
QString versionText(const QStringList& params)
{
    if (params.size() != 2)
        return QString();
    return QStringLiteral("Тип документа: %1\nВерсия: %2")
        .arg(Utils::getDocKindName(params.at(0).toInt()), params.at(1));
}

QString folderText(const QString& addInfo)
{
    const QStringList items = ParamsList::readItems(addInfo);
    return items.size() == 3 ? items.at(2) : QString();
}

QString errorText(const QString& kind, const QString& message)
{
    return Event::getErrorKindText(kind.toInt()) + QStringLiteral(": ") + Event::wrapText(message);
}

QString printText(const QString& addInfo)
{
    static const QRegularExpression pattern(QStringLiteral("editor=(.*);type=(.*);mode=(.*);print_path=(.*)"));
    const QRegularExpressionMatch match = pattern.match(addInfo);
    QString editor;
    QString kind;
    QString path;
    if (match.hasMatch()) {
        editor = match.captured(1);
        kind = match.captured(2);
        path = match.captured(4);
    } else {
        LOG_ERR << QStringLiteral("Некорректный формат строки для парсинга editor и type:%1").arg(addInfo);
    }
    return QStringLiteral("Тип документа: ") + Utils::getDocKindName(kind.toInt()) + QLatin1Char('\n')
           + Event::getEditorText(editor.toInt()) + QLatin1Char('\n') + path;
}

} // namespace

QString EventLogin::getEventName() const
{
    return action == 0 ? QStringLiteral("Вход в программу") : QStringLiteral("Ошибка входа");
}

QString EventLogin::getAccessObject() const
{
    return QString();
}

// A login's row (a refusal, or a user's successful logins past a few a
// second) may say how many like it were left out of the journal before it.
QString EventLogin::getAddInfo() const
{
    const QString text = loginText(client_type, action != 0, getLoginErrorText(action));
    if (add_info.isEmpty())
        return text;
    // A failure without a text of its own (a password not checked, which
    // says why in the row's own text) leaves no empty line before it.
    return text.endsWith(QLatin1Char('\n')) ? text + add_info : text + QLatin1Char('\n') + add_info;
}

// A refused login is read for why: the cell shows a few lines, so they
// begin with the failure's title and the row's own reason, then its count,
// and the client's line comes last. The whole text is the tooltip's.
QString EventLogin::getAddInfoForTable() const
{
    if (action == 0)
        return Event::getAddInfoForTable();
    QString reason = add_info;
    const QString note = PacedOutput::takeNote(&reason);
    QStringList lines;
    const QString error = getLoginErrorText(action);
    if (!error.isEmpty())
        lines << error.section(QLatin1Char('\n'), 0, 0);
    if (!reason.trimmed().isEmpty())
        lines << reason.trimmed();
    if (!note.isEmpty())
        lines << countText(note);
    lines << loginText(client_type, false, QString());
    return lines.join(QLatin1Char('\n'));
}

QString EventLogout::getEventName() const
{
    return action == 1 ? QStringLiteral("Выход из программы") : QStringLiteral("Ошибка выхода");
}

QString EventLogout::getAccessObject() const
{
    return QString();
}

QString EventLogout::getAddInfo() const
{
    return loginText(client_type, action != 1, getLoginErrorText(action));
}

// The skip flag is left as it is: these rows are always listed.
QString EventErrorServer::getUser(bool*) const
{
    return QString();
}

QString EventErrorServer::getEventName() const
{
    return QStringLiteral("Ошибка в работе серверной части программы");
}

QString EventErrorServer::getAccessObject() const
{
    return QString();
}

// The line as the log wrote it, header included: clients read it so.
QString EventErrorServer::getAddInfo() const
{
    return errorText(full_name, add_info);
}

// A stored error line begins with its log header, "E [time] (file : line)",
// which would fill the few lines a table row shows: there the message comes
// first, the place in the source after it, and the time is the row's own
// date. A paced line's count is taken off the message before its words are
// re-flowed, and shown first.
QString EventErrorServer::getAddInfoForTable() const
{
    static const QRegularExpression header(QStringLiteral("^\"?E \\[[^\\]]*\\] \\(([^)]*)\\)\"?\\s*"));
    QString line = add_info;
    const QString note = PacedOutput::takeNote(&line);
    const QRegularExpressionMatch match = header.match(line);
    if (!match.hasMatch())
        return countFirst(note, errorText(full_name, line));
    return countFirst(note, errorText(full_name, line.mid(match.capturedEnd())) + QStringLiteral("\n(")
                                + match.captured(1) + QLatin1Char(')'));
}

// The clients read the line re-flowed as it is stored, its count taken off
// before and put back after, in the table's words.
QString EventErrorServer::getAddInfoForClients() const
{
    QString line = add_info;
    const QString note = PacedOutput::takeNote(&line);
    if (note.isEmpty())
        return getAddInfo();
    return errorText(full_name, line) + countText(note);
}

// Taken afresh by every getter that needs it, so a malformed add_info is
// logged once per getter.
int EventCatalogEdit::catalogAction() const
{
    return getCatalogParam(add_info, 3).toInt();
}

// An action other than 0, 1 or 2 names no operation: the bare heading
// stays, as the clients have always shown it.
QString EventCatalogEdit::getEventName() const
{
    const QString pattern = QStringLiteral("Справочники. %1");
    switch (catalogAction()) {
    case 0:
        return pattern.arg(QStringLiteral("Создание записи"));
    case 1:
        return pattern.arg(QStringLiteral("Удаление записи"));
    case 2:
        return pattern.arg(QStringLiteral("Редактирование записи"));
    default:
        return pattern;
    }
}

QString EventCatalogEdit::getAccessObject() const
{
    return QStringLiteral("Справочник: %1\nПуть: %2").arg(getCatalogParam(add_info, 2), wrapText(full_name));
}

QString EventCatalogEdit::getAddInfo() const
{
    QString text = QStringLiteral("Тип записи: %1").arg(getRecordTypeName(tag));
    if (catalogAction() == 2 && params.size() == 3) {
        text += QStringLiteral("\nАтрибут: %1\nСтарое значение: %2\nНовое значение: %3")
                    .arg(params.at(0), params.at(1), params.at(2));
    }
    return text;
}

QColor EventCatalogEdit::getColor() const
{
    return AccessMonitoringMgr::getEventColor(event_type, catalogAction());
}

int EventFirmSb::catalogAction() const
{
    return getCatalogParam(add_info, 3).toInt();
}

QString EventFirmSb::getEventName() const
{
    return QStringLiteral("Изменения в фирменных сборниках");
}

QString EventFirmSb::getAccessObject() const
{
    return full_name.isEmpty() ? QString() : QStringLiteral("/%1").arg(wrapText(full_name));
}

QString EventFirmSb::getAddInfo() const
{
    QString word;
    switch (catalogAction()) {
    case 0:
        word = QStringLiteral("Создание");
        break;
    case 1:
        word = QStringLiteral("Удаление");
        break;
    case 2:
        word = QStringLiteral("Редактирование");
        break;
    case 3:
        word = QStringLiteral("Открытие/перенос");
        break;
    case 4:
        word = QStringLiteral("Просмотр");
        break;
    default:
        break;
    }
    return QStringLiteral("%1 (%2)").arg(getRecordTypeName(tag), word);
}

QColor EventFirmSb::getColor() const
{
    return AccessMonitoringMgr::getEventColor(event_type, catalogAction());
}

QString EventDefault::getEventName() const
{
    return QString();
}

QString EventDefault::getAccessObject() const
{
    return QString();
}

QString EventDefault::getAddInfo() const
{
    return QString();
}

QString EventCreateDoc::getEventName() const
{
    return QStringLiteral("Новый документ");
}

QString EventCreateDoc::getAddInfo() const
{
    return getDocParamsText(false);
}

QString EventCreateVer::getEventName() const
{
    return nameOrRefusal(QStringLiteral("Новая версия"));
}

QString EventCreateVer::getAddInfo() const
{
    return textOrRefusal(getDocParamsText(false) + messageFileText(params));
}

QString EventDeleteDoc::getEventName() const
{
    return QStringLiteral("Удаление документа");
}

QString EventDeleteDoc::getAddInfo() const
{
    return getDocParamsText(false);
}

QString EventEditDoc::getEventName() const
{
    return QStringLiteral("Атрибуты документа");
}

QString EventEditDoc::getAddInfo() const
{
    return getDocParamsText(true);
}

QString EventViewDoc::getEventName() const
{
    return nameOrRefusal(QStringLiteral("Просмотр версии документа"));
}

QString EventViewDoc::getAddInfo() const
{
    return textOrRefusal(versionText(params));
}

QString EventCreateFolder::getEventName() const
{
    return QStringLiteral("Создание каталога");
}

QString EventCreateFolder::getAddInfo() const
{
    return folderText(add_info);
}

QString EventDeleteFolder::getEventName() const
{
    return QStringLiteral("Удаление каталога");
}

QString EventDeleteFolder::getAddInfo() const
{
    return QString();
}

QString EventEditFolder::getEventName() const
{
    return QStringLiteral("Изменение аттрибутов каталога");
}

QString EventEditFolder::getAddInfo() const
{
    return getDocParamsText(true);
}

QString EventSaveToFile::getEventName() const
{
    return nameOrRefusal(QStringLiteral("Сохранение документа"));
}

QString EventSaveToFile::getAddInfo() const
{
    return textOrRefusal(getDocParamsText(false));
}

QString EventErrorClient::getEventName() const
{
    return QStringLiteral("Ошибка в работе клиентской части программы");
}

QString EventErrorClient::getAccessObject() const
{
    return QString();
}

QString EventErrorClient::getAddInfo() const
{
    return errorText(full_name, add_info);
}

QString EventPrint::getEventName() const
{
    return QStringLiteral("Печатная форма");
}

QString EventPrint::getAddInfo() const
{
    return printText(add_info);
}

QString EventEditPermission::getEventName() const
{
    return QStringLiteral("Права доступа");
}

QString EventEditPermission::getAddInfo() const
{
    return getPermissionChangesText();
}

QString EventOutputToPrinter::getEventName() const
{
    return QStringLiteral("Вывод на принтер");
}

QString EventOutputToPrinter::getAddInfo() const
{
    return printText(add_info);
}

QString EventCreateCumulStatement::getEventName() const
{
    return QStringLiteral("Создание накопительной ведомости");
}

QString EventCreateCumulStatement::getAddInfo() const
{
    return QString();
}

QString EventCreateBuilding::getEventName() const
{
    return QStringLiteral("Новая папка-стройка");
}

QString EventCreateBuilding::getAddInfo() const
{
    return getDocParamsText(false);
}
