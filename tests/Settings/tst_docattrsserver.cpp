// The document attributes page against the installed, running service: an
// attribute created on the page reaches the service through control code 9
// and shows, with its values, in the next login answer.
#include "DocMgr/docattributewrites.h"
#include "Settings/createeditattributedlg.h"
#include "Settings/docattrswidget.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "texts.h"

#include "commandclient.h"
#include "dialogwatcher.h"
#include "serviceprocess.h"
#include "serverports.h"
#include "sessionlogin.h"
#include "storagedbfile.h"

#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// "name: value, value" for every attribute of a login answer.
QStringList attributesIn(const QString& answer)
{
    // The result of the parse is not looked at: the empty string that loginAnswer returns without
    // a connection simply gives an empty list.
    QDomDocument document;
    document.setContent(answer);
    QStringList shown;
    const QDomNodeList attributes = document.documentElement().elementsByTagName("attr_info");
    for (int i = 0; i < attributes.size(); ++i) {
        const QDomElement attribute = attributes.at(i).toElement();
        QStringList values;
        // The search starts at the attribute's own element, so the values stay grouped under the
        // attribute they belong to.
        const QDomNodeList children = attribute.elementsByTagName("value_info");
        for (int j = 0; j < children.size(); ++j)
            values << children.at(j).toElement().attribute("value");
        shown << attribute.attribute("name") + ": " + values.join(", ");
    }
    return shown;
}

// Each call opens its own connection and logs in anew, so the answer shows what the service knows
// at that moment. The client closes with the return.
QString loginAnswer(quint16 port)
{
    CommandClient client;
    if (!client.connectTo(port))
        return QString();
    return client.request(SessionUsers::loginRequest());
}

} // namespace

class tst_DocAttrsServer : public QObject
{
    Q_OBJECT

private slots:
    void newAttributeReachesTheNextLogin();
};

void tst_DocAttrsServer::newAttributeReachesTheNextLogin()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    // The users have to be in the database before the service starts on it, or the logins below
    // have no account to use.
    QVERIFY(SessionUsers::write(file.db()));
    const ServerPorts ports = useFreePorts();
    ServiceProcess service;
    QVERIFY(service.start(ports.cmd));
    CommandClient first;
    // This login is given the time limit kWaitMs and comes first, so the service answers by the
    // time loginAnswer connects without a limit of its own.
    QVERIFY(!SessionUsers::logInOn(first, ports.cmd, SessionUsers::loginRequest(), ServerProcess::kWaitMs).isEmpty());
    // The joined text is searched for a part of it, so the name may occur neither as an attribute
    // nor among the values. The check at the end compares a whole entry instead.
    QVERIFY(!attributesIn(loginAnswer(ports.cmd)).join('|').contains("Подрядчик"));

    // As the program installs it for the administration tools.
    int sent = 0;
    // Only commands that sendCommand reports as delivered are counted. The counter is a local held
    // by reference, so no attribute may be written once this test has returned.
    DocAttributeMgr::setReloadRequest([&sent] {
        sent += QtServiceController(g_serviceName).sendCommand(ServiceControlCode::ReloadAttributes) ? 1 : 0;
    });
    DocAttrsWidget page;
    DialogWatcher watcher;
    // The answer is queued before the click, because the click opens the dialog and the code after
    // it needs the dialog already closed.
    watcher.answerNext([](QWidget* window) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == "Название")
                qobject_cast<QLineEdit*>(label->buddy())->setText("Подрядчик");
        }
        auto* types = window->findChild<QComboBox*>();
        types->setCurrentIndex(types->findText("список"));
        auto* dialog = qobject_cast<CreateEditAttributeDlg*>(window);
        // Each call appends one row with its items in place, so the rows 0 and 1 can be filled
        // right after.
        dialog->slotAddAttrValue();
        dialog->slotAddAttrValue();
        auto* values = window->findChild<QTableWidget*>();
        values->item(0, 0)->setText("ООО Строй");
        values->item(1, 0)->setText("АО Мост");
        DialogWatcher::clickButton(window, "OK");
    });
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == "Добавить")
            button->click();
    }
    QCOMPARE(watcher.unexpected(), 0);
    // One stored attribute sends one command, however many values it has.
    QCOMPARE(sent, 1);
    // Nothing is retried here: the service must have taken in the attribute before it answers this
    // login. The values are expected in the order of their rows in the dialog.
    QVERIFY(attributesIn(loginAnswer(ports.cmd)).contains("Подрядчик: ООО Строй, АО Мост"));
    QVERIFY(service.stop());
}

QTEST_MAIN(tst_DocAttrsServer)
#include "tst_docattrsserver.moc"
