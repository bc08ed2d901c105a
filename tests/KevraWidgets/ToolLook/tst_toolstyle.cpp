// Group-box titles under the tools' style: each is given at least the width
// its text takes when painted (the text is clipped to it), keeps the edge it
// is aligned to, and stays inside its box.
#include "KevraWidgets/ToolLook/toolstyle.h"

#include <QGroupBox>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QtTest>

#include <memory>

class tst_ToolStyle : public QObject
{
    Q_OBJECT

private slots:
    void titleRoom_data();
    void titleRoom();
};

void tst_ToolStyle::titleRoom_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<int>("boxWidth");
    const int left = Qt::AlignLeft;
    QTest::newRow("connection page") << "Настройки подключения" << left << false << 600;
    QTest::newRow("description") << "Описание" << left << false << 600;
    QTest::newRow("with a mnemonic") << "&Резервное копирование" << left << false << 600;
    QTest::newRow("checkable") << "Отправлять уведомления" << left << true << 600;
    QTest::newRow("right") << "Настройки подключения" << int(Qt::AlignRight) << false << 600;
    QTest::newRow("centred") << "Настройки подключения" << int(Qt::AlignHCenter) << false << 600;
    QTest::newRow("box narrower than its title") << "Настройки подключения" << left << false << 120;
}

void tst_ToolStyle::titleRoom()
{
    QFETCH(QString, title);
    QFETCH(int, alignment);
    QFETCH(bool, checkable);
    QFETCH(int, boxWidth);
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("fusion")));
    ToolStyle style(QStyleFactory::create(QStringLiteral("fusion")));
    QGroupBox box(title);
    box.setAlignment(Qt::Alignment(alignment));
    box.setCheckable(checkable);
    box.setStyle(&style);
    box.resize(boxWidth, 200);

    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = title;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (checkable)
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label = style.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const QRect before = plain->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
    const int painted = box.fontMetrics().size(Qt::TextShowMnemonic, title).width();

    // A box narrower than its title keeps what the style gives it.
    if (before.width() >= box.width()) {
        QCOMPARE(label, before);
        return;
    }
    QVERIFY(box.rect().contains(label));
    QCOMPARE(label.width(), qBound(before.width(), painted, box.width()));
    QCOMPARE(label.top(), before.top());
    QCOMPARE(label.height(), before.height());
    if (label.width() > before.width() && label.width() < box.width()) {
        if (alignment == Qt::AlignRight)
            QCOMPARE(label.right(), before.right());
        else if (alignment == Qt::AlignLeft)
            QCOMPARE(label.left(), before.left());
        else
            QVERIFY(qAbs(label.center().x() - before.center().x()) <= 1);
    }
}

QTEST_MAIN(tst_ToolStyle)
#include "tst_toolstyle.moc"
