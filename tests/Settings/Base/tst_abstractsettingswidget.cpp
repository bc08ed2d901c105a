// What a settings page that overrides nothing gives the settings window.
#include "Settings/Base/abstractsettingswidget.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Overrides nothing, so title(), description() and refresh() run in the base class's own versions.
class PlainPage : public AbstractSettingsWidget
{
public:
    PlainPage()
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("text"), this));
    }
};

} // namespace

class tst_AbstractSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
};

void tst_AbstractSettingsWidget::defaults()
{
    PlainPage page;
    QCOMPARE(page.title(), QString());
    QCOMPARE(page.description(), QString());
    QCOMPARE(page.contentsMargins(), QMargins(3, 3, 3, 3));
    // Taken before refresh() so that the second count can show whether the base version adds or
    // deletes a child. findChildren searches recursively, so both the layout and the label are in
    // it.
    const int children = page.findChildren<QObject*>().size();
    page.refresh();
    QCOMPARE(page.findChildren<QObject*>().size(), children);
    QCOMPARE(page.findChild<QLabel*>()->text(), QStringLiteral("text"));
}

QTEST_MAIN(tst_AbstractSettingsWidget)
#include "tst_abstractsettingswidget.moc"
