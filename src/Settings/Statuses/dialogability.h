#pragma once

#include <QDialog>

class QCheckBox;

// "Настройка статуса": the four ability bits of a status as check boxes.
class DialogAbility : public QDialog
{
    Q_OBJECT

public:
    explicit DialogAbility(QWidget* parent = nullptr);

    void setAbilities(int abilities);
    // The bits of the ticked boxes only; any other bit given is dropped.
    int abilities() const;

private:
    struct Box
    {
        QCheckBox* box;
        int bit;
    };
    QList<Box> m_boxes;
};
