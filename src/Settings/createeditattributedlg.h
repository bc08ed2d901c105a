#pragma once

#include "DocAttributeMgr/docattributeinfo.h"

#include <QDialog>
#include <QMap>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QTextEdit;

// Creates or edits one document attribute definition; the page that opens
// it stores the record it hands back.
class CreateEditAttributeDlg : public QDialog
{
    Q_OBJECT

public:
    CreateEditAttributeDlg(bool create, const DocAttributeInfo& attribute, QWidget* parent = nullptr);

    DocAttributeInfo getAttribute() const;

    // The value types in list order with their numbers, and the document
    // kinds that have a box, with the boxes' texts.
    static const QList<QPair<int, QString>>& valueTypes();
    static const QList<QPair<int, QString>>& documentKinds();

public slots:
    void slotAddAttrValue();
    void slotDelAttrValue();
    void slotSave();
    void slotTypeChanged();

private:
    QWidget* buildGeneralTab();
    QWidget* buildValuesTab();
    void fillFromAttribute();
    int selectedType() const;

    DocAttributeInfo m_attribute;
    QLineEdit* m_name = nullptr;
    QTextEdit* m_desc = nullptr;
    QComboBox* m_type = nullptr;
    QLineEdit* m_min = nullptr;
    QLineEdit* m_max = nullptr;
    QMap<int, QCheckBox*> m_kindBoxes;
    QCheckBox* m_useInSearch = nullptr;
    QCheckBox* m_showInColumns = nullptr;
    QTableWidget* m_values = nullptr;
    QLineEdit* m_defVal = nullptr;
    QCheckBox* m_saveLastVal = nullptr;
};
