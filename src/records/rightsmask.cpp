/*
 * Answers whether a rights mask grants a right, and supplies the captions under which the rights
 * are shown. hasRight first looks at the administrator character: an ordinary mask is read
 * character by character with one implied right, while an administrator's mask is mostly not read
 * at all and two small sets name the exceptions. The caption table uses the same indexes as the
 * mask but plays no part in the decision, so a new right may need a change in both places.
 */
#include "records/rightsmask.h"

#include <QSet>

namespace RightsMask {

namespace {

const QChar Granted = QLatin1Char('1');

// An administrator does not get these by being one: they hide tabs or forbid
// something, so granting them would take abilities away.
const QSet<int>& adminWithheld()
{
    // A right in this set stays withheld from an administrator even if the mask has '1' at its
    // index, because hasRight does not read that character. Index 24, for example, is false for an
    // administrator whatever the mask holds there. The set is built on the first call and shared
    // by later ones.
    static const QSet<int> rights{HideHistoryTab, HidePermissionsTab, HideLinksTab, HideAttachmentsTab,
                                  ForbidEstimatesOutsideObjects, ForbidEditingCompanyCollections};
    return rights;
}

// An administrator holds these only when the mask grants them itself.
const QSet<int>& adminOwnOnly()
{
    // Unlike the set above, membership here sends hasRight back to the mask: with '1' at both 0
    // and 63 the right is held, with '1' at 0 alone it is not.
    static const QSet<int> rights{CumulativeStatements};
    return rights;
}

} // namespace

QString emptyMask()
{
    // The full length matters as well as the zeros: indexes 0 to 63 all lie inside the text, so
    // single characters can be read or replaced without extending it.
    return QString(Length, QLatin1Char('0'));
}

bool hasRight(const QString& mask, int index)
{
    // This test comes first because it also proves that the mask has a character 0, which the next
    // step reads without checking. It applies to administrators too: the one-character mask "1"
    // withholds right 5, since a short mask does not stand for the missing rest.
    if (index < 0 || index >= mask.size())
        return false;
    if (mask.at(Admin) != Granted) {
        // The size is tested again because the check above only covers index 6, and a mask of
        // exactly seven characters has no character 7. The implication runs one way: '1' at 7
        // alone grants both 6 and 7, while '1' at 6 alone does not grant 7. Administrators skip
        // this step, as they get right 6 from the last line.
        if (index == SendToCheck && mask.size() > ShowCheckTabAlways
            && mask.at(ShowCheckTabAlways) == Granted)
            return true;
        return mask.at(index) == Granted;
    }
    if (adminOwnOnly().contains(index))
        return mask.at(index) == Granted;
    // What remains for an administrator is granted without reading the mask, so '1' at 0 and '0'
    // at 5 still gives right 5.
    return !adminWithheld().contains(index);
}

// The number in each pair is the position in the mask, and the place in the list is only the
// display order: 7 stands before 6, and 46 opens its group ahead of 30. Entries can be reordered
// or moved between groups freely, but changing a number ties the caption to another character of
// the masks already in use. Each index appears once; a right beyond 63 would also need a larger
// Length.
const QList<RightGroup>& rightGroups()
{
    static const QList<RightGroup> groups{
        {QStringLiteral("Общие"),
         {{0, QStringLiteral("Права администратора")},
          {1, QStringLiteral("Разрешить удалённое управление пользователями группы")},
          {2, QStringLiteral("Разрешить удалённое управление всеми пользователями")},
          {3, QStringLiteral("Дополнительно давать права на чтение для всех документов")},
          {4, QStringLiteral("Дополнительно давать права на чтение и запись для всех документов")},
          {5, QStringLiteral("Дополнительно давать права на полный доступ для всех документов")},
          {48, QStringLiteral("Разрешить удалённый просмотр пользователей группы")},
          {49, QStringLiteral("Разрешить удалённый просмотр всех пользователей")},
          {58, QStringLiteral("Дополнительно давать права на чтение и запись для всех документов "
                              "(кроме ограничений проверки)")}}},
        {QStringLiteral("Проверка"),
         {{7, QStringLiteral("Отображать вкладку \"Проверка\" всегда")},
          {6, QStringLiteral("Разрешить отправлять на проверку")},
          {8, QStringLiteral("Разрешить назначать проверяющим свою группу")},
          {9, QStringLiteral("Разрешить назначать проверяющим пользователей")},
          {10, QStringLiteral("Разрешить назначать проверяющим любую группу")},
          {11, QStringLiteral("Разрешить отправлять на перекрестную проверку")},
          {12, QStringLiteral("Разрешить назначать проверяющего")},
          {13, QStringLiteral("Разрешить осуществлять проверку")},
          {14, QStringLiteral("Разрешить самостоятельно начинать проверку")},
          {15, QStringLiteral("Игнорировать ограничения проверки")}}},
        {QStringLiteral("Заключения о проверке"),
         {{16, QStringLiteral("Разрешить управление заключением, если является проверяющим")},
          {17, QStringLiteral("Разрешить управление заключением, если может назначать "
                              "проверяющего в группе проверяющего")},
          {18, QStringLiteral("Разрешить чтение заключений, если является ответственным")},
          {19, QStringLiteral("Разрешить чтение заключений, если находится в группе "
                              "ответственного")},
          {20, QStringLiteral("Разрешить чтение заключений, если находится в группе автора "
                              "заключения")},
          {21, QStringLiteral("Всегда разрешать управление заключениями")},
          {29, QStringLiteral("Разрешить чтение всех заключений, если является проверяющим")}}},
        {QStringLiteral("Отчеты о проверке"),
         {{22, QStringLiteral("Разрешить составлять отчёты о проверке по своей группе")},
          {23, QStringLiteral("Разрешить составлять отчёты о проверке по всем группам")}}},
        {QStringLiteral("История"), {{24, QStringLiteral("Скрыть вкладку \"История\"")}}},
        {QStringLiteral("Права"), {{25, QStringLiteral("Скрыть вкладку \"Права\"")}}},
        {QStringLiteral("Подписка"), {{26, QStringLiteral("Скрыть вкладку \"Подписка\"")}}},
        {QStringLiteral("Ссылки"), {{27, QStringLiteral("Скрыть вкладку \"Ссылки\"")}}},
        {QStringLiteral("Вложения"), {{28, QStringLiteral("Скрыть вкладку \"Вложения\"")}}},
        {QStringLiteral("Смета"),
         {{59, QStringLiteral("Запретить редактирование сметы кроме объемов и создания актов")},
          {62, QStringLiteral("Включить дополнительные возможности для укрупненных расценок "
                              "(ДЛН)")}}},
        {QStringLiteral("Согласование"),
         {{60, QStringLiteral("Разрешить делать шаблоны согласования общими")},
          {61, QStringLiteral("Разрешить участвовать в согласовании")}}},
        {QStringLiteral("Накопительная ведомость"),
         {{63, QStringLiteral("Разрешить работу с накопительными ведомостями")}}},
        {QStringLiteral("Общие КЛ"),
         {{46, QStringLiteral("Права администратора")},
          {30, QStringLiteral("Разрешить просмотр объектов и папок")},
          {31, QStringLiteral("Разрешить редактирование объектов и папок")},
          {32, QStringLiteral("Разрешить просмотр смет, форм, заданий")},
          {33, QStringLiteral("Разрешить редактирование смет, форм, заданий")},
          {34, QStringLiteral("Разрешить редактирование справочника партнеров")},
          {35, QStringLiteral("Разрешить просмотр с зарплатой справочника сотрудников и "
                              "должностей")},
          {36, QStringLiteral("Разрешить редактирование справочника сотрудников и должностей")},
          {37, QStringLiteral("Разрешить редактирование справочников индексов (Индексы, "
                              "Индексы СМР)")},
          {57, QStringLiteral("Разрешить редактирование справочника видов деятельности")},
          {47, QStringLiteral("Разрешить чтение журнала событий")},
          {50, QStringLiteral("Запретить создание смет вне объектов")},
          {51, QStringLiteral("Запретить редактирование фирменных сборников")},
          {52, QStringLiteral("Разрешить редактирование справочника коэффициентов "
                              "(коэффициенты, РПД, состав сооружений)")},
          {53, QStringLiteral("Разрешить редактирование справочника состава заданий")},
          {54, QStringLiteral("Разрешить редактирование справочника ставок генподрядных "
                              "услуг")},
          {55, QStringLiteral("Разрешить редактирование справочников сокращений (СБЦ, РПД, "
                              "состава сооружений)")},
          {56, QStringLiteral("Разрешить редактирование справочника РПД для группировки")}}},
        {QStringLiteral("Планирование КЛ"),
         {{38, QStringLiteral("Планирование")},
          {39, QStringLiteral("Планер")},
          {40, QStringLiteral("Разрешить просмотр отчета Разбивка стоимости")},
          {41, QStringLiteral("Разрешить просмотр отчета Заявка на период")},
          {42, QStringLiteral("Разрешить просмотр отчета Развка за месяц по объектам")},
          {43, QStringLiteral("Разрешить просмотр отчета Анализ загрузки")},
          {44, QStringLiteral("Разрешить просмотр отчета График работ")},
          {45, QStringLiteral("Разрешить просмотр отчета ФОТ за период")}}},
    };
    return groups;
}

} // namespace RightsMask
