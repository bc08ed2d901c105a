/*
 * Builds one check box per entry of a local table and remembers each box with its bit in m_boxes,
 * which both setAbilities and abilities walk. The dialog stores nothing itself: its buttons only
 * accept or reject, and the caller reads abilities() afterwards.
 */
#include "Settings/Statuses/dialogability.h"

#include "documentStatus/statusinfo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

DialogAbility::DialogAbility(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Настройка статуса"));
    setWindowIcon(QIcon(QStringLiteral(":/img/kevra.png")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    // A new ability needs just one more row here, since the conversions in both directions go
    // through m_boxes. The row order is the order on screen.
    const struct
    {
        const char* caption;
        int bit;
    } boxes[] = {
        {"По умолчанию", StatusInfo::StartStatus},
        {"Запрет редактирования", StatusInfo::EditLock},
        {"Анонимность", StatusInfo::Anonymous},
        {"Запрет удаления", StatusInfo::DeleteLock},
    };
    for (const auto& box : boxes) {
        auto* check = new QCheckBox(tr(box.caption), this);
        layout->addWidget(check);
        m_boxes << Box{check, box.bit};
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* save = new QPushButton(tr("Сохранить"), this);
    // Makes Enter press this button.
    save->setDefault(true);
    auto* cancel = new QPushButton(tr("Отмена"), this);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Every box is set, not only those whose bit is present, so ticks from an earlier call do not
// survive.
void DialogAbility::setAbilities(int abilities)
{
    for (const Box& box : qAsConst(m_boxes))
        box.box->setChecked(abilities & box.bit);
}

int DialogAbility::abilities() const
{
    int abilities = 0;
    for (const Box& box : m_boxes) {
        if (box.box->isChecked())
            abilities |= box.bit;
    }
    return abilities;
}
