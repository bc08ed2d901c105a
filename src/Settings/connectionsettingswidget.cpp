/*
 * Shows the service's ports and the MySQL address in a form and saves them when the apply button
 * is pressed. The slot first compares the fields with ServerSettings and stops if nothing differs,
 * then asks portProblem() for an error text, and writes the values one after another only when
 * that text is empty. Port fields carry their caption as object name, which the error texts quote.
 */
#include "Settings/connectionsettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "serversettings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

namespace {

const int kPortLength = 5;
const int kAddressLength = 15;
const char* const kAddressPattern =
    "\\b(([01]?\\d?\\d|2[0-4]\\d|25[0-5])\\.){3}([01]?\\d?\\d|2[0-4]\\d|25[0-5])\\b";

// toInt() gives 0 for empty or non-numeric text, which portProblem() then rejects as below 1.
int portOf(const QLineEdit* field)
{
    return field->text().toInt();
}

} // namespace

ConnectionSettingsWidget::ConnectionSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto addRow = [form, this](const QString& label, QLineEdit* field) {
        auto* caption = new QLabel(label, this);
        caption->setBuddy(field);
        form->addRow(caption, field);
    };

    m_cmdPort = addPortField(QStringLiteral("Порт команд:"), ServerSettings::getCmdPort());
    addRow(QStringLiteral("Порт команд:"), m_cmdPort);
    m_dataPort = addPortField(QStringLiteral("Порт данных:"), ServerSettings::getDataPort());
    addRow(QStringLiteral("Порт данных:"), m_dataPort);
    m_soapPort = addPortField(QStringLiteral("Порт SOAP:"), ServerSettings::getSoapPort());
    addRow(QStringLiteral("Порт SOAP:"), m_soapPort);
    m_mySqlIp = new QLineEdit(ServerSettings::getMySqlIp(), this);
    m_mySqlIp->setObjectName(QStringLiteral("IP MYSQL сервера:"));
    m_mySqlIp->setMaxLength(kAddressLength);
    m_mySqlIp->setValidator(new QRegExpValidator(QRegExp(QString::fromLatin1(kAddressPattern)), m_mySqlIp));
    addRow(QStringLiteral("IP MYSQL сервера:"), m_mySqlIp);
    m_mySqlPort = addPortField(QStringLiteral("порт MYSQL сервера:"), ServerSettings::getMySqlPort());
    addRow(QStringLiteral("порт MYSQL сервера:"), m_mySqlPort);

    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    connect(apply, &QPushButton::clicked, this, &ConnectionSettingsWidget::slotSaveConnectionSettings);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(apply);

    auto* layout = new QVBoxLayout(this);
    // The form and the button row were made without a parent; adding them here hands them to this
    // layout.
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addStretch();
}

QString ConnectionSettingsWidget::description() const
{
    return QStringLiteral("Порт команд - основной порт, который будет использоваться для обработки команд от "
                          "клиента. Порт данных - порт, который будет использоваться для передачи файлов.");
}

QString ConnectionSettingsWidget::title() const
{
    return QStringLiteral("Настройки подключения");
}

// The caption goes into objectName, not onto the screen; the visible label comes from addRow in
// the constructor. Both calls get the same text, so an error names the field as the user sees it.
QLineEdit* ConnectionSettingsWidget::addPortField(const QString& label, int value)
{
    auto* field = new QLineEdit(QString::number(value), this);
    field->setObjectName(label);
    field->setMaxLength(kPortLength);
    // The validator holds back wrong keys but lets unfinished text such as an empty field stay, so
    // portProblem() checks the range again.
    field->setValidator(new QIntValidator(1, 65535, field));
    return field;
}

QString ConnectionSettingsWidget::portProblem() const
{
    const QList<const QLineEdit*> ports{m_cmdPort, m_dataPort, m_soapPort, m_mySqlPort};
    // Ranges come first: two empty fields both read as 0 and would otherwise be reported as
    // sharing a port. chopped(1) drops the caption's colon for the message.
    for (const QLineEdit* field : ports) {
        const int port = portOf(field);
        if (port < 1 || port > 65535)
            return QStringLiteral("Укажите номер порта от 1 до 65535 в поле \"%1\"").arg(field->objectName().chopped(1));
    }
    // The service listens on the three and refuses to start when two are one.
    const QList<const QLineEdit*> listened{m_cmdPort, m_dataPort, m_soapPort};
    // Compares pairs 0-1, 0-2 and 1-2. The MySQL port is left out and may equal one of the three.
    for (int first = 0; first < listened.size(); ++first) {
        for (int second = first + 1; second < listened.size(); ++second) {
            if (portOf(listened[first]) == portOf(listened[second]))
                return QStringLiteral("В полях \"%1\" и \"%2\" указан один и тот же порт %3: "
                                      "сервису нужен свой порт для каждого канала")
                    .arg(listened[first]->objectName().chopped(1), listened[second]->objectName().chopped(1))
                    .arg(portOf(listened[first]));
        }
    }
    return QString();
}

void ConnectionSettingsWidget::slotSaveConnectionSettings()
{
    const int cmdPort = portOf(m_cmdPort);
    const int dataPort = portOf(m_dataPort);
    const int soapPort = portOf(m_soapPort);
    const QString mySqlIp = m_mySqlIp->text();
    const int mySqlPort = portOf(m_mySqlPort);
    if (cmdPort == ServerSettings::getCmdPort() && dataPort == ServerSettings::getDataPort()
        && soapPort == ServerSettings::getSoapPort() && mySqlIp == ServerSettings::getMySqlIp()
        && mySqlPort == ServerSettings::getMySqlPort())
        return;
    // What the service would refuse at its next start is refused now.
    const QString problem = portProblem();
    if (!problem.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), problem);
        return;
    }
    // && stops at the first setter that returns false, so the later ones are not called and the
    // restart notice is skipped.
    const bool saved = ServerSettings::setCmdPort(cmdPort) && ServerSettings::setDataPort(dataPort)
                       && ServerSettings::setSoapPort(soapPort) && ServerSettings::setMySqlIp(mySqlIp)
                       && ServerSettings::setMySqlPort(mySqlPort);
    if (!saved) {
        SettingsBoxes::showSaveFailure(this);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Внимание"),
                             QStringLiteral("Изменения вступят в силу только после перезапуска сервиса!"));
}
