#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

class QComboBox;
class QRadioButton;

// Asks whether a new role starts with no rights or with an existing role's.
class SelectCreateTypeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SelectCreateTypeDlg(QWidget* parent = nullptr);

    // Pairs of role name and mask, in the roles page's order.
    bool execSelect(const QList<QPair<QString, QString>>& roles);
    QString startMask() const;

private slots:
    void slotTypeChanged();

private:
    QRadioButton* m_fromScratch = nullptr;
    QRadioButton* m_basedOn = nullptr;
    QComboBox* m_roles = nullptr;
};
