/*
 * Builds a two-tab form around a copy of one attribute record. The constructor creates the
 * controls, connects them, fills the type list and, when editing, loads the record into the
 * fields. Pressing OK runs slotSave(), which writes the fields back into m_attribute and accepts
 * the dialog; the caller then reads the result with getAttribute(). Nothing here writes to a
 * database, and a cancelled dialog leaves the record as it was passed in.
 */
#include "Settings/createeditattributedlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// These must match the numbers in valueTypes(), since slotSave() and slotTypeChanged() choose by
// them.
const int kCounterType = 2;
const int kListType = 1;
const int kKindColumns = 3;

QString flagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// The first member is the number saved as the attribute's type; the combo box keeps it as item
// data, so lookups go by number and not by position.
const QList<QPair<int, QString>>& CreateEditAttributeDlg::valueTypes()
{
    static const QList<QPair<int, QString>> types = {
        {0, QStringLiteral("строка")},        {1, QStringLiteral("список")},
        {2, QStringLiteral("счетчик")},       {3, QStringLiteral("целое число")},
        {4, QStringLiteral("рациональное число")}, {5, QStringLiteral("дата")},
    };
    return types;
}

// The numbers have gaps (7 is followed by 9), so they serve as map keys and must not be taken for
// list positions. The list order sets only where a box stands in the grid.
const QList<QPair<int, QString>>& CreateEditAttributeDlg::documentKinds()
{
    static const QList<QPair<int, QString>> kinds = {
        {0, QStringLiteral("папка")},
        {1, QStringLiteral("документ")},
        {2, QStringLiteral("локальная смета ЗИМ")},
        {3, QStringLiteral("смета НЦС ЗИМ")},
        {4, QStringLiteral("смета НЦКР ЗИМ")},
        {5, QStringLiteral("календарный план ЗИМ")},
        {6, QStringLiteral("объектная смета ЗИМ")},
        {7, QStringLiteral("сводная смета ЗИМ")},
        {9, QStringLiteral("смета КЛ")},
        {12, QStringLiteral("сводная смета КЛ")},
        {13, QStringLiteral("задание КЛ")},
        {14, QStringLiteral("расчёт ГГЭ КЛ")},
        {15, QStringLiteral("расчёт ЭПБ КЛ")},
        {16, QStringLiteral("расчёт ДПБ КЛ")},
        {17, QStringLiteral("расчёт НМЦ КЛ")},
        {18, QStringLiteral("сводка затрат ЗИМ")},
        {21, QStringLiteral("форма И")},
        {22, QStringLiteral("форма расчёта после торгов")},
        {23, QStringLiteral("калькуляция ЗИМ")},
        {32, QStringLiteral("ведомость объемов ЗИМ")},
        {33, QStringLiteral("спецификация BIM ЗИМ")},
        {34, QStringLiteral("дефектная ведомость ЗИМ")},
        {35, QStringLiteral("накопительная ведомость ЗИМ")},
    };
    return kinds;
}

CreateEditAttributeDlg::CreateEditAttributeDlg(bool create, const DocAttributeInfo& attribute, QWidget* parent)
    : QDialog(parent)
    , m_attribute(attribute)
{
    setWindowTitle(create ? QStringLiteral("Создание пользовательского атрибута")
                          : QStringLiteral("Редактирование пользовательского атрибута"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(buildGeneralTab(), QStringLiteral("Общее"));
    tabs->addTab(buildValuesTab(), QStringLiteral("Значения"));
    tabs->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CreateEditAttributeDlg::slotSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected before the list is filled: adding the first item makes it current, and
    // slotTypeChanged() runs for it, so m_min and m_max must exist by now.
    connect(m_type, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CreateEditAttributeDlg::slotTypeChanged);

    for (const auto& type : valueTypes())
        m_type->addItem(type.second, type.first);
    m_min->hide();
    m_max->hide();
    // Needs the filled type list, because the stored type is looked up in it.
    if (!create)
        fillFromAttribute();
    m_name->setFocus();
}

QWidget* CreateEditAttributeDlg::buildGeneralTab()
{
    auto* tab = new QWidget(this);
    m_name = new QLineEdit(tab);
    m_desc = new QTextEdit(tab);
    // Shown and stored as typed: a description holding tags keeps them.
    m_desc->setAcceptRichText(false);
    m_desc->setMaximumHeight(80);
    // Tab moves on to the next field, as in the other fields of the form.
    m_desc->setTabChangesFocus(true);
    m_type = new QComboBox(tab);

    // A whole number without leading zeros, minus allowed: -5, 0 and 120 pass, 007 and -0 do not.
    const QRegularExpression number(QStringLiteral("^([-]?[1-9]\\d*|0)"));
    m_min = new QLineEdit(tab);
    m_min->setPlaceholderText(QStringLiteral("минимальное значение"));
    // The row's label belongs to the type box, so each limit field needs a name of its own.
    m_min->setAccessibleName(m_min->placeholderText());
    m_min->setValidator(new QRegularExpressionValidator(number, m_min));
    m_max = new QLineEdit(tab);
    m_max->setPlaceholderText(QStringLiteral("максимальное значение"));
    m_max->setAccessibleName(m_max->placeholderText());
    m_max->setValidator(new QRegularExpressionValidator(number, m_max));

    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(m_type, 1);
    typeRow->addWidget(m_min, 1);
    typeRow->addWidget(m_max, 1);

    auto* form = new QFormLayout;
    form->addRow(buddyLabel(QStringLiteral("Название"), m_name, tab), m_name);
    form->addRow(buddyLabel(QStringLiteral("Описание"), m_desc, tab), m_desc);
    form->addRow(buddyLabel(QStringLiteral("Тип"), m_type, tab), typeRow);

    auto* kindsBox = new QGroupBox(QStringLiteral("Типы документов"), tab);
    auto* grid = new QGridLayout(kindsBox);
    int index = 0;
    for (const auto& kind : documentKinds()) {
        auto* box = new QCheckBox(kind.second, kindsBox);
        // Fills the grid row by row: the fifth box has index 4 and lands in row 1, column 1.
        grid->addWidget(box, index / kKindColumns, index % kKindColumns);
        m_kindBoxes.insert(kind.first, box);
        ++index;
    }

    m_useInSearch = new QCheckBox(QStringLiteral("Использовать при поиске"), tab);
    m_showInColumns = new QCheckBox(QStringLiteral("Отображать в столбцах СЭД"), tab);

    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(form);
    layout->addWidget(kindsBox);
    layout->addWidget(m_useInSearch);
    layout->addWidget(m_showInColumns);
    layout->addStretch(1);
    return tab;
}

QWidget* CreateEditAttributeDlg::buildValuesTab()
{
    auto* tab = new QWidget(this);
    m_values = new QTableWidget(0, 2, tab);
    m_values->setHorizontalHeaderLabels({QStringLiteral("Значение"), QStringLiteral("Описание")});
    m_values->horizontalHeader()->setStretchLastSection(true);
    m_values->setAccessibleName(QStringLiteral("Значения"));
    auto* add = new QPushButton(QStringLiteral("Добавить"), tab);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), tab);
    connect(add, &QPushButton::clicked, this, &CreateEditAttributeDlg::slotAddAttrValue);
    connect(remove, &QPushButton::clicked, this, &CreateEditAttributeDlg::slotDelAttrValue);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto* table = new QHBoxLayout;
    table->addWidget(m_values, 1);
    table->addLayout(buttons);

    m_defVal = new QLineEdit(tab);
    m_saveLastVal = new QCheckBox(QStringLiteral("Сохранять последнее выбранное значение"), tab);
    auto* defRow = new QHBoxLayout;
    defRow->addWidget(buddyLabel(QStringLiteral("Значение по умолчанию"), m_defVal, tab));
    defRow->addWidget(m_defVal, 1);

    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(table, 1);
    layout->addLayout(defRow);
    layout->addWidget(m_saveLastVal);
    return tab;
}

void CreateEditAttributeDlg::fillFromAttribute()
{
    m_name->setText(m_attribute.name);
    m_desc->setPlainText(m_attribute.desc);
    // Ticks a box for each kind in the record; kinds without a box are not shown but stay in
    // m_attribute.doc_types for slotSave().
    for (auto box = m_kindBoxes.cbegin(); box != m_kindBoxes.cend(); ++box)
        box.value()->setChecked(m_attribute.doc_types.contains(box.key()));
    for (const AttrValueInfo& value : qAsConst(m_attribute.values)) {
        const int row = m_values->rowCount();
        m_values->insertRow(row);
        auto* valueItem = new QTableWidgetItem(value.value);
        valueItem->setData(Qt::UserRole, value.id);
        m_values->setItem(row, 0, valueItem);
        m_values->setItem(row, 1, new QTableWidgetItem(value.desc));
    }
    m_defVal->setText(m_attribute.def_val);
    m_saveLastVal->setChecked(m_attribute.save_last_val);
    m_useInSearch->setChecked(m_attribute.use_in_search);
    m_showInColumns->setChecked(m_attribute.show_in_columns);
    // Changing the index fires slotTypeChanged(), which shows the limits for a counter. A type
    // number not in the list makes findData() return -1 and leaves the box without a choice.
    m_type->setCurrentIndex(m_type->findData(m_attribute.type));
    // at() must not go past the end, so a counter record with fewer than two parameters leaves
    // both limits empty.
    if (selectedType() == kCounterType && m_attribute.params.size() >= 2) {
        m_min->setText(m_attribute.params.at(0));
        m_max->setText(m_attribute.params.at(1));
    }
}

// With nothing chosen the result is 0, the number of the string type.
int CreateEditAttributeDlg::selectedType() const
{
    return m_type->currentIndex() < 0 ? 0 : m_type->currentData().toInt();
}

// Returns the record as passed to the constructor until slotSave() has run, so callers read it
// after exec() gives Accepted.
DocAttributeInfo CreateEditAttributeDlg::getAttribute() const
{
    return m_attribute;
}

void CreateEditAttributeDlg::slotAddAttrValue()
{
    const int row = m_values->rowCount();
    m_values->insertRow(row);
    m_values->setItem(row, 0, new QTableWidgetItem);
    m_values->setItem(row, 1, new QTableWidgetItem);
}

void CreateEditAttributeDlg::slotDelAttrValue()
{
    const int row = m_values->currentRow();
    if (row >= 0)
        m_values->removeRow(row);
}

// Hides the limits without clearing them: switching from counter to another type and back keeps
// the typed numbers. slotSave() ignores them unless counter is chosen.
void CreateEditAttributeDlg::slotTypeChanged()
{
    const bool counter = m_type->currentIndex() >= 0 && m_type->currentData().toInt() == kCounterType;
    m_min->setVisible(counter);
    m_max->setVisible(counter);
}

// Writes into m_attribute in place, so members with no control here, such as id and is_active,
// keep the values they came with.
void CreateEditAttributeDlg::slotSave()
{
    m_attribute.name = m_name->text();
    m_attribute.desc = m_desc->toPlainText();

    // Kinds without a box cannot be chosen here, so they stay as they were.
    QList<int> kinds;
    // With stored kinds 1 and 40, box 1 cleared and box 5 ticked, this loop keeps 40, the next
    // adds 5, and the sort gives 5, 40. The second contains() check also drops repeated numbers.
    for (int kind : qAsConst(m_attribute.doc_types)) {
        if (!m_kindBoxes.contains(kind) && !kinds.contains(kind))
            kinds << kind;
    }
    for (auto box = m_kindBoxes.cbegin(); box != m_kindBoxes.cend(); ++box) {
        if (box.value()->isChecked())
            kinds << box.key();
    }
    std::sort(kinds.begin(), kinds.end());
    m_attribute.doc_types = kinds;

    // Rebuilt from the table, so values follow the row order and deleted rows disappear.
    m_attribute.values.clear();
    for (int row = 0; row < m_values->rowCount(); ++row) {
        AttrValueInfo value;
        value.attr_id = m_attribute.id;
        value.value = m_values->item(row, 0) ? m_values->item(row, 0)->text() : QString();
        value.desc = m_values->item(row, 1) ? m_values->item(row, 1)->text() : QString();
        m_attribute.values << value;
    }

    m_attribute.def_val = m_defVal->text();
    m_attribute.save_last_val = m_saveLastVal->isChecked();
    m_attribute.type = selectedType();
    // params depends on the type: a list stores 0 and the save flag, so a ticked box gives {"0",
    // "1"}; a counter stores minimum, then maximum, the order fillFromAttribute() reads. Other
    // types clear it, so the limits of a former counter do not remain. save_last_val must be set
    // before this.
    if (m_attribute.type == kListType)
        m_attribute.params = QStringList{QStringLiteral("0"), flagText(m_attribute.save_last_val)};
    else if (m_attribute.type == kCounterType)
        m_attribute.params = QStringList{m_min->text(), m_max->text()};
    else
        m_attribute.params.clear();
    m_attribute.use_in_search = m_useInSearch->isChecked();
    m_attribute.show_in_columns = m_showInColumns->isChecked();
    accept();
}
